#!/usr/bin/env python3
"""Lays a window that is about to open on the display beneath the others.

    screen-beneath.py TITLE [SECONDS]

The demo starts it right before a student's screen comes back (a nested X
server's window titled TITLE, `student-N`); once it printed "ready" it waits
up to SECONDS (30) for that window to open, then:
- paints it black as soon as it exists: until the nested server draws its
  first picture, which takes seconds on a loaded machine, a window without a
  background of its own shows a copy of what lay beneath it (the console,
  its open box); black is the nested screen's own colour before anything
  runs on it;
- once it is shown, lowers it beneath the other windows: the window manager
  raised it as it mapped it, over the box the teacher is answering;
- gives the focus back to the window that had it, where the window manager
  gave it to the new screen: keys typed into the console's sign-in form
  stay there.

The lowering is a restack request, as a program lowers its own window; the
focus goes back through the window manager (_NET_ACTIVE_WINDOW, as a pager
asks). Only libX11 is needed, through ctypes. A window of that title already
open when it starts (another demo's) is left alone. Exits 1 when no such
window opened in time or the display cannot be opened.
"""
import ctypes
import sys
import time

from ctypes import POINTER, byref, c_char_p, c_int, c_long, c_ubyte, c_uint, c_ulong, c_void_p

IS_VIEWABLE = 2
CLIENT_MESSAGE = 33
SUBSTRUCTURE_REDIRECT_MASK = 1 << 20
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", c_int), ("y", c_int), ("width", c_int), ("height", c_int), ("border_width", c_int),
                ("depth", c_int), ("visual", c_void_p), ("root", c_ulong), ("class_", c_int),
                ("bit_gravity", c_int), ("win_gravity", c_int), ("backing_store", c_int),
                ("backing_planes", c_ulong), ("backing_pixel", c_ulong), ("save_under", c_int),
                ("colormap", c_ulong), ("map_installed", c_int), ("map_state", c_int),
                ("all_event_masks", c_long), ("your_event_mask", c_long), ("do_not_propagate_mask", c_long),
                ("override_redirect", c_int), ("screen", c_void_p)]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void_p),
                ("window", c_ulong), ("message_type", c_ulong), ("format", c_int), ("data", c_long * 5),
                ("pad", c_long * 12)]  # an XEvent is 24 longs


x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = c_void_p
x11.XOpenDisplay.argtypes = [c_char_p]
x11.XDefaultRootWindow.restype = c_ulong
x11.XDefaultRootWindow.argtypes = [c_void_p]
x11.XDefaultScreen.argtypes = [c_void_p]
x11.XBlackPixel.restype = c_ulong
x11.XBlackPixel.argtypes = [c_void_p, c_int]
x11.XQueryTree.argtypes = [c_void_p, c_ulong, POINTER(c_ulong), POINTER(c_ulong), POINTER(POINTER(c_ulong)),
                           POINTER(c_uint)]
x11.XFetchName.argtypes = [c_void_p, c_ulong, POINTER(c_char_p)]
x11.XFree.argtypes = [c_void_p]
x11.XGetWindowAttributes.argtypes = [c_void_p, c_ulong, POINTER(WindowAttributes)]
x11.XSetWindowBackground.argtypes = [c_void_p, c_ulong, c_ulong]
x11.XClearWindow.argtypes = [c_void_p, c_ulong]
x11.XLowerWindow.argtypes = [c_void_p, c_ulong]
x11.XInternAtom.restype = c_ulong
x11.XInternAtom.argtypes = [c_void_p, c_char_p, c_int]
x11.XGetWindowProperty.argtypes = [c_void_p, c_ulong, c_ulong, c_long, c_long, c_int, c_ulong, POINTER(c_ulong),
                                   POINTER(c_int), POINTER(c_ulong), POINTER(c_ulong), POINTER(POINTER(c_ubyte))]
x11.XSendEvent.argtypes = [c_void_p, c_ulong, c_int, c_long, POINTER(ClientMessage)]
x11.XSync.argtypes = [c_void_p, c_int]
x11.XCloseDisplay.argtypes = [c_void_p]

