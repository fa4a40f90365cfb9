#include "standins/harness/script.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "standins/harness/bytes.h"
#include "standins/harness/gbk.h"
#include "standins/harness/messages.h"

namespace harness {

namespace {

// Thrown by the argument readers; its text becomes the "fail" reason.
struct BadCommand : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::int64_t Number(const std::vector<Word>& w, std::size_t i, const char* what) {
  if (i >= w.size()) throw BadCommand(std::string("missing ") + what);
  try {
    std::size_t used = 0;
    std::int64_t v = std::stoll(w[i].text, &used);
    if (used == w[i].text.size()) return v;
  } catch (const std::exception&) {
  }
  throw BadCommand(std::string("not a number for ") + what + ": " + w[i].text);
}

std::int32_t Int32(const std::vector<Word>& w, std::size_t i, const char* what) {
  return static_cast<std::int32_t>(Number(w, i, what));
}

const std::string& Arg(const std::vector<Word>& w, std::size_t i, const char* what) {
  if (i >= w.size()) throw BadCommand(std::string("missing ") + what);
  return w[i].text;
}

// A text argument as it travels: GBK, or the raw bytes of "hex:...".
std::string Text(const std::vector<Word>& w, std::size_t i, const char* what) {
  const std::string& t = Arg(w, i, what);
  if (t.rfind("hex:", 0) == 0) {
    std::string bytes;
    if (!FromHex(std::string_view(t).substr(4), &bytes)) throw BadCommand("bad hex text: " + t);
    return bytes;
  }
  return Utf8ToGbk(t);
}

void NoMore(const std::vector<Word>& w, std::size_t count) {
  if (w.size() > count) throw BadCommand("unexpected word: " + w[count].text);
}

const std::map<std::string, std::int32_t>& HeaderOnlyNames() {
  static const std::map<std::string, std::int32_t> names = {
      {"ping", kPing},
      {"logout", kLogout},
      {"uploadend", kUploadAnsEnd},
      {"devstart", kDeviceTestStart},
      {"devend", kDeviceTestEnd},
      {"md5", kExamMd5},
      {"consult", kConsultLogin},
      {"reconnect", kReconnect},
      {"retrain", kRetrain},
      {"submit", kSubmitAns},
      {"presubmit", kPreSubmitAns},
  };
  return names;
}

std::string BuildOrThrow(const std::vector<Word>& w, std::int32_t uid) {
  const std::string& kind = Arg(w, 0, "message");
  auto header_only = HeaderOnlyNames().find(kind);
  if (header_only != HeaderOnlyNames().end()) {
    NoMore(w, 1);
    return msg::Header(header_only->second, uid);
  }
  if (kind == "seat") {
    NoMore(w, 3);
    return msg::SeatCheck(uid, Text(w, 1, "MAC"), Int32(w, 2, "seat"));
  }
  if (kind == "login" || kind == "confirm") {
    NoMore(w, 3);
    return msg::LoginMsg(kind == "login" ? kLogin : kMultiConfirm, uid, Text(w, 1, "name"), Text(w, 2, "password"));
  }
  if (kind == "starttest") {
    NoMore(w, 3);
    return msg::LoginMsg(kStartTest, Int32(w, 1, "number"), Text(w, 2, "name"), "");
  }
  if (kind == "progress") {
    NoMore(w, 2);
    return msg::Progress(uid, Text(w, 1, "text"));
  }
  if (kind == "uploadlog") {
    NoMore(w, 1);
    return msg::UploadLog(uid);
  }
  if (kind == "token") {
    NoMore(w, 2);
    return msg::Token(uid, Text(w, 1, "token"));
  }
  if (kind == "proxy") {
    std::int32_t seq = Int32(w, 1, "sequence number");
    std::string text = Text(w, 2, "text");
    if (w.size() == 3) return msg::ProxyRequest(uid, seq, text);
    if (Arg(w, 3, "len") != "len") throw BadCommand("expected len after the text");
    NoMore(w, 5);
    std::int32_t length = Int32(w, 4, "length");
    return msg::ProxyRequest(uid, seq, text, &length);
  }
  if (kind == "header") {
    NoMore(w, 3);
    return msg::Header(Int32(w, 1, "type"), w.size() > 2 ? Int32(w, 2, "uid") : uid);
  }
  if (kind == "raw") {
    NoMore(w, 2);
    std::string bytes;
    if (!FromHex(Arg(w, 1, "hex"), &bytes)) throw BadCommand("bad hex: " + w[1].text);
    return bytes;
  }
  throw BadCommand("unknown message: " + kind);
}

std::vector<Word> Tail(const std::vector<Word>& w, std::size_t from) {
  return std::vector<Word>(w.begin() + static_cast<std::ptrdiff_t>(std::min(from, w.size())), w.end());
}

std::string Ok(const std::string& json = "") { return json.empty() ? "ok" : "ok " + json; }
std::string Fail(const std::string& reason) { return "fail " + reason; }

// Optional "key value" pairs and bare flags after position `from`.
struct Options {
  std::map<std::string, std::string> values;
  std::map<std::string, bool> flags;
  std::vector<Word> raw;
  bool Has(const std::string& k) const { return values.count(k) || flags.count(k); }
};

Options ReadOptions(const std::vector<Word>& w, std::size_t from, const std::vector<std::string>& with_value,
                    const std::vector<std::string>& bare) {
  Options o;
  for (std::size_t i = from; i < w.size(); ++i) {
    const std::string& k = w[i].text;
    if (std::find(with_value.begin(), with_value.end(), k) != with_value.end()) {
      o.values[k] = Arg(w, i + 1, k.c_str());
      o.raw.push_back(w[i + 1]);
      ++i;
    } else if (std::find(bare.begin(), bare.end(), k) != bare.end()) {
      o.flags[k] = true;
    } else {
      throw BadCommand("unexpected word: " + k);
    }
  }
  return o;
}

std::int64_t OptionNumber(const Options& o, const std::string& key, std::int64_t fallback) {
  auto it = o.values.find(key);
  if (it == o.values.end()) return fallback;
  return Number({Word{it->second, false}}, 0, key.c_str());
}

}  // namespace

bool SplitWords(const std::string& line, std::vector<Word>* words, std::string* error) {
  words->clear();
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n') {
      ++i;
      continue;
    }
    Word word;
    if (line[i] == '"') {
      word.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) c = line[i++];
        word.text.push_back(c);
      }
      if (!closed) {
        *error = "unterminated quote";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') {
        word.text.push_back(line[i++]);
      }
    }
    words->push_back(std::move(word));
  }
  return true;
}

