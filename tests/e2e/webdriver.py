"""Drives a WebKitGTK program with the automation option (the installer
built with QUORVANE_AUTOMATION=ON, or the bridge test host) over WebDriver.

Python standard library only. Every wait is bounded: without a usable
display the program dies and WebKitWebDriver would let POST /session hang
forever.

    from webdriver import Display, Driver

    with Display() as display, Driver(display) as driver:
        session = driver.session("/path/to/quorvane-installer")
        session.wait_for("#app-version")
        session.screenshot("/tmp/window.png")

Driver(display=":7") uses a display started elsewhere; Driver(prefix=[...])
starts WebKitWebDriver (and so the program it launches) through a wrapper
command, e.g. a launcher that runs it inside a private mount namespace.
"""

import base64
import json
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    """A WebDriver command failed, or a wait ran out of time."""

    def __init__(self, message, error=None):
        super().__init__(message)
        self.error = error  # the W3C error code, e.g. "no such element"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _stop_group(process, grace=3.0):
    """Ends a process started with start_new_session=True and everything it
    started in its process group (for the driver: the program and WebKit's
    helper processes)."""
    if process is None or process.poll() is not None and not _group_alive(process.pid):
        return
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, grace)):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            break
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline and _group_alive(process.pid):
            process.poll()
            time.sleep(0.05)
        if not _group_alive(process.pid):
            break
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass


def _group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


