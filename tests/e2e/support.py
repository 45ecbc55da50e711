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
