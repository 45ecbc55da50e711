"""What the summary adds, in the real installer inside the simulated Mac
against the catalogue stand-in: the macOS permissions still to grant, each
opening its pane through the system's `open`, a registration that failed
at the very end, sent again from the summary (its session renewed when the
catalogue forgot it), and the log shown in the Finder."""

import json
import os
import unittest

from installation import (InstallationCase, SimulatedMac, configure, log_in, screenshot, start_installer, summary,
                          wait_step)
from support import call, output_path

PANES = "x-apple.systempreferences:com.apple.preference.security?"
GROUP = ["Clínica São Lucas", "Recepção"]


class SummaryExtras(InstallationCase):
    def installed(self, macos_version, record_fault, in_session=False):
        """A Mac of that version whose catalogue answers the machine record
        with `record_fault`; gives it and the window at the summary. The
        installer runs as root, inside the console user's login session with
        `in_session` (as from a Terminal of that session: `launchctl asuser`),
        else outside any user's."""
        mac = SimulatedMac()
        self.addCleanup(mac.close)
        with open(os.path.join(mac.control_dir, "macos-version"), "w") as version:
            version.write(macos_version + "\n")
        if in_session:
            mac.prefix += ["/bin/launchctl", "asuser", "501"]
        driver, session = start_installer(self.display, mac, self.installer)
        self.addCleanup(driver.close)
        self.addCleanup(session.close)
        self.show_log_if_failed(mac, session)
        self.catalogue.control("POST", "/control/faults", dict(record_fault, method="POST", path="/api/peers/update"))
        log_in(session, "tecnico.campo", "Campo#2026")
        configure(session, "Recepção 02", GROUP, "PDV")
        session.click(session.find("#btn-install"))
        wait_step(session, "step-done", timeout=120)
        return mac, session

    def records(self):
        return [json.loads(r["body"]) for r in self.catalogue.control("GET", "/control/requests")
                if r["method"] == "POST" and r["path"] == "/api/peers/update"]

    def events(self, mac):
        with open(os.path.join(mac.control_dir, "events.log")) as log:
            return [line.split(" ", 1)[1].rstrip("\n") for line in log]

    def permissions_shown(self, session):
        return session.wait_until(lambda: session.execute("""
            const block = document.getElementById('summary-privacy');
            if (getComputedStyle(block).display === 'none') return null;
            return {where: document.getElementById('privacy-where').textContent,
                    rows: [...block.querySelectorAll('.privacy-item')].map(row => [
                      row.querySelector('.privacy-name').textContent,
                      row.querySelector('button').getAttribute('data-permission')])};"""), 20, "the permissions block")

    def retry_shown(self, session):
        return session.execute("return getComputedStyle(document.getElementById('summary-retry')).display !== 'none';")

    def restart_outcome(self, session):
        session.click(session.find("#btn-restart-client"))
        return session.wait_until(lambda: session.execute(
            "const s = document.getElementById('privacy-restart-status');"
            "return getComputedStyle(s).display !== 'none' && s.textContent.trim();"), 30, "the restart's outcome")

    def test_the_panes_open_as_the_user_and_a_retry_registers_the_machine(self):
        mac, session = self.installed("14.5", {"status": 500, "body": '{"error":"falha interna"}', "times": 1},
                                      in_session=True)
        seen = summary(session)
        self.assertEqual(seen["title"], "Instalação com Alertas")
        self.assertEqual([row["passed"] for row in seen["rows"]], [True, True, True, True, False])
        self.assertEqual(seen["rows"][4]["detail"], "erro na API")
        self.assertTrue(self.retry_shown(session))
        permissions = self.permissions_shown(session)
        self.assertEqual(permissions, {"where": "Ajustes do Sistema ▸ Privacidade e Segurança", "rows": [
            ["Gravação de Tela", "screen-recording"], ["Acessibilidade", "accessibility"],
            ["Monitoramento de Entrada", "input-monitoring"]]})
        screenshot(session, output_path("summary-extras-1-retry-offered.png"))
        session.execute("document.querySelector('.content').scrollTop = 10000;")
        screenshot(session, output_path("summary-extras-2-permissions.png"))

        # Each button opens its pane through the system's open, run by the
        # installer itself: no prompt, no sudo, nothing as root.
        before = len(self.events(mac))
        for permission in ("input-monitoring", "screen-recording", "accessibility"):
            button = session.find(f'#privacy-list button[data-permission="{permission}"]')
            session.click(button)
            session.wait_until(lambda: session.execute(
                "return getComputedStyle(arguments[0].parentNode.querySelector('.privacy-opened')).display"
                " !== 'none';", {"element-6066-11e4-a52e-4f735466cecf": button}), 10, f"{permission} opened")
        self.assertEqual([event for event in self.events(mac)[before:] if event.startswith("open ")], [
            "open URL " + PANES + "Privacy_ListenEvent", "open URL " + PANES + "Privacy_ScreenCapture",
            "open URL " + PANES + "Privacy_Accessibility"])
        # Once the permissions are granted, the client's agent is restarted
        # from the installer itself, so they take effect: a new process. It
        # is the agent of the installer's own session, even when fast user
        # switching has put another account at the screen meanwhile.
        def agent_pid():
            printed = mac.run("launchctl", "print", "gui/501/com.carriez.RustDesk_server").stdout
            return next((line.split("=")[1].strip() for line in printed.splitlines()
                         if line.strip().startswith("pid =")), None)
        before_pid = agent_pid()
        self.assertIsNotNone(before_pid)
        open(os.path.join(mac.control_dir, "faults", "console-other-user"), "w").close()
        self.assertEqual(mac.run("stat", "-f%u", "/dev/console").stdout, "502\n")
        before = len(self.events(mac))
        self.assertEqual(self.restart_outcome(session), "RustDesk reiniciado: as permissões já valem.")
        self.assertEqual([event for event in self.events(mac)[before:] if event.startswith("launchctl ")],
                         ["launchctl manageruid: 501 (uid 0)",
                          "launchctl kickstart -k gui/501/com.carriez.RustDesk_server (uid 0)"])
        session.wait_until(lambda: agent_pid() not in (None, before_pid), 20, "the agent's new process")
        screenshot(session, output_path("summary-extras-2b-restarted.png"))

        # Anything off the fixed list is refused before open runs.
        for refused in ("Privacy_Camera", PANES + "Privacy_Camera", "-a"):
            answer = call(session, "OpenPrivacyPane", refused)
            self.assertFalse(answer["ok"], answer)
            self.assertRegex(answer["value"], r"^permissão desconhecida: \"")
        self.assertEqual(len([event for event in self.events(mac) if event.startswith("open URL")]), 3)

        # The retry sends the same record again; the catalogue takes it now.
        session.execute("document.querySelector('.content').scrollTop = 0;")
        session.click(session.find("#btn-retry"))
        session.wait_until(lambda: summary(session)["title"] == "Instalação Concluída!", 60, "the registration")
        screenshot(session, output_path("summary-extras-3-registered.png"))
        seen = summary(session)
        self.assertTrue(all(row["passed"] for row in seen["rows"]), seen["rows"])
        self.assertEqual(seen["rows"][4]["detail"], "grupo: Recepção")
        self.assertFalse(self.retry_shown(session))
        self.assertFalse(seen["logShown"])
        first, second = self.records()
        self.assertEqual(first, second)
        self.assertEqual((second["id"], second["alias"], second["group_id"]), (seen["rdid"], "Recepção 02", 2))
        password = second["rd_pass"]
        self.assertRegex(password, r"^[A-Za-z0-9]{16}$")

        log = mac.installer_log()
        rd_id = seen["rdid"]
        for line in (f"registerDevice rd_id={rd_id} registered=false", f"nova tentativa de registro: rd_id={rd_id} ",
                     f"registerDevice rd_id={rd_id} registered=true",
                     f"nova tentativa concluída: success=true rd_id={rd_id}"):
            self.assertIn(line, log)
        # The password the retry needed was kept in memory only.
        self.assertEqual(mac.files_holding(password), [])

    def test_a_retry_that_fails_again_can_be_tried_once_more(self):
        mac, session = self.installed("10.14.6", {"status": 503, "body": "<html>manutenção</html>",
                                                  "content_type": "text/html"})
        self.assertEqual(self.permissions_shown(session), {
            "where": "Preferências do Sistema ▸ Segurança e Privacidade ▸ Privacidade",
            "rows": [["Acessibilidade", "accessibility"]]})
        session.click(session.find("#btn-retry"))
        status = session.wait_until(lambda: session.execute(
            "const s = document.getElementById('summary-retry-status');"
            "return getComputedStyle(s).display !== 'none' && s.textContent;"), 60, "the retry's outcome")
        self.assertRegex(status, r"^A tentativa nº 2 também não registrou a máquina\.")
        seen = summary(session)
        self.assertEqual(seen["title"], "Instalação com Alertas")
        self.assertEqual(seen["rows"][4]["detail"], "erro na API")
        self.assertTrue(seen["logShown"])
        self.assertTrue(self.retry_shown(session))
        screenshot(session, output_path("summary-extras-4-retry-failed.png"))
        self.assertEqual(len(self.records()), 2)

        # Two requests at once (a slow catalogue): one is sent, the other refused.
        self.catalogue.control("DELETE", "/control/faults")
        self.catalogue.control("POST", "/control/faults", {"method": "POST", "path": "/api/peers/update",
                                                           "status": 503, "delay_ms": 1500})
        both = session.execute_async("""
            const done = arguments[arguments.length - 1];
            const settle = p => p.then(v => ({ok: true, title: v.steps[4].detail}), e => ({ok: false, error: e}));
            Promise.all([settle(window.App.RetryRegistration()), settle(window.App.RetryRegistration())]).then(done);""",
            timeout=60)
        self.assertCountEqual(both, [{"ok": True, "title": "erro na API"},
                                     {"ok": False, "error": "uma nova tentativa de registro já está em andamento"}])
        self.assertEqual(len(self.records()), 3)

        # Once the catalogue is back, the same summary registers the machine,
        # and there is nothing left to send again.
        self.catalogue.control("DELETE", "/control/faults")
        session.click(session.find("#btn-retry"))
        session.wait_until(lambda: summary(session)["title"] == "Instalação Concluída!", 60, "the registration")
        records = self.records()
        self.assertEqual(len(records), 4)
        self.assertEqual(records[0], records[3])
        again = call(session, "RetryRegistration", timeout=30)
        self.assertEqual(again, dict(again, ok=False, value="não há registro a tentar de novo: a última instalação "
                                                              "não chegou a registrar a máquina, ou já a registrou"))
        log = mac.installer_log()
        self.assertEqual(log.count("registered=false"), 3, log)
        self.assertIn("nova tentativa concluída: success=false", log)
        self.assertIn("nova tentativa concluída: success=true", log)
        self.assertNotIn(records[0]["rd_pass"], log)

    def test_a_session_the_catalogue_forgot_is_renewed_in_place_and_the_log_says_why(self):
        mac, session = self.installed("15.1", {"status": 500, "body": '{"error":"falha interna"}', "times": 1})
        # macOS 15 names the screen pane anew.
        self.assertEqual(self.permissions_shown(session)["rows"][0], ["Gravação de Tela e Áudio do Sistema",
                                                                      "screen-recording"])
        # Run as root outside any user's session, the installer has no agent
        # of its own to restart, and says so; nothing is restarted.
        before = len(self.events(mac))
        self.assertEqual(self.restart_outcome(session),
                         "não foi possível reiniciar o RustDesk: o instalador não está aberto na sessão de um usuário "
                         "conectado a este Mac (a sessão pertence ao root)")
        self.assertEqual([event for event in self.events(mac)[before:] if event.startswith("launchctl ")],
                         ["launchctl manageruid: 0 (uid 0)"])
        # The catalogue's sessions expire before the technician retries.
        self.catalogue.control("DELETE", "/control/tokens")
        session.click(session.find("#btn-retry"))
        session.wait_until(lambda: session.execute(
            "return getComputedStyle(document.getElementById('summary-relogin')).display !== 'none';"), 60,
            "the password asked again")
        # Read as the page holds it: WebDriver's element text is its own
        # judgement of what is visible.
        self.assertEqual(session.execute(
            "const s = document.getElementById('summary-retry-status');"
            "return getComputedStyle(s).display !== 'none' && s.textContent;"),
            "A tentativa nº 2 não registrou a máquina: o catálogo recusou a sessão, que expirou.")
        self.assertEqual(summary(session)["rows"][4]["detail"], "sessão recusada pelo catálogo: entre de novo")
        log = mac.installer_log()
        self.assertIn('catálogo: POST /api/peers/update respondeu 500: "{\\"error\\":\\"falha interna\\"}"', log)
        self.assertIn('catálogo: GET /api/ab respondeu 401: "{\\"error\\":\\"Unauthorized\\"}" '
                      "(o catálogo recusou a sessão: é preciso entrar de novo)", log)

        # "Mostrar o log" hands the log's full path to open -R, as the
        # installer's own account. The installer runs here as root outside
        # the console user's login session, where LaunchServices reaches no
        # Finder: the failure is said in Portuguese, with open's words.
        before = len(self.events(mac))
        session.click(session.find("#btn-show-log"))
        status = session.wait_until(lambda: session.execute(
            "const s = document.getElementById('summary-log-status');"
            "return getComputedStyle(s).display !== 'none' && s.textContent;"), 20, "the log shown or not")
        log_path = "/root/Library/Logs/Quorvane/installer.log"
        # (The simulated client may note events of its own meanwhile.)
        opened = [event for event in self.events(mac)[before:] if event.startswith("open ")]
        self.assertEqual(opened, [f"open -R {log_path} (uid 0)"])
        self.assertEqual(status, f"não foi possível mostrar o log no Finder (LSOpenURLsWithRole() failed with error "
                                 f"-10810 for the file {log_path}.). O arquivo fica em {log_path}")

        # An error of the page's own script reaches the log through the real bridge.
        session.execute("setTimeout(() => { throw new Error('falha de teste da página'); }, 0);"
                        "Promise.reject(new Error('promessa de teste'));")
        session.wait_until(lambda: "promessa de teste" in mac.installer_log() and
                           "falha de teste da página" in mac.installer_log(), 10, "the page's errors in the log")
        lines = [line for line in mac.installer_log().splitlines() if "página: erro de script" in line]
        self.assertEqual(len(lines), 2, lines)

        screenshot(session, output_path("summary-extras-5-session-asked.png"))
        session.type(session.find("#relogin-pass"), "Campo#2026")
        session.click(session.find("#btn-relogin"))
        session.wait_until(lambda: summary(session)["title"] == "Instalação Concluída!", 60, "the registration")
        records = self.records()
        self.assertEqual(len(records), 2)  # the retry refused before its record; the renewed one sent it
        self.assertEqual(records[1]["registered_by"], "tecnico.campo")
        logins = [json.loads(r["body"]) for r in self.catalogue.control("GET", "/control/requests")
                  if r["path"] == "/api/login"]
        self.assertEqual([login["username"] for login in logins], ["tecnico.campo", "tecnico.campo"])
        log = mac.installer_log()
        self.assertNotIn(records[0]["rd_pass"], log)
        self.assertNotIn("Campo#2026", log)


if __name__ == "__main__":
    unittest.main()