class Display:
    """An Xvfb server on a display number that no other test holds: Xvfb
    picks a free one itself (-displayfd), so parallel tests never collide."""

    def __init__(self, width=1280, height=1024, timeout=10.0):
        self.width, self.height = width, height
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        try:
            number = self._read_number(read_end, timeout)
        except Exception:
            _stop_group(self.process)
            raise
        finally:
            os.close(read_end)
        self.name = f":{number}"

    def _read_number(self, fd, timeout):
        text = b""
        deadline = time.monotonic() + timeout
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise WebDriverError(f"Xvfb gave no display number within {timeout} s")
            chunk = os.read(fd, 64)
            if not chunk:
                raise WebDriverError("Xvfb ended before giving a display number")
            text += chunk
        return int(text.strip())

    def close(self):
        _stop_group(self.process)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Driver:
    """One WebKitWebDriver on a free port of its own (it holds one session)."""

    def __init__(self, display=None, prefix=(), timeout=10.0, log_path=None, env=None):
        if isinstance(display, Display):
            display = display.name
        display = display or os.environ.get("DISPLAY")
        if not display:
            raise WebDriverError("no display: start a Display or set DISPLAY")
        self.display = display
        self.env = dict(os.environ if env is None else env)
        self.env["DISPLAY"] = display
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env["GDK_BACKEND"] = "x11"
        self._own_log = log_path is None
        if log_path is None:
            handle, log_path = tempfile.mkstemp(prefix="webkitwebdriver-", suffix=".log")
            os.close(handle)
        self.log_path = log_path
        self.process = None
        last_error = None
        for _ in range(3):  # another program may take the port between picking and binding
            self.port = free_port()
            self.url = f"http://127.0.0.1:{self.port}"
            with open(self.log_path, "ab") as log:
                self.process = subprocess.Popen(
                    list(prefix) + ["WebKitWebDriver", f"--port={self.port}"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=self.env, start_new_session=True)
            try:
                self._wait_ready(timeout)
                return
            except WebDriverError as error:
                last_error = error
                _stop_group(self.process)
        raise last_error

    def _wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise WebDriverError(f"WebKitWebDriver ended with status {self.process.returncode}: {self.log_tail()}")
            try:
                with urllib.request.urlopen(self.url + "/status", timeout=1) as response:
                    if json.load(response).get("value", {}).get("ready"):
                        return
            except (OSError, ValueError):
                pass
            time.sleep(0.05)
        raise WebDriverError(f"WebKitWebDriver not ready within {timeout} s")

    def log_tail(self, size=4000):
        try:
            with open(self.log_path, "rb") as log:
                log.seek(0, os.SEEK_END)
                log.seek(max(0, log.tell() - size))
                return log.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def session(self, binary, args=("--automation",), timeout=30.0):
        """Starts `binary` with `args` and opens a session on its window."""
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": os.path.abspath(binary), "args": list(args)}}}}
        try:
            value = _request(self.url, "POST", "/session", capabilities, timeout)
        except WebDriverError as error:
            raise WebDriverError(f"{error} (driver log: {self.log_tail()})", error.error) from None
        return Session(self.url, value["sessionId"])

    def close(self):
        _stop_group(self.process)
        if self._own_log:
            try:
                os.unlink(self.log_path)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _request(base, method, path, body=None, timeout=10.0):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            payload = json.load(response)
    except urllib.error.HTTPError as failure:
        try:
            value = json.load(failure).get("value", {})
        except ValueError:
            value = {}
        raise WebDriverError(f"{method} {path}: {value.get('error', failure.code)}: {value.get('message', '')}",
                             value.get("error")) from None
    except (OSError, ValueError) as failure:  # includes timeouts and refused connections
        raise WebDriverError(f"{method} {path}: {failure}") from None
    return payload.get("value")


class Session:
    """One WebDriver session on the program's window."""

    def __init__(self, url, session_id):
        self.url = url
        self.id = session_id
        self.command_timeout = 15.0

    def request(self, method, path, body=None, timeout=None):
        return _request(self.url, method, f"/session/{self.id}{path}", body, timeout or self.command_timeout)

    # Script
    def execute(self, script, *args):
        """Runs `script` as a function body in the page; gives its return value."""
        return self.request("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=10.0):
        """Runs `script` with a callback as its last argument (arguments[arguments.length - 1])."""
        self.request("POST", "/timeouts", {"script": int(timeout * 1000)})
        return self.request("POST", "/execute/async", {"script": script, "args": list(args)},
                            timeout=timeout + 5)

    # Elements
    def find(self, css):
        return self.request("POST", "/element", {"using": "css selector", "value": css})[ELEMENT_KEY]

    def find_all(self, css):
        found = self.request("POST", "/elements", {"using": "css selector", "value": css})
        return [item[ELEMENT_KEY] for item in found]

    def wait_for(self, css, timeout=10.0):
        """Waits until an element matches `css` and gives it."""
        return self.wait_until(lambda: self._find_or_none(css), timeout, f"no element {css!r}")

    def _find_or_none(self, css):
        try:
            return self.find(css)
        except WebDriverError as error:
            if error.error == "no such element":
                return None
            raise

    def click(self, element):
        self.request("POST", f"/element/{element}/click", {})

    def type(self, element, text):
        self.request("POST", f"/element/{element}/value", {"text": text})

    def clear(self, element):
        self.request("POST", f"/element/{element}/clear", {})

    def text(self, element):
        return self.request("GET", f"/element/{element}/text")

    def property(self, element, name):
        return self.request("GET", f"/element/{element}/property/{name}")

    def css_value(self, element, name):
        return self.request("GET", f"/element/{element}/css/{name}")

    def displayed(self, element):
        return self.request("GET", f"/element/{element}/displayed")

    # Window
    def window_rect(self):
        return self.request("GET", "/window/rect")

    def set_window_rect(self, **rect):
        return self.request("POST", "/window/rect", rect)

    def close_window(self):
        return self.request("DELETE", "/window")

    def title(self):
        return self.request("GET", "/title")

    def url_of_page(self):
        return self.request("GET", "/url")

    # Alerts
    def alert_text(self):
        return self.request("GET", "/alert/text")

    def accept_alert(self):
        self.request("POST", "/alert/accept", {})

    def screenshot(self, path):
        png = base64.b64decode(self.request("GET", "/screenshot"))
        with open(path, "wb") as out:
            out.write(png)
        return path

    def wait_until(self, condition, timeout=10.0, what="condition", interval=0.1):
        """Calls condition() until it gives a true value, and gives that value."""
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() >= deadline:
                raise WebDriverError(f"timed out after {timeout} s waiting for {what}")
            time.sleep(interval)

    def close(self):
        """Ends the session; the driver then closes the program's window."""
        try:
            self.request("DELETE", "", timeout=10)
        except WebDriverError:
            pass  # the program may already have gone


def _screenshot_command(argv):
    """webdriver.py shot BINARY OUT.png [CSS]: starts BINARY under a private
    Xvfb, waits for CSS (if given) and saves a screenshot of its window."""
    if len(argv) not in (3, 4) or argv[0] != "shot":
        print(__doc__.strip().splitlines()[0])
        print("usage: webdriver.py shot BINARY OUT.png [CSS-SELECTOR]", file=sys.stderr)
        return 2
    with Display() as display, Driver(display) as driver:
        session = driver.session(argv[1])
        try:
            if len(argv) == 4:
                session.wait_for(argv[3])
            else:
                time.sleep(1.5)
            print(session.screenshot(argv[2]))
        finally:
            session.close()
    return 0


if __name__ == "__main__":
    sys.exit(_screenshot_command(sys.argv[1:]))