# A window that goes away between two requests makes one of them fail: that
# is no reason to stop.
ERROR_HANDLER = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p)(lambda display, event: 0)
x11.XSetErrorHandler.argtypes = [c_void_p]
x11.XSetErrorHandler(ctypes.cast(ERROR_HANDLER, c_void_p))


def children(display, window):
    root, parent, kids, count = c_ulong(), c_ulong(), POINTER(c_ulong)(), c_uint()
    if not x11.XQueryTree(display, window, byref(root), byref(parent), byref(kids), byref(count)):
        return []
    found = [kids[i] for i in range(count.value)]
    if kids:
        x11.XFree(kids)
    return found


def title_of(display, window):
    name = c_char_p()
    if not x11.XFetchName(display, window, byref(name)) or not name.value:
        return None
    title = name.value.decode("utf-8", "replace")
    x11.XFree(name)
    return title


# The windows of that title: top-level ones and, under a window manager, the
# ones in its frames (a frame may hold its client a level or two down).
def windows_titled(display, root, title):
    found, level = [], children(display, root)
    for _ in range(3):
        below = []
        for window in level:
            if title_of(display, window) == title:
                found.append(window)
            else:
                below.extend(children(display, window))
        level = below
    return found


def shown(display, window):
    attributes = WindowAttributes()
    return x11.XGetWindowAttributes(display, window, byref(attributes)) and attributes.map_state == IS_VIEWABLE


def active_window(display, root, atom):
    kind, size, count, after, data = c_ulong(), c_int(), c_ulong(), c_ulong(), POINTER(c_ubyte)()
    if x11.XGetWindowProperty(display, root, atom, 0, 1, 0, 0, byref(kind), byref(size), byref(count), byref(after),
                              byref(data)) != 0 or not data:
        return 0
    window = ctypes.cast(data, POINTER(c_ulong))[0] if size.value == 32 and count.value == 1 else 0
    x11.XFree(data)
    return window


def activate(display, root, atom, window):
    message = ClientMessage(type=CLIENT_MESSAGE, send_event=1, display=display, window=window, message_type=atom,
                            format=32)
    message.data[0] = 2  # asked for by a pager, which window managers honour
    x11.XSendEvent(display, root, 0, SUBSTRUCTURE_REDIRECT_MASK | SUBSTRUCTURE_NOTIFY_MASK, byref(message))


def main():
    if len(sys.argv) not in (2, 3):
        sys.stderr.write("usage: screen-beneath.py TITLE [SECONDS]\n")
        return 2
    title, patience = sys.argv[1], float(sys.argv[2]) if len(sys.argv) == 3 else 30.0
    display = x11.XOpenDisplay(None)
    if not display:
        sys.stderr.write("screen-beneath.py: cannot open the display\n")
        return 1
    root = x11.XDefaultRootWindow(display)
    black = x11.XBlackPixel(display, x11.XDefaultScreen(display))
    active_atom = x11.XInternAtom(display, b"_NET_ACTIVE_WINDOW", 0)
    others = set(windows_titled(display, root, title))
    focused = active_window(display, root, active_atom)
    print("ready", flush=True)

    painted = set()
    deadline = time.monotonic() + patience
    while time.monotonic() < deadline:
        for window in windows_titled(display, root, title):
            if window in others:
                continue
            if window not in painted:
                x11.XSetWindowBackground(display, window, black)
                x11.XClearWindow(display, window)
                x11.XSync(display, 0)
                painted.add(window)
            if not shown(display, window):
                continue
            x11.XLowerWindow(display, window)
            x11.XSync(display, 0)
            # The window manager gives the new window the focus as it maps
            # it; it may set that a moment after the window shows.
            settle = time.monotonic() + 0.5
            while time.monotonic() < settle and active_window(display, root, active_atom) != window:
                time.sleep(0.02)
            if focused and focused != window and active_window(display, root, active_atom) == window:
                activate(display, root, active_atom, focused)
            x11.XSync(display, 0)
            x11.XCloseDisplay(display)
            print("beneath 0x%x" % window, flush=True)
            return 0
        time.sleep(0.01)
    x11.XCloseDisplay(display)
    sys.stderr.write("screen-beneath.py: no window \"%s\" opened in %g s\n" % (title, patience))
    return 1


if __name__ == "__main__":
    sys.exit(main())
