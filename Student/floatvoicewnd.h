// The small floating volume window: a slider (0 to 100) and its value, shown
// above the footer's sound or microphone button while the mouse is there.
// Moving the slider changes the machine's level at once and remembers it.
#pragma once

#include <string>

#include "platform/ui/ui.h"

class CMixer;

// Which level the floating window edits: 0 none, 1 playback, 2 recording.
extern int g_volumeSliderKind;

constexpr int kFloatVoiceWidth = 46;
constexpr int kFloatVoiceHeight = 163;

class CFloatVoiceWnd : public WindowImplBase {
 public:
  explicit CFloatVoiceWnd(CMixer* mixer) : mixer_(mixer) {}
  // Makes the window inside the parent control's window; false when it
  // cannot be made.
  bool CreateUnder(CControlUI* parent);
  // Sets the slider and its label and shows the window at (x, y) (screen).
  void ShowAt(int value, int x, int y);
  void Hide();
  // Keeps the slider current while it edits the playback level.
  void SetVolumeProgress(int value);
  void Notify(TNotifyUI& msg) override;

 protected:
  CDuiString GetSkinFile() override { return "float_voice_wnd.xml"; }
  LPCTSTR GetWindowClassName() const override { return "CFloatVoiceWnd"; }
  void InitWindow() override;

 private:
  CMixer* mixer_;
  CSliderUI* slider_ = nullptr;
  CControlUI* label_ = nullptr;
};

// Sets the level the slider kind names and remembers it.
void ApplyVolumeChange(int kind, int value, CMixer* mixer);
