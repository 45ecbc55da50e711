"""Faults of the technician's network and machine, seen where the technician
sees them: the login's error line, the group list, the install summary. The
real installer against the catalogue stand-in on the build's own address,
which these tests stop, replace and break through its control interface."""

import os
import re
import socket
import tempfile
import time
import unittest
import urllib.parse

from installation import (PRIVATE_BASE, Catalogue, InstallationCase, SimulatedMac, configure, log_in, screenshot,
                          start_installer, summary, wait_step)
from support import open_window, output_path, program
from webdriver import WebDriverError


# Ends when the attempt is over: step 2 shown, or the error line shown with
# the button idle again.
LOGIN_OUTCOME = """
const line = document.getElementById('login-error');
if (document.getElementById('step-config').classList.contains('active')) return {ok: true};
if (!document.getElementById('btn-login').disabled && !line.classList.contains('hidden') && line.textContent)
  return {ok: false, text: line.textContent, shown: getComputedStyle(line).display !== 'none'};
return null;
"""


def listener(port=0):
    """A plain TCP socket listening on loopback that never accepts: TLS
    never starts on a connection to it."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", port))
    sock.listen(16)
    return sock


def was_reached(sock):
    sock.setblocking(False)
    try:
        client, _ = sock.accept()
    except BlockingIOError:
        return False
    client.close()
    return True


class LoginFaults(unittest.TestCase):
    """One window walks every fault of the login and of the group list."""

    @classmethod
    def setUpClass(cls):
        cls.standin = program("QUORVANE_STANDIN")
        cls.base_url = os.environ["QUORVANE_API_BASE_URL"]
        cls.ca_file = os.environ["QUORVANE_CA_FILE"]
        cls.port = urllib.parse.urlsplit(cls.base_url).port
        cls.session = open_window(cls, program("QUORVANE_INSTALLER"))

    def catalogue(self, ca_file=None):
        catalogue = Catalogue(self.standin, self.base_url, ca_file or self.ca_file)
        self.addCleanup(catalogue.close)
        return catalogue

    def attempt(self, timeout):
        """Clicks "Entrar"; gives the outcome and the seconds it took."""
        session = self.session
        session.execute("const line = document.getElementById('login-error');"
                        "line.textContent = ''; line.classList.add('hidden');")
        started = time.monotonic()
        session.click(session.find("#btn-login"))
        outcome = session.wait_until(lambda: session.execute(LOGIN_OUTCOME), timeout, "the login attempt to end")
        return outcome, time.monotonic() - started

    def assert_refused(self, says, timeout=20):
        """The error line reads `says`, then libcurl's detail in parentheses."""
        outcome, took = self.attempt(timeout)
        self.assertFalse(outcome["ok"])
        self.assertTrue(outcome["shown"])
        self.assertRegex(outcome["text"], "^" + re.escape(says) + r" \(.+\)$")
        return outcome["text"], took

    def test_every_fault_reads_clearly_and_ends(self):
        session = self.session
        session.type(session.wait_for("#login-user", timeout=30), "tecnico.campo")
        session.type(session.find("#login-pass"), "Campo#2026")
        # The certificate the build trusts, written where the build looks.
        self.catalogue().close()

        with self.subTest("nothing listening"):
            text, took = self.assert_refused("não foi possível conectar ao catálogo")
            self.assertIn(str(self.port), text)
            self.assertLess(took, 5)
            screenshot(session, output_path("faults-login-unreachable.png"))

        with self.subTest("TCP accepted, TLS never answered: the connection limit, for the gate then the login"):
            silent = listener(self.port)
            try:
                outcome, took = self.attempt(60)
            finally:
                silent.close()
            self.assertEqual(outcome.get("text"), "tempo esgotado: sem conexão com o catálogo em 10 s")
            self.assertGreater(took, 19)
            self.assertLess(took, 30)

        with self.subTest("a certificate the build does not trust"):
            with tempfile.TemporaryDirectory(prefix="quorvane-e2e-cert-") as other:
                imposter = self.catalogue(os.path.join(other, "cert.pem"))
                self.assert_refused("o certificado do catálogo não é confiável; a conexão foi recusada")
                self.assertEqual(imposter.control("GET", "/control/requests"), [])
                imposter.close()

        catalogue = self.catalogue()

        def fault(**fields):
            catalogue.control("POST", "/control/faults", fields)

        def clear():
            catalogue.control("DELETE", "/control/faults")
            catalogue.control("DELETE", "/control/requests")

        def logins():
            return [r for r in catalogue.control("GET", "/control/requests") if r["path"] == "/api/login"]

        with self.subTest("server error on the login"):
            clear()
            fault(path="/api/login", status=503, body="<html>manutenção</html>", content_type="text/html")
            outcome, _ = self.attempt(20)
            self.assertEqual(outcome.get("text"), "login falhou (status 503)")

        with self.subTest("a redirected login, to plain http or to another https origin, is not followed"):
            plain = listener()
            try:
                for target in (f"http://127.0.0.1:{plain.getsockname()[1]}/api/login",
                               f"https://localhost:{self.port}/captured/login"):
                    clear()
                    fault(method="POST", path="/api/login", status=307, body="", headers={"Location": target})
                    outcome, _ = self.attempt(20)
                    self.assertEqual(outcome.get("text"), "o catálogo respondeu com um redirecionamento (status 307), "
                                     "que não é seguido; confira o endereço do catálogo")
                    self.assertEqual(len(logins()), 1)
                    self.assertEqual([r for r in catalogue.control("GET", "/control/requests")
                                      if r["path"].startswith("/captured")], [])
                self.assertFalse(was_reached(plain), "the password went to a plain http address")
            finally:
                plain.close()

        with self.subTest("a login answer of 300 MB is refused as it comes"):
            clear()
            fault(path="/api/login", body_bytes=300 << 20, chunked=True)
            outcome, took = self.attempt(20)
            self.assertEqual(outcome.get("text"), "a resposta do catálogo passou de 4 MiB e foi recusada")
            self.assertLess(took, 10)

        with self.subTest("answer cut short"):
            clear()
            fault(path="/api/login", truncate_at=12)
            self.assert_refused("a resposta do catálogo chegou incompleta: a conexão caiu no meio")
            screenshot(session, output_path("faults-login-truncated.png"))

        with self.subTest("TLS up, login never answered: the whole-exchange limit"):
            clear()
            fault(path="/api/login", hang=True)
            outcome, took = self.attempt(60)
            self.assertEqual(outcome.get("text"), "tempo esgotado: o catálogo não respondeu em 30 s")
            self.assertGreater(took, 29)
            self.assertLess(took, 40)

        with self.subTest("a broken gate and a slow login get through; the groups fail"):
            clear()
            fault(path="/api/download-info", status=500, body="<h1>erro</h1>", content_type="text/html")
            fault(path="/api/login", delay_ms=2000)
            fault(path="/api/groups", status=503, body="<html>manutenção</html>", content_type="text/html")
            outcome, took = self.attempt(20)
            self.assertEqual(outcome, {"ok": True})
            self.assertGreater(took, 2)
            self.assertEqual(len(logins()), 1)
            session.wait_until(lambda: session.execute(
                "return document.getElementById('group-list').textContent.trim();") == "Erro ao carregar grupos",
                20, "the group list's error line")
            screenshot(session, output_path("faults-groups-error.png"))

        with self.subTest("a new login once the catalogue is well lists the groups"):
            clear()
            session.execute("goBackToLogin(); return true;")
            wait_step(session, "step-login", timeout=10)
            outcome, _ = self.attempt(20)
            self.assertEqual(outcome, {"ok": True})
            session.wait_until(lambda: "Clínica São Lucas" in session.execute(
                "return document.getElementById('group-list').textContent;"), 20, "the groups")


