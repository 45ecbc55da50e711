"""The real installer's window, driven over WebDriver: its size, its limits,
its title, the page it serves and App's operations as the page calls them.
Checks of the wizard page itself run once frontend/index.html exists."""

import os
import subprocess
import time
import unittest

import support


def xwininfo(display, title):
    """Geometry of the top-level window with this title, as X sees it."""
    found = subprocess.run(["xwininfo", "-display", display, "-name", title],
                           capture_output=True, text=True, timeout=10)
    if found.returncode != 0:
        return None
    fields = dict(line.strip().split(":", 1) for line in found.stdout.splitlines() if ":" in line)
    return {key: int(fields[key].strip()) for key in ("Width", "Height")}


class InstallerWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = support.open_window(cls, support.program("QUORVANE_INSTALLER"))
        cls.display = cls.session.display
        cls.session.wait_until(lambda: cls.session.execute("return document.readyState") == "complete",
                               what="the page to load")
        cls.start_rect = cls.session.window_rect()
        cls.start_x_window = xwininfo(cls.display, "Instalador Quorvane")
        cls.version = os.environ.get("QUORVANE_APP_VERSION", "2.0.2")
        cls.page_present = os.path.exists(os.path.join(os.environ.get("QUORVANE_FRONTEND_DIR", ""), "index.html"))

    def test_window_opens_centred_at_860_by_620_with_its_title(self):
        self.assertEqual((self.start_rect["width"], self.start_rect["height"]), (860, 620))
        # Xvfb's screen is 1280 x 1024 and the window is centred on it.
        self.assertEqual((self.start_rect["x"], self.start_rect["y"]), ((1280 - 860) // 2, (1024 - 620) // 2))
        self.assertEqual(self.start_x_window, {"Width": 860, "Height": 620},
                         "no top-level window titled 'Instalador Quorvane'")

    def test_window_resizes_but_never_below_750_by_550(self):
        s = self.session
        for asked, expected in [((500, 400), (750, 550)), ((700, 900), (750, 900)), ((1100, 800), (1100, 800)),
                                ((1600, 1200), (1600, 1200)), ((860, 620), (860, 620))]:
            with self.subTest(asked=asked):
                s.set_window_rect(width=asked[0], height=asked[1])
                rect = s.wait_until(lambda: (r := s.window_rect()) and (r["width"], r["height"]) == expected and r,
                                    timeout=3, what=f"{expected}, last {s.window_rect()}")
                self.assertEqual((rect["width"], rect["height"]), expected)

    def test_operations_answer_the_page(self):
        s = self.session
        version = support.call(s, "GetVersion")
        self.assertEqual((version["ok"], version["value"]), (True, self.version))
        existing = support.call(s, "CheckExisting")
        self.assertEqual((existing["ok"], existing["type"]), (True, "boolean"))
        # A call that does not fit the operation is rejected with a plain
        # text, before anything runs.
        for method, args, expected in [("StartInstall", ["só o apelido"], "StartInstall espera 4 argumento(s), recebeu 1"),
                                       ("StartInstall", ["a", 1.5, "g", ""], "StartInstall: o argumento 2 deve ser um número inteiro"),
                                       ("Login", [1, "senha", ""], "Login: o argumento 1 deve ser um texto")]:
            with self.subTest(method=method, args=args):
                result = support.call(s, method, *args)
                self.assertEqual((result["ok"], result["type"], result["value"]), (False, "string", expected))

    def test_wizard_page_is_served_with_its_style(self):
        s = self.session
        if not self.page_present:
            s.screenshot(support.output_path("installer-no-page.png"))
            self.skipTest("frontend/index.html is not there yet: the wizard page has not landed")
        self.assertEqual(s.execute("return location.href"), "app://localhost/index.html")
        self.assertEqual(s.title(), "Instalador Quorvane")
        # The sidebar label asks the host for the version at start.
        label = s.wait_for("#app-version")
        s.wait_until(lambda: s.text(label) == "v" + self.version, what="the version label")
        self.assertEqual(s.css_value(s.find(".sidebar"), "width"), "240px")  # style.css applied
        time.sleep(0.3)
        s.screenshot(support.output_path("installer-window.png"))


class InstallerWithoutDisplay(unittest.TestCase):
    def test_fails_with_its_reason_on_standard_error(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        run = subprocess.run([support.program("QUORVANE_INSTALLER")], env=env, capture_output=True, text=True,
                             timeout=30)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("quorvane-installer: não foi possível abrir a janela", run.stderr)


if __name__ == "__main__":
    unittest.main()
