"""Quitting ends the process at once, with status 0, even while a call is
still running (an installation may be blocked for minutes); while the host
wants a confirmation, the page is asked first; the end of the session asks
nothing. Each case has a window of its own; a small wrapper records how
the program ended."""

import os
import shutil
import signal
import tempfile
import time
import unittest

import support
from webdriver import WebDriverError

WRAPPER = """#!/bin/sh
# Runs the program and writes its exit status, so the test can read it
# although WebKitWebDriver is the one that started it.
"{program}" "$@" &
child=$!
echo "$child" > "{status}.pid"
trap 'kill "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"; status=$?
  kill -0 "$child" 2>/dev/null || break
done
echo "$status" > "{status}.tmp" && mv "{status}.tmp" "{status}"
"""


class Quit(unittest.TestCase):
    def start(self, program):
        folder = tempfile.mkdtemp(prefix="shell-quit-")
        self.addCleanup(shutil.rmtree, folder, True)  # last, after the window's processes have ended
        self.status_file = os.path.join(folder, "status")
        wrapper = os.path.join(folder, "run")
        with open(wrapper, "w") as out:
            out.write(WRAPPER.format(program=program, status=self.status_file))
        os.chmod(wrapper, 0o755)
        session = support.open_window(self, wrapper)
        session.wait_for("#greeting")
        with open(self.status_file + ".pid") as pid:
            self.pid = int(pid.read())
        return session

    def exit_status(self, since, limit=3.0):
        deadline = since + limit
        while time.monotonic() < deadline:
            if os.path.exists(self.status_file):
                with open(self.status_file) as status:
                    return int(status.read()), time.monotonic() - since
            time.sleep(0.02)
        self.fail(f"the program was still running {limit} s after being asked to quit")

    def test_quit_ends_the_process_without_waiting_for_calls(self):
        # A call of a minute is in progress in every case.
        ways = {
            "page asks": "window.shell.quit();",
            "host thread asks": "App.QuitLater(0);",
            "window closed": None,
        }
        for way, script in ways.items():
            with self.subTest(way):
                session = self.start(support.program("BRIDGE_HOST"))
                session.execute("window.pending = App.Sleep(60000);")
                time.sleep(0.3)  # the call is running on its thread
                asked = time.monotonic()
                try:
                    if script is None:
                        session.close_window()
                    else:
                        session.execute(script)
                except WebDriverError:
                    pass  # the window may go before the command has its answer
                status, took = self.exit_status(asked)
                self.assertEqual(status, 0)
                self.assertLess(took, 3.0)

    def test_while_the_host_wants_a_confirmation_the_page_is_asked_first(self):
        # As during an installation. The page's own quit and the window
        # manager's close button only send the page "shell:confirm-quit";
        # the page's confirmed answer quits. The host's own quit asks no one.
        ways = {
            "page asks": lambda s: s.execute("window.shell.quit();"),
            "window manager closes": lambda s: self.assertTrue(
                support.close_as_window_manager(s.display, "Bridge test host")),
            "host thread asks": lambda s: s.execute("App.QuitLater(0);"),
        }
        for way, ask in ways.items():
            with self.subTest(way):
                session = self.start(support.program("BRIDGE_HOST"))
                self.assertEqual(support.call(session, "SetQuitGuard", True)["value"], True)
                session.execute("window.record('shell:confirm-quit'); window.pending = App.Sleep(60000);")
                asked = time.monotonic()
                try:
                    ask(session)
                except WebDriverError:
                    pass  # the window may go before the command has its answer
                if way == "host thread asks":
                    status, _ = self.exit_status(asked)
                    self.assertEqual(status, 0)
                    continue
                session.wait_until(lambda: session.execute("return window.received.length") > 0, 5,
                                   "the page to be asked")
                time.sleep(0.5)
                self.assertEqual(session.execute("return window.received"), [["shell:confirm-quit", None]])
                self.assertFalse(os.path.exists(self.status_file), "it quit without the page's answer")
                answered = time.monotonic()
                try:
                    session.execute("window.shell.quit({confirmed: true});")
                except WebDriverError:
                    pass
                status, took = self.exit_status(answered)
                self.assertEqual(status, 0)
                self.assertLess(took, 3.0)

    def test_the_end_of_the_session_ends_the_process_without_asking(self):
        # SIGTERM or SIGHUP while a quit would need a confirmation and a call
        # runs: status 0 shows the program ended itself (a signal's default
        # action would read 128 + its number).
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig.name):
                session = self.start(support.program("BRIDGE_HOST"))
                support.call(session, "SetQuitGuard", True)
                session.execute("window.pending = App.Sleep(60000);")
                sent = time.monotonic()
                os.kill(self.pid, sig)
                status, took = self.exit_status(sent)
                self.assertEqual(status, 0)
                self.assertLess(took, 3.0)


if __name__ == "__main__":
    unittest.main()
