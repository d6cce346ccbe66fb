#!/usr/bin/env python3
"""Finds and closes top-level X11 windows by title, for the demo and the end-to-end tests.

    xwindow.py prepare                makes the atoms that a window manager would have made
                                      (run it first on a bare X server started with -noreset:
                                      a program takes part in WM_DELETE_WINDOW only when the
                                      atom exists as it starts)
    xwindow.py wait TITLE [TIMEOUT]   waits until the window is shown and placed; prints "x y width height"
    xwindow.py close TITLE            asks the window to close, as a window manager's close button does;
                                      prints the CLOCK_MONOTONIC time (seconds) at which the request was sent
    xwindow.py close-while-busy TITLE
                                      the same, sent while the program waits for the server's reply
                                      to a request of its own (the server is grabbed for a moment, so
                                      the request is held), as happens now and then by chance
    xwindow.py gone TITLE [TIMEOUT]   waits until no such window is shown
    xwindow.py shown-at TITLE [TIMEOUT]
                                      waits as "wait" does, polling often; prints the
                                      CLOCK_MONOTONIC time (seconds) at which the window
                                      was first seen where it stayed

Uses $DISPLAY. Exit status 0 on success, 1 on time-out or when there is no such window.
"""

import sys
import time

from Xlib import X, Xatom, display, error
from Xlib.protocol import event


def window_title(d, window):
    try:
        net_name = window.get_full_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"))
        if net_name is not None and net_name.value:
            value = net_name.value
            return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
        name = window.get_full_property(Xatom.WM_NAME, X.AnyPropertyType)
        if name is not None and name.value:
            value = name.value
            return value.decode("latin-1") if isinstance(value, bytes) else str(value)
    except error.XError:
        pass
    return None


def find_shown(d, title):
    """The first viewable window with the title, searched two levels below the root."""
    root = d.screen().root
    try:
        children = root.query_tree().children
    except error.XError:
        return None
    for top in children:
        candidates = [top]
        try:
            candidates += top.query_tree().children
        except error.XError:
            continue
        for window in candidates:
            try:
                if window.get_attributes().map_state != X.IsViewable:
                    continue
            except error.XError:
                continue
            if window_title(d, window) == title:
                return window
    return None


def geometry(d, window):
    g = window.get_geometry()
    origin = window.translate_coords(d.screen().root, 0, 0)
    return -origin.x, -origin.y, g.width, g.height


def wait(d, title, timeout, want_shown, interval=0.05):
    end = time.monotonic() + timeout
    while True:
        window = find_shown(d, title)
        if (window is not None) == want_shown:
            return window
        if time.monotonic() >= end:
            return None if want_shown else window
        time.sleep(interval)


def wait_settled(d, title, timeout, interval=0.05, settle=0.3):
    """Waits for the window and then until its geometry has stayed the same for a
    moment (a new window is often mapped at a default size and then placed).
    Returns the window, its geometry and the time that geometry was first seen."""
    end = time.monotonic() + timeout
    window = wait(d, title, timeout, True, interval)
    if window is None:
        return None, None, None
    last, since = None, None
    while time.monotonic() < end:
        try:
            now = time.monotonic()
            current = geometry(d, window)
        except error.XError:
            window = wait(d, title, max(0.0, end - time.monotonic()), True, interval)
            if window is None:
                return None, None, None
            last, since = None, None
            continue
        if current != last:
            last, since = current, now
        elif now - since >= settle:
            return window, last, since
        time.sleep(interval)
    return None, None, None


WINDOW_MANAGER_ATOMS = (
    "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
    "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN", "_NET_WM_NAME", "UTF8_STRING",
)


def main(argv):
    if len(argv) == 2 and argv[1] == "prepare":
        d = display.Display()
        for name in WINDOW_MANAGER_ATOMS:
            d.intern_atom(name)
        d.sync()
        return 0

    if len(argv) < 3 or argv[1] not in ("wait", "close", "close-while-busy", "gone", "shown-at"):
        print(__doc__, file=sys.stderr)
        return 2

    command, title = argv[1], argv[2]
    timeout = float(argv[3]) if len(argv) > 3 else 30.0
    d = display.Display()

    if command in ("wait", "shown-at"):
        interval = 0.002 if command == "shown-at" else 0.05
        window, bounds, since = wait_settled(d, title, timeout, interval)
        if window is None:
            print("no window '%s'" % title, file=sys.stderr)
            return 1
        print("%.4f" % since if command == "shown-at" else "%d %d %d %d" % bounds)
        return 0

    if command == "gone":
        return 0 if wait(d, title, timeout, False) is None else 1

    window = find_shown(d, title)
    if window is None:
        print("no window '%s'" % title, file=sys.stderr)
        return 1
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    message = event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    busy = command == "close-while-busy"
    if busy:
        # While grabbed, the server answers only this connection: a request the program
        # makes meanwhile waits, and the close reaches it ahead of that request's reply.
        d.grab_server()
        d.sync()
        time.sleep(0.5)
    window.send_event(message, event_mask=X.NoEventMask)
    d.sync()
    sent = time.monotonic()
    if busy:
        d.ungrab_server()
        d.sync()
    print("%.4f" % sent)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