bool BuildMessage(const std::vector<Word>& words, std::int32_t uid, std::string* bytes, std::string* error) {
  try {
    *bytes = BuildOrThrow(words, uid);
    return true;
  } catch (const BadCommand& e) {
    *error = e.what();
    return false;
  }
}

Script::Script(Recorder* record, int timeout_ms) : record_(record), timeout_ms_(timeout_ms) {}

Script::~Script() = default;

Student& Script::current() {
  auto& slot = students_[current_];
  if (!slot) slot = std::make_unique<Student>(current_, record_);
  return *slot;
}

std::string Script::Run(const std::string& line) {
  std::vector<Word> w;
  std::string error;
  if (!SplitWords(line, &w, &error)) return Fail(error);
  if (w.empty() || (!w[0].quoted && w[0].text[0] == '#')) return "";
  try {
    return Dispatch(w);
  } catch (const BadCommand& e) {
    return Fail(e.what());
  }
}

std::string Script::Dispatch(const Words& w) {
  const std::string& cmd = w[0].text;
  if (cmd == "student") {
    NoMore(w, 2);
    current_ = Arg(w, 1, "name");
    current();
    return Ok();
  }
  if (cmd == "connect") {
    Options o = ReadOptions(w, 3, {"from"}, {});
    if (!current().Connect(Arg(w, 1, "host"), Int32(w, 2, "port"), timeout_ms_, o.values["from"])) {
      return Fail("cannot connect to " + w[1].text + ":" + w[2].text);
    }
    return Ok();
  }
  if (cmd == "close") {
    NoMore(w, 1);
    current().Close();
    return Ok();
  }
  if (cmd == "uid") {
    NoMore(w, 2);
    current().set_uid(Int32(w, 1, "uid"));
    return Ok();
  }
  if (cmd == "gap") {
    NoMore(w, 2);
    gap_ms_ = Int32(w, 1, "milliseconds");
    return Ok();
  }
  if (cmd == "send") return Send(w);
  if (cmd == "split") return Split(w);
  if (cmd == "merge") return Merge(w);
  if (cmd == "expect") return Expect(w);
  if (cmd == "clear") {
    NoMore(w, 1);
    current().ClearKept();
    return Ok();
  }
  if (cmd == "sleep") {
    NoMore(w, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(Number(w, 1, "milliseconds")));
    return Ok();
  }
  if (cmd == "download") return DownloadCommand(w);
  if (cmd == "upload") return UploadCommand(w);
  if (cmd == "discover") return DiscoverCommand(w);
  if (cmd == "listen-udp") {
    NoMore(w, 2);
    if (!datagrams_.Bind(Int32(w, 1, "port"))) return Fail("cannot bind UDP port " + w[1].text);
    return Ok("{\"port\":" + std::to_string(datagrams_.port()) + "}");
  }
  return Fail("unknown command: " + cmd);
}

