// CV8JsHandler: the console's side of the page functions checkData,
// startPlay, stopPlay, enterFirstPage and loadEnd, found on window in every
// page of the browser windows. A call becomes a posted message with a heap
// record to the review window, the loading overlay or the audio manager; the
// handler never touches a window. One handler per browser; its throttle
// ticks start anew with every page.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "base/threadsafety.h"
#include "platform/win/win.h"

// lParam of 2029 / CheckDataCb.
struct JsCheckDataRequest {
  int32_t examId = 0;
};

// lParam of 2029 / StartPlayCb.
struct JsPlayRequest {
  std::string url;
  std::string localName;  // g_examIdStr + "_" + the URL's last piece
};

// The five names, in the order they are bound.
const std::vector<std::string>& PageFunctionNames();

// The exam id as atoi reads the text: leading blanks, a sign, digits; 0 when
// there are none.
int32_t ExamIdOfText(const std::string& text);
// g_examIdStr-style prefix, "_" and the last non-empty piece of url split at
// "/" ("" pieces skipped; "" when there is none).
std::string PlayLocalName(const std::string& examId, const std::string& url);

// The calls of one page run in the order the page made them. A startPlay or
// stopPlay that follows the previous call of the same function within
// 500 ms is carried out 600 ms later, never dropped; it waits on the
// handler's own thread, never on the caller's (the UI thread), and the calls
// made after it wait behind it.
class CV8JsHandler {
 public:
  CV8JsHandler();
  // Calls still waiting are dropped (logged); the handler's thread is joined.
  ~CV8JsHandler();
  CV8JsHandler(const CV8JsHandler&) = delete;
  CV8JsHandler& operator=(const CV8JsHandler&) = delete;

  // Takes one page call; false for a name that is not one of the five.
  bool Execute(const std::string& name, const std::vector<std::string>& args);
  // A new page: the throttles start anew.
  void Reset();

 private:
  struct Call {
    std::string name;
    std::vector<std::string> args;
  };
  // What a call does: posts, or stops the audio.
  void Run(const Call& call);
  // The throttle tick of a throttled function, null for the others.
  DWORD* TickOf(const std::string& name) REQUIRES(mutex_);
  // True when the call follows the previous one of its function within 500 ms.
  bool MustWait(const std::string& name) REQUIRES(mutex_);
  void StampTick(const std::string& name) REQUIRES(mutex_);
  // The handler's thread: runs the calls that had to wait, in order.
  void RunWaitingCalls();

  Mutex mutex_;
  CondVar wake_;
  std::deque<Call> waiting_ GUARDED_BY(mutex_);
  bool busy_ GUARDED_BY(mutex_) = false;  // the thread carries out a call
  bool stopping_ GUARDED_BY(mutex_) = false;
  DWORD startPlayTick_ GUARDED_BY(mutex_) = 0;
  DWORD stopPlayTick_ GUARDED_BY(mutex_) = 0;
  std::thread worker_;  // last: started once the rest is there
};
