"""The whole installation in the real installer: login, configuration,
installation with live progress and the summary, driven over WebDriver inside
the simulated Mac against the catalogue stand-in."""

import hashlib
import json
import os
import re
import subprocess
import tempfile
import time
import unittest

from installation import (INSTALLER_LOG, MAKE_CLIENT_IMAGE, InstallationCase, configure, installation_steps, log_in,
                          screenshot, summary, wait_step)
from support import call, close_as_window_manager, output_path
from webdriver import WebDriverError

TITLES = installation_steps()["titles"]


class WholeInstallation(InstallationCase):
    def install(self, session, alias="Recepção 01", group=("Clínica São Lucas", "Recepção"), role="PDV"):
        log_in(session, "tecnico.campo", "Campo#2026")
        configure(session, alias, list(group), role)
        session.click(session.find("#btn-install"))
        wait_step(session, "step-install", timeout=60)

    def received(self, path):
        return [r for r in self.catalogue.control("GET", "/control/requests") if r["path"] == path]

    def test_a_fresh_mac_is_installed_registered_and_summarised(self):
        mac, session = self.open_in_mac()
        screenshot(session, output_path("installation-1-login.png"))
        log_in(session, "tecnico.campo", "Campo#2026")
        configure(session, "Recepção 01", ["Clínica São Lucas", "Recepção"], "PDV")
        screenshot(session, output_path("installation-2-config.png"))
        session.click(session.find("#btn-install"))
        wait_step(session, "step-install", timeout=60)
        screenshot(session, output_path("installation-3-progress.png"))
        wait_step(session, "step-done", timeout=120)
        screenshot(session, output_path("installation-4-summary.png"))

        seen = summary(session)
        self.assertEqual(seen["title"], "Instalação Concluída!")
        self.assertRegex(seen["rdid"], r"^\d{9,10}$")
        self.assertEqual([row["name"] for row in seen["rows"]], TITLES)
        self.assertTrue(all(row["passed"] for row in seen["rows"]), seen["rows"])
        self.assertEqual(seen["rows"][4]["detail"], "grupo: Recepção")
        self.assertFalse(seen["logShown"])

        # The catalogue holds the machine as the installer described it.
        records = self.received("/api/peers/update")
        self.assertEqual(len(records), 1)
        record = json.loads(records[0]["body"])
        self.assertEqual(record["id"], seen["rdid"])
        self.assertEqual((record["alias"], record["group_id"], record["group_name"], record["device_role"]),
                         ("Recepção 01", 2, "Recepção", "PDV"))
        self.assertEqual((record["registered_by"], record["via_installer"], record["is_new"]),
                         ("tecnico.campo", True, False))
        self.assertRegex(record["rd_pass"], r"^[A-Za-z0-9]{16}$")

        # The client inside the simulated Mac got that same password, and the
        # installation left nothing behind but its logs and root's record of
        # its progress.
        self.assert_nothing_left(mac)
        (root_folder, files), = mac.root_folders().items()
        self.assertRegex(root_folder, r"^quorvane\.[0-9a-f]{16}$")
        self.assertEqual(files, ["install.log", "progress", "rdid"])
        self.assertEqual(mac.files_holding(record["rd_pass"]), [])
        log = mac.installer_log()
        self.assertIn("[host] StartInstall: alias=\"Recepção 01\" group=2 role=\"PDV\"", log)
        self.assertIn("registerDevice rd_id=" + seen["rdid"] + " registered=true", log)
        self.assertIn("StartInstall done: success=true rd_id=" + seen["rdid"], log)
        self.assertIn("installer script end", log)  # root's own lines, copied in by the host
        # The administrator prompt said who asks and why.
        with open(os.path.join(mac.control_dir, "events.log"), encoding="utf-8") as events:
            self.assertIn(" osascript prompt: O Instalador Quorvane precisa instalar e configurar o RustDesk "
                          "(acesso remoto) nesta máquina.\n", events.read())
        # The client holds the hash of the very password the catalogue
        # received (sealed with its salt), in the user's file and in root's
        # copy that its service adopts after a restart.
        for folder in ("/Users/tecnico", "/var/root"):
            toml = mac.run("cat", folder + "/Library/Preferences/com.carriez.RustDesk/RustDesk.toml").stdout
            salt = re.search(r"^salt = '([0-9a-f]+)'$", toml, re.MULTILINE).group(1)
            digest = hashlib.sha256((record["rd_pass"] + salt).encode()).hexdigest()
            self.assertIn("password = '01" + digest + "'", toml.splitlines(), folder)

        # The installation is over: "Fechar" quits without asking.
        try:
            session.click(session.find("#step-done .form-actions .btn-primary"))
        except WebDriverError:
            pass  # the window may go before the answer
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and self.installer_running(mac):
            time.sleep(0.1)
        self.assertFalse(self.installer_running(mac), "Fechar did not end the installer")
        # Root's folder goes once nobody is left to read it (looked at
        # every 5 s).
        self.expect_all_gone(mac)

    def test_a_refused_prompt_ends_with_the_authorisation_row_and_no_files(self):
        mac, session = self.open_in_mac(faults=["prompt-refused"])
        self.install(session)
        wait_step(session, "step-done", timeout=120)
        seen = summary(session)
        self.assertEqual(seen["title"], "Instalação com Alertas")
        self.assertEqual(seen["rdid"], "—")
        self.assertEqual(seen["rows"], [{"passed": False, "name": "Autorização", "detail": "cancelada pelo usuário"}])
        self.assertTrue(seen["logShown"])
        self.assertEqual(seen["logPath"], INSTALLER_LOG)
        self.assertEqual(self.received("/api/peers/update"), [])
        self.assert_nothing_left(mac)
        self.assertEqual(mac.root_folders(), {})  # the statement never ran
        log = mac.installer_log()
        self.assertIn("osascript exit err=exit status 1 stderr=\"", log)
        self.assertIn("(-128)", log)

    def test_a_password_the_host_cannot_find_stops_the_registration(self):
        mac, session = self.open_in_mac(faults=["password-never-persists"])
        self.install(session)
        wait_step(session, "step-done", timeout=120)
        screenshot(session, output_path("installation-password-failed.png"))
        seen = summary(session)
        self.assertEqual(seen["title"], "Instalação com Alertas")
        self.assertEqual([row["passed"] for row in seen["rows"]], [True, True, True, False, False])
        self.assertEqual(seen["rows"][4]["detail"], "abortado: senha não foi aplicada")
        self.assertFalse(seen["rowsOverflow"], "a long detail must wrap inside its row")
        self.assertTrue(seen["logShown"])
        self.assertEqual(self.received("/api/peers/update"), [])
        self.assert_nothing_left(mac)

    def test_a_service_launchd_refuses_is_an_alert_and_nothing_is_registered(self):
        # The client runs for this session only: without its service it would
        # be gone after a restart, so the machine is not recorded.
        mac, session = self.open_in_mac(faults=["service-load-fails"])
        self.install(session)
        wait_step(session, "step-done", timeout=120)
        seen = summary(session)
        self.assertEqual(seen["title"], "Instalação com Alertas")
        self.assertEqual([row["passed"] for row in seen["rows"]], [True, True, False, True, False])
        self.assertEqual(seen["rows"][2]["detail"],
                         "RustDesk ativo, mas o serviço não foi carregado: não volta após reiniciar o Mac")
        self.assertEqual(self.received("/api/peers/update"), [])

    def test_an_older_client_switched_off_is_replaced_and_the_machine_registered(self):
        # RustDesk 1.2.3 as the technician finds it: its own window open, its
        # service's labels left disabled (as the client's updater, or a
        # switch under Login Items, leaves them).
        older = os.path.join(self.enterContext(tempfile.TemporaryDirectory()), "RustDesk-1.2.3.dmg")
        subprocess.run([MAKE_CLIENT_IMAGE, "1.2.3", older], check=True)
        mac, session = self.open_in_mac(launcher_options=["--client-installed", older])
        for label in ("system/com.carriez.RustDesk_service", "gui/501/com.carriez.RustDesk_server"):
            self.assertEqual(mac.run("launchctl", "disable", label).returncode, 0)
        opened = mac.run("launchctl", "asuser", "501", "sudo", "-H", "-u", "tecnico", "--", "open", "-a",
                         "/Applications/RustDesk.app")
        self.assertEqual(opened.returncode, 0, opened.stderr)
        self.install(session)
        wait_step(session, "step-done", timeout=120)
        seen = summary(session)
        self.assertEqual(seen["title"], "Instalação Concluída!", seen["rows"])
        self.assertEqual(seen["rows"][0]["detail"], "RustDesk atualizado de 1.2.3 para 1.4.9")
        self.assertEqual(len(self.received("/api/peers/update")), 1)
        disabled = mac.run("launchctl", "print-disabled", "system").stdout
        self.assertNotIn('"com.carriez.RustDesk_service" => disabled', disabled)
        with open(os.path.join(mac.control_dir, "events.log")) as events:
            servers = [line for line in events if " started as the server " in line]
        self.assertIn("client 1.2.3 started", servers[0])
        self.assertIn("client 1.4.9 started", servers[-1])

    def test_a_mac_older_than_the_client_is_told_and_nothing_runs(self):
        mac, session = self.open_in_mac(launcher_options=["--macos", "10.13.6"])
        message = ("Este Mac tem o macOS 10.13.6, e o RustDesk 1.4.9 precisa do macOS 10.14 ou mais recente. "
                   "Atualize o macOS antes de instalar.")
        notice = session.wait_until(lambda: session.execute(
            "const n = document.getElementById('system-unsupported');"
            "return n && getComputedStyle(n).display !== 'none' && n.textContent.trim();"), 30, "the notice")
        self.assertEqual(notice, message)
        screenshot(session, output_path("installation-macos-too-old.png"))
        log_in(session, "tecnico.campo", "Campo#2026")
        self.assertTrue(session.property(session.find("#btn-install"), "disabled"))
        # The host refuses too, whoever calls it: no prompt, nothing copied.
        answer = call(session, "StartInstall", "Recepção 01", 2, "Recepção", "PDV", timeout=30)
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["value"]["steps"], [{"name": "Sistema", "passed": False, "detail": message}])
        self.assertEqual(answer["value"]["success"], False)
        with open(os.path.join(mac.control_dir, "events.log")) as events:
            self.assertNotIn("osascript", events.read())
        self.assertEqual(mac.run("ls", "-A", "/Applications").stdout, "")
        self.assertIn("StartInstall recusado: " + message, mac.installer_log())

    def start_slow_installation(self):
        """An installation whose root script is running, slowed down so the
        installer can be ended in the middle; gives the simulated Mac, the
        session and the machine password, read from the script root runs."""
        mac, session = self.open_in_mac()
        with open(os.path.join(mac.control_dir, "sleep-scale"), "w") as scale:
            scale.write("1\n")
        self.install(session)
        # Only once the root script is running: ending the installer before
        # the prompt has started it removes the script and nothing runs.
        session.wait_until(lambda: "installer script start" in mac.installer_log(), 60,
                           "the root script's start in the installer log")
        assignment = re.compile(r"^MACHINE_PASS='([A-Za-z0-9]{16})'$", re.MULTILINE)
        found = assignment.search(mac.root_script_text())
        self.assertIsNotNone(found, "no root script with a machine password runs")
        # Root's script runs from a name already gone, and the user's copy
        # went before it started: no file holds the password any more.
        self.assertEqual(mac.files_holding(found.group(1)), [])
        return mac, session, found.group(1)

    def installer_running(self, mac):
        return mac.run("pgrep", "-x", "quorvane-instal").returncode == 0

    def expect_a_clean_end(self, mac, password):
        """The installer has gone and the root script goes on without it;
        once it has ended, no file holds the password and nothing of the
        installation is left but the logs and root's record of its
        progress."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.installer_running(mac):
            time.sleep(0.2)
        self.assertFalse(self.installer_running(mac), "the installer is still running")
        self.assertTrue(mac.root_script_running(), "the root script ended with the installer")
        self.assertEqual(mac.ours_in_tmp(), [])

        with open(os.path.join(mac.control_dir, "sleep-scale"), "w") as scale:
            scale.write("0.01\n")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and mac.root_script_running():
            time.sleep(0.2)
        self.assertFalse(mac.root_script_running(), "the root script never ended")
        self.assertEqual(mac.files_holding(password), [])
        # The root script ran to its end (its last line exits 0) with nobody
        # to read it: osascript saw the status.
        with open(os.path.join(mac.control_dir, "events.log")) as events:
            self.assertIn(" osascript shell ended with status 0\n", events.read())
        # What the installer left behind removes its folder once osascript
        # has ended (it looks about once a second), and root's folder goes
        # with the script, the installer being gone.
        self.expect_all_gone(mac)

    def expect_all_gone(self, mac):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and (mac.private_folders() or mac.root_folders()):
            time.sleep(0.2)
        self.assert_nothing_left(mac)
        self.assertEqual(mac.root_folders(), {})

    def quit_dialog_shown(self, session):
        return session.execute("return !document.getElementById('quit-confirm').classList.contains('hidden');")

    def test_quitting_during_an_installation_asks_first_and_leaves_nothing_behind(self):
        mac, session, password = self.start_slow_installation()
        # The page's own quit asks first. Continuing is the default answer.
        session.execute("window.shell.quit(); return true;")
        session.wait_until(lambda: self.quit_dialog_shown(session), 10, "the quit confirmation")
        session.screenshot(output_path("installation-quit-confirmation.png"))  # the progress spinner never stops
        self.assertEqual(session.execute("return document.activeElement.id"), "btn-keep-installing")
        self.assertEqual(session.text(session.find("#quit-confirm-title")), "Sair durante a instalação?")
        self.assertIn("não aparecerá no catálogo", session.text(session.find("#quit-confirm-text")))
        session.click(session.find("#btn-keep-installing"))
        session.wait_until(lambda: not self.quit_dialog_shown(session), 5, "the confirmation to close")
        time.sleep(0.5)
        self.assertTrue(self.installer_running(mac))
        wait_step(session, "step-install", timeout=1)
        # The installer keeps its image for as long as it installs; the
        # script went when the statement took root's copy.
        self.assertEqual(list(mac.private_folders().values()), [["client.dmg"]])
        self.assertEqual(mac.ours_in_tmp(), [])

        # Closing the window as a person does asks again; this time the
        # technician leaves.
        self.assertTrue(close_as_window_manager(self.display.name, "Instalador Quorvane"))
        session.wait_until(lambda: self.quit_dialog_shown(session), 10, "the quit confirmation")
        self.assertTrue(self.installer_running(mac))
        try:
            session.click(session.find("#btn-quit-anyway"))
        except WebDriverError:
            pass  # the window may go before the answer
        self.expect_a_clean_end(mac, password)
        self.assertEqual(self.received("/api/peers/update"), [])

    def events(self, mac):
        with open(os.path.join(mac.control_dir, "events.log")) as events:
            return events.read()

    def osascript_running(self, mac):
        return mac.run("pgrep", "-x", "osascript").returncode == 0

    def test_quitting_while_the_administrator_prompt_waits_closes_it_and_nothing_runs(self):
        mac, session = self.open_in_mac(faults=["prompt-waits"])
        self.install(session)
        session.wait_until(lambda: "osascript prompt waiting for an answer" in self.events(mac), 30,
                           "the administrator prompt")
        self.assertTrue(self.osascript_running(mac))
        session.execute("window.shell.quit(); return true;")
        session.wait_until(lambda: self.quit_dialog_shown(session), 10, "the quit confirmation")
        try:
            session.click(session.find("#btn-quit-anyway"))
        except WebDriverError:
            pass  # the window may go before the answer
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and (self.installer_running(mac) or self.osascript_running(mac)):
            time.sleep(0.2)
        self.assertFalse(self.installer_running(mac), "the installer is still running")
        # The prompt went with its osascript, and with it the installer's
        # files; root never began.
        self.assertFalse(self.osascript_running(mac), "the administrator prompt is still open")
        self.expect_all_gone(mac)
        # An answer now reaches nobody: nothing runs as root.
        with open(os.path.join(mac.control_dir, "prompt-answer"), "w") as answer:
            answer.write("ok\n")
        time.sleep(1)
        events = self.events(mac)
        self.assertNotIn("osascript prompt answered", events)
        self.assertNotIn("osascript shell ended", events)
        self.assertEqual(mac.root_folders(), {})
        self.assertEqual(mac.run("ls", "-A", "/Applications").stdout, "")
        self.assertEqual(self.received("/api/peers/update"), [])

    def test_the_end_of_the_session_ends_the_installer_at_once_and_leaves_nothing_behind(self):
        # SIGTERM, as a Linux session's end sends it: nobody is asked.
        mac, session, password = self.start_slow_installation()
        pid = mac.run("pgrep", "-x", "quorvane-instal").stdout.split()[0]
        ended = time.monotonic()
        mac.run("kill", "-TERM", pid)
        while time.monotonic() - ended < 5 and self.installer_running(mac):
            time.sleep(0.1)
        self.assertFalse(self.installer_running(mac), "the installer did not end within 5 s")
        self.expect_a_clean_end(mac, password)
    def test_a_page_whose_process_ends_is_noted_in_the_log_and_loaded_again(self):
        # WebDriver's session ends with the page's process: from then on the
        # installer log and the processes tell what happened.
        mac, session, password = self.start_slow_installation()
        mac.run("pkill", "-KILL", "-x", "WebKitWebProces")
        note = "[host] janela: o processo da página terminou (falhou); a página será carregada de novo"
        session.wait_until(lambda: note in mac.installer_log(), 20,
                           "the note in the installer log")
        session.wait_until(lambda: mac.run("pgrep", "-x", "WebKitWebProces").returncode == 0, 20,
                           "a new web process for the page")
        self.assertTrue(self.installer_running(mac))
        pid = mac.run("pgrep", "-x", "quorvane-instal").stdout.split()[0]
        mac.run("kill", "-TERM", pid)
        self.expect_a_clean_end(mac, password)

if __name__ == "__main__":
    unittest.main()
