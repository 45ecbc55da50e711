"""What the end-to-end tests share: where the programs and outputs are, and
a window opened under a private Xvfb with every process ended afterwards."""

import os
import unittest

from webdriver import Display, Driver


def program(variable):
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        raise unittest.SkipTest(f"{variable} does not name a built program (run through ctest)")
    return path


def output_path(name):
    """A file under the tests' output folder (screenshots to look at)."""
    folder = os.environ.get("QUORVANE_E2E_OUT") or os.path.join(os.getcwd(), "e2e-out")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def open_window(case, binary, args=("--automation",)):
    """Starts `binary` in a window of its own and gives its WebDriver
    session; everything stops when the test (or class) is cleaned up."""
    cleanup = case.addClassCleanup if isinstance(case, type) else case.addCleanup
    display = Display()
    cleanup(display.close)
    driver = Driver(display)
    cleanup(driver.close)
    session = driver.session(binary, args)
    cleanup(session.close)
    session.display = display.name  # for X tools (xwininfo) that look at the window
    return session


# Calls window.<object>.<method>(...args) in the page and gives
# {"ok": bool, "value": ..., "type": typeof value, "ms": elapsed}.
CALL = """
const [object, method, args, done] = arguments;
const started = performance.now();
window[object][method](...args).then(
  value => done({ok: true, value, type: typeof value, ms: performance.now() - started}),
  value => done({ok: false, value, type: typeof value, ms: performance.now() - started}));
"""


def call(session, method, *args, obj="App", timeout=10.0):
    return session.execute_async(CALL, obj, method, list(args), timeout=timeout)


class XInput:
    """Real pointer and key events on an X display, sent through the XTEST
    extension (libXtst): unlike WebDriver's, they reach GTK as a person's
    would, so context menus open."""

    def __init__(self, display):
        import ctypes
        import ctypes.util
        self._x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self._xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self._x11.XOpenDisplay.restype = ctypes.c_void_p
        self._x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XFlush", "XCloseDisplay"):
            getattr(self._x11, name).argtypes = [ctypes.c_void_p]
        self._x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self._xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                    ctypes.c_ulong]
        self._xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self._xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self._dpy = self._x11.XOpenDisplay(display.encode())
        if not self._dpy:
            raise unittest.SkipTest(f"cannot open X display {display}")

    def right_click(self, x, y):
        self._xtst.XTestFakeMotionEvent(self._dpy, -1, x, y, 0)
        self._xtst.XTestFakeButtonEvent(self._dpy, 3, 1, 0)
        self._xtst.XTestFakeButtonEvent(self._dpy, 3, 0, 0)
        self._x11.XFlush(self._dpy)

    def escape(self):
        code = self._x11.XKeysymToKeycode(self._dpy, 0xFF1B)
        self._xtst.XTestFakeKeyEvent(self._dpy, code, 1, 0)
        self._xtst.XTestFakeKeyEvent(self._dpy, code, 0, 0)
        self._x11.XFlush(self._dpy)

    def close(self):
        self._x11.XCloseDisplay(self._dpy)


def close_as_window_manager(display, title):
    """Asks the top-level window with this title to close, the way a window
    manager's close button does (a WM_DELETE_WINDOW message): unlike
    WebDriver's close, the program may then refuse. True once sent."""
    import ctypes
    import ctypes.util
    import subprocess
    found = subprocess.run(["xwininfo", "-display", display, "-name", title], capture_output=True, text=True,
                           timeout=10)
    if found.returncode != 0:
        return False
    window = int(found.stdout.split("Window id:", 1)[1].split()[0], 16)

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    for name in ("XFlush", "XCloseDisplay"):
        getattr(x11, name).argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        return False
    try:
        event = Event()
        event.client.type = 33  # ClientMessage
        event.client.send_event = 1
        event.client.display = dpy
        event.client.window = window
        event.client.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        sent = x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
        return sent != 0
    finally:
        x11.XCloseDisplay(dpy)


def screen_brightness(display, x, y, width, height):
    """Mean brightness (0 to 1) of a part of the whole screen, popups included."""
    import subprocess
    shot = subprocess.run(["import", "-display", display, "-window", "root", "png:-"],
                          capture_output=True, timeout=20, check=True).stdout
    mean = subprocess.run(["convert", "png:-", "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                           "-colorspace", "gray", "-format", "%[fx:mean]", "info:"],
                          input=shot, capture_output=True, timeout=20, check=True).stdout
    return float(mean)
