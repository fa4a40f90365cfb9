// CV8JsHandler: the page functions of the exam and score-review pages. Each
// call of one of them is read by fixed argument rules and posted to the exam
// window (g_hExamWnd) or the score-review window (g_hConsultWnd) as one
// message with heap payloads that the receiver takes. Nothing is returned to
// the page. Runs on the UI thread (the browser hands page calls there).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/web/webview.h"
#include "platform/win/win.h"

// Messages of the page calls (examSubmit's kWmExamSubmit is in clientmsg.h:
// the console and the main window send it too).
constexpr UINT kWmTestRecord = 1026;
constexpr UINT kWmReadyTime = 1029;
constexpr UINT kWmNextTime = 1030;
constexpr UINT kWmAnsModelSubmit = 1032;
constexpr UINT kWmSetCurIndex = 1033;
constexpr UINT kWmShowNextPageBtn = 1045;
constexpr UINT kWmShowFinishExamBtn = 1046;
constexpr UINT kWmPlayAudio = 1047;
constexpr UINT kWmWaitTime = 1048;
constexpr UINT kWmLoadEnd = 1050;
constexpr UINT kWmPlayRecordAudio = 1051;
constexpr UINT kWmAnswerTime = 1127;
constexpr UINT kWmStartPlay = 1131;
constexpr UINT kWmProxyRequest = 1134;
constexpr UINT kWmPlayAnsAudio = 1145;
constexpr UINT kWmAnsModelSubmitEx = 1225;
constexpr UINT kWmTrainAgain = 1226;

struct TestRecordRequest {
  int32_t seconds = 0;
  std::string modelId;  // names the item folder
  std::string secondPart;
};

struct PlayMediaRequest {
  std::string url;
  uint8_t isVideo = 0;
  uint8_t canSkip = 0;
  int32_t playTimes = 0;
  int32_t totalTimes = 0;
  int32_t intervalSec = 0;
  int32_t videoSec = 0;
  int32_t playKind = 0;
};

struct JsPlayRequest {
  std::string url;
  std::string localName;  // uid + "_" + the last part of the url
};

// Two texts of one page call (ansModelSubmit, playRecordAudio, proxy). The
// answer of ansModelSubmit keeps the page's UTF-16 code units.
struct PageTexts {
  std::string first;
  std::u16string second16;  // ansModelSubmit's answer
  std::string second;       // every other second text, UTF-8
};

// The score-review window, target of startPlay; 0 when none is open.
extern std::atomic<HWND> g_hConsultWnd;

// The functions put on window in every frame, in binding order.
const std::vector<std::string>& PageFunctionNames();

// The argument rules of the page calls.
int32_t ArgInt(const std::vector<web::BridgeArg>& args, size_t i);       // 0 unless an int32-valued number
double ArgDouble(const std::vector<web::BridgeArg>& args, size_t i);     // 0 unless a number
bool ArgBool(const std::vector<web::BridgeArg>& args, size_t i);         // false unless true
std::string ArgText(const std::vector<web::BridgeArg>& args, size_t i);  // "" unless a text
// setCurIndex's progress label.
std::string ProgressLabel(const std::vector<web::BridgeArg>& args);
// startPlay's local name: uid, "_" and the last part of the url ("" parts
// skipped, so a url ending in "/" names its last folder).
std::string LocalAudioName(const std::string& uid, const std::string& url);

class CV8JsHandler {
 public:
  // Reads and posts one call; false for a name it has no branch for.
  bool Execute(const std::string& name, const std::vector<web::BridgeArg>& args);

 private:
  // Stops the playback that startPlay and stopPlay end.
  void StopPlayback();
};
