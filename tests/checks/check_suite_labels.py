#!/usr/bin/env python3
"""Every test of a build carries exactly one suite label, and every suite that
scripts/test offers has tests: `scripts/test SUITE` runs `ctest -L ^SUITE$`,
so a test without its label would never run there.

A suite the build's configuration leaves out (e2e without automation) is
named in NOT_REGISTERED, one a line, which tests/CMakeLists.txt writes: it
may have no tests, and must have none.

Usage: check_suite_labels.py SOURCE_DIR BUILD_DIR NOT_REGISTERED | --self-test
"""
import json
import re
import subprocess
import sys


def suites_offered(test_script_text):
    found = re.search(r'^suites="([^"]+)"', test_script_text, re.MULTILINE)
    return found.group(1).split() if found else []


def problems(suites, tests, not_registered=()):
    """tests: [(name, [labels])]; not_registered: the suites this
    configuration leaves out. Returns the texts of what is wrong.

    A test program not built yet stands in ctest as one NAME_NOT_BUILT
    placeholder until the build lists its tests; in such a build a suite may
    have no tests yet."""
    found = []
    if not suites:
        return ['scripts/test names no suites (its suites="..." line)']
    placeholders = [name for name, _ in tests if name.endswith('_NOT_BUILT')]
    used = set()
    for name, labels in tests:
        if name in placeholders:
            continue
        mine = [label for label in labels if label in suites]
        if len(mine) != 1:
            found.append(f'{name}: suite labels {mine or "none"}, expected one of {suites}')
        used.update(mine)
    for suite in not_registered:
        if suite not in suites:
            found.append(f'suite {suite}: said not registered, but scripts/test offers no such suite')
        elif suite in used:
            found.append(f'suite {suite}: said not registered, yet tests carry its label')
    for suite in suites:
        if suite not in used and suite not in not_registered and not placeholders:
            found.append(f'suite {suite}: no test carries its label')
    return found


def read_not_registered(path):
    with open(path, encoding='utf-8') as listing:
        return [line.strip() for line in listing if line.strip()]


def tests_of_build(build_dir):
    listing = subprocess.run(['ctest', '--test-dir', build_dir, '--show-only=json-v1'],
                             capture_output=True, text=True, timeout=120, check=True)
    result = []
    for test in json.loads(listing.stdout)['tests']:
        labels = []
        for prop in test.get('properties', []):
            if prop['name'] == 'LABELS':
                labels = prop['value']
        result.append((test['name'], labels))
    return result


def self_test():
    suites = suites_offered('x=1\nsuites="unit page"\n')
    assert suites == ['unit', 'page'], suites
    assert problems(suites, [('a', ['unit']), ('b', ['page', 'other'])]) == []
    wrong = problems(suites, [('a', []), ('b', ['unit', 'page'])])
    assert any(text.startswith('a:') for text in wrong), wrong
    assert any(text.startswith('b:') for text in wrong), wrong
    assert 'suite page: no test carries its label' in problems(suites, [('a', ['unit'])])
    assert problems([], []) != []
    assert problems(suites, [('a', ['unit']), ('x_NOT_BUILT', [])]) == []
    # A suite left out by the configuration has no tests, and only then.
    assert problems(suites, [('a', ['unit'])], ['page']) == []
    assert problems(suites, [('a', ['unit']), ('b', ['page'])], ['page']) == [
        'suite page: said not registered, yet tests carry its label']
    assert problems(suites, [('a', ['unit']), ('b', ['page'])], ['e2e']) == [
        'suite e2e: said not registered, but scripts/test offers no such suite']
    print('self-test passed')
    return 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    source_dir, build_dir, not_registered_file = argv[1], argv[2], argv[3]
    with open(f'{source_dir}/scripts/test', encoding='utf-8') as script:
        suites = suites_offered(script.read())
    not_registered = read_not_registered(not_registered_file)
    tests = tests_of_build(build_dir)
    found = problems(suites, tests, not_registered)
    for text in found:
        print(text)
    left_out = f', not registered here {not_registered}' if not_registered else ''
    print(f'{len(tests)} tests, suites {suites}{left_out}: {"wrong" if found else "each test in one"}')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
