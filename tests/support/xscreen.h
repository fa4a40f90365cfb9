// A private X server for a test, and what a user does with it: Xvfb on a free
// display number (with a small window manager when asked), real mouse and
// key input through XTest, and a picture of the whole screen.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

namespace display_test {

// The screen's pixels as 0xRRGGBB.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;
  uint32_t At(int x, int y) const {
    return rgb[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

// How the screen and the toolkit's own picture of a window compare: the
// window's opaque pixels, and how many of them are off by more than
// rounding on the way to the screen.
struct Comparison {
  long compared = 0;
  long differing = 0;
  bool Close() const { return compared > 0 && differing * 200 <= compared; }  // within 0.5 %
};

// Writes the pixels as a PNG file, for a person to look at; false when it
// could not be written.
bool SavePng(const Pixels& screen, const std::string& path);

// Compares a PNG the toolkit drew with the screen, the PNG placed at
// (left, top); nothing is compared when the PNG cannot be read.
Comparison CompareWithPng(const Pixels& screen, int left, int top, const std::string& png);

// A rectangle of a window: left, top, width, height.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};
// The same within one area of the PNG (a control of the window).
Comparison CompareWithPng(const Pixels& screen, int left, int top, const std::string& png, const Area& within);

class XScreen {
 public:
  XScreen() = default;
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;
  ~XScreen();

  // Starts Xvfb (1600x1000, 24 bits) and, with windowManager, openbox on
  // it; waits until both are up. False when either did not come up.
  bool Start(bool windowManager);
  // ":N", for the DISPLAY of the programs under test.
  const std::string& name() const { return name_; }

  // Real input, as from the mouse and the keyboard.
  void Click(int x, int y);
  // A key by its X name ("Tab", "Return", "a").
  void Key(const std::string& keysym);
  // Letters and digits, one key each.
  void Type(const std::string& text);

  // One XGetImage of the root window.
  Pixels Capture();

  // Whether an X window is mapped and shown, and where its top-left corner
  // is on the screen (false when it is gone).
  bool Viewable(unsigned long xid);
  bool Position(unsigned long xid, int* x, int* y);
  // Whether the keyboard goes to an X window (or to a window inside it, as
  // GTK's focus window under a window manager).
  bool HasKeyboard(unsigned long xid);
  // Asks the window manager to bring a window back, as a task bar does.
  void Activate(unsigned long xid);
  // Asks the window manager to close a window, as its close box does.
  void Close(unsigned long xid);
  // Asks the window manager to iconify a window, as a task bar does; true
  // once the window was unmapped for it.
  bool Iconify(unsigned long xid);
  // Unmaps a window as another program can, past the window manager; true
  // once the window was unmapped.
  bool Unmap(unsigned long xid);
  // Where a window is and how large (false when it is gone).
  bool Geometry(unsigned long xid, int* x, int* y, int* width, int* height);
  // Whether another client holds the keyboard: a grab of this test's own
  // is refused then (and given back at once when it is not).
  bool KeyboardHeldByAnother();
  // Holds the keyboard as another program can, until LetKeyboardGo; false
  // when the grab was refused.
  bool HoldKeyboard();
  void LetKeyboardGo();

 private:
  bool StartServer();
  bool StartWindowManager();

  pid_t server_ = -1;
  pid_t windowManager_ = -1;
  _XDisplay* display_ = nullptr;
  std::string name_;
};

}  // namespace display_test
