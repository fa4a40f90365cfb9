// The GTK 3 back end: one undecorated GtkWindow per toolkit window with a
// drawing area in which the paint manager paints. GTK's input becomes window
// messages posted to the window (so pre-message filters and nested loops see
// them like any other message), and while a UI thread's queue is empty its
// wait hook runs the GLib main context.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/keyboardgrab.h"
#include "platform/ui/keyboardlock.h"
#include "platform/ui/native.h"
#include "platform/ui/nativewindow.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/statusnotifier.h"

namespace ui {
namespace {

struct GtkWin {
  HWND hwnd = 0;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  GtkIMContext* im = nullptr;
  bool fullscreen = false;  // asked of the window manager
  // Unmapped from outside under the lock-down: where the window was, to be
  // asked for again once it is mapped.
  bool placeAgain = false;
  RECT place{};
  // The place and size last asked of the display, until the display tells
  // of them: what it tells before that is older news.
  bool asking = false;
  RECT asked{};
  // The place and size the display told of last (none yet: told false).
  bool told = false;
  RECT last{};
};

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The window's place and size are asked of the display. What it has told of
// already it does not tell again; under full screen the window manager
// decides alone (and while a drag moves the window: see the drags).
void Ask(GtkWin& d, const RECT& rc) {
  d.asked = rc;
  d.asking = !d.fullscreen && !(d.told && SameRect(rc, d.last));
}

GtkWin* Data(NativeWindow& w) { return static_cast<GtkWin*>(w.backendData); }

// ---- The lock-down's keyboard grab --------------------------------------------------
// Wanted from GrabKeyboard(w, true) until ReleaseKeyboard. It is held on
// the window in front: the last of the program's windows to be shown
// active, clicked or handed the lock, that is still shown; when that one
// goes, the one before it takes the grab again. Every key of the desktop
// goes to that window, so the exit-password box over the exam gets its
// typing whatever the window manager focused. The X server refuses a grab
// on a window that is not viewable or that another program holds, and
// drops it when its window is unmapped (an iconify): while it is wanted
// and not held it is taken again when its window is mapped, and after the
// keeper's growing pause. Only the UI thread touches it.
struct KeyboardGrab {
  bool wanted = false;
  std::vector<HWND> order;  // candidates, the last in front
};
KeyboardGrab g_grab;

GdkSeat* DefaultSeat() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gdk_display_get_default_seat(display) : nullptr;
}

ui::KeyboardGrabKeeper::Attempt GrabOn(HWND h) {
  using Attempt = ui::KeyboardGrabKeeper::Attempt;
  NativeWindow* w = FindNative(h);
  GtkWin* d = w ? Data(*w) : nullptr;
  GdkWindow* window = d ? gtk_widget_get_window(d->window) : nullptr;
  GdkSeat* seat = DefaultSeat();
  if (!window || !seat) return Attempt::kNoWindow;
  if (!gdk_window_is_viewable(window)) return Attempt::kRefused;
  return gdk_seat_grab(seat, window, GDK_SEAT_CAPABILITY_KEYBOARD, FALSE, nullptr, nullptr, nullptr, nullptr) ==
                 GDK_GRAB_SUCCESS
             ? Attempt::kTaken
             : Attempt::kRefused;
}

void Ungrab() {
  if (GdkSeat* seat = DefaultSeat()) gdk_seat_ungrab(seat);
}

unsigned CallLater(int ms, std::function<void()> call) {
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(ms),
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(call)), +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

ui::KeyboardGrabKeeper g_keeper({GrabOn, Ungrab, CallLater, [](unsigned id) { g_source_remove(id); }});

// The grab goes to the window now in front.
void FollowFront() {
  HWND front = 0;
  for (auto it = g_grab.order.rbegin(); it != g_grab.order.rend() && !front; ++it) {
    if (NativeWindow* w = FindNative(*it); w && w->visible && w->backendData) front = *it;
  }
  g_keeper.MoveTo(front);
}

void BringToFront(HWND h) {
  if (!g_grab.wanted) return;
  std::erase(g_grab.order, h);
  g_grab.order.push_back(h);
  FollowFront();
}

void Forget(HWND h) {
  if (!g_grab.wanted) return;
  std::erase(g_grab.order, h);
  FollowFront();
}

void ReleaseGrab() {
  g_keeper.Release();
  g_grab = KeyboardGrab{};
}

// A window of the locked-down program that the window manager iconified
// comes back at once: behind it the desktop would take the keyboard.
void RestoreUnderLock(GtkWin* d) {
  gtk_window_deiconify(GTK_WINDOW(d->window));
  gtk_window_present(GTK_WINDOW(d->window));
}

// ---- Waiting: the GLib main context runs while our queue is empty ----------------

// One iteration of the GLib main context, with the queue's wake descriptor
// added to the descriptors GLib polls, so that a post ends the wait at once.
// Nothing is attached to the context or removed from it for the wait: each
// attach or removal wakes the context's own descriptor, which would end the
// next wait at once and keep the thread spinning.
void RunMainContextUntilWoken(int fd, int timeout_ms) {
  GMainContext* ctx = g_main_context_default();
  if (!g_main_context_acquire(ctx)) {
    // Another thread runs the context: only our own descriptor is ours to wait for.
    GPollFD wake{fd, G_IO_IN, 0};
    g_poll(&wake, 1, timeout_ms);
    return;
  }
  gint priority = 0;
  g_main_context_prepare(ctx, &priority);
  std::vector<GPollFD> fds(8);
  gint glib_timeout = -1;
  gint n = 0;
  while ((n = g_main_context_query(ctx, priority, &glib_timeout, fds.data(), static_cast<gint>(fds.size()) - 1)) >
         static_cast<gint>(fds.size()) - 1)
    fds.resize(static_cast<size_t>(n) + 1);
  fds[static_cast<size_t>(n)] = GPollFD{fd, G_IO_IN, 0};
  int wait_ms = timeout_ms < 0 ? glib_timeout : glib_timeout < 0 ? timeout_ms : std::min(timeout_ms, glib_timeout);
  g_main_context_get_poll_func(ctx)(fds.data(), static_cast<guint>(n) + 1, wait_ms);
  if (g_main_context_check(ctx, priority, fds.data(), n)) g_main_context_dispatch(ctx);
  g_main_context_release(ctx);
}

void InstallWaitHookOnThisThread() {
  thread_local bool installed = false;
  if (installed) return;
  installed = true;
  SetThreadWaitHook(RunMainContextUntilWoken);
}

// ---- Input --------------------------------------------------------------------------

UINT VirtualKey(guint keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + (keyval - GDK_KEY_a);
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + (keyval - GDK_KEY_A);
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return 0x70 + (keyval - GDK_KEY_F1);
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return VK_RETURN;
    case GDK_KEY_Escape:
      return VK_ESCAPE;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
      return VK_TAB;
    case GDK_KEY_BackSpace:
      return VK_BACK;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
      return VK_DELETE;
    case GDK_KEY_Left:
      return VK_LEFT;
    case GDK_KEY_Right:
      return VK_RIGHT;
    case GDK_KEY_Up:
      return VK_UP;
    case GDK_KEY_Down:
      return VK_DOWN;
    case GDK_KEY_Home:
      return VK_HOME;
    case GDK_KEY_End:
      return VK_END;
    case GDK_KEY_Page_Up:
      return VK_PRIOR;
    case GDK_KEY_Page_Down:
      return VK_NEXT;
    case GDK_KEY_space:
      return VK_SPACE;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
      return VK_SHIFT;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
      return VK_CONTROL;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
      return VK_MENU;
    case GDK_KEY_Super_L:
      return 0x5B;
    case GDK_KEY_Super_R:
      return 0x5C;
    case GDK_KEY_Print:
      return 0x2C;
    case GDK_KEY_Pause:
      return 0x13;
    case GDK_KEY_Insert:
      return 0x2D;
    default:
      return 0;
  }
}

