/*
 * Drives the footer's controls, which are looked up by name on each call, so a missing one is
 * skipped. Init must come first: until then lookups find nothing, and notifications and mouse
 * moves are ignored. A mouse move over a level button opens the floating slider and records which
 * level it stands for; BeforeNotify passes that record on when the slider's value changes. In the
 * display methods a percent of 0 clears the previous display first, and other values draw over
 * what is there.
 */
#include "Student/statuspanel.h"

#include "Student/daylog.h"
#include "Student/floatvoicewnd.h"
#include "Student/mixer.h"
#include "Student/speakervolume.h"

int g_textLevel = 0;

namespace {

// The area below the button that still keeps the floating window open.
constexpr int kKeepOpenBelow = 20;

const char* const kActionButtons[] = {"stopRecordBtn", "stopPlayBtn", "skipBtn", "nextBtn", "finishBtn"};

bool Inside(const RECT& rc, POINT pt) {
  return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}

}  // namespace

// Defined here because handling float_ needs the full CFloatVoiceWnd type, which the header only
// declares.
StatusPanel::StatusPanel() = default;

StatusPanel::~StatusPanel() {
  // The window goes first, while its CFloatVoiceWnd still exists: float_ is deleted only after
  // this body. IsWindow covers a window that is already gone.
  if (float_ != nullptr && ::IsWindow(float_->GetHWND())) ::DestroyWindow(float_->GetHWND());
}

CControlUI* StatusPanel::Find(const char* name) const { return pm_ != nullptr ? pm_->FindControl(name) : nullptr; }

void StatusPanel::Show(const char* name, bool visible) {
  if (CControlUI* c = Find(name)) c->SetVisible(visible);
}

void StatusPanel::SetText(const char* name, const std::string& text) {
  if (CControlUI* c = Find(name)) c->SetText(text);
}

void StatusPanel::SetProgress(int percent) {
  // The cast is unchecked, so statusPro must be a progress control in the layout.
  if (auto* bar = static_cast<CProgressUI*>(Find("statusPro"))) bar->SetValue(percent);
}

void StatusPanel::Init(CPaintManagerUI* pm, CMixer* mixer) {
  pm_ = pm;
  mixer_ = mixer;
  if (g_speakerVolume == 0) g_speakerVolume = SpeakerVolume().GetVolume();
  // GetVolume gives -1 on a machine without a volume, and then nothing is set.
  if (g_speakerVolume > 0) SpeakerVolume().SetVolume(g_speakerVolume);
  if (g_recordVolume == 0) g_recordVolume = 50;
  if (mixer_ != nullptr) mixer_->SetRecordVolume(g_recordVolume);
  Show("rightPart", false);
  init_ = true;
}

void StatusPanel::BeforeNotify(TNotifyUI& msg) {
  if (!init_) {
    LogInfo("m_isInit value is false,BeforeNotify quit!");
    return;
  }
  const std::string name = msg.pSender != nullptr ? std::string(msg.pSender->GetName()) : std::string();
  if (msg.sType == DUI_MSGTYPE_VALUECHANGED && name == "floatSdr") {
    LogInfo("type = DUI_MSGTYPE_VALUECHANGED");
    int value = static_cast<int>(msg.wParam);
    ApplyVolumeChange(sliderKind_, value, mixer_);
    SetText("floatLab", std::to_string(value));
  } else if (msg.sType == DUI_MSGTYPE_CLICK && (name == "setBigBtn" || name == "setSmallBtn")) {
    LogInfo("type = DUI_MSGTYPE_CLICK");
    LogInfo("调节字体大小");
    if (name == "setBigBtn" && g_textLevel < 2) ++g_textLevel;
    if (name == "setSmallBtn" && g_textLevel > 0) --g_textLevel;
    // Each end of the range disables its own button: from level 1, a click on setBigBtn gives 2
    // and disables it, while setSmallBtn stays enabled.
    if (CControlUI* small = Find("setSmallBtn")) small->SetEnabled(g_textLevel != 0);
    if (CControlUI* big = Find("setBigBtn")) big->SetEnabled(g_textLevel != 2);
  }
  LogInfo("BeforeNotify end");
}

