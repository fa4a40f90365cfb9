#include "Student/v8jshandler.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "Student/audiomanager.h"
#include "Student/clientmsg.h"
#include "Student/daylog.h"
#include "Student/sessionstate.h"
#include "Student/socketclient.h"
#include "platform/win/codepage.h"
#include "platform/win/payload.h"

std::atomic<HWND> g_hConsultWnd{0};

namespace {

using web::BridgeArg;

const BridgeArg* At(const std::vector<BridgeArg>& args, size_t i) { return i < args.size() ? &args[i] : nullptr; }

void PostTo(HWND target, UINT msg, WPARAM wParam) { ::PostMessage(target, msg, wParam, 0); }

template <class T>
void PostRecord(HWND target, UINT msg, std::unique_ptr<T> record) {
  PostPayload(target, msg, 0, std::move(record));
}

std::unique_ptr<PlayMediaRequest> MediaRequest(const std::vector<BridgeArg>& args, bool video) {
  auto req = std::make_unique<PlayMediaRequest>();
  req->url = ArgText(args, 0);
  req->isVideo = video ? 1 : 0;
  req->playTimes = ArgInt(args, 1);
  req->totalTimes = ArgInt(args, 2);
  return req;
}

}  // namespace

const std::vector<std::string>& PageFunctionNames() {
  static const std::vector<std::string> names = {"testRecord",
                                                 "readyTime",
                                                 "waitTime",
                                                 "nextTime",
                                                 "ansSubmit",
                                                 "ansModelSubmit",
                                                 "setCurIndex",
                                                 "showNextPageBtn",
                                                 "showFinishExamBtn",
                                                 "playAudio",
                                                 "answerTime",
                                                 "playVideo",
                                                 "loadEnd",
                                                 "startPlay",
                                                 "stopPlay",
                                                 "refreshStudentPage",
                                                 "finishRecord",
                                                 "trainAgain",
                                                 "skipStep",
                                                 "playRecordAudio",
                                                 "proxy",
                                                 "examSubmit",
                                                 "playAnsAudio"};
  return names;
}

