#include "tests/support/xscreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "tests/support/wait.h"

extern char** environ;

namespace display_test {

namespace {

// Windows of the program under test come and go while the test looks at
// them: a request about one that is gone is answered with an error, which
// must not end the test.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

pid_t Spawn(const std::vector<std::string>& argv, const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool Running(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

void Stop(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

bool DisplayFree(int n) {
  namespace fs = std::filesystem;
  std::error_code ec;
  return !fs::exists("/tmp/.X11-unix/X" + std::to_string(n), ec) &&
         !fs::exists("/tmp/.X" + std::to_string(n) + "-lock", ec);
}

}  // namespace

bool SavePng(const Pixels& screen, const std::string& path) {
  if (screen.width <= 0 || screen.height <= 0) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, screen.width, screen.height);
  const int stride = cairo_image_surface_get_stride(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) *reinterpret_cast<uint32_t*>(data + y * stride + x * 4) = screen.At(x, y);
  }
  cairo_surface_mark_dirty(s);
  const bool written = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return written;
}

Comparison CompareWithPng(const Pixels& screen, int left, int top, const std::string& png) {
  return CompareWithPng(screen, left, top, png, Area{0, 0, INT_MAX / 2, INT_MAX / 2});
}

Comparison CompareWithPng(const Pixels& screen, int left, int top, const std::string& png, const Area& within) {
  Comparison c;
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return c;
  }
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int right = std::min(w, within.x + within.width), bottom = std::min(h, within.y + within.height);
  for (int y = std::max(0, within.y); y < bottom; ++y) {
    for (int x = std::max(0, within.x); x < right; ++x) {
      const uint32_t drawn = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
      if ((drawn >> 24) != 0xFF) continue;  // outside a rounded corner
      const int sx = left + x, sy = top + y;
      ++c.compared;
      if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) {
        ++c.differing;
        continue;
      }
      const uint32_t shown = screen.At(sx, sy);
      for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((drawn >> shift) & 0xFF) - static_cast<int>((shown >> shift) & 0xFF)) > 24) {
          ++c.differing;
          break;
        }
      }
    }
  }
  cairo_surface_destroy(s);
  return c;
}

XScreen::~XScreen() {
  if (display_ != nullptr) XCloseDisplay(display_);
  Stop(&windowManager_);
  Stop(&server_);
}

bool XScreen::Start(bool windowManager) {
  XSetErrorHandler(IgnoreErrors);
  if (!StartServer()) return false;
  // The pointer starts in a corner, away from where windows open: what
  // has the keyboard must not depend on it.
  XTestFakeMotionEvent(display_, DefaultScreen(display_), 1, 1, CurrentTime);
  XSync(display_, False);
  return !windowManager || StartWindowManager();
}

bool XScreen::StartServer() {
  std::mt19937 random(static_cast<unsigned>(getpid()) ^
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Away from the numbers xvfb-run hands out from 99 on.
    const int n = 300 + static_cast<int>(random() % 600);
    if (!DisplayFree(n)) continue;
    name_ = ":" + std::to_string(n);
    server_ = Spawn({"Xvfb", name_, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, "");
    if (server_ < 0) return false;
    // Up once its socket takes a connection; a server that lost the number
    // to another one ends at once.
    testsupport::WaitUntil(
        [&] {
          if (!Running(server_)) return true;
          display_ = XOpenDisplay(name_.c_str());
          return display_ != nullptr;
        },
        30000);
    if (display_ != nullptr) return true;
    Stop(&server_);
  }
  return false;
}

bool XScreen::StartWindowManager() {
  windowManager_ = Spawn({"openbox", "--sm-disable"}, name_);
  if (windowManager_ < 0) return false;
  // It manages windows once it takes a new one into a frame of its own: a
  // probe window shows when.
  Window root = DefaultRootWindow(display_);
  Window probe = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
  XMapWindow(display_, probe);
  XSync(display_, False);
  bool managed = testsupport::WaitUntil(
      [&] {
        if (!Running(windowManager_)) return true;
        Window probeRoot = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, probe, &probeRoot, &parent, &children, &count)) return false;
        if (children != nullptr) XFree(children);
        return parent != root;
      },
      30000);
  XDestroyWindow(display_, probe);
  XSync(display_, False);
  return managed && Running(windowManager_);
}