void StatusPanel::ShowFloatOver(CControlUI* button, int kind, int value) {
  if (float_ == nullptr) {
    float_ = std::make_unique<CFloatVoiceWnd>(mixer_);
    if (!float_->CreateUnder(button)) {
      // float_ must be null again, or later moves would take it for a working window; this way the
      // next move over a button tries once more.
      float_.reset();
      return;
    }
  }
  sliderKind_ = kind;
  g_volumeSliderKind = kind;
  const RECT& rc = button->GetPos();
  const int width = rc.right - rc.left;
  // Centres the slider over the button: one 100 wide over a button 40 wide would start 30 to its
  // left. The point is turned into screen coordinates for ShowAt, while keepOpen_ stays in client
  // coordinates, because OnMouseMove tests it against client points.
  POINT at{rc.left - (kFloatVoiceWidth - width) / 2, rc.top - kFloatVoiceHeight};
  keepOpen_ = RECT{rc.left, rc.top - kFloatVoiceHeight, rc.left + kFloatVoiceWidth, rc.top + kKeepOpenBelow};
  ::ClientToScreen(pm_->GetPaintWindow(), &at);
  float_->ShowAt(value, at.x, at.y);
}

void StatusPanel::OnMouseMove(POINT pt) {
  if (!init_ || pt.x == -1 || pt.y == -1) return;
  CControlUI* over = pm_->FindControl(pt);
  const std::string name = over != nullptr ? std::string(over->GetName()) : std::string();
  if (name == "setSoundBtn") {
    ShowFloatOver(over, 1, g_speakerVolume);
  } else if (name == "setRecordBtn") {
    ShowFloatOver(over, 2, g_recordVolume);
  } else if (!Inside(keepOpen_, pt)) {
    HideFloatWindow();
  }
}

void StatusPanel::HideFloatWindow() {
  if (float_ != nullptr) float_->Hide();
  sliderKind_ = 0;
  g_volumeSliderKind = 0;
  // Inside finds no point in an empty rectangle, so from here only a move over a level button
  // brings the slider back.
  keepOpen_ = RECT{};
}

void StatusPanel::Reset() {
  SetText("showLab", "");
  SetText("timeLab", "");
  for (const char* name : {"playCtrl", "recordCtrl", "waitCtrl", "statusPro", "waveLab"}) Show(name, false);
  Show("rightPart", true);
  for (const char* name : kActionButtons) Show(name, false);
}

void StatusPanel::ShowPrompt(int percent, int seconds) {
  if (percent == 0) Reset();
  Show("nameVer", true);
  Show("countVer", false);
  SetText("showLab", "提示语");
  Show("playCtrl", true);
  Show("statusPro", true);
  SetProgress(percent);
  SetText("timeLab", std::to_string(seconds));
}

void StatusPanel::ShowWaiting(int percent, int seconds) {
  if (percent == 0) Reset();
  Show("nameVer", true);
  Show("countVer", false);
  SetText("showLab", "请准备");
  Show("waitCtrl", true);
  Show("statusPro", true);
  SetProgress(percent);
  SetText("timeLab", std::to_string(seconds));
}

void StatusPanel::ShowRecording(int percent, int seconds, bool retry) {
  // Here percent only decides about the reset: the progress bar stays hidden, as Reset left it,
  // and waveLab is shown instead.
  if (percent == 0) Reset();
  Show("nameVer", true);
  Show("countVer", false);
  SetText("showLab", retry ? "重新录音" : "正在录音");
  Show("recordCtrl", true);
  Show("waveLab", true);
  SetText("timeLab", std::to_string(seconds));
}

void StatusPanel::ShowPlaying(int percent, int seconds, const std::string& title, int kind) {
  if (percent == 0) Reset();
  if (!title.empty() && kind == 0) {
    // The pass text "<pass>/<total>".
    size_t slash = title.find('/');
    Show("nameVer", false);
    Show("countVer", true);
    // "2/5" becomes "2/" and "5遍"; a title without a slash, such as "2", becomes "2/" and "遍".
    SetText("showCount", title.substr(0, slash == std::string::npos ? title.size() : slash) + "/");
    SetText("showCount2", (slash == std::string::npos ? std::string() : title.substr(slash + 1)) + "遍");
  } else {
    Show("nameVer", true);
    Show("countVer", false);
    SetText("showLab", !title.empty() ? title : kind == 1 ? "播放录音" : "播放信息");
  }
  Show("playCtrl", true);
  Show("statusPro", true);
  SetProgress(percent);
  SetText("timeLab", std::to_string(seconds));
}

void StatusPanel::ShowActionButton(const std::string& name) {
  // A name outside the list, such as an empty one, hides them all.
  for (const char* button : kActionButtons) Show(button, name == button);
}

void StatusPanel::EnableTextSizeButtons(bool enableBig) {
  if (CControlUI* big = Find("setBigBtn")) big->SetEnabled(enableBig);
  if (CControlUI* small = Find("setSmallBtn")) small->SetEnabled(false);
}
