#include "standins/scoring/commands.h"

#include <stdexcept>

#include "standins/harness/bytes.h"
#include "standins/harness/gbk.h"
#include "standins/harness/record.h"

namespace scoring {

namespace {

struct BadCommand : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const std::string& Arg(const std::vector<harness::Word>& w, std::size_t i, const char* what) {
  if (i >= w.size()) throw BadCommand(std::string("missing ") + what);
  return w[i].text;
}

std::int64_t Number(const std::vector<harness::Word>& w, std::size_t i, const char* what) {
  const std::string& t = Arg(w, i, what);
  try {
    std::size_t used = 0;
    std::int64_t v = std::stoll(t, &used);
    if (used == t.size()) return v;
  } catch (const std::exception&) {
  }
  throw BadCommand(std::string("not a number for ") + what + ": " + t);
}

// A text as it travels: GBK, or the raw bytes of "hex:...".
std::string Text(const std::vector<harness::Word>& w, std::size_t i, const char* what) {
  const std::string& t = Arg(w, i, what);
  if (t.rfind("hex:", 0) == 0) {
    std::string bytes;
    if (!harness::FromHex(std::string_view(t).substr(4), &bytes)) throw BadCommand("bad hex text: " + t);
    return bytes;
  }
  return harness::Utf8ToGbk(t);
}

void NoMore(const std::vector<harness::Word>& w, std::size_t count) {
  if (w.size() > count) throw BadCommand("unexpected word: " + w[count].text);
}

std::string Ok(const std::string& json = "") { return json.empty() ? "ok" : "ok " + json; }

}  // namespace

Commands::Commands(ConsoleLink* link, EventRecord* record, HWND own_window, HWND console_window, int port,
                   std::function<void()> quit)
    : link_(link),
      record_(record),
      own_window_(own_window),
      console_window_(console_window),
      port_(port),
      quit_(std::move(quit)) {}

std::string Commands::Run(const std::string& line) {
  Words w;
  std::string error;
  if (!harness::SplitWords(line, &w, &error)) return "fail " + error;
  if (w.empty()) return "fail empty command";
  try {
    return Dispatch(w);
  } catch (const BadCommand& e) {
    return std::string("fail ") + e.what();
  }
}

std::string Commands::Dispatch(const Words& w) {
  const std::string& cmd = w[0].text;
  if (cmd == "status") return Status(w);
  if (cmd == "copydata") return CopyData(w);
  if (cmd == "fail-answers" || cmd == "fail-config") {
    NoMore(w, 1);
    return link_->Send(HeaderOnly(cmd == "fail-answers" ? kAnswerFetchFailed : kModelConfigFailed))
               ? Ok()
               : "fail send failed";
  }
  if (cmd == "examinfo") {
    std::string exam_no = Text(w, 1, "exam number"), name;
    std::int32_t session = 0;
    for (std::size_t i = 2; i < w.size(); i += 2) {
      if (w[i].text == "session") {
        session = static_cast<std::int32_t>(Number(w, i + 1, "session"));
      } else if (w[i].text == "name") {
        name = Text(w, i + 1, "name");
      } else {
        throw BadCommand("unexpected word: " + w[i].text);
      }
    }
    return link_->Send(ExamInfo(session, exam_no, name)) ? Ok() : "fail send failed";
  }
  if (cmd == "raw") {
    NoMore(w, 2);
    std::string bytes;
    if (!harness::FromHex(Arg(w, 1, "hex"), &bytes) || bytes.empty()) {
      throw BadCommand("bad hex: " + w[1].text);
    }
    return link_->Send(bytes) ? Ok() : "fail send failed";
  }
  if (cmd == "heartbeat") {
    NoMore(w, 2);
    const std::string& v = Arg(w, 1, "on or off");
    if (v != "on" && v != "off") throw BadCommand("expected on or off: " + v);
    link_->SetHeartbeat(v == "on");
    return Ok();
  }
  if (cmd == "heartbeat-ms") {
    NoMore(w, 2);
    std::int64_t ms = Number(w, 1, "milliseconds");
    if (ms <= 0) throw BadCommand("the period must be positive");
    link_->SetHeartbeatPeriod(static_cast<int>(ms));
    return Ok();
  }
  if (cmd == "close") {
    NoMore(w, 1);
    link_->Close("told to");
    return Ok();
  }
  if (cmd == "reconnect") {
    NoMore(w, 1);
    return link_->Connect() ? Ok() : "fail the console does not accept";
  }
  if (cmd == "wait") {
    NoMore(w, 3);
    auto type = static_cast<std::int32_t>(Number(w, 1, "type"));
    int ms = w.size() > 2 ? static_cast<int>(Number(w, 2, "milliseconds")) : 5000;
    auto m = link_->Wait(type, ms);
    if (!m) return "fail no message of type " + w[1].text + " within " + std::to_string(ms) + " ms";
    return Ok("{" + EventRecord::MessageMembers(*m) + "}");
  }
  if (cmd == "state") {
    NoMore(w, 1);
    return Ok("{\"connected\":" + std::string(link_->connected() ? "true" : "false") +
              ",\"port\":" + std::to_string(port_) + ",\"hwnd\":" + std::to_string(console_window_) + ",\"own_hwnd\":" +
              std::to_string(own_window_) + ",\"heartbeats\":" + std::to_string(link_->heartbeats()) +
              ",\"exam_no\":" + harness::JsonString(harness::GbkToUtf8(link_->last_exam_no())) + "}");
  }
  if (cmd == "quit") {
    NoMore(w, 1);
    quit_();
    return Ok();
  }
  throw BadCommand("unknown command: " + cmd);
}

StatusRecord Commands::ReadStatus(const Words& w, std::size_t from, ULONG_PTR* data_word, std::size_t* size) {
  StatusRecord r;
  r.uid = static_cast<std::int32_t>(Number(w, from - 1, "uid"));
  r.exam_no = link_->last_exam_no();
  bool report_given = false;
  for (std::size_t i = from; i < w.size(); ++i) {
    const std::string& k = w[i].text;
    if (k == "ok" || k == "fail") {
      r.status = k == "ok" ? 1 : 0;
    } else if (k == "model") {
      r.model_id = static_cast<std::int32_t>(Number(w, ++i, "model"));
    } else if (k == "exam") {
      r.exam_no = Text(w, ++i, "exam number");
    } else if (k == "msg") {
      r.message = Text(w, ++i, "message");
    } else if (k == "file") {
      r.file_name = Text(w, ++i, "file name");
    } else if (k == "report") {
      r.report_type = static_cast<std::int32_t>(Number(w, ++i, "report"));
      report_given = true;
    } else if (k == "err") {
      r.err_code = static_cast<std::int32_t>(Number(w, ++i, "err"));
    } else if (k == "reserved") {
      r.reserved = static_cast<std::uint8_t>(Number(w, ++i, "reserved"));
    } else if (k == "status") {
      r.status = static_cast<std::uint8_t>(Number(w, ++i, "status"));
    } else if (data_word && k == "data") {
      *data_word = static_cast<ULONG_PTR>(Number(w, ++i, "data"));
    } else if (size && k == "size") {
      std::int64_t n = Number(w, ++i, "size");
      if (n < 0 || n > 4096) throw BadCommand("size out of range: " + w[i].text);
      *size = static_cast<std::size_t>(n);
    } else {
      throw BadCommand("unexpected word: " + k);
    }
  }
  // A failure of one answer is reported as such unless told otherwise.
  if (!report_given) r.report_type = r.model_id != 0 ? 2 : 1;
  return r;
}

std::string Commands::Status(const Words& w) {
  StatusRecord r = ReadStatus(w, 2, nullptr, nullptr);
  if (link_->Send(StudentStatus(r.uid, r))) return Ok("{\"via\":\"socket\"}");
  // The socket did not take it: the window message carries it instead.
  if (console_window_ == 0) return "fail not sent: no connection and no console window";
  bool delivered = false;
  std::string json = SendCopyData(r, 1, kStatusSize, &delivered);
  return delivered ? Ok("{\"via\":\"copydata\"," + json.substr(1)) : "fail " + json;
}

std::string Commands::CopyData(const Words& w) {
  ULONG_PTR data_word = 1;
  std::size_t size = kStatusSize;
  StatusRecord r = ReadStatus(w, 2, &data_word, &size);
  if (console_window_ == 0) return "fail no console window";
  bool delivered = false;
  std::string json = SendCopyData(r, data_word, size, &delivered);
  return delivered ? Ok(json) : "fail " + json;
}

std::string Commands::SendCopyData(const StatusRecord& r, ULONG_PTR data_word, std::size_t size, bool* delivered) {
  std::string bytes = StatusBytes(r);
  bytes.resize(size, '\0');
  COPYDATASTRUCT cds;
  cds.dwData = data_word;
  cds.cbData = static_cast<DWORD>(bytes.size());
  cds.lpData = bytes.data();
  DWORD_PTR result = 0;
  *delivered = SendMessageTimeout(console_window_, WM_COPYDATA, own_window_, reinterpret_cast<LPARAM>(&cds),
                                  SMTO_NORMAL, kRemoteSendTimeoutMs, &result) != FALSE;
  std::string json = "{\"delivered\":" + std::string(*delivered ? "true" : "false") +
                     ",\"result\":" + std::to_string(static_cast<std::intptr_t>(result)) + "}";
  record_->Event("copydata", "\"data\":" + std::to_string(data_word) + ",\"size\":" + std::to_string(bytes.size()) +
                                 ",\"hex\":\"" + harness::ToHex(bytes) + "\"," + json.substr(1, json.size() - 2));
  return json;
}

}  // namespace scoring