void XScreen::Click(int x, int y) {
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

void XScreen::Key(const std::string& keysym) {
  KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym.c_str()));
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XSync(display_, False);
}

void XScreen::Type(const std::string& text) {
  for (char c : text) Key(std::string(1, c));
}

Pixels XScreen::Capture() {
  Pixels out;
  Window root = DefaultRootWindow(display_);
  XWindowAttributes attrs;
  XGetWindowAttributes(display_, root, &attrs);
  XImage* image = XGetImage(display_, root, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  out.width = attrs.width;
  out.height = attrs.height;
  out.rgb.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      out.rgb[static_cast<size_t>(y) * static_cast<size_t>(out.width) + static_cast<size_t>(x)] =
          static_cast<uint32_t>(p & 0xFFFFFF);
    }
  }
  XDestroyImage(image);
  return out;
}

bool XScreen::Viewable(unsigned long xid) {
  XWindowAttributes attrs;
  return XGetWindowAttributes(display_, xid, &attrs) != 0 && attrs.map_state == IsViewable;
}

bool XScreen::Position(unsigned long xid, int* x, int* y) {
  Window child = None;
  return XTranslateCoordinates(display_, xid, DefaultRootWindow(display_), 0, 0, x, y, &child) != 0;
}

bool XScreen::HasKeyboard(unsigned long xid) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  for (Window w = focus; w != None && w != PointerRoot;) {
    if (w == xid) return true;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return false;
    if (children != nullptr) XFree(children);
    if (parent == root) return false;
    w = parent;
  }
  return false;
}

void XScreen::Activate(unsigned long xid) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xid;
  e.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager or task bar
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(display_, False);
}

void XScreen::Close(unsigned long xid) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xid;
  e.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 2;  // from a pager or task bar
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(display_, False);
}

bool XScreen::Iconify(unsigned long xid) {
  XSelectInput(display_, xid, StructureNotifyMask);
  XSync(display_, False);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xid;
  e.xclient.message_type = XInternAtom(display_, "WM_CHANGE_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = IconicState;
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(display_, False);
  XEvent unmapped;
  const bool gone = testsupport::WaitUntil([&] {
    XSync(display_, False);
    return XCheckTypedWindowEvent(display_, xid, UnmapNotify, &unmapped) == True;
  });
  XSelectInput(display_, xid, NoEventMask);
  XSync(display_, False);
  return gone;
}

bool XScreen::Unmap(unsigned long xid) {
  XSelectInput(display_, xid, StructureNotifyMask);
  XSync(display_, False);
  XUnmapWindow(display_, xid);
  XSync(display_, False);
  XEvent unmapped;
  const bool gone = testsupport::WaitUntil([&] {
    XSync(display_, False);
    return XCheckTypedWindowEvent(display_, xid, UnmapNotify, &unmapped) == True;
  });
  XSelectInput(display_, xid, NoEventMask);
  XSync(display_, False);
  return gone;
}

bool XScreen::Geometry(unsigned long xid, int* x, int* y, int* width, int* height) {
  XWindowAttributes attrs;
  if (XGetWindowAttributes(display_, xid, &attrs) == 0 || !Position(xid, x, y)) return false;
  *width = attrs.width;
  *height = attrs.height;
  return true;
}

bool XScreen::KeyboardHeldByAnother() {
  const int status =
      XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (status == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
  XSync(display_, False);
  return status == AlreadyGrabbed;
}

bool XScreen::HoldKeyboard() {
  const int status =
      XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  XSync(display_, False);
  return status == GrabSuccess;
}

void XScreen::LetKeyboardGo() {
  XUngrabKeyboard(display_, CurrentTime);
  XSync(display_, False);
}

}  // namespace display_test
