// CV8JsHandler: the console's side of the page functions checkData,
// startPlay, stopPlay, enterFirstPage and loadEnd, found on window in every
// page of the browser windows. A call becomes a posted message with a heap
// record to the review window, the loading overlay or the audio manager; the
// handler never touches a window. One handler per browser; its throttle
// ticks start anew with every page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

class CV8JsHandler {
 public:
  // Runs one page call; false for a name that is not one of the five.
  bool Execute(const std::string& name, const std::vector<std::string>& args);
  // A new page: the throttles start anew.
  void Reset();

 private:
  // Delays a call that follows the previous one of the same function within
  // 500 ms by 600 ms.
  static void Throttle(DWORD& lastTick);
  DWORD startPlayTick_ = 0;
  DWORD stopPlayTick_ = 0;
};
