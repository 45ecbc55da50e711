"""What the whole-installation tests and the demo share: the catalogue
stand-in on the build's own address, the real installer started inside the
simulated Mac, and the wizard driven as a technician would."""

import json
import os
import select
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from support import program
from webdriver import ELEMENT_KEY, Display, Driver, WebDriverError

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RUN_IN_MAC = os.path.join(ROOT, "devkit", "simmac", "run-in-mac")
MAKE_CLIENT_IMAGE = os.path.join(ROOT, "devkit", "simmac", "make-client-image")
MAC_EXEC = os.path.join(ROOT, "devkit", "simmac", "mac-exec")

# The installer runs as root inside the simulated Mac: its log, and the base
# of its private folder (the account's temporary folder on Linux).
INSTALLER_LOG = "/root/Library/Logs/Quorvane/installer.log"
PRIVATE_BASE = "/root/.cache"
# Where the administrator statement makes root's folder of an installation.
ROOT_BASE = "/private/var/run"
# Root's copy of the script while it runs, as the process list shows it.
ROOT_SCRIPT = r"^/bin/bash -p /private/var/run/quorvane\.[0-9a-f]{16}/install\.sh$"
# Every place inside that an installation writes to or could leave a file in.
WRITTEN_FOLDERS = ("/tmp", "/var/tmp", "/root", ROOT_BASE, "/Users", "/var/root", "/Applications", "/Library",
                   "/Volumes")