void TrackModifiers(guint state) {
  SetModifierState((state & GDK_SHIFT_MASK) != 0, (state & GDK_CONTROL_MASK) != 0, (state & GDK_MOD1_MASK) != 0);
}

WPARAM MouseKeys(guint state) {
  WPARAM w = 0;
  if (state & GDK_BUTTON1_MASK) w |= MK_LBUTTON;
  if (state & GDK_BUTTON3_MASK) w |= MK_RBUTTON;
  if (state & GDK_SHIFT_MASK) w |= MK_SHIFT;
  if (state & GDK_CONTROL_MASK) w |= MK_CONTROL;
  return w;
}

bool InputAllowed(HWND h) {
  NativeWindow* w = FindNative(h);
  return w && w->enabled;
}

LPARAM ClientPoint(double x, double y) { return MAKELPARAM(static_cast<long>(x), static_cast<long>(y)); }

void SyncPosition(GtkWin* d) {
  NativeWindow* w = FindNative(d->hwnd);
  if (!w || !gtk_widget_get_visible(d->window)) return;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(d->window), &x, &y);
  long cx = w->rect.right - w->rect.left, cy = w->rect.bottom - w->rect.top;
  w->rect = RECT{x, y, x + cx, y + cy};
}

gboolean OnButtonPress(GtkWidget*, GdkEventButton* e, gpointer p) {
  auto* d = static_cast<GtkWin*>(p);
  if (!InputAllowed(d->hwnd)) return TRUE;
  TrackModifiers(e->state);
  gtk_widget_grab_focus(d->area);
  BringToFront(d->hwnd);
  SyncPosition(d);
  if (e->button == 1 && e->type == GDK_BUTTON_PRESS) {
    LRESULT hit = ::SendMessage(d->hwnd, WM_NCHITTEST, 0, ClientPoint(e->x_root, e->y_root));
    GdkWindowEdge edge;
    bool resize = true;
    switch (hit) {
      case HTLEFT:
        edge = GDK_WINDOW_EDGE_WEST;
        break;
      case HTRIGHT:
        edge = GDK_WINDOW_EDGE_EAST;
        break;
      case HTTOP:
        edge = GDK_WINDOW_EDGE_NORTH;
        break;
      case HTBOTTOM:
        edge = GDK_WINDOW_EDGE_SOUTH;
        break;
      case HTTOPLEFT:
        edge = GDK_WINDOW_EDGE_NORTH_WEST;
        break;
      case HTTOPRIGHT:
        edge = GDK_WINDOW_EDGE_NORTH_EAST;
        break;
      case HTBOTTOMLEFT:
        edge = GDK_WINDOW_EDGE_SOUTH_WEST;
        break;
      case HTBOTTOMRIGHT:
        edge = GDK_WINDOW_EDGE_SOUTH_EAST;
        break;
      default:
        resize = false;
        edge = GDK_WINDOW_EDGE_NORTH;
        break;
    }
    if (hit == HTCAPTION || resize) d->asking = false;
    if (hit == HTCAPTION) {
      gtk_window_begin_move_drag(GTK_WINDOW(d->window), 1, static_cast<int>(e->x_root), static_cast<int>(e->y_root),
                                 e->time);
      return TRUE;
    }
    if (resize) {
      gtk_window_begin_resize_drag(GTK_WINDOW(d->window), edge, 1, static_cast<int>(e->x_root),
                                   static_cast<int>(e->y_root), e->time);
      return TRUE;
    }
  }
  UINT msg = 0;
  if (e->button == 1)
    msg = e->type == GDK_2BUTTON_PRESS ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
  else if (e->button == 3 && e->type == GDK_BUTTON_PRESS)
    msg = WM_RBUTTONDOWN;
  if (msg && (e->type == GDK_BUTTON_PRESS || e->type == GDK_2BUTTON_PRESS))
    ::PostMessage(d->hwnd, msg, MouseKeys(e->state), ClientPoint(e->x, e->y));
  return TRUE;
}

