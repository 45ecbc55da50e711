#!/usr/bin/env python3
"""The simulated Mac's fault switches are the ones devkit/simmac/faults lists:
run-in-mac turns on only those, so the list must hold every switch the
simulated tools and client read, read nothing it does not hold, and match
the table of docs/simulated-mac.md.

   check_simmac_faults.py ROOT          checks the tree under ROOT
   check_simmac_faults.py --self-test   shows that it catches each mismatch

Read:
- the list: every line of devkit/simmac/faults that is not a comment, its
  first word the switch's name;
- what reads a switch: every file under devkit/simmac, `sim_fault NAME`,
  `sim_fault_value NAME` and a path `faults/NAME`;
- what turns one on: the tests (tests/script, tests/e2e), `--fault NAME`,
  a path `control/faults/NAME` and the end-to-end tests' `faults=[...]`;
- the document: the rows of the table under "Fault switches:", the first
  cell `NAME` or `NAME=VALUE`.
"""

import os
import re
import sys
import tempfile

READS = re.compile(r'\bsim_fault(?:_value)?\s+([a-z][a-z-]*)|faults/([a-z][a-z-]*)')
TURNS_ON = re.compile(r'--fault[ =]"?([a-z][a-z-]*)|control/faults/([a-z][a-z-]*)')
E2E_LIST = re.compile(r'faults=\[([^\]]*)\]')
QUOTED = re.compile(r'"([a-z][a-z-]*)"')
TABLE_ROW = re.compile(r'^\| `([a-z][a-z-]*)(?:=[^`]*)?` \|')


def listed(text):
    return [line.split()[0] for line in text.splitlines() if line.strip() and not line.startswith('#')]


def documented(text):
    start = text.find('Fault switches:')
    if start < 0:
        return []
    names = []
    for line in text[start:].splitlines()[1:]:
        if line.startswith('|'):
            found = TABLE_ROW.match(line)
            if found:
                names.append(found.group(1))
        elif names:
            break
    return names


def names_in(pattern, text):
    return {group for match in pattern.finditer(text) for group in match.groups() if group}


def files_under(folder):
    for top, _, names in os.walk(folder):
        for name in sorted(names):
            path = os.path.join(top, name)
            try:
                with open(path, encoding='utf-8') as source:
                    yield path, source.read()
            except (UnicodeDecodeError, OSError):
                continue


def problems(root):
    with open(os.path.join(root, 'devkit/simmac/faults'), encoding='utf-8') as source:
        names = listed(source.read())
    with open(os.path.join(root, 'docs/simulated-mac.md'), encoding='utf-8') as source:
        table = documented(source.read())
    found = []
    known = set(names)
    for name in sorted({name for name in names if names.count(name) > 1}):
        found.append(f'devkit/simmac/faults: {name} listed twice')
    read = set()
    for path, text in files_under(os.path.join(root, 'devkit/simmac')):
        if path.endswith('/faults'):
            continue
        for name in sorted(names_in(READS, text)):
            read.add(name)
            if name not in known:
                found.append(f'{os.path.relpath(path, root)}: reads the fault {name}, which devkit/simmac/faults lacks')
    for folder in ('tests/script', 'tests/e2e'):
        for path, text in files_under(os.path.join(root, folder)):
            turned_on = names_in(TURNS_ON, text)
            for listing in E2E_LIST.finditer(text):
                turned_on.update(QUOTED.findall(listing.group(1)))
            for name in sorted(turned_on - known):
                found.append(f'{os.path.relpath(path, root)}: turns on the fault {name}, which devkit/simmac/faults lacks')
    for name in names:
        if name not in read:
            found.append(f'devkit/simmac/faults: nothing in devkit/simmac reads {name}')
    if not table:
        found.append('docs/simulated-mac.md: no table under "Fault switches:"')
    for name in sorted(known - set(table)):
        found.append(f'docs/simulated-mac.md: the fault table lacks {name}')
    for name in sorted(set(table) - known):
        found.append(f'docs/simulated-mac.md: the fault table names {name}, which devkit/simmac/faults lacks')
    return found


def self_test():
    with tempfile.TemporaryDirectory(prefix='simmac-faults-') as base:
        return self_test_in(base)


def self_test_in(base):
    def tree(files):
        root = tempfile.mkdtemp(dir=base)
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), 'w', encoding='utf-8') as out:
                out.write(text)
        return root

    good = {
        'devkit/simmac/faults': '# comment\nfirst-fault   does one thing\nsecond       another\n',
        'devkit/simmac/tools/x': 'sim_fault first-fault && v=$(sim_fault_value first-fault)\n',
        'devkit/simmac/client/c': 'if [ -e /.simmac/control/faults/second ]; then :; fi\n',
        'tests/script/cases.sh': 'run_mac --fault first-fault --fault second=1\n',
        'tests/e2e/t.py': 'open_in_mac(faults=["second"])\n',
        'docs/simulated-mac.md': 'Fault switches:\n\n| Fault | Effect |\n|---|---|\n'
                                 '| `first-fault` | one |\n| `second=VALUE` | two |\n\nmore text\n',
    }
    assert problems(tree(good)) == [], problems(tree(good))
    cases = [
        ('devkit/simmac/tools/x', 'sim_fault frist-fault\nsim_fault first-fault\n',
         'devkit/simmac/tools/x: reads the fault frist-fault, which devkit/simmac/faults lacks'),
        ('devkit/simmac/client/c', ':\n', 'devkit/simmac/faults: nothing in devkit/simmac reads second'),
        ('tests/script/cases.sh', 'run_mac --fault secnd\n',
         'tests/script/cases.sh: turns on the fault secnd, which devkit/simmac/faults lacks'),
        ('tests/e2e/t.py', 'open_in_mac(faults=["first-fault", "thrid"])\n',
         'tests/e2e/t.py: turns on the fault thrid, which devkit/simmac/faults lacks'),
        ('docs/simulated-mac.md', 'Fault switches:\n\n| Fault | Effect |\n|---|---|\n| `first-fault` | one |\n',
         'docs/simulated-mac.md: the fault table lacks second'),
        ('docs/simulated-mac.md', 'Fault switches:\n\n|---|---|\n| `first-fault` | 1 |\n| `second` | 2 |\n| `third` | 3 |\n',
         'docs/simulated-mac.md: the fault table names third, which devkit/simmac/faults lacks'),
        ('devkit/simmac/faults', 'first-fault  one\nsecond  two\nsecond  again\n',
         'devkit/simmac/faults: second listed twice'),
    ]
    for path, text, expected in cases:
        found = problems(tree(dict(good, **{path: text})))
        assert found == [expected], (path, found)
    print('self-test passed')
    return 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    found = problems(argv[1])
    for text in found:
        print(text)
    print('fault switches: ' + ('wrong' if found else 'the list, the tools, the tests and the document agree'))
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
