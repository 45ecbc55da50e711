"""The page bridge, driven in a real window: the bridge test host links the
real shell library with test operations and serves its own page."""

import time
import unittest

import support

RELOAD_AND_WAIT = """
const done = arguments[arguments.length - 1];
location.reload();
"""


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = support.open_window(cls, support.program("BRIDGE_HOST"))
        cls.session.wait_for("#greeting")

    def test_page_is_served_from_the_program(self):
        s = self.session
        self.assertEqual(s.text(s.find("#greeting")), "Olá, instalação")  # UTF-8 without a meta tag
        self.assertEqual(s.css_value(s.find("#greeting"), "color"), "rgb(200, 100, 50)")  # style.css applied
        self.assertTrue(s.execute("return window.bridgeAtHeadTime"), "bridge missing when <head> scripts ran")
        self.assertEqual(s.execute("return location.href"), "app://localhost/index.html")

        fetches = s.execute_async("""
            const done = arguments[0];
            const paths = ['lib/data.json', 'missing.txt', 'lib/', '/lib/../lib/data.json', 'style.css', '/'];
            Promise.all(paths.map(p => fetch(p).then(
                async r => [p, r.status, r.headers.get('content-type'), r.ok ? await r.text() : ''],
                e => [p, 'failed', String(e), ''])))
              .then(done);
        """)
        got = {path: (status, ctype, body) for path, status, ctype, body in fetches}
        self.assertEqual(got["lib/data.json"][:2], (200, "application/json"))
        self.assertEqual(got["lib/data.json"][2].strip(), '{"nested": true, "text": "ação"}')
        self.assertEqual(got["/lib/../lib/data.json"][0], 200)
        self.assertTrue(got["style.css"][1].startswith("text/css"), got["style.css"])
        self.assertTrue(got["/"][1].startswith("text/html"), got["/"])
        self.assertIn("Olá", got["/"][2])
        for missing in ("missing.txt", "lib/"):
            self.assertEqual(got[missing][0], 404, missing)

    def test_page_runs_under_the_shells_policy(self):
        # WebKitGTK takes the policy from the scheme's answer: code written
        # into the markup is refused and reported, and so is a fetch of
        # anything but the page's own files; the bridge still answers.
        got = self.session.execute_async("""
            const done = arguments[0];
            const seen = [];
            document.addEventListener('securitypolicyviolation', e => seen.push(e.violatedDirective));
            const button = document.createElement('button');
            button.setAttribute('onclick', 'window.__ran = true');
            document.body.appendChild(button);
            button.click();
            button.remove();
            fetch('http://127.0.0.1:9/').then(() => 'fetched', () => 'refused').then(outside =>
              App.Echo('after').then(echo => setTimeout(() => done({
                seen, ran: window.__ran === true, outside, echo}), 300)));
        """)
        self.assertFalse(got["ran"], got)
        self.assertEqual(got["outside"], "refused", got)
        self.assertEqual(got["echo"], ["after"], got)
        self.assertTrue(any(d.startswith("script-src") for d in got["seen"]), got)
        self.assertIn("connect-src", got["seen"], got)

    def test_calls_resolve_with_json_or_reject_with_a_plain_string(self):
        tricky = {"texto": "ação \"aspas\" 'simples' </script> \u2028 \\", "lista": [1, 2.5, None, True], "vazio": {}}
        cases = [
            # (object, method, args, ok, value)
            ("App", "Echo", ["ação", 12, None, tricky], True, ["ação", 12, None, tricky]),
            ("App", "Echo", [], True, []),
            ("Other", "Echo", [7], True, [7]),
            ("App", "Fail", ["credenciais inválidas"], False, "credenciais inválidas"),
            ("App", "Throw", [], False, "erro interno: operação quebrou"),
        ]
        for obj, method, args, ok, value in cases:
            with self.subTest(f"{obj}.{method}"):
                result = support.call(self.session, method, *args, obj=obj)
                self.assertEqual(result["ok"], ok, result)
                self.assertEqual(result["value"], value)
                if not ok:
                    self.assertEqual(result["type"], "string")

    def test_calls_overlap(self):
        # A slow call delays neither a quick one nor another slow one: each
        # call has a thread of its own.
        timings = self.session.execute_async("""
            const done = arguments[0];
            const t0 = performance.now(), seen = {};
            const mark = name => () => { seen[name] = performance.now() - t0; };
            Promise.all([App.Sleep(1500).then(mark('slowA')), App.Sleep(1500).then(mark('slowB')),
                         App.Echo('quick').then(mark('quick'))]).then(() => done(seen));
        """)
        self.assertLess(timings["quick"], 700, timings)
        self.assertGreaterEqual(timings["slowA"], 1500, timings)
        self.assertLess(max(timings["slowA"], timings["slowB"]), 2700, timings)

    def test_events_from_a_background_thread_reach_handlers_until_off(self):
        s = self.session
        s.execute("""
            window.received = [];
            record('step'); record('step'); record('other');
            shell.on('step', () => { throw new Error('a failing handler'); });
        """)
        payloads = [{"step": 1, "status": "running"}, {"step": 1, "status": "success"}, {"step": 2, "msg": "ção"}]
        self.assertTrue(support.call(s, "EmitLater", "step", payloads, 30)["ok"])
        received = s.wait_until(lambda: (r := s.execute("return window.received")) and len(r) >= 6 and r,
                                what="six deliveries")
        # Both 'step' handlers saw every payload, in order; 'other' saw none.
        self.assertEqual(received, [["step", p] for p in payloads for _ in range(2)])

        s.execute("window.received = []; shell.off('step');")
        self.assertTrue(support.call(s, "EmitLater", "step", payloads, 10)["ok"])
        self.assertTrue(support.call(s, "EmitLater", "other", ["still here"], 10)["ok"])
        s.wait_until(lambda: s.execute("return window.received.length") >= 1, what="the 'other' event")
        time.sleep(0.3)  # the three 'step' events, sent before 'other', would be here by now
        self.assertEqual(s.execute("return window.received"), [["other", "still here"]])

    def test_a_result_for_a_page_that_has_gone_is_dropped(self):
        s = self.session
        # Call ids start at 1 on every page load. Start call 1 (1 s) and
        # reload; on the new page call 1 again (3 s). The old answer arrives
        # first and must not settle the new page's call.
        self._reload()
        s.execute("window.App.Sleep(1000); setTimeout(() => location.reload(), 50);")
        s.wait_until(lambda: self._fresh_page(), what="the reloaded page")
        result = support.call(s, "Sleep", 3000, timeout=10)
        self.assertEqual(result["value"], 3000)
        self.assertGreaterEqual(result["ms"], 2900)
        self.assertEqual(support.call(s, "Echo", "alive")["value"], ["alive"])

    def test_the_view_stays_on_the_page(self):
        s = self.session
        s.execute("location.href = 'https://example.invalid/'; window.open('app://localhost/index.html');")
        time.sleep(0.5)
        self.assertEqual(s.execute("return location.href"), "app://localhost/index.html")
        self.assertEqual(len(s.request("GET", "/window/handles")), 1)

    def test_only_the_main_frame_reaches_the_host(self):
        # The message handler is there in every frame of the page; a frame's
        # own message is not answered, whatever the frame holds. The page's
        # policy keeps the page itself out of any frame (the frame stays
        # empty). The page's own call still is answered.
        s = self.session
        for label, source in [("blank", "about:blank"), ("page", "app://localhost/index.html")]:
            with self.subTest(label):
                got = s.execute_async("""
                    const [label, source, done] = arguments;
                    window.received = []; record('probe-' + label);
                    const frame = document.createElement('iframe');
                    frame.src = source;
                    frame.onload = () => {
                      const framed = !!(frame.contentDocument && frame.contentDocument.getElementById('greeting'));
                      frame.contentWindow.webkit.messageHandlers.host.postMessage(JSON.stringify(
                        {kind: 'call', id: 1, object: 'App', method: 'EmitLater', args: ['probe-' + label, [1], 0]}));
                      setTimeout(() => { frame.remove(); done({heard: window.received, framed}); }, 800);
                    };
                    document.body.appendChild(frame);
                """, label, source)
                self.assertEqual(got, {"heard": [], "framed": False})
        self.assertTrue(support.call(s, "EmitLater", "probe-page", [1], 0)["ok"])
        s.wait_until(lambda: s.execute("return window.received") == [["probe-page", 1]], what="the page's own event")

    def test_a_context_menu_opens_only_to_edit_or_to_copy(self):
        # The page's side of it, which the macOS window relies on alone: a
        # right-click's menu is cancelled unless it falls on a text field or
        # on selected text.
        cancelled = self.session.execute("""
            document.body.insertAdjacentHTML('beforeend',
              '<input id="menu-field"><textarea id="menu-area"></textarea><p id="menu-text">texto</p>');
            const cancelledOn = id => {
              const event = new MouseEvent('contextmenu', {bubbles: true, cancelable: true});
              document.getElementById(id).dispatchEvent(event);
              return event.defaultPrevented;
            };
            getSelection().removeAllRanges();
            const result = {field: cancelledOn('menu-field'), area: cancelledOn('menu-area'),
                            text: cancelledOn('menu-text'), page: cancelledOn('greeting')};
            getSelection().selectAllChildren(document.getElementById('menu-text'));
            result.selection = cancelledOn('menu-text');
            getSelection().removeAllRanges();
            ['menu-field', 'menu-area', 'menu-text'].forEach(id => document.getElementById(id).remove());
            return result;
        """)
        self.assertEqual(cancelled, {"field": False, "area": False, "text": True, "page": True, "selection": False})

    def _reload(self):
        # The page being left is marked first, so that only the new one
        # counts as fresh (a page never marked would count before it goes).
        self.session.execute("window.marked = true; setTimeout(() => location.reload(), 0)")
        self.session.wait_until(lambda: self._fresh_page(), what="the reloaded page")

    def _fresh_page(self):
        try:
            return self.session.execute("return window.received !== undefined && !window.marked && "
                                        "(window.marked = true)")
        except Exception:  # the page is between documents
            return False


