#!/usr/bin/env python3
"""Times the group browser of the real installer window (WebKitGTK, under a
private Xvfb, driven over WebDriver) with a catalogue of thousands of groups:

  level     a new list of groups arrives and its root level is shown: the
            tree is read, the level sorted in the locale's order and its rows
            laid out (goal: at most 100 ms for 20,000 groups at the root)
  folder    a folder is opened from that root (goal: at most 20 ms)
  root      back to the root once it has been sorted
  search    the first letter typed in the search field (the whole tree is
            walked and folded once), then the next one

With --catalogue it also starts the catalogue stand-in on the build's own
address with the same groups and times the real path: login, the groups
fetched through the bridge, the root level shown (do not run it beside the
tests that use that address).

Each figure is the script and layout time of the page's own functions,
measured in the page with performance.now() and a forced layout; "frame" is
the time until the next frame's drawing starts (so it adds the wait for the
frame). Medians of --runs runs.

    python3 bench/group_browser.py [--build build/dev] [--groups 20000] [--runs 15] [--catalogue]

Needs an automation build (the dev preset) and what the end-to-end tests
need (Xvfb, WebKitWebDriver). Not run by the tests: the figures depend on
the machine and on what else runs on it.
"""

import argparse
import json
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from webdriver import Display, Driver  # noqa: E402

# Groups with the look of a real catalogue: shops of a few chains in many
# cities, accents and letter case mixed, names that share long beginnings.
# One folder at the root ("Região Sul") holds 40 shops.
MAKE_GROUPS = r"""
const count = arguments[0];
const chains = ['Loja', 'Farmácia', 'Posto', 'Ótica', 'Padaria', 'Açougue', 'Clínica', 'Escola', 'mercado',
                'Drogaria', 'Auto Peças', 'Café', 'Livraria', 'Hotel', 'Óticas Visão', 'Pet Shop'];
const cities = ['São Paulo', 'Curitiba', 'Belém', 'Goiânia', 'Maceió', 'Porto Alegre', 'Recife', 'Natal',
                'Ilhéus', 'Uberlândia', 'Florianópolis', 'João Pessoa', 'Cuiabá', 'Vitória', 'Niterói', 'Aracaju'];
let seed = 12345;
const random = n => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
const groups = [];
for (let id = 1; id < count; id++) {
  groups.push({id, name: chains[random(chains.length)] + ' ' + cities[random(cities.length)] + ' ' +
               (1 + random(5000)), parent_id: 0});
}
const folder = count;
groups.splice(random(groups.length), 0, {id: folder, name: 'Região Sul', parent_id: 0});
for (let n = 1; n <= 40; n++) groups.push({id: count + n, name: 'Loja ' + n, parent_id: folder});
window.__benchGroups = groups;
window.__benchFolder = folder;
goToStep(2);
return groups.length;
"""

# One timed action: set up, let the page settle (work it left for after the
# frame is done), then the page's own function and a forced layout of the
# list; "frame" is when the next frame's drawing starts.
TIMED = r"""
const [action, done] = [arguments[0], arguments[arguments.length - 1]];
const list = document.getElementById('group-list');
const field = document.getElementById('group-search');
const fresh = () => { field.value = ''; showGroups(window.__benchGroups.slice()); };
const setup = {
  level: () => {},
  folder: fresh,
  root: () => { fresh(); navigateGroup(window.__benchFolder, 'Região Sul'); },
  search: fresh,
  search2: () => { fresh(); field.value = 'l'; searchGroups(); },
}[action];
const run = {
  level: fresh,
  folder: () => navigateGroup(window.__benchFolder, 'Região Sul'),
  root: () => navigateGroup(0, ''),
  search: () => { field.value = 'l'; searchGroups(); },
  search2: () => { field.value = 'lo'; searchGroups(); },
}[action];
const settle = then => requestAnimationFrame(() => setTimeout(() => requestAnimationFrame(() => setTimeout(then, 20)), 0));
setup();
settle(() => {
  list.getBoundingClientRect();
  const started = performance.now();
  run();
  const last = list.querySelector('.group-item:last-child') || list;
  last.getBoundingClientRect();
  const sync = performance.now() - started;
  requestAnimationFrame(() => done({sync, frame: performance.now() - started,
    rows: list.querySelectorAll('.group-item').length}));
});
"""

# The level shown must be the locale's order of the whole level.
CHECK_ORDER = r"""
const field = document.getElementById('group-search');
field.value = '';
showGroups(window.__benchGroups.slice());
const names = window.__benchGroups.filter(g => g.parent_id === 0).map(g => g.name)
  .sort((a, b) => a.localeCompare(b));
const list = document.getElementById('group-list');
const shown = [...list.querySelectorAll('.group-item-name')].map(e => e.textContent);
list.scrollTop = list.scrollHeight;
list.dispatchEvent(new Event('scroll'));
const end = [...list.querySelectorAll('.group-item-name')].map(e => e.textContent);
return {first: JSON.stringify(shown.slice(0, 5)) === JSON.stringify(names.slice(0, 5)),
        last: end[end.length - 1] === names[names.length - 1], levelSize: names.length};
"""