class Catalogue:
    """The catalogue stand-in, listening where the installer was built to
    look for it (QUORVANE_API_BASE_URL, QUORVANE_CA_FILE)."""

    def __init__(self, program, base_url, ca_file, timeout=30.0):
        port = urllib.parse.urlsplit(base_url).port
        os.makedirs(os.path.dirname(ca_file), exist_ok=True)
        self.process = subprocess.Popen(
            [program, "--port", str(port), "--cert-dir", os.path.dirname(ca_file)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.control_url = None
        seen = b""
        deadline = time.monotonic() + timeout
        while b"\nready\n" not in b"\n" + seen:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                self.close()
                raise RuntimeError(f"catalogue stand-in not ready within {timeout} s: {seen!r}")
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                self.close()
                raise RuntimeError(f"catalogue stand-in ended: {seen.decode(errors='replace')}")
            seen += chunk
        for line in seen.decode().splitlines():
            if line.startswith("control_url="):
                self.control_url = line.split("=", 1)[1]

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.control_url + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as response:
            text = response.read()
        return json.loads(text) if text.strip() else None

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


class SimulatedMac:
    """A control folder for one run of the simulated Mac; the installer is
    started inside it by WebKitWebDriver."""

    def __init__(self, faults=(), sleep_scale="0.01", build_dir=None, launcher_options=()):
        self.control_dir = tempfile.mkdtemp(prefix="quorvane-e2e-mac-")
        self.prefix = [RUN_IN_MAC, "--control", self.control_dir, "--sleep-scale", sleep_scale]
        # The installer runs from the build folder, which must stay visible
        # inside even when it lies under /tmp.
        build_dir = build_dir or os.environ.get("QUORVANE_BUILD_DIR")
        if build_dir:
            self.prefix += ["--build", build_dir]
        for fault in faults:
            self.prefix += ["--fault", fault]
        self.prefix += list(launcher_options)
        self.prefix.append("--")

    def run(self, *command, timeout=20):
        """Runs a command inside while the simulated Mac is up."""
        return subprocess.run([MAC_EXEC, self.control_dir, "--"] + list(command), capture_output=True,
                              text=True, timeout=timeout)

    def installer_log(self):
        return self.run("cat", INSTALLER_LOG).stdout

    def ours_in_tmp(self):
        """Names of ours in the shared temporary folders (but this run's
        control folder, seen there when it lies in /tmp): the installer no
        longer puts anything there, at any time."""
        names = self.run("sh", "-c", "ls -A /tmp /var/tmp").stdout.split()
        control = os.path.basename(self.control_dir)
        return sorted(name for name in names if "quorvane" in name.lower() and name != control)

    def private_folders(self):
        """The installer's private folders under its base, each with the
        names it holds: {"quorvane.XXXXXX": [...]}."""
        return self.folders_with_files(PRIVATE_BASE)

    def root_folders(self):
        """Root's folders of the installations, each with the names it holds."""
        return self.folders_with_files(ROOT_BASE)

    def folders_with_files(self, base):
        listed = self.run("sh", "-c", 'cd "$1" 2>/dev/null || exit 0; for d in quorvane.*; do [ -d "$d" ] || continue;'
                          ' printf "%s:" "$d"; ls -A "$d" | tr "\\n" " "; echo; done', "sh", base)
        folders = {}
        for line in listed.stdout.splitlines():
            name, _, files = line.partition(":")
            folders[name] = sorted(files.split())
        return folders

    def files_holding(self, text):
        """The files anywhere an installation writes that hold `text`."""
        found = self.run("grep", "-rlF", "--", text, *WRITTEN_FOLDERS, timeout=60)
        return found.stdout.split()

    def root_script_running(self):
        return self.run("pgrep", "-f", ROOT_SCRIPT).returncode == 0

    def root_script_text(self):
        """The text of root's running script, read through the descriptor its
        bash reads on from (its name is already gone): "" when none runs."""
        return self.run("sh", "-c", 'for pid in $(pgrep -f "$1"); do for fd in /proc/"$pid"/fd/*; do'
                        ' case "$(readlink "$fd")" in *"/install.sh (deleted)") cat "$fd"; exit 0 ;; esac;'
                        ' done; done', "sh", ROOT_SCRIPT).stdout

    def close(self):
        shutil.rmtree(self.control_dir, ignore_errors=True)


def installation_steps():
    """The installation's steps as frontend/steps.js gives them to the page
    and to the host's build: {"event": ..., "titles": [...]}. The file's
    braces hold strict JSON."""
    with open(os.path.join(ROOT, "frontend", "steps.js"), encoding="utf-8") as source:
        text = source.read()
    return json.loads(text[text.index("{"):text.rindex("}") + 1])


def element_with_text(session, css, text):
    """The first element matching `css` whose text holds `text`."""
    found = session.execute(
        "return [...document.querySelectorAll(arguments[0])].find(e => e.textContent.includes(arguments[1]))"
        " || null;", css, text)
    return found[ELEMENT_KEY] if found else None


def wait_step(session, section_id, timeout=60.0):
    return session.wait_until(
        lambda: session.execute("return document.getElementById(arguments[0]).classList.contains('active');",
                                section_id),
        timeout, f"the step #{section_id}")


def log_in(session, user, password):
    session.type(session.wait_for("#login-user", timeout=60), user)
    session.type(session.find("#login-pass"), password)
    session.click(session.find("#btn-login"))
    wait_step(session, "step-config", timeout=60)


def choose_group(session, path):
    """Walks the group browser down `path` (names) and picks the last one."""
    for name in path[:-1]:
        item = session.wait_until(lambda: element_with_text(session, ".group-item", name), 60, f"group {name}")
        session.click(item)
    last = path[-1]
    item = session.wait_until(lambda: element_with_text(session, ".group-item", last), 60, f"group {last}")
    session.click(item)


def configure(session, alias, group_path, role_name):
    session.type(session.find("#cfg-alias"), alias)
    choose_group(session, group_path)
    session.click(element_with_text(session, ".role-card", role_name))
    session.wait_until(lambda: session.property(session.find("#btn-install"), "disabled") is False, 5,
                       "the install button to be enabled")


def summary(session):
    """The summary as the technician reads it."""
    return session.execute("""
        const text = id => (document.getElementById(id) || {}).textContent || '';
        return {
          title: text('done-title').trim(),
          rdid: text('summary-rdid').trim(),
          rows: [...document.querySelectorAll('#summary-checklist > *')].map(row => ({
            passed: row.querySelector('.check-icon').textContent === '✓',
            name: (row.querySelector('.check-name') || {}).textContent || '',
            detail: ((row.querySelector('.check-detail') || {}).textContent || '').trim()})),
          rowsOverflow: [...document.querySelectorAll('#summary-checklist > *')].some(
            row => row.scrollWidth > row.clientWidth + 1),
          logShown: getComputedStyle(document.getElementById('summary-log')).display !== 'none',
          logPath: text('summary-log-path').trim()};
    """)


def screenshot(session, path):
    """A picture of the window once the page's animations have settled. A
    spinner turns for as long as its step runs: endless animations are not
    waited for."""
    session.wait_until(lambda: session.execute(
        "return document.getAnimations().every(a => a.playState !== 'running' ||"
        " (a.effect && a.effect.getTiming().iterations === Infinity));"), 5, "animations to end")
    return session.screenshot(path)


def start_installer(display, mac, installer):
    driver = Driver(display, prefix=mac.prefix, timeout=60)
    try:
        session = driver.session(installer, timeout=90)
    except WebDriverError:
        driver.close()
        raise
    return driver, session


class InstallationCase(unittest.TestCase):
    """One catalogue stand-in and one display for the whole class; every test
    starts with the stand-in's record of requests and its faults cleared."""

    @classmethod
    def setUpClass(cls):
        cls.installer = program("QUORVANE_INSTALLER")
        cls.catalogue = Catalogue(program("QUORVANE_STANDIN"), os.environ["QUORVANE_API_BASE_URL"],
                                  os.environ["QUORVANE_CA_FILE"])
        cls.addClassCleanup(cls.catalogue.close)
        cls.display = Display()
        cls.addClassCleanup(cls.display.close)

    def setUp(self):
        self.catalogue.control("DELETE", "/control/requests")
        self.catalogue.control("DELETE", "/control/faults")

    def open_in_mac(self, faults=(), launcher_options=()):
        """The installer's window in a simulated Mac of its own, both gone at
        the test's end."""
        mac = SimulatedMac(faults, launcher_options=launcher_options)
        self.addCleanup(mac.close)
        driver, session = start_installer(self.display, mac, self.installer)
        self.addCleanup(driver.close)
        self.addCleanup(session.close)
        self.show_log_if_failed(mac, session)
        return mac, session

    def show_log_if_failed(self, mac, session):
        """Registered as a cleanup while the window is still up (cleanups run
        last first): when the test has failed, its output gets the
        installer's log and what the page shows, which a failure on a busy
        machine otherwise takes with it."""
        def show():
            result = self._outcome.result
            if not any(test is self for test, _ in result.failures + result.errors):
                return
            try:
                page = session.execute("return document.body.innerText;")
            except Exception as error:  # the window may be gone already
                page = f"(the page could not be read: {error})"
            try:
                log = mac.installer_log()
            except subprocess.TimeoutExpired:
                log = "(the simulated Mac did not answer)"
            print(f"\n--- the installer's log ---\n{log}\n--- the page ---\n{page}\n---",
                  flush=True)
        self.addCleanup(show)

    def assert_nothing_left(self, mac):
        """Once an installation is over: nothing of ours in /tmp, no private
        folder left, and root's folders (when the statement ran) hold only
        the files root keeps for reading: no script, no image, no mount."""
        self.assertEqual(mac.ours_in_tmp(), [])
        self.assertEqual(mac.private_folders(), {})
        for name, files in mac.root_folders().items():
            self.assertLessEqual(set(files), {"install.log", "progress", "rdid"}, name)