if __name__ == "__main__":
    unittest.main()


class ContextMenu(unittest.TestCase):
    """A context menu must not offer to reload or leave the page (the wizard,
    and an installation's summary, would be lost); text fields keep their
    editing menu."""

    def test_only_text_fields_have_a_context_menu(self):
        s = support.open_window(self, support.program("BRIDGE_HOST"))
        s.wait_for("#greeting")
        # Placed through the style object: the page's policy refuses a style attribute.
        s.execute("const field = document.createElement('input'); field.id = 'field'; field.value = 'texto';"
                  "Object.assign(field.style, {position: 'absolute', left: '300px', top: '300px'});"
                  "document.body.appendChild(field);")
        window = s.window_rect()
        pointer = support.XInput(s.display)
        self.addCleanup(pointer.close)

        def menu_shown_after_right_click(x, y):
            # The page is nearly black; an open menu is a light box below
            # and to the right of the pointer.
            pointer.right_click(window["x"] + x, window["y"] + y)
            time.sleep(0.8)
            shown = support.screen_brightness(s.display, window["x"] + x + 20, window["y"] + y + 10, 120, 60) > 0.5
            pointer.escape()
            time.sleep(0.3)
            return shown

        self.assertFalse(menu_shown_after_right_click(100, 150), "the page's background has a context menu")
        self.assertTrue(menu_shown_after_right_click(320, 310), "the text field lost its editing menu")