gboolean OnButtonRelease(GtkWidget*, GdkEventButton* e, gpointer p) {
  auto* d = static_cast<GtkWin*>(p);
  if (!InputAllowed(d->hwnd)) return TRUE;
  TrackModifiers(e->state);
  UINT msg = e->button == 1 ? WM_LBUTTONUP : e->button == 3 ? WM_RBUTTONUP : 0;
  if (msg) ::PostMessage(d->hwnd, msg, MouseKeys(e->state), ClientPoint(e->x, e->y));
  return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer p) {
  auto* d = static_cast<GtkWin*>(p);
  if (!InputAllowed(d->hwnd)) return TRUE;
  ::PostMessage(d->hwnd, WM_MOUSEMOVE, MouseKeys(e->state), ClientPoint(e->x, e->y));
  return TRUE;
}

gboolean OnLeave(GtkWidget*, GdkEventCrossing*, gpointer p) {
  ::PostMessage(static_cast<GtkWin*>(p)->hwnd, WM_MOUSELEAVE, 0, 0);
  return FALSE;
}

gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer p) {
  auto* d = static_cast<GtkWin*>(p);
  if (!InputAllowed(d->hwnd)) return TRUE;
  int delta = 0;
  if (e->direction == GDK_SCROLL_UP)
    delta = 120;
  else if (e->direction == GDK_SCROLL_DOWN)
    delta = -120;
  else if (e->direction == GDK_SCROLL_SMOOTH)
    delta = e->delta_y < 0 ? 120 : e->delta_y > 0 ? -120 : 0;
  if (delta == 0) return TRUE;
  WPARAM w = (static_cast<WPARAM>(static_cast<uint16_t>(delta)) << 16) | MouseKeys(e->state);
  ::PostMessage(d->hwnd, WM_MOUSEWHEEL, w, ClientPoint(e->x_root, e->y_root));
  return TRUE;
}