class InstallationFaults(InstallationCase):
    """Each installation ends in its summary, so each fault has a window of
    its own inside a simulated Mac. (No pictures of the faults of the private
    folder's base: it is also where WebKitGTK keeps its caches, and its
    rendering may stall under Xvfb once they cannot be written, so the page
    is read, not photographed.)"""

    def configured_in_mac(self):
        mac = SimulatedMac()
        self.addCleanup(mac.close)
        driver, session = start_installer(self.display, mac, self.installer)
        self.addCleanup(driver.close)
        self.addCleanup(session.close)
        try:
            log_in(session, "tecnico.campo", "Campo#2026")
        except WebDriverError as error:
            line = session.execute("return document.getElementById('login-error').textContent;")
            raise AssertionError(f"login did not get through: {line!r}") from error
        configure(session, "Caixa 02", ["Clínica São Lucas", "Recepção"], "PDV")
        return mac, session

    def install(self, session):
        session.click(session.find("#btn-install"))
        wait_step(session, "step-done", timeout=120)
        return summary(session)

    def received(self, method, path):
        return [r for r in self.catalogue.control("GET", "/control/requests")
                if r["method"] == method and r["path"] == path]

    def assert_preparation_failed(self, mac, seen, detail):
        self.assertEqual(seen["title"], "Instalação com Alertas")
        self.assertEqual(seen["rdid"], "—")
        self.assertEqual(len(seen["rows"]), 1, seen["rows"])
        self.assertEqual(seen["rows"][0]["name"], "Preparação")
        self.assertFalse(seen["rows"][0]["passed"])
        self.assertRegex(seen["rows"][0]["detail"], detail)
        self.assertTrue(seen["logShown"])
        self.assert_nothing_left(mac)
        self.assertEqual(mac.root_folders(), {})
        events = os.path.join(mac.control_dir, "events.log")
        if os.path.exists(events):
            with open(events) as log:
                self.assertNotIn("osascript", log.read())

    def base_replaced(self, mac, options, then=""):
        """A tmpfs mounted over the private folder's base with these options,
        then the shell command `then` run in it."""
        done = mac.run("sh", "-c", f'mkdir -p {PRIVATE_BASE} && mount -t tmpfs -o {options} e2e-base {PRIVATE_BASE}'
                       f' && cd {PRIVATE_BASE} && {{ :; {then} }}')
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.strip()

    def test_a_full_private_base_ends_at_preparation_and_leaves_nothing(self):
        mac, session = self.configured_in_mac()
        free = self.base_replaced(mac, "size=64k,mode=0700",
                                  "dd if=/dev/zero of=filler bs=4k 2>/dev/null; df -k --output=avail . | tail -n 1;")
        self.assertEqual(free, "0")
        self.assert_preparation_failed(
            mac, self.install(session),
            r"^write dmg: write /root/\.cache/quorvane\.\w{6}/client\.dmg: No space left on device$")

    def test_a_read_only_private_base_ends_at_preparation_and_leaves_nothing(self):
        mac, session = self.configured_in_mac()
        self.base_replaced(mac, "ro,mode=0700")
        self.assert_preparation_failed(
            mac, self.install(session), r"^tmp folder: create /root/\.cache/quorvane\.\*: Read-only file system$")

    def test_a_private_base_others_may_write_is_refused_at_preparation(self):
        # A base shaped like /tmp: another account could plant or swap the
        # installer's files there.
        mac, session = self.configured_in_mac()
        self.base_replaced(mac, "mode=1777")
        self.assert_preparation_failed(
            mac, self.install(session), r"^tmp folder: /root/\.cache não é uma pasta privada do usuário$")

    def test_a_catalogue_error_at_registration_shows_in_the_last_row(self):
        mac, session = self.configured_in_mac()
        self.catalogue.control("POST", "/control/faults", {"method": "GET", "path": "/api/ab", "status": 503,
                                                           "body": "<html>manutenção</html>",
                                                           "content_type": "text/html"})
        seen = self.install(session)
        screenshot(session, output_path("faults-registration-error.png"))
        self.assertEqual(seen["title"], "Instalação com Alertas")
        self.assertRegex(seen["rdid"], r"^\d{9,10}$")
        self.assertEqual([row["passed"] for row in seen["rows"]], [True, True, True, True, False])
        self.assertEqual(seen["rows"][4]["detail"], "erro na API")
        self.assertTrue(seen["logShown"])
        # Nothing was written over the address book, no record was sent.
        self.assertEqual(len(self.received("GET", "/api/ab")), 1)
        self.assertEqual(self.received("POST", "/api/ab"), [])
        self.assertEqual(self.received("POST", "/api/peers/update"), [])
        self.assert_nothing_left(mac)
        log = mac.installer_log()
        self.assertIn("registerDevice rd_id=" + seen["rdid"] + " registered=false", log)


if __name__ == "__main__":
    unittest.main()
