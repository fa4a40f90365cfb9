/*
 * Takes the calls of page script and turns them into messages for the review or loading window, or
 * into an end of audio playback. Execute runs a call on the caller's thread when nothing is ahead
 * of it and its throttle is free; otherwise the call joins waiting_, which the worker thread
 * empties in order. Both paths share the queue, the busy flag and the two ticks under mutex_, and
 * both carry the call out through Run after releasing the lock.
 */
#include "teacher/browser/v8jshandler.h"

#include <glog/logging.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/win/payload.h"
#include "teacher/services/audiomanager.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"

namespace {

constexpr DWORD kThrottleMs = 500;
constexpr int kThrottleDelayMs = 600;

DWORD TickNow() {
  using namespace std::chrono;
  // The cut to DWORD wraps after about 49.7 days. MustWait subtracts unsigned values, so a
  // difference taken across the wrap still comes out right.
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string FirstArg(const std::vector<std::string>& args) { return args.empty() ? "" : args[0]; }

}  // namespace

const std::vector<std::string>& PageFunctionNames() {
  static const std::vector<std::string> names{"checkData", "startPlay", "stopPlay", "enterFirstPage", "loadEnd"};
  return names;
}

int32_t ExamIdOfText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // 64 bits leave room for the digit that passes the int32 limit, so the check after each step
  // sees the excess before anything overflows: "99999999999" gives 2147483647.
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) break;  // atoi's overflow is undefined; stop at the limit
  }
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(negative ? -value : value);
}

std::string PlayLocalName(const std::string& examId, const std::string& url) {
  std::string last;
  size_t start = 0;
  // Empty pieces do not replace last, so a trailing or doubled slash does no harm: examId "12" and
  // url "/audio//q1.mp3/" give "12_q1.mp3".
  while (start <= url.size()) {
    size_t end = url.find('/', start);
    if (end == std::string::npos) end = url.size();
    if (end > start) last = url.substr(start, end - start);
    start = end + 1;
  }
  return examId + "_" + last;
}

CV8JsHandler::CV8JsHandler() : worker_([this] { RunWaitingCalls(); }) {}

CV8JsHandler::~CV8JsHandler() {
  size_t dropped;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    dropped = waiting_.size();
  }
  wake_.NotifyAll();
  // Joined outside the lock, because the worker needs mutex_ to see stopping_ and leave. A call it
  // is already carrying out is finished first.
  worker_.join();
  if (dropped > 0) LOG(INFO) << " CV8JsHandler: page gone, " << dropped << " waiting calls dropped";
}

void CV8JsHandler::Reset() {
  MutexLock lock(mutex_);
  startPlayTick_ = 0;
  stopPlayTick_ = 0;
}

DWORD* CV8JsHandler::TickOf(const std::string& name) {
  if (name == "startPlay") return &startPlayTick_;
  if (name == "stopPlay") return &stopPlayTick_;
  return nullptr;
}

bool CV8JsHandler::MustWait(const std::string& name) {
  const DWORD* tick = TickOf(name);
  return tick != nullptr && *tick != 0 && static_cast<DWORD>(TickNow() - *tick) < kThrottleMs;
}

void CV8JsHandler::StampTick(const std::string& name) {
  if (DWORD* tick = TickOf(name)) {
    *tick = TickNow();
    if (*tick == 0) *tick = 1;  // 0 means "not called yet"
  }
}

bool CV8JsHandler::Execute(const std::string& name, const std::vector<std::string>& args) {
  LOG(INFO) << " CV8JsHandler::Execute begin";
  LOG(INFO) << "func_name = " << name;
  const std::vector<std::string>& names = PageFunctionNames();
  if (std::find(names.begin(), names.end(), name) == names.end()) return false;
  Call call{name, args};
  {
    MutexLock lock(mutex_);
    // Even a call without a throttle must queue behind waiting or running ones; otherwise a
    // loadEnd could overtake a startPlay made before it.
    if (!waiting_.empty() || busy_ || MustWait(name)) {
      waiting_.push_back(std::move(call));
      wake_.NotifyAll();
      return true;
    }
    StampTick(name);
  }
  Run(call);
  return true;
}

void CV8JsHandler::RunWaitingCalls() {
  for (;;) {
    Call call;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && waiting_.empty()) wake_.Wait(mutex_);
      if (stopping_) return;
      call = std::move(waiting_.front());
      waiting_.pop_front();
      // Set before the lock is released: the call has already left waiting_, so without the flag
      // Execute could find the queue empty and run a newer call first.
      busy_ = true;
      if (MustWait(call.name)) {
        // The deadline is fixed once, so a wake-up for a newly queued call does not shorten the
        // wait. A startPlay run at 0 ms and another picked up at 100 ms: the second runs at about
        // 700 ms.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThrottleDelayMs);
        while (!stopping_ && wake_.WaitUntil(mutex_, until)) {
        }
        if (stopping_) return;
      }
      // Stamped after the wait, so the next call's gap counts from when this one runs, not from
      // when the page asked.
      StampTick(call.name);
    }
    Run(call);
    MutexLock lock(mutex_);
    busy_ = false;
  }
}

void CV8JsHandler::Run(const Call& call) {
  const std::string& name = call.name;
  const std::vector<std::string>& args = call.args;
  if (name == "checkData") {
    auto request = std::make_unique<JsCheckDataRequest>();
    request->examId = ExamIdOfText(FirstArg(args));
    LOG(INFO) << " CV8JsHandler::Execute checkData";
    PostPayload(g_hConsultWnd.load(), WM_CONSULTWND_CB, CheckDataCb, std::move(request));
  } else if (name == "startPlay") {
    // The current playback ends before the new request is posted.
    EndPlay();
    auto request = std::make_unique<JsPlayRequest>();
    request->url = FirstArg(args);
    request->localName = PlayLocalName(g_examIdStr.Get(), request->url);
    LOG(INFO) << " CV8JsHandler::Execute startPlay;  url=" << request->url;
    PostPayload(g_hConsultWnd.load(), WM_CONSULTWND_CB, StartPlayCb, std::move(request));
  } else if (name == "stopPlay") {
    EndPlay();
    LOG(INFO) << " CV8JsHandler::Execute stopPlay";
  } else if (name == "enterFirstPage") {
    LOG(INFO) << " CV8JsHandler::Execute enterFirstPage";
    ::PostMessage(g_hConsultWnd.load(), WM_CONSULTWND_CB, EnterFirstPageCb, 0);
  } else if (name == "loadEnd") {
    LOG(INFO) << " CV8JsHandler::Execute loadEnd";
    // While a loading window exists it alone gets the message; the review window hears of the
    // page's end only when there is none.
    if (HWND loading = g_hLoadingWnd.load()) {
      ::PostMessage(loading, WM_LOADINGWND_CB, CloseLoadingCb, 0);
    } else if (HWND consult = g_hConsultWnd.load()) {
      ::PostMessage(consult, WM_CONSULTWND_CB, PageLoadEndCb, 0);
    }
  }
  LOG(INFO) << " CV8JsHandler::Execute end";
}