// The input method shows its candidates next to the focused control.
void PlaceInputMethod(GtkWin* d) {
  NativeWindow* w = FindNative(d->hwnd);
  CControlUI* focus = w && w->pm ? w->pm->GetFocus() : nullptr;
  if (!focus) return;
  const RECT& rc = focus->GetPos();
  GdkRectangle where{static_cast<int>(rc.left), static_cast<int>(rc.top), 1, static_cast<int>(rc.bottom - rc.top)};
  gtk_im_context_set_cursor_location(d->im, &where);
}

gboolean OnKeyPress(GtkWidget*, GdkEventKey* e, gpointer p) {
  auto* d = static_cast<GtkWin*>(p);
  if (!InputAllowed(d->hwnd)) return TRUE;
  TrackModifiers(e->state);
  if (ui::KeyFilteredOut(WM_KEYDOWN, VirtualKey(e->keyval), (e->state & GDK_MOD1_MASK) != 0)) return TRUE;
  PlaceInputMethod(d);
  if (UINT vk = VirtualKey(e->keyval)) ::PostMessage(d->hwnd, WM_KEYDOWN, vk, 0);
  if (gtk_im_context_filter_keypress(d->im, e)) return TRUE;
  gunichar ch = gdk_keyval_to_unicode(e->keyval);
  if (ch >= 0x20 && ch != 0x7F && !(e->state & GDK_CONTROL_MASK)) ::PostMessage(d->hwnd, WM_CHAR, ch, 0);
  return TRUE;
}

gboolean OnKeyRelease(GtkWidget*, GdkEventKey* e, gpointer p) {
  auto* d = static_cast<GtkWin*>(p);
  TrackModifiers(e->state);
  if (ui::KeyFilteredOut(WM_KEYUP, VirtualKey(e->keyval), (e->state & GDK_MOD1_MASK) != 0)) return TRUE;
  gtk_im_context_filter_keypress(d->im, e);
  if (UINT vk = VirtualKey(e->keyval)) ::PostMessage(d->hwnd, WM_KEYUP, vk, 0);
  return TRUE;
}

void OnImCommit(GtkIMContext*, const gchar* text, gpointer p) {
  auto* d = static_cast<GtkWin*>(p);
  for (const gchar* s = text; s && *s; s = g_utf8_next_char(s)) ::PostMessage(d->hwnd, WM_CHAR, g_utf8_get_char(s), 0);
}

gboolean OnFocusIn(GtkWidget*, GdkEventFocus*, gpointer p) {
  auto* d = static_cast<GtkWin*>(p);
  gtk_im_context_focus_in(d->im);
  OnNativeFocus(d->hwnd, true);
  return FALSE;
}

gboolean OnFocusOut(GtkWidget*, GdkEventFocus*, gpointer p) {
  auto* d = static_cast<GtkWin*>(p);
  gtk_im_context_focus_out(d->im);
  OnNativeFocus(d->hwnd, false);
  return FALSE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer p) {
  // The window manager's close goes the way Alt+F4 goes on the other system.
  ::PostMessage(static_cast<GtkWin*>(p)->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  return TRUE;
}

// Configure events arrive late, one at a time between the window's own
// messages: the one for the 1x1 the window had when it was made may come
// after the window was given its size. Only a size the window has on the
// display now is news; an older one would shrink the window back to it
// (and anything centred on it or drawn from it) until the next event.
bool SizeIsCurrent(GtkWin* d, int width, int height) {
  GdkWindow* gdk = gtk_widget_get_window(d->window);
  if (!gdk) return true;
  int x = 0, y = 0, cx = 0, cy = 0;
  gdk_window_get_geometry(gdk, &x, &y, &cx, &cy);  // asks the display server
  return cx == width && cy == height;
}

// While a place asked for is on its way (a window manager passes it on when
// it comes to it), the display tells of the places before it: the window
// keeps the one it asked for. The window manager's own word (a synthetic
// event) is taken as it comes: it may have placed the window elsewhere.
bool OlderNews(GtkWin* d, const GdkEventConfigure* e) {
  d->told = true;
  d->last = RECT{e->x, e->y, e->x + e->width, e->y + e->height};
  if (!d->asking) return false;
  const bool asked = SameRect(d->last, d->asked);
  if (asked || e->send_event) d->asking = false;
  return !asked && !e->send_event;
}

// A window manager that frames its windows moves the frame, not the window:
// the display's own events then tell the window's place in the frame, read
// against the screen at whatever moment they are read. While the frame is
// still being placed that is where the frame was made (the screen's corner,
// often), not where it goes. The window manager tells the place itself.
bool FramedByWindowManager(GtkWin* d) {
  GdkWindow* gdk = gtk_widget_get_window(d->window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return false;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &root, &parent, &children, &count)) return false;
  if (children) XFree(children);
  return parent != root;
}

gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer p) {
  auto* d = static_cast<GtkWin*>(p);
  NativeWindow* w = FindNative(d->hwnd);
  if (!w || OlderNews(d, e)) return FALSE;
  long cx = w->rect.right - w->rect.left, cy = w->rect.bottom - w->rect.top;
  const bool placeTold = e->send_event || !FramedByWindowManager(d);
  const long x = placeTold ? e->x : w->rect.left, y = placeTold ? e->y : w->rect.top;
  w->rect = RECT{x, y, x + cx, y + cy};
  if ((e->width != cx || e->height != cy) && SizeIsCurrent(d, e->width, e->height)) {
    // Resized by the user or the window manager: the window learns it.
    w->rect.right = x + e->width;
    w->rect.bottom = y + e->height;
    WPARAM kind = w->zoomed ? SIZE_MAXIMIZED : SIZE_RESTORED;
    ::PostMessage(d->hwnd, WM_SIZE, kind, MAKELPARAM(e->width, e->height));
  }
  return FALSE;
}

// The window manager minimised or restored the window (its own buttons, a
// task bar, a key): the window's flag follows, and the window learns it as
// it would from the system.
gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer p) {
  auto* d = static_cast<GtkWin*>(p);
  if (!(e->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  NativeWindow* w = FindNative(d->hwnd);
  bool iconic = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (iconic && g_grab.wanted) {
    RestoreUnderLock(d);
    return FALSE;
  }
  if (!w || w->iconic == iconic) return FALSE;
  w->iconic = iconic;
  WPARAM kind = iconic ? SIZE_MINIMIZED : w->zoomed ? SIZE_MAXIMIZED : SIZE_RESTORED;
  ::PostMessage(d->hwnd, WM_SIZE, kind, MAKELPARAM(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top));
  return FALSE;
}

// The server dropped the grab (its window was unmapped, or another grab
// took its place): under the lock-down it is taken again at once, or as
// soon as the window is viewable again. A grab this program moved to
// another of its windows is no loss.
gboolean OnGrabBroken(GtkWidget*, GdkEventGrabBroken* e, gpointer p) {
  auto* d = static_cast<GtkWin*>(p);
  if (!e->keyboard || d->hwnd != g_keeper.holder() || e->grab_window == gtk_widget_get_window(d->window)) return FALSE;
  g_keeper.Dropped();
  return FALSE;
}

// Unmapped by the window manager or another program (not hidden by this
// one): under the lock-down the window comes back, where it was.
gboolean OnUnmap(GtkWidget*, GdkEvent*, gpointer p) {
  auto* d = static_cast<GtkWin*>(p);
  NativeWindow* w = FindNative(d->hwnd);
  if (!g_grab.wanted || !w || !w->visible) return FALSE;
  d->placeAgain = true;
  d->place = w->rect;
  RestoreUnderLock(d);
  if (d->hwnd == g_keeper.holder())
    g_keeper.Dropped();
  else
    g_keeper.Take();
  return FALSE;
}

// A window unmapped from outside was withdrawn: the window manager forgot
// its full screen and maps it again at the size it had before that. Once it
// is mapped it is asked again for the place it had.
void AskAgainForPlace(GtkWin* d) {
  d->placeAgain = false;
  NativeWindow* w = FindNative(d->hwnd);
  if (!w) return;
  const int cx = std::max(1, static_cast<int>(d->place.right - d->place.left));
  const int cy = std::max(1, static_cast<int>(d->place.bottom - d->place.top));
  gtk_window_move(GTK_WINDOW(d->window), d->place.left, d->place.top);
  gtk_window_resize(GTK_WINDOW(d->window), cx, cy);
  gtk_window_set_keep_above(GTK_WINDOW(d->window), w->topmost);
  if (d->fullscreen) gtk_window_fullscreen(GTK_WINDOW(d->window));
  Ask(*d, RECT{d->place.left, d->place.top, d->place.left + cx, d->place.top + cy});
}

gboolean OnMap(GtkWidget*, GdkEvent*, gpointer p) {
  auto* d = static_cast<GtkWin*>(p);
  if (d->placeAgain) AskAgainForPlace(d);
  if (d->hwnd == g_keeper.holder()) g_keeper.Take();
  return FALSE;
}

gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer p) {
  auto* d = static_cast<GtkWin*>(p);
  NativeWindow* w = FindNative(d->hwnd);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (w && w->pm) w->pm->Paint(cr);
  return TRUE;
}

unsigned long NativeId(GdkWindow* window) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_WINDOW(window)) return gdk_x11_window_get_xid(window);
#endif
  (void)window;
  return 0;
}

