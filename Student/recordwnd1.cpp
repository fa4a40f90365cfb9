#include "Student/recordwnd1.h"

#include <cmath>

#include "Student/audiomanager.h"
#include "Student/daylog.h"
#include "Student/fileutil.h"
#include "Student/frontplacement.h"
#include "Student/maskwnd.h"
#include "Student/socketclient.h"
#include "Student/windowheader.h"
#include "platform/win/payload.h"

HWND g_hRecordWnd = 0;

namespace {

constexpr const char* kTestRecordingName = "stu_test_device.wav";
constexpr const char* kNoDeviceText = "当前未检测到录音设备，请检查话筒是否异常。";

}  // namespace

RecordingLevel CheckRecordingLevel(const std::vector<int>& levels, int columns) {
  RecordingLevel level;
  int sum = 0;
  for (int s : levels) {
    const int h = static_cast<int>(static_cast<double>(s) / 65535.0 * 20.0);
    sum += h;
    if (h >= 9) ++level.bigNum;
  }
  level.perH = columns > 0 ? (sum + columns - 1) / columns : 0;
  return level;
}

CRecordWnd1::CRecordWnd1(std::function<bool()> sendStart, const StudentSession& session)
    : audioFolder(GetModuleDir() + "/audio/"),
      sendStart_(std::move(sendStart)),
      session_(session),
      audio_(std::make_unique<CAudio>()),
      mixer_(std::make_unique<CMixer>()) {}

CRecordWnd1::~CRecordWnd1() = default;

UINT CRecordWnd1::RunModal(CPaintManagerUI& owner) {
  if (!Create(owner.GetPaintWindow(), GetWindowClassName(), WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
              0)) {
    return 0;
  }
  PlaceInFront(*this);
  return ShowModal();
}

void CRecordWnd1::Show(const char* name, bool visible) {
  if (CControlUI* c = m_pm.FindControl(name)) c->SetVisible(visible);
}

void CRecordWnd1::InitWindow() {
  g_hRecordWnd = m_hWnd;
  CAudio::RegisterFailureWindow(m_hWnd);
  // The main window normally runs it already; a second start does nothing.
  CAudioManager::StartTaskThread();
  Show("popFloatWnd", false);
  Show("maskWrap", false);
  Show("confrimIconBtn", false);
  Show("warningIocnBtn", true);
  Show("cancelBtn", false);
  panel_.Init(&m_pm, mixer_.get());
  panel_.EnableTextSizeButtons(false);
  panel_.ShowActionButton("nextBtn");
  if (auto* graph = dynamic_cast<CWaveGraphUI*>(m_pm.FindControl("waveLab"))) graph->SetDisplay(&graph_);
  FillHeader(m_pm, session_);
  if (sendStart_) sendStart_();
  PlayPrompt("check_device.mp3", kWmCheckDevice1);
}

void CRecordWnd1::ShowMessage(const std::string& text) {
  if (CControlUI* msg = m_pm.FindControl("msgText")) msg->SetText(text);
  Show("maskWrap", true);
  Show("popFloatWnd", true);
}

bool CRecordWnd1::PlayPrompt(const std::string& name, UINT msg) {
  CAudioManager::EndPlay();
  const std::string path = audioFolder + name;
  if (!FileExists(path)) {
    ShowMessage("音频文件不存在！" + path);
    LogError("func [OnTestDevice]: audio file do not exist ->" + path);
    // A missing retry prompt would lead back here again and again: the
    // message stays, the student is back at the first step.
    if (msg == kWmRetryCheck) {
      retryPromptMissing_ = true;
    } else {
      OnNotClear();
    }
    return false;
  }
  LogInfo("audio file exit: " + path);
  LogInfo("OnTestDevice CAudioManager::StartPlay->" + path);
  AudioTask task;
  task.filePath = path;
  task.hWnd = m_hWnd;
  task.msg = msg;
  task.tickMs = 1000;
  CAudioManager::RunTask(task);
  return true;
}

void CRecordWnd1::OnStartTest() {
  LogInfo("点击 开始测试");
  Show("record_clear", false);
  Show("record_notclear", false);
  Show("device_tip1_layout", false);
  Show("device_tip2_layout", true);
  PlayPrompt("check_device2.mp3", kWmCheckDevice2);
}

void CRecordWnd1::OnClear() {
  LogInfo("点击 清晰");
  Show("device_tip2_layout", false);
  Show("device_tip3_layout", true);
  PlayPrompt("check_device3.mp3", kWmCheckDevice3);
}

void CRecordWnd1::OnNotClear() {
  LogInfo("点击 不清晰");
  Show("first_tip", false);
  Show("retry_tip", true);
  Show("device_tip2_layout", false);
  Show("device_tip1_layout", true);
  if (!retryPromptMissing_) PlayPrompt("retry_check_device.mp3", kWmRetryCheck);
}

void CRecordWnd1::StartRecord() {
  if (recording_) {
    LogInfo("OnStartRecord 调用时机错误！bRecording is true(已经打开录音设备)");
    return;
  }
  levels_.clear();
  currentLevel_ = 0;
  // A recorder that cannot open the device says so with 1130; the level
  // check of this run then finds nothing and sends the student back.
  audio_->StartRecording(m_hWnd);
  recording_ = true;
  ending_ = false;
  const int tick = graph_.Reset(recordMs);
  panel_.ShowRecording(0, (recordMs + 999) / 1000, false);
  AudioTask task;
  task.hWnd = m_hWnd;
  task.msg = kWmTestRecording;
  task.durationMs = recordMs;
  task.tickMs = tick;
  task.timerOnly = true;
  CAudioManager::RunTask(task);
}

