"""The demo: the catalogue stand-in with its seeded technicians and groups,
and the real installer inside the simulated Mac.

With a display the window opens for a person; without one the wizard is
driven to the end under Xvfb and a screenshot of each step is saved.

Usage: demo_run.py BUILD_DIR
"""

import os
import signal
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from installation import (Catalogue, SimulatedMac, configure, log_in, screenshot,  # noqa: E402
                          start_installer, summary, wait_step)
from webdriver import Display  # noqa: E402

USER, PASSWORD = "tecnico.campo", "Campo#2026"


def build_setting(build_dir, name):
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise SystemExit(f"demo: {name} is not set in {build_dir}/CMakeCache.txt")


def run_for_a_person(installer, mac):
    print(f"Opening the installer. Sign in as {USER} / {PASSWORD}; close the window to end the demo.")
    window = subprocess.Popen(mac.prefix + [installer])
    try:
        return window.wait()
    finally:
        if window.poll() is None:  # the demo itself was stopped: the window goes too
            window.terminate()
            window.wait(timeout=10)


def drive_to_the_end(installer, mac, shots):
    os.makedirs(shots, exist_ok=True)
    taken = []

    def shot(session, name):
        taken.append(screenshot(session, os.path.join(shots, name)))

    with Display() as display:
        driver, session = start_installer(display, mac, installer)
        try:
            wait_step(session, "step-login")
            shot(session, "1-login.png")
            log_in(session, USER, PASSWORD)
            configure(session, "Recepção 01", ["Clínica São Lucas", "Recepção"], "PDV")
            shot(session, "2-configuration.png")
            session.click(session.find("#btn-install"))
            wait_step(session, "step-install")
            session.wait_until(lambda: session.execute(
                "return document.querySelectorAll('.install-step.success').length >= 2;"), 60, "progress")
            shot(session, "3-installation.png")
            wait_step(session, "step-done", timeout=120)
            shot(session, "4-summary.png")
            seen = summary(session)
        finally:
            session.close()
            driver.close()
    print(f"\n{seen['title']}  RustDesk ID: {seen['rdid']}")
    for row in seen["rows"]:
        print(f"  {'✓' if row['passed'] else '✗'} {row['name']}: {row['detail']}")
    print("\nScreenshots:")
    for path in taken:
        print("  " + path)
    return 0


def main():
    # Stopped from outside, still stop the stand-in and remove the control folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    build_dir = os.path.abspath(sys.argv[1])
    installer = os.path.join(build_dir, "app", "quorvane-installer")
    standin = os.path.join(build_dir, "devkit", "standin", "quorvane-catalogue-standin")
    catalogue = Catalogue(standin, build_setting(build_dir, "QUORVANE_API_BASE_URL"),
                          build_setting(build_dir, "QUORVANE_CA_FILE"))
    # Scaled pauses that still let a person see the progress rows move.
    mac = SimulatedMac(sleep_scale="0.25", build_dir=build_dir)
    try:
        print(f"Catalogue stand-in ready (control: {catalogue.control_url}).")
        if os.environ.get("DISPLAY"):
            return run_for_a_person(installer, mac)
        return drive_to_the_end(installer, mac, os.path.join(build_dir, "demo"))
    finally:
        mac.close()
        catalogue.close()


if __name__ == "__main__":
    sys.exit(main())