// ---- The back end ------------------------------------------------------------------------

class GtkBackend : public Backend {
 public:
  const char* Name() const override { return "gtk"; }
  bool IsHeadless() const override { return false; }

  void Create(NativeWindow& w) override {
    InstallWaitHookOnThisThread();
    auto* d = new GtkWin;
    d->hwnd = w.hwnd;
    d->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(d->window), FALSE);
    gtk_window_set_title(GTK_WINDOW(d->window), w.title.empty() ? w.className.c_str() : w.title.c_str());
    if (w.exStyle & WS_EX_TOOLWINDOW) {
      gtk_window_set_type_hint(GTK_WINDOW(d->window), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(d->window), TRUE);
    }
    if (NativeWindow* owner = FindNative(w.owner); owner && owner->backendData)
      gtk_window_set_transient_for(GTK_WINDOW(d->window), GTK_WINDOW(Data(*owner)->window));
    d->area = gtk_drawing_area_new();
    // Kept alive by us too: another layer may move it into a container of its
    // own (web views are laid over it).
    g_object_ref_sink(d->area);
    gtk_widget_set_can_focus(d->area, TRUE);
    gtk_widget_add_events(d->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                       GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                       GDK_LEAVE_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK);
    gtk_container_add(GTK_CONTAINER(d->window), d->area);
    d->im = gtk_im_multicontext_new();
    // The input method draws what is being composed itself; the edit gets
    // the committed text.
    gtk_im_context_set_use_preedit(d->im, FALSE);
    g_signal_connect(d->im, "commit", G_CALLBACK(OnImCommit), d);
    g_signal_connect(d->area, "draw", G_CALLBACK(OnDraw), d);
    g_signal_connect(d->area, "button-press-event", G_CALLBACK(OnButtonPress), d);
    g_signal_connect(d->area, "button-release-event", G_CALLBACK(OnButtonRelease), d);
    g_signal_connect(d->area, "motion-notify-event", G_CALLBACK(OnMotion), d);
    g_signal_connect(d->area, "leave-notify-event", G_CALLBACK(OnLeave), d);
    g_signal_connect(d->area, "scroll-event", G_CALLBACK(OnScroll), d);
    g_signal_connect(d->area, "key-press-event", G_CALLBACK(OnKeyPress), d);
    g_signal_connect(d->area, "key-release-event", G_CALLBACK(OnKeyRelease), d);
    g_signal_connect(d->window, "focus-in-event", G_CALLBACK(OnFocusIn), d);
    g_signal_connect(d->window, "focus-out-event", G_CALLBACK(OnFocusOut), d);
    g_signal_connect(d->window, "delete-event", G_CALLBACK(OnDelete), d);
    g_signal_connect(d->window, "configure-event", G_CALLBACK(OnConfigure), d);
    g_signal_connect(d->window, "window-state-event", G_CALLBACK(OnWindowState), d);
    g_signal_connect(d->window, "grab-broken-event", G_CALLBACK(OnGrabBroken), d);
    g_signal_connect(d->window, "unmap-event", G_CALLBACK(OnUnmap), d);
    g_signal_connect(d->window, "map-event", G_CALLBACK(OnMap), d);
    gtk_widget_realize(d->window);
    gtk_im_context_set_client_window(d->im, gtk_widget_get_window(d->window));
    w.nativeId = NativeId(gtk_widget_get_window(d->window));
    w.backendData = d;
    SetGeometry(w);
  }

  void Destroy(NativeWindow& w) override {
    GtkWin* d = Data(w);
    if (!d) return;
    w.backendData = nullptr;
    Forget(w.hwnd);
    g_signal_handlers_disconnect_by_data(d->window, d);
    g_signal_handlers_disconnect_by_data(d->area, d);
    g_signal_handlers_disconnect_by_data(d->im, d);
    gtk_im_context_set_client_window(d->im, nullptr);
    g_object_unref(d->im);
    gtk_widget_destroy(d->window);
    g_object_unref(d->area);
    delete d;
  }

  void Show(NativeWindow& w, bool show, bool activate) override {
    GtkWin* d = Data(w);
    if (!d) return;
    if (!show) {
      gtk_widget_hide(d->window);
      Forget(w.hwnd);
      return;
    }
    gtk_window_set_focus_on_map(GTK_WINDOW(d->window), activate);
    gtk_window_set_accept_focus(GTK_WINDOW(d->window), TRUE);
    gtk_widget_show_all(d->window);
    gtk_window_move(GTK_WINDOW(d->window), w.rect.left, w.rect.top);
    SetShape(w);
    if (activate) {
      gtk_window_present(GTK_WINDOW(d->window));
      gtk_widget_grab_focus(d->area);
      BringToFront(w.hwnd);
    }
  }

  void SetGeometry(NativeWindow& w) override {
    GtkWin* d = Data(w);
    if (!d) return;
    int cx = std::max(1, static_cast<int>(w.rect.right - w.rect.left));
    int cy = std::max(1, static_cast<int>(w.rect.bottom - w.rect.top));
    gtk_window_move(GTK_WINDOW(d->window), w.rect.left, w.rect.top);
    gtk_widget_set_size_request(d->area, 1, 1);
    gtk_window_resize(GTK_WINDOW(d->window), cx, cy);
    SetShape(w);
    FollowFullscreen(w, *d);
    if (!d->fullscreen) PlaceOnScreen(w, *d);
  }

  // GTK asks the window manager for a size only when it differs from the
  // last size it asked for. A window manager that leaves full screen puts
  // the window back at its size from before, which GTK may never have asked
  // for: the same size asked again would then be dropped, and the window
  // would stay at the old one. The place goes to the window itself, after
  // any change of full screen, so the window manager sees it last.
  static void PlaceOnScreen(const NativeWindow& w, GtkWin& d) {
    GdkWindow* gdk = gtk_widget_get_window(d.window);
    if (!gdk || !gtk_widget_get_realized(d.window)) return;
    const int cx = std::max(1, static_cast<int>(w.rect.right - w.rect.left));
    const int cy = std::max(1, static_cast<int>(w.rect.bottom - w.rect.top));
    gdk_window_move_resize(gdk, w.rect.left, w.rect.top, cx, cy);
    Ask(d, RECT{w.rect.left, w.rect.top, w.rect.left + cx, w.rect.top + cy});
  }

  // A topmost window that covers the whole screen is the desktop's only
  // window: the window manager is asked for a true full screen, so that no
  // panel or title bar stays over it; anything else leaves full screen.
  void FollowFullscreen(NativeWindow& w, GtkWin& d) {
    GdkRectangle screen = MonitorRect(false);
    const bool full = w.topmost && w.rect.left <= screen.x && w.rect.top <= screen.y &&
                      w.rect.right >= screen.x + screen.width && w.rect.bottom >= screen.y + screen.height;
    if (full == d.fullscreen) return;
    d.fullscreen = full;
    if (full) {
      d.asking = false;  // the window manager decides the place
      gtk_window_fullscreen(GTK_WINDOW(d.window));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(d.window));
    }
  }

  void SetTitle(NativeWindow& w) override {
    if (GtkWin* d = Data(w)) gtk_window_set_title(GTK_WINDOW(d->window), w.title.c_str());
  }

  void SetEnabled(NativeWindow&) override {}

  void SetTopmost(NativeWindow& w) override {
    GtkWin* d = Data(w);
    if (!d) return;
    gtk_window_set_keep_above(GTK_WINDOW(d->window), w.topmost);
    const bool wasFullscreen = d->fullscreen;
    FollowFullscreen(w, *d);
    if (wasFullscreen && !d->fullscreen) PlaceOnScreen(w, *d);
  }

  // A window already among the candidates keeps its place: a pop-up in
  // front of it keeps the keyboard.
  void GrabKeyboard(NativeWindow& w, bool grab) override {
    if (!grab) return ReleaseKeyboard();
    g_grab.wanted = true;
    if (std::find(g_grab.order.begin(), g_grab.order.end(), w.hwnd) == g_grab.order.end())
      g_grab.order.push_back(w.hwnd);
    FollowFront();
  }

  void ReleaseKeyboard() override { ReleaseGrab(); }

  void SetShape(NativeWindow& w) override {
    GtkWin* d = Data(w);
    if (!d || !gtk_widget_get_realized(d->window)) return;
    if (w.roundCorner.cx <= 0 && w.roundCorner.cy <= 0) {
      gtk_widget_shape_combine_region(d->window, nullptr);
      return;
    }
    int cx = std::max(1, static_cast<int>(w.rect.right - w.rect.left));
    int cy = std::max(1, static_cast<int>(w.rect.bottom - w.rect.top));
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, cx, cy);
    cairo_t* cr = cairo_create(mask);
    double rx = w.roundCorner.cx / 2.0, ry = w.roundCorner.cy / 2.0;
    cairo_new_sub_path(cr);
    cairo_save(cr);
    cairo_translate(cr, cx - rx, ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, -G_PI / 2, 0);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, cx - rx, cy - ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, G_PI / 2);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, rx, cy - ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, G_PI / 2, G_PI);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, rx, ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, G_PI, 3 * G_PI / 2);
    cairo_restore(cr);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
    gtk_widget_shape_combine_region(d->window, region);
    cairo_region_destroy(region);
    cairo_surface_destroy(mask);
  }

  void Minimize(NativeWindow& w) override {
    if (GtkWin* d = Data(w)) gtk_window_iconify(GTK_WINDOW(d->window));
  }

  void Focus(NativeWindow& w) override {
    GtkWin* d = Data(w);
    if (!d || !gtk_widget_get_visible(d->window)) return;
    gtk_window_present(GTK_WINDOW(d->window));
    gtk_widget_grab_focus(d->area);
  }

  void Present(NativeWindow& w, const RECT& rc) override {
    GtkWin* d = Data(w);
    if (!d) return;
    gtk_widget_queue_draw_area(d->area, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  }

  void SetToolTip(NativeWindow& w, const std::string& tip) override {
    if (GtkWin* d = Data(w)) gtk_widget_set_tooltip_text(d->area, tip.empty() ? nullptr : tip.c_str());
  }

  void SetPointer(NativeWindow& w, int shape) override {
    GtkWin* d = Data(w);
    if (!d || !gtk_widget_get_realized(d->area)) return;
    const char* names[] = {"default", "pointer", "text"};
    GdkCursor* cursor =
        gdk_cursor_new_from_name(gtk_widget_get_display(d->area), names[shape >= 0 && shape <= 2 ? shape : 0]);
    gdk_window_set_cursor(gtk_widget_get_window(d->area), cursor);
    if (cursor) g_object_unref(cursor);
  }

  void BeginDrag(NativeWindow& w, POINT pt) override {
    GtkWin* d = Data(w);
    if (!d) return;
    d->asking = false;
    gtk_window_begin_move_drag(GTK_WINDOW(d->window), 1, static_cast<int>(pt.x), static_cast<int>(pt.y),
                               GDK_CURRENT_TIME);
  }

  void ScreenSize(int* cx, int* cy) override {
    GdkRectangle r = MonitorRect(false);
    *cx = r.width;
    *cy = r.height;
  }

  RECT WorkArea() override {
    GdkRectangle r = MonitorRect(true);
    return RECT{r.x, r.y, r.x + r.width, r.y + r.height};
  }

  std::string BrowseFolder(NativeWindow* owner, const std::string& title) override {
    GtkWidget* dlg = gtk_file_chooser_dialog_new(
        title.c_str(), owner && owner->backendData ? GTK_WINDOW(Data(*owner)->window) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消", GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
    struct Wait {
      int response = 0;
      DWORD thread = 0;
    } wait;
    wait.thread = ::GetCurrentThreadId();
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer p) {
                       auto* w = static_cast<Wait*>(p);
                       w->response = response == 0 ? GTK_RESPONSE_CANCEL : response;
                       ::PostThreadMessage(w->thread, WM_NULL, 0, 0);
                     }),
                     &wait);
    gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
    gtk_widget_show_all(dlg);
    // Our messages keep flowing while the chooser is open.
    MSG msg;
    while (wait.response == 0) {
      if (!::GetMessage(&msg, 0, 0, 0)) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      if (!CPaintManagerUI::TranslateMessage(&msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessage(&msg);
      }
    }
    std::string path;
    if (wait.response == GTK_RESPONSE_ACCEPT) {
      if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg))) {
        path = f;
        g_free(f);
      }
    }
    gtk_widget_destroy(dlg);
    return path;
  }

  void* ShowStatusIcon(void* existing, const std::string& image, const std::string& tip,
                       std::function<void(UINT)> onMouse) override {
    // Choosing the icon's one item stands for the double click that brings
    // the window back.
    return ShowStatusNotifier(existing, "Vudaze-" + std::to_string(++statusIcons_), image, tip,
                              [onMouse] { onMouse(WM_LBUTTONDBLCLK); });
  }

  void HideStatusIcon(void* p) override { HideStatusNotifier(p); }

  void* NativeObject(NativeWindow& w) override {
    GtkWin* d = Data(w);
    return d ? d->window : nullptr;
  }

 private:
  int statusIcons_ = 0;

  static GdkRectangle MonitorRect(bool work) {
    GdkRectangle r{0, 0, 1920, 1080};
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return r;
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return r;
    if (work)
      gdk_monitor_get_workarea(m, &r);
    else
      gdk_monitor_get_geometry(m, &r);
    return r;
  }
};

}  // namespace

std::unique_ptr<Backend> MakeGtkBackend() {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkBackend>();
}

}  // namespace ui