std::string Script::Send(const Words& w) {
  std::string bytes = BuildOrThrow(Tail(w, 1), current().uid());
  return current().SendRaw(bytes) ? Ok() : Fail("send failed");
}

std::string Script::Split(const Words& w) {
  std::vector<std::size_t> cuts;
  const std::string& list = Arg(w, 1, "cut positions");
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    std::string piece = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::int64_t cut = Number({Word{piece, false}}, 0, "cut position");
    if (cut <= 0 || (!cuts.empty() && static_cast<std::size_t>(cut) <= cuts.back())) {
      throw BadCommand("cut positions must be positive and ascending: " + list);
    }
    cuts.push_back(static_cast<std::size_t>(cut));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  int count = 0;
  std::string bytes = BuildSequence(Tail(w, 2), &count);
  if (cuts.back() >= bytes.size()) {
    throw BadCommand("cut at " + std::to_string(cuts.back()) + " is not inside the " + std::to_string(bytes.size()) +
                     " bytes");
  }
  return current().SendSplit(bytes, cuts, gap_ms_) ? Ok() : Fail("send failed");
}

std::string Script::Merge(const Words& w) {
  int count = 0;
  std::string bytes = BuildSequence(Tail(w, 1), &count);
  if (count < 2) throw BadCommand("merge needs two messages or more, separated by ;");
  return current().SendRaw(bytes) ? Ok() : Fail("send failed");
}

std::string Script::BuildSequence(const Words& w, int* count) {
  std::string bytes;
  Words message_words;
  *count = 0;
  auto flush = [&] {
    if (message_words.empty()) throw BadCommand("empty message next to ;");
    bytes += BuildOrThrow(message_words, current().uid());
    message_words.clear();
    ++*count;
  };
  for (const auto& word : w) {
    if (!word.quoted && word.text == ";") {
      flush();
    } else {
      message_words.push_back(word);
    }
  }
  flush();
  return bytes;
}

