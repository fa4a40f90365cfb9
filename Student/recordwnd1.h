// The device test before an exam: spoken prompts guide the student, a
// ten-second recording is made and its level checked, the recording is
// played back and the student says whether it sounded clear.
//
// Steps: first prompt (tip 1) -> "start_test" -> second prompt (tip 2) ->
// recording -> too quiet: back to tip 1 with the retry text; loud enough:
// prompt, playback, "record_clear" / "record_notclear" -> clear: last prompt
// (tip 3), then result 1; not clear: retry prompt, back to tip 1.
//
// Result codes: 1 passed (or "nextBtn"), 4 logged out (2025), 5 exam ended
// (2027), 8 closed by the console (2026). UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Student/sessionstate.h"
#include "Student/audio.h"
#include "Student/clientmsg.h"
#include "Student/mixer.h"
#include "Student/statuspanel.h"
#include "Student/wavedisplay.h"
#include "platform/ui/ui.h"

// Timing messages of the steps (progress of the playback manager).
constexpr UINT kWmCheckDevice1 = 1038;
constexpr UINT kWmCheckDevice2 = 1039;
constexpr UINT kWmTestRecording = 1027;
constexpr UINT kWmPlayRecordPrompt = 1040;
constexpr UINT kWmCheckDevice3 = 1041;
constexpr UINT kWmPlayTestRecord = 1042;
constexpr UINT kWmRetryCheck = 1043;

constexpr int kTestRecordMs = 10000;

// The device-test window's handle while it is open (0 otherwise).
extern HWND g_hRecordWnd;

// The loudness of a test recording: every level sample s (0 to 32768) gives
// h = s / 65535 * 20 (integer part); perH is the sum of h over the graph's
// columns, rounded up; bigNum counts the samples with h of 9 or more.
struct RecordingLevel {
  int perH = 0;
  int bigNum = 0;
};
RecordingLevel CheckRecordingLevel(const std::vector<int>& levels, int columns);

class CRecordWnd1 : public WindowImplBase {
 public:
  // sendStart tells the console that this student tests the devices.
  explicit CRecordWnd1(std::function<bool()> sendStart, const StudentSession& session = TheStudentSession());
  ~CRecordWnd1() override;
  // Runs modally over the owner; the result code (0 when the window could
  // not be made).
  UINT RunModal(CPaintManagerUI& owner);

  void Notify(TNotifyUI& msg) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  CControlUI* CreateControl(const char* pstrClass) override { return CreateWaveGraph(pstrClass); }

  // For the main window: a warning over the test (mask, then a message box),
  // and taking the mask away again.
  void ShowWarning(const std::string& text);
  void HideWarningCover();

  // Where the prompts are and the test recording goes ("<program>/audio/"),
  // and how long the test recording runs; tests change them.
  std::string audioFolder;
  int recordMs = kTestRecordMs;

  // What the test saw (tests read them).
  const std::vector<int>& LevelSamples() const { return levels_; }
  RecordingLevel LastLevel() const { return lastLevel_; }
  CPaintManagerUI& PaintManager() { return m_pm; }
  const WaveDisplay& Graph() const { return graph_; }

 protected:
  CDuiString GetSkinFile() override { return "record_wnd.xml"; }
  LPCTSTR GetWindowClassName() const override { return "CRecordWnd1"; }
  void InitWindow() override;

 private:
  bool PlayPrompt(const std::string& name, UINT msg);
  void StartRecord();
  void EndRecord();
  void OnProgress(UINT msg, int seconds, int percent);
  void OnStartTest();
  void OnClear();
  void OnNotClear();
  void ShowMessage(const std::string& text);
  void Show(const char* name, bool visible);
  void CloseWith(UINT code);

  std::function<bool()> sendStart_;
  const StudentSession& session_;
  std::unique_ptr<CAudio> audio_;
  std::unique_ptr<CMixer> mixer_;
  StatusPanel panel_;
  WaveDisplay graph_;
  bool recording_ = false;
  bool ending_ = false;
  bool retryPromptMissing_ = false;
  int currentLevel_ = 0;
  std::vector<int> levels_;
  RecordingLevel lastLevel_;
};

// Opens the device test over the main window (the main window's hook).
UINT RunDeviceTest(CPaintManagerUI& owner, StudentSession& session);
