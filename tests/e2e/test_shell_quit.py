"""Quitting ends the process at once, with status 0, even while a call is
still running (an installation may be blocked for minutes). Each case has
a window of its own; a small wrapper records how the program ended."""

import os
import shutil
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


if __name__ == "__main__":
    unittest.main()
