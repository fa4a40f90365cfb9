// The footer of the exam and device-test windows: what is going on (prompt,
// waiting, recording, playing) with its progress and seconds, the buttons
// for the playback and recording levels (a floating slider above them while
// the mouse is there) and for the page's text size, and the action buttons.
//
// UI thread only. The owner passes every notification to BeforeNotify first
// and every mouse move to OnMouseMove.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/ui.h"

class CMixer;
class CFloatVoiceWnd;

// The page's text size, 0 to 2 (the exam window applies it to the page).
extern int g_textLevel;

class StatusPanel {
 public:
  StatusPanel();
  ~StatusPanel();
  // Applies the remembered levels (playback: the machine's own when none was
  // chosen; recording: 50 when none was chosen), finds the controls and
  // hides the right part.
  void Init(CPaintManagerUI* pm, CMixer* mixer);
  void BeforeNotify(TNotifyUI& msg);
  // A mouse move in the owner's client coordinates.
  void OnMouseMove(POINT pt);

  // Each display starts with Reset when its percent is 0.
  void Reset();
  void ShowPrompt(int percent, int seconds);
  void ShowWaiting(int percent, int seconds);
  void ShowRecording(int percent, int seconds, bool retry);
  // kind 1 the student's recording, 0 the item's audio; with a title and
  // kind 0 the title is the pass text "<pass>/<total>".
  void ShowPlaying(int percent, int seconds, const std::string& title, int kind);
  // Hides every action button but the named one, which it shows.
  void ShowActionButton(const std::string& name);
  void EnableTextSizeButtons(bool enableBig);
  void HideFloatWindow();

  bool IsInit() const { return init_; }
  int SliderKind() const { return sliderKind_; }
  CFloatVoiceWnd* FloatWindow() const { return float_.get(); }

 private:
  CControlUI* Find(const char* name) const;
  void Show(const char* name, bool visible);
  void SetText(const char* name, const std::string& text);
  void SetProgress(int percent);
  void ShowFloatOver(CControlUI* button, int kind, int value);

  CPaintManagerUI* pm_ = nullptr;
  CMixer* mixer_ = nullptr;
  bool init_ = false;
  int sliderKind_ = 0;
  RECT keepOpen_{};
  std::unique_ptr<CFloatVoiceWnd> float_;
};