# The real path: login and group fetch through the bridge, then the level.
THROUGH_CATALOGUE = r"""
const done = arguments[arguments.length - 1];
const started = performance.now();
window.App.Login('tecnico.campo', 'Campo#2026', '').then(() => {
  const fetching = performance.now();
  return window.App.FetchGroups().then(groups => {
    const fetched = performance.now();
    document.getElementById('group-search').value = '';
    showGroups(groups);
    document.getElementById('group-list').getBoundingClientRect();
    done({login: fetching - started, fetch: fetched - fetching, show: performance.now() - fetched,
          count: groups.length});
  });
}).catch(error => done({error: String(error)}));
"""

GOALS = {"level": 100.0, "folder": 20.0}
LABELS = {"level": "level of {n} groups shown", "folder": "folder opened from that root",
          "root": "back to the sorted root", "search": "search, first letter", "search2": "search, next letter"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--groups", type=int, default=20000, help="groups at the root (default 20000)")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--catalogue", action="store_true",
                        help="also time login and group fetch through the catalogue stand-in")
    options = parser.parse_args()

    installer = os.path.join(options.build, "app", "quorvane-installer")
    if not os.access(installer, os.X_OK):
        sys.exit(f"no installer at {installer}: build the dev preset first")

    with Display() as display, Driver(display) as driver:
        session = driver.session(installer, timeout=60)
        try:
            session.wait_for("#group-search", timeout=30)
            session.command_timeout = 120
            total = session.execute(MAKE_GROUPS, options.groups)
            cold = session.execute_async(TIMED, "level", timeout=60)
            order = session.execute(CHECK_ORDER)
            print(f"{total} groups, {order['levelSize']} at the root; order of the level shown "
                  f"{'matches' if order['first'] and order['last'] else 'DOES NOT match'} localeCompare")
            failed = not (order["first"] and order["last"])
            print(f"{'first level shown (page just opened)':32} {cold['sync']:13.1f} ms")
            for action in ("level", "folder", "root", "search", "search2"):
                runs = [session.execute_async(TIMED, action, timeout=60) for _ in range(options.runs)]
                sync = [r["sync"] for r in runs]
                frame = [r["frame"] for r in runs]
                median = statistics.median(sync)
                goal = GOALS.get(action)
                verdict = "" if goal is None else (f"  goal ≤ {goal:.0f} ms: " + ("met" if median <= goal else "MISSED"))
                print(f"{LABELS[action].format(n=order['levelSize']):32} median {median:6.1f} ms "
                      f"(min {min(sync):5.1f}, max {max(sync):6.1f}; next frame at {statistics.median(frame):6.1f})"
                      f"  rows in the page: {runs[-1]['rows']}{verdict}")
                failed = failed or (goal is not None and median > goal)
            if options.catalogue:
                groups = session.execute("return window.__benchGroups;")
                with standin(options.build, groups) as ready:
                    if ready:
                        real = session.execute_async(THROUGH_CATALOGUE, timeout=120)
                        if "error" in real:
                            print(f"through the catalogue: {real['error']}")
                            failed = True
                        else:
                            print(f"through the catalogue stand-in: login {real['login']:.0f} ms, {real['count']} groups "
                                  f"fetched through the bridge in {real['fetch']:.0f} ms, root level shown in "
                                  f"{real['show']:.0f} ms")
        finally:
            session.close()
    return 1 if failed else 0


class standin:
    """The catalogue stand-in on the build's address, seeded with these groups."""

    def __init__(self, build, groups):
        cache = {}
        with open(os.path.join(build, "CMakeCache.txt")) as lines:
            for line in lines:
                if line.startswith("QUORVANE_") and "=" in line:
                    key, value = line.rstrip("\n").split("=", 1)
                    cache[key.split(":")[0]] = value
        fixture = json.load(open(os.path.join(ROOT, "devkit", "standin", "fixture", "catalogue.json")))
        fixture["groups"] = [dict(g, parent_id=g["parent_id"] or None) for g in groups]
        self.fixture = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
        json.dump(fixture, self.fixture)
        self.fixture.close()
        port = urllib.parse.urlsplit(cache["QUORVANE_API_BASE_URL"]).port
        self.process = subprocess.Popen(
            [os.path.join(build, "devkit", "standin", "quorvane-catalogue-standin"), "--port", str(port),
             "--cert-dir", os.path.dirname(cache["QUORVANE_CA_FILE"]), "--fixture", self.fixture.name],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def __enter__(self):
        seen = b""
        deadline = time.monotonic() + 30
        while b"ready" not in seen and time.monotonic() < deadline:
            if not select.select([self.process.stdout], [], [], 1)[0]:
                continue
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
        if b"ready" not in seen:
            print(f"the catalogue stand-in did not start: {seen.decode(errors='replace')}")
        return b"ready" in seen

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()
        os.unlink(self.fixture.name)


if __name__ == "__main__":
    sys.exit(main())
