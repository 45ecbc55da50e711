"""Quitting ends the process at once, with status 0, even while a call is
still running (an installation may be blocked for minutes); while the host
wants a confirmation, the page is asked first, also when it closes its own
window; the end of the session asks nothing. Each case has a window of its own; a small wrapper records how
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
export BRIDGE_HOST_RECORD="{record}"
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


class WindowCase(unittest.TestCase):
    """A window of its own for each case, and how its program ended."""

    def start(self, program):
        folder = tempfile.mkdtemp(prefix="shell-quit-")
        self.addCleanup(shutil.rmtree, folder, True)  # last, after the window's processes have ended
        self.status_file = os.path.join(folder, "status")
        self.record_file = os.path.join(folder, "record")  # what the bridge host records
        wrapper = os.path.join(folder, "run")
        with open(wrapper, "w") as out:
            out.write(WRAPPER.format(program=program, status=self.status_file, record=self.record_file))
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


# The page's window.close() as the bridge leaves it: also once the page's
# history holds two entries, when WebKit's own close() would refuse and do
# nothing at all. And WebKit's own close of the page's window, called from
# another frame, which the bridge's replacement does not stop: the engine
# then asks the shell to close the window itself.
PAGE_CLOSES = "window.close();"
PAGE_CLOSES_AFTER_HISTORY = "history.pushState(null, '', '#two'); window.close();"
ENGINE_CLOSES = ("const frame = document.createElement('iframe'); document.body.appendChild(frame);"
                 " frame.contentWindow.close.call(window);")


class Quit(WindowCase):

    def test_quit_ends_the_process_without_waiting_for_calls(self):
        # A call of a minute is in progress in every case.
        ways = {
            "page asks": "window.shell.quit();",
            "page closes its window": PAGE_CLOSES,
            "page closes its window, two pages in its history": PAGE_CLOSES_AFTER_HISTORY,
            "WebKit closes the page's window": ENGINE_CLOSES,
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
        # As during an installation. The page's own quit, its window.close()
        # (whichever way it reaches the shell) and the window manager's close
        # button only send the page "shell:confirm-quit"; the page's
        # confirmed answer quits. The host's own quit asks no one.
        ways = {
            "page asks": lambda s: s.execute("window.shell.quit();"),
            "page closes its window": lambda s: s.execute(PAGE_CLOSES),
            "page closes its window, two pages in its history": lambda s: s.execute(PAGE_CLOSES_AFTER_HISTORY),
            "WebKit closes the page's window": lambda s: s.execute(ENGINE_CLOSES),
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
                # The page stays whole: its calls are still answered.
                self.assertEqual(support.call(session, "Echo", way)["value"], [way])
                answered = time.monotonic()
                try:
                    session.execute("window.shell.quit({confirmed: true});")
                except WebDriverError:
                    pass
                status, took = self.exit_status(answered)
                self.assertEqual(status, 0)
                self.assertLess(took, 3.0)

    def test_the_end_of_the_session_ends_the_process_without_asking(self):
        # SIGTERM, SIGHUP or SIGINT while a quit would need a confirmation and a call
        # runs: status 0 shows the program ended itself (a signal's default
        # action would read 128 + its number).
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(sig.name):
                session = self.start(support.program("BRIDGE_HOST"))
                support.call(session, "SetQuitGuard", True)
                session.execute("window.pending = App.Sleep(60000);")
                sent = time.monotonic()
                os.kill(self.pid, sig)
                status, took = self.exit_status(sent)
                self.assertEqual(status, 0)
                self.assertLess(took, 3.0)


def web_processes(pid):
    """The web processes the program at `pid` started (WebKitGTK names them
    WebKitWebProcess; the kernel keeps 15 characters of a name)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as comm:
                name = comm.read().strip()
        except OSError:
            continue
        if int(fields[1]) == pid and name.startswith("WebKitWebProces"):
            found.append(int(entry))
    return found


class PageLost(WindowCase):
    """The page's web process ends during an installation: the window loads
    the page again and notes it, and with no page left a quit asks nobody.
    WebDriver ends its session with the page's process, so from then on the
    test sees the page only through what the host records."""

    def recorded(self):
        try:
            with open(self.record_file) as record:
                return record.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for_record(self, count, what):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            lines = self.recorded()
            if lines.count(what) >= count:
                return lines
            time.sleep(0.05)
        self.fail(f"{what!r} recorded fewer than {count} times: {self.recorded()}")

    def end_page_process(self):
        processes = web_processes(self.pid)
        self.assertEqual(len(processes), 1, f"web processes of {self.pid}: {processes}")
        os.kill(processes[0], signal.SIGKILL)

    def test_the_page_is_loaded_again_and_asks_again(self):
        session = self.start(support.program("BRIDGE_HOST"))
        self.wait_for_record(1, "page loaded")
        support.call(session, "SetQuitGuard", True)
        session.execute("window.pending = App.Sleep(60000);")
        self.end_page_process()
        lines = self.wait_for_record(2, "page loaded")
        self.assertEqual(lines, ["page loaded",
                                 "note: janela: o processo da página terminou (falhou); a página será carregada de "
                                 "novo",
                                 "page loaded"])
        time.sleep(1.0)  # the load's end reaches the window after the page's own load event
        # The new page is asked before a quit, as the first one was: the
        # window stays.
        self.assertTrue(support.close_as_window_manager(session.display, "Bridge test host"))
        time.sleep(1.0)
        self.assertFalse(os.path.exists(self.status_file), "it quit without asking the new page")
        sent = time.monotonic()
        os.kill(self.pid, signal.SIGTERM)
        self.assertEqual(self.exit_status(sent)[0], 0)

    def test_with_no_page_left_a_quit_asks_nobody(self):
        # The page is loaded again three times; once its process ends a
        # fourth time the window stays without a page, and closing it quits
        # at once although the host wants a confirmation.
        session = self.start(support.program("BRIDGE_HOST"))
        self.wait_for_record(1, "page loaded")
        support.call(session, "SetQuitGuard", True)
        for loads in range(2, 5):
            self.end_page_process()
            self.wait_for_record(loads, "page loaded")
        self.end_page_process()
        lines = self.wait_for_record(1, "note: janela: o processo da página terminou (falhou); a página não será "
                                        "carregada de novo (já foram 3 vezes)")
        self.assertEqual(len(lines), 8, lines)
        time.sleep(1.0)  # no new page comes
        self.assertEqual(web_processes(self.pid), [], "the page was loaded a fourth time")
        asked = time.monotonic()
        self.assertTrue(support.close_as_window_manager(session.display, "Bridge test host"))
        status, took = self.exit_status(asked)
        self.assertEqual(status, 0)
        self.assertLess(took, 3.0)

if __name__ == "__main__":
    unittest.main()