int32_t ArgInt(const std::vector<BridgeArg>& args, size_t i) {
  const BridgeArg* arg = At(args, i);
  if (arg == nullptr || arg->kind != BridgeArg::Kind::Number) return 0;
  const double v = arg->number;
  // Only a number that is an exact 32-bit integer reads as one.
  if (!std::isfinite(v) || v != std::trunc(v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  return static_cast<int32_t>(v);
}

double ArgDouble(const std::vector<BridgeArg>& args, size_t i) {
  const BridgeArg* arg = At(args, i);
  return arg != nullptr && arg->kind == BridgeArg::Kind::Number ? arg->number : 0.0;
}

bool ArgBool(const std::vector<BridgeArg>& args, size_t i) {
  const BridgeArg* arg = At(args, i);
  return arg != nullptr && arg->kind == BridgeArg::Kind::Bool && arg->boolean;
}

std::string ArgText(const std::vector<BridgeArg>& args, size_t i) {
  const BridgeArg* arg = At(args, i);
  return arg != nullptr && arg->kind == BridgeArg::Kind::String ? arg->text : "";
}

std::string ProgressLabel(const std::vector<BridgeArg>& args) {
  if (args.size() < 2) return std::to_string(ArgInt(args, 0));
  const int32_t type = ArgInt(args, 0);
  const int32_t index = ArgInt(args, 1);
  const int32_t count = args.size() >= 3 ? ArgInt(args, 2) : 1;
  switch (type) {
    case 0:
      return "指导语";
    case 1:
      return "口语 " + std::to_string(index);
    case 2: {
      std::string label = "听力 " + std::to_string(index);
      if (count > 1) label += "-" + std::to_string(static_cast<int64_t>(index) + count - 1);
      return label;
    }
    default:
      return "";
  }
}

std::string LocalAudioName(const std::string& uid, const std::string& url) {
  std::string last;
  size_t start = 0;
  while (start <= url.size()) {
    size_t slash = url.find('/', start);
    if (slash == std::string::npos) slash = url.size();
    if (slash > start) last = url.substr(start, slash - start);
    start = slash + 1;
  }
  return uid + "_" + last;
}

void CV8JsHandler::StopPlayback() { CAudioManager::EndPlay(); }

bool CV8JsHandler::Execute(const std::string& name, const std::vector<BridgeArg>& args) {
  LogInfo(" CV8JsHandler::Execute begin");
  LogInfo("func_name = " + name);
  const HWND exam = g_hExamWnd.load();
  if (name == "testRecord") {
    LogInfo(" CV8JsHandler::Execute testRecord");
    auto req = std::make_unique<TestRecordRequest>();
    req->seconds = ArgInt(args, 0);
    // The engine may hold a whole number as a floating value.
    if (req->seconds == 0) req->seconds = static_cast<int32_t>(std::trunc(ArgDouble(args, 0)));
    req->modelId = ArgText(args, 1);
    req->secondPart = ArgText(args, 2);
    const WPARAM reRecord = args.size() >= 4 && ArgBool(args, 3) ? 1 : 0;
    PostPayload(exam, kWmTestRecord, reRecord, std::move(req));
  } else if (name == "readyTime" || name == "waitTime" || name == "nextTime") {
    LogInfo(" CV8JsHandler::Execute " + name);
    const UINT msg = name == "readyTime" ? kWmReadyTime : name == "waitTime" ? kWmWaitTime : kWmNextTime;
    PostTo(exam, msg, static_cast<WPARAM>(ArgInt(args, 0)));
  } else if (name == "ansSubmit") {
  } else if (name == "ansModelSubmit") {
    LogInfo(" CV8JsHandler::Execute ansModelSubmit");
    auto texts = std::make_unique<PageTexts>();
    texts->first = ArgText(args, 0);
    texts->second16 = Utf8ToUtf16(ArgText(args, 1));
    // The page withdraws an item with the name -2.
    if (std::atoi(texts->first.c_str()) != -2) PostRecord(exam, kWmAnsModelSubmit, std::move(texts));
  } else if (name == "setCurIndex") {
    const int32_t type = args.size() >= 2 ? ArgInt(args, 0) : 0;
    const int32_t index = args.size() >= 2 ? ArgInt(args, 1) : ArgInt(args, 0);
    LogInfo("curIndex: " + std::to_string(index) + " curType: " + std::to_string(type));
    const std::string label = ProgressLabel(args);
    LogInfo(" CV8JsHandler::Execute setCurIndex:" + label);
    PostRecord(exam, kWmSetCurIndex, std::make_unique<std::string>(label));
  } else if (name == "showNextPageBtn") {
    PostTo(exam, kWmShowNextPageBtn, 0);
  } else if (name == "showFinishExamBtn") {
    PostTo(exam, kWmShowFinishExamBtn, 0);
  } else if (name == "playAudio") {
    auto req = MediaRequest(args, false);
    if (args.size() >= 4) req->intervalSec = ArgInt(args, 3);
    if (args.size() >= 5) req->canSkip = ArgBool(args, 4) ? 1 : 0;
    PostRecord(exam, kWmPlayAudio, std::move(req));
  } else if (name == "answerTime") {
    PostTo(exam, kWmAnswerTime, static_cast<WPARAM>(ArgInt(args, 0)));
  } else if (name == "playVideo") {
    auto req = MediaRequest(args, true);
    req->intervalSec = ArgInt(args, 3);
    req->videoSec = ArgInt(args, 4);
    PostRecord(exam, kWmPlayAudio, std::move(req));
  } else if (name == "loadEnd") {
    PostTo(exam, kWmLoadEnd, 0);
    return true;
  } else if (name == "startPlay") {
    LogInfo(" CV8JsHandler::Execute playAudio");
    StopPlayback();
    auto req = std::make_unique<JsPlayRequest>();
    req->url = ArgText(args, 0);
    req->localName = LocalAudioName(g_uidText, req->url);
    PostRecord(g_hConsultWnd.load(), kWmStartPlay, std::move(req));
  } else if (name == "stopPlay") {
    StopPlayback();
    LogInfo(" CV8JsHandler::Execute stopPlay");
  } else if (name == "trainAgain") {
    PostTo(exam, kWmTrainAgain, 0);
  } else if (name == "playRecordAudio" || name == "proxy") {
    auto texts = std::make_unique<PageTexts>();
    texts->first = ArgText(args, 0);
    texts->second = ArgText(args, 1);
    PostRecord(exam, name == "proxy" ? kWmProxyRequest : kWmPlayRecordAudio, std::move(texts));
  } else if (name == "examSubmit") {
    PostTo(exam, kWmExamSubmit, !args.empty() && ArgBool(args, 0) ? 1 : 0);
  } else if (name == "playAnsAudio") {
    auto req = MediaRequest(args, false);
    if (args.size() >= 4) req->intervalSec = ArgInt(args, 3);
    PostRecord(exam, kWmPlayAnsAudio, std::move(req));
  } else {
    LogInfo(" CV8JsHandler::Execute end");
    return false;
  }
  LogInfo(" CV8JsHandler::Execute end");
  return true;
}