void CRecordWnd1::EndRecord() {
  CAudioManager::EndPlay();
  if (!recording_) return;
  ending_ = true;
  audio_->StopRecording();
  recording_ = false;
  audio_->WriteWaveFile(audioFolder + kTestRecordingName);
  lastLevel_ = CheckRecordingLevel(levels_, graph_.Columns());
  LogInfo("检测录音大小 perH:" + std::to_string(lastLevel_.perH) + " big Num:" + std::to_string(lastLevel_.bigNum));
  if (lastLevel_.perH == 0) {
    ShowMessage("录音音量过小，请重新测试");
    OnNotClear();
  } else {
    PlayPrompt("play_record.mp3", kWmPlayRecordPrompt);
  }
}

void CRecordWnd1::OnProgress(UINT msg, int seconds, int percent) {
  switch (msg) {
    case kWmTestRecording:
      if (percent >= 100) {
        EndRecord();
      } else if (recording_) {
        panel_.ShowRecording(percent, seconds, false);
        levels_.push_back(currentLevel_);
        if (CControlUI* graph = m_pm.FindControl("waveLab")) {
          graph_.AddLevel(graph->GetPos(), currentLevel_);
          graph->Invalidate();
        }
      }
      return;
    case kWmPlayTestRecord:
      panel_.ShowPlaying(percent, seconds, "", 1);
      return;
    default:
      panel_.ShowPrompt(percent, seconds);
      break;
  }
  if (percent < 100) return;
  if (msg == kWmCheckDevice2) {
    LogInfo("OnStartRecord: 开始录音");
    StartRecord();
  } else if (msg == kWmPlayRecordPrompt) {
    LogInfo("开始播放用户测试录音");
    AudioTask task;
    task.filePath = audioFolder + kTestRecordingName;
    task.hWnd = m_hWnd;
    task.msg = kWmPlayTestRecord;
    task.tickMs = 1000;
    CAudioManager::RunTask(task);
    Show("record_clear", true);
    Show("record_notclear", true);
  } else if (msg == kWmCheckDevice3) {
    CloseWith(1);
  }
}

void CRecordWnd1::CloseWith(UINT code) {
  CAudioManager::EndPlay();
  if (recording_) {
    ending_ = true;
    audio_->StopRecording();
    recording_ = false;
  }
  panel_.HideFloatWindow();
  Close(code);
}

void CRecordWnd1::Notify(TNotifyUI& msg) {
  panel_.BeforeNotify(msg);
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender != nullptr) {
    const std::string name = msg.pSender->GetName();
    if (name == "start_test") {
      OnStartTest();
    } else if (name == "record_clear") {
      OnClear();
    } else if (name == "record_notclear") {
      OnNotClear();
    } else if (name == "confirmBtn") {
      Show("popFloatWnd", false);
      Show("maskWrap", false);
    } else if (name == "nextBtn") {
      CloseWith(1);
    }
  }
  WindowImplBase::Notify(msg);
}

LRESULT CRecordWnd1::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  bHandled = true;
  switch (uMsg) {
    case kWmCheckDevice1:
    case kWmCheckDevice2:
    case kWmTestRecording:
    case kWmPlayRecordPrompt:
    case kWmCheckDevice3:
    case kWmPlayTestRecord:
    case kWmRetryCheck:
      OnProgress(uMsg, static_cast<int>(wParam), static_cast<int>(lParam));
      return 0;
    case kRecordDeviceFailedMsg:
      ShowMessage(kNoDeviceText);
      return 0;
    case MM_WIM_OPEN:
      recording_ = true;
      return 0;
    case MM_WIM_DATA:
      if (std::unique_ptr<WaveBuffer> buffer = TakePayload<WaveBuffer>(lParam)) {
        audio_->OnMM_WIM_DATA(*buffer, ending_);
        currentLevel_ = FirstSampleLevel(*buffer);
      }
      return 0;
    case MM_WIM_CLOSE:
      audio_->ReleaseBuffers();
      return 0;
    case kWmLoggedOut:
      CloseWith(4);
      return 0;
    case kWmExamEnded:
      CloseWith(5);
      return 0;
    case kWmClientExit:
      CloseWith(8);
      return 0;
    case WM_SYSCOMMAND:
      if (wParam == SC_CLOSE) return 0;  // not by the system menu nor Alt+F4
      break;
    case WM_MOUSEMOVE:
      panel_.OnMouseMove(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      break;
    case WM_DESTROY:
      CAudio::UnregisterFailureWindow(m_hWnd);
      if (g_hRecordWnd == m_hWnd) g_hRecordWnd = 0;
      break;
    default:
      break;
  }
  bHandled = false;
  return 0;
}

void CRecordWnd1::ShowWarning(const std::string& text) {
  Show("maskMid", true);
  ShowMaskedPop(m_pm, text);
}

void CRecordWnd1::HideWarningCover() { Show("maskMid", false); }

UINT RunDeviceTest(CPaintManagerUI& owner, StudentSession& session) {
  CRecordWnd1 window(&SendDeviceTestStart, session);
  return window.RunModal(owner);
}
