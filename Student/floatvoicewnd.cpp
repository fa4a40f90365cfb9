#include "Student/floatvoicewnd.h"

#include "Student/daylog.h"
#include "Student/mixer.h"
#include "Student/speakervolume.h"

int g_volumeSliderKind = 0;

void ApplyVolumeChange(int kind, int value, CMixer* mixer) {
  LogInfo("调节音量 ");
  if (kind == 1) {
    g_speakerVolume = value;
    SpeakerVolume().SetVolume(value);
  } else if (kind == 2) {
    g_recordVolume = value;
    if (mixer != nullptr) mixer->SetRecordVolume(value);
  }
}

bool CFloatVoiceWnd::CreateUnder(CControlUI* parent) {
  g_volumeSliderKind = 0;
  HWND owner = parent != nullptr && parent->GetManager() != nullptr ? parent->GetManager()->GetPaintWindow() : 0;
  return Create(owner, GetWindowClassName(), WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW) != 0;
}

void CFloatVoiceWnd::InitWindow() {
  slider_ = static_cast<CSliderUI*>(m_pm.FindControl("floatSdr"));
  label_ = m_pm.FindControl("floatLab");
}

void CFloatVoiceWnd::ShowAt(int value, int x, int y) {
  if (slider_ != nullptr) slider_->SetValue(value);
  if (label_ != nullptr) label_->SetText(std::to_string(value));
  ::SetWindowPos(m_hWnd, 0, x, y, kFloatVoiceWidth, kFloatVoiceHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(true, false);
}

void CFloatVoiceWnd::Hide() { ShowWindow(false, false); }

void CFloatVoiceWnd::SetVolumeProgress(int value) {
  if (label_ != nullptr && g_volumeSliderKind == 1 && slider_ != nullptr) slider_->SetValue(value);
}

void CFloatVoiceWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_VALUECHANGED && msg.pSender == slider_ && slider_ != nullptr) {
    LogInfo("type = DUI_MSGTYPE_VALUECHANGED");
    int value = slider_->GetValue();
    ApplyVolumeChange(g_volumeSliderKind, value, mixer_);
    if (label_ != nullptr) label_->SetText(std::to_string(value));
  }
  WindowImplBase::Notify(msg);
}
