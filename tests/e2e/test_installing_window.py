"""The installer's window while it installs, in the real installer inside
the simulated Mac against the catalogue stand-in: the page's own
window.close() asks first, as the window's close button does, and the
installation holds the system's activity (on a Mac: no App Nap, no idle
sleep) from the elevated run to the end of the registration, whichever way
it ends. The Linux window has nothing to hold; the installer log shows
where the hold begins and ends."""

import os
import re
import time
import unittest

from installation import InstallationCase, configure, log_in, summary, wait_step
from support import call, output_path

# WebKit's own close of the page's window, called from another frame: the
# bridge's window.close() does not stand in its way, the shell's close
# signal does.
ENGINE_CLOSES = ("const frame = document.createElement('iframe'); document.body.appendChild(frame);"
                 " frame.contentWindow.close.call(window); return true;")
HELD = "[host] atividade mantida: "
RELEASED = "[host] atividade liberada"


class InstallingWindow(InstallationCase):
    def start_installation(self, session):
        log_in(session, "tecnico.campo", "Campo#2026")
        configure(session, "Recepção 01", ["Clínica São Lucas", "Recepção"], "PDV")
        session.click(session.find("#btn-install"))
        wait_step(session, "step-install", timeout=60)

    def installer_running(self, mac):
        return mac.run("pgrep", "-x", "quorvane-instal").returncode == 0

    def quit_question_shown(self, session):
        return session.execute("return !document.getElementById('quit-confirm').classList.contains('hidden');")

    def log_lines(self, mac):
        return mac.installer_log().splitlines()

    def index_of(self, lines, text):
        found = [i for i, line in enumerate(lines) if text in line]
        self.assertEqual(len(found), 1, f"{text!r} in {lines}")
        return found[0]

    def test_window_close_asks_first_and_the_hold_lasts_to_the_registration(self):
        mac, session = self.open_in_mac()
        # The Linux window has no title bar over its page.
        self.assertEqual(session.execute(
            "return getComputedStyle(document.documentElement).getPropertyValue('--shell-band-height').trim();"),
            "0px")
        with open(os.path.join(mac.control_dir, "sleep-scale"), "w") as scale:
            scale.write("1\n")
        self.start_installation(session)
        session.wait_until(lambda: "installer script start" in mac.installer_log(), 60,
                           "the root script's start in the installer log")
        log = mac.installer_log()
        self.assertIn(HELD, log)
        self.assertNotIn(RELEASED, log)

        for way, script in (("the page's window.close()", "window.close(); return true;"),
                            ("WebKit's close of the window", ENGINE_CLOSES)):
            with self.subTest(way):
                session.execute(script)
                session.wait_until(lambda: self.quit_question_shown(session), 10, "the quit question")
                self.assertEqual(session.execute("return document.activeElement.id"), "btn-keep-installing")
                time.sleep(0.5)
                self.assertTrue(self.installer_running(mac), f"{way} ended the installer")
                session.screenshot(output_path("installing-window-close-asks.png"))
                session.click(session.find("#btn-keep-installing"))
                session.wait_until(lambda: not self.quit_question_shown(session), 5, "the question to close")
                wait_step(session, "step-install", timeout=1)

        with open(os.path.join(mac.control_dir, "sleep-scale"), "w") as scale:
            scale.write("0.01\n")
        wait_step(session, "step-done", timeout=120)
        seen = summary(session)
        self.assertEqual(seen["title"], "Instalação Concluída!", seen["rows"])
        self.assertTrue(self.installer_running(mac))

        # Held once, from just before the elevated run to after the
        # registration and the installation's last line.
        lines = self.log_lines(mac)
        held, released = self.index_of(lines, HELD), self.index_of(lines, RELEASED)
        self.assertLess(self.index_of(lines, "[host] script preparado em "), held)
        self.assertLess(held, self.index_of(lines, "installer script start"))
        self.assertLess(self.index_of(lines, "[host] registerDevice rd_id="), released)
        self.assertLess(self.index_of(lines, "[host] StartInstall done: success=true"), released)
        self.assertRegex(lines[held], re.escape(HELD) + r"\S")

    def test_a_refused_prompt_ends_the_installation_and_its_hold(self):
        mac, session = self.open_in_mac(faults=["prompt-refused"])
        self.start_installation(session)
        wait_step(session, "step-done", timeout=60)
        self.assertEqual(summary(session)["rows"],
                         [{"passed": False, "name": "Autorização", "detail": "cancelada pelo usuário"}])
        lines = self.log_lines(mac)
        held, released = self.index_of(lines, HELD), self.index_of(lines, RELEASED)
        self.assertLess(held, self.index_of(lines, "[host] osascript exit "))
        self.assertLess(self.index_of(lines, "[host] osascript exit "), released)
        self.assertEqual(lines[-1][lines[-1].index("[host]"):], RELEASED)

    def test_an_installation_refused_before_the_prompt_holds_nothing(self):
        # A Mac older than the client: refused before the elevated run, so
        # there is nothing to keep awake for.
        mac, session = self.open_in_mac(launcher_options=["--macos", "10.13.6"])
        log_in(session, "tecnico.campo", "Campo#2026")
        answer = call(session, "StartInstall", "Recepção 01", 2, "Recepção", "PDV", timeout=30)
        self.assertEqual([row["name"] for row in answer["value"]["steps"]], ["Sistema"])
        log = mac.installer_log()
        self.assertIn("StartInstall recusado: ", log)
        self.assertNotIn("atividade", log)


if __name__ == "__main__":
    unittest.main()