std::string Script::Expect(const Words& w) {
  const std::string& what = Arg(w, 1, "type");
  if (what == "closed") {
    NoMore(w, 3);
    int ms = w.size() > 2 ? Int32(w, 2, "milliseconds") : timeout_ms_;
    return current().WaitClosed(ms) ? Ok() : Fail("still open after " + std::to_string(ms) + " ms");
  }
  if (what == "none") {
    NoMore(w, 4);
    std::int32_t type = Int32(w, 2, "type");
    int ms = Int32(w, 3, "milliseconds");
    return current().NoneOf(type, ms) ? Ok() : Fail("a message of type " + w[2].text + " came");
  }
  if (what == "datagram") {
    NoMore(w, 3);
    int ms = w.size() > 2 ? Int32(w, 2, "milliseconds") : timeout_ms_;
    auto r = datagrams_.Receive(ms, record_, current_);
    return r ? Ok(RecordLine(*r)) : Fail("no datagram within " + std::to_string(ms) + " ms");
  }
  NoMore(w, 3);
  std::int32_t type = Int32(w, 1, "type");
  int ms = w.size() > 2 ? Int32(w, 2, "milliseconds") : timeout_ms_;
  auto r = current().Receive(type, ms);
  if (!r) {
    return Fail("no message of type " + w[1].text +
                (current().connected() ? " within " + std::to_string(ms) + " ms" : " before the channel closed"));
  }
  return Ok(RecordLine(*r));
}

std::string Script::DownloadCommand(const Words& w) {
  DownloadOptions options;
  options.timeout_ms = timeout_ms_;
  Options o = ReadOptions(w, 3, {"save"}, {"update", "any"});
  if (o.Has("update")) options.request = kFileUpdate;
  if (o.Has("save")) options.save_path = o.values["save"];
  auto result = current().Download(Arg(w, 1, "host"), Int32(w, 2, "port"), options);
  if (!result.connected) return Fail("cannot connect to " + w[1].text + ":" + w[2].text);
  std::string json = "{\"header\":\"" + ToHex(result.header) + "\",\"size\":" + std::to_string(result.size) +
                     ",\"received\":" + std::to_string(result.received) +
                     ",\"complete\":" + (result.complete ? "true" : "false") + ",\"sha256\":\"" + result.sha256 + "\"}";
  if (!result.complete && !o.Has("any")) return Fail("incomplete download " + json);
  return Ok(json);
}

std::string Script::UploadCommand(const Words& w) {
  const std::string& path = Arg(w, 3, "file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot read " + path);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Options o = ReadOptions(w, 4, {"name", "truncate", "already", "counter", "from"}, {"any"});
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (o.Has("name")) name = Utf8ToGbk(o.values["name"]);
  UploadOptions options;
  options.timeout_ms = timeout_ms_;
  options.truncate = OptionNumber(o, "truncate", -1);
  options.already = static_cast<std::int32_t>(OptionNumber(o, "already", 0));
  options.counter = static_cast<std::int32_t>(OptionNumber(o, "counter", 0));
  if (o.Has("from")) options.from = o.values["from"];
  auto result = current().Upload(Arg(w, 1, "host"), Int32(w, 2, "port"), name, data, options);
  if (!result.connected) return Fail("cannot connect to " + w[1].text + ":" + w[2].text);
  std::string json = "{\"sent\":" + std::to_string(result.sent) + ",\"size\":" + std::to_string(data.size()) +
                     ",\"closed\":" + (result.closed ? "true" : "false") + "}";
  if (o.Has("any")) return Ok(json);
  if (!result.sent_all) return Fail("send failed " + json);
  if (!result.closed) return Fail("the console did not close the connection " + json);
  return Ok(json);
}

std::string Script::DiscoverCommand(const Words& w) {
  const std::string& host = Arg(w, 1, "host");
  int port = Int32(w, 2, "port");
  const std::string& kind = Arg(w, 3, "mac, client or text");
  std::string payload;
  std::size_t next = 4;
  if (kind == "mac") {
    payload = Text(w, 4, "MAC");
    next = 5;
  } else if (kind == "text") {
    payload = Text(w, 4, "text");
    next = 5;
  } else if (kind == "client") {
    payload = kClientProbe;
  } else {
    throw BadCommand("expected mac, client or text: " + kind);
  }
  Options o = ReadOptions(w, next, {"wait"}, {"broadcast"});
  int wait = static_cast<int>(OptionNumber(o, "wait", 500));
  auto replies = Discover(host, port, payload, wait, o.Has("broadcast"), record_, current_);
  std::string json = "{\"replies\":[";
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (i) json += ",";
    json += RecordLine(replies[i]);
  }
  return Ok(json + "]}");
}

}  // namespace harness
