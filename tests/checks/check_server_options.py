#!/usr/bin/env python3
"""The client's server options are listed once: in script/install.sh, as its
SERVER_OPTIONS list, which the script's step 2 and option_value read and the
Mac drivers (tests/script/macos) read out of the file. Fails when the script
outside that list, a driver or the macOS workflow has a copy of its own: a
stretch of a few lines naming two or more of the options' keys.

Only keys holding a "-" are looked for: "key" is a word every one of these
files uses, and a copy of the list names the others too.

Usage: check_server_options.py REPOSITORY_ROOT | --self-test
"""
import os
import re
import sys
import tempfile

TEMPLATE = "script/install.sh"
PLACES = ["script/install.sh", "tests/script/macos", ".github/workflows/macos.yml"]
WINDOW = 8  # lines


def option_list(text):
    """(keys in order, first and last line of the list), or an error text."""
    match = re.search(r"^SERVER_OPTIONS=\(\n((?:  \"[^\"\n]*\"\n)+)\)$", text, re.M)
    if not match:
        return None, "no SERVER_OPTIONS=( ... ) list of quoted KEY=VALUE lines"
    keys = [line.strip().strip('"').split("=", 1)[0] for line in match.group(1).splitlines()]
    first = text.count("\n", 0, match.start()) + 1
    last = text.count("\n", 0, match.end()) + 1
    return (keys, first, last), None


def copies(path, lines, keys, skip=(0, 0)):
    """Problems: windows of WINDOW lines naming two or more keys."""
    wanted = [key for key in keys if "-" in key]
    patterns = {key: re.compile(r"(?<![A-Za-z0-9-])" + re.escape(key) + r"(?![A-Za-z0-9-])") for key in wanted}
    named = []  # (line number, key)
    for number, line in enumerate(lines, 1):
        if skip[0] <= number <= skip[1]:
            continue
        for key, pattern in patterns.items():
            if pattern.search(line):
                named.append((number, key))
    problems = []
    for number, _ in named:
        near = sorted({key for other, key in named if number <= other < number + WINDOW})
        if len(near) >= 2:
            problems.append(f"{path}:{number}: a copy of the server options ({', '.join(near)}); "
                            f"take them from SERVER_OPTIONS in {TEMPLATE}")
            break
    return problems


def check(root):
    try:
        with open(os.path.join(root, TEMPLATE), encoding="utf-8") as f:
            template = f.read()
    except OSError as error:
        return [f"{TEMPLATE}: {error}"]
    found, error = option_list(template)
    if error:
        return [f"{TEMPLATE}: {error}"]
    keys, first, last = found
    problems = copies(TEMPLATE, template.splitlines(), keys, (first, last))
    for place in PLACES[1:]:
        full = os.path.join(root, place)
        files = [full] if os.path.isfile(full) else sorted(
            os.path.join(full, name) for name in os.listdir(full) if os.path.isfile(os.path.join(full, name)))
        for path in files:
            with open(path, encoding="utf-8", errors="replace") as f:
                problems += copies(os.path.relpath(path, root), f.read().splitlines(), keys)
    return problems


def self_test():
    template = ("#!/bin/bash\nRD_SERVER=''\nSERVER_OPTIONS=(\n  \"custom-rendezvous-server=$RD_SERVER\"\n"
                "  \"relay-server=$RD_SERVER\"\n  \"key=$RD_KEY\"\n)\n"
                "verify() { [ \"$1\" = custom-rendezvous-server ]; }\n")
    driver_copy = 'OPTION_KEYS="custom-rendezvous-server relay-server key"\n'
    script_copy = "case $1 in\n  custom-rendezvous-server) ;;\n\n  relay-server) ;;\nesac\n"
    rows = [  # (what the template adds, what a driver holds, problems expected)
        ("", "for key in $OPTION_KEYS; do :; done\n", 0),
        ("", driver_copy, 1),
        (script_copy, "", 1),
        ("", "# key, key and key\n", 0),
    ]
    failed = 0
    with tempfile.TemporaryDirectory() as root:
        for folder in ("script", "tests/script/macos", ".github/workflows"):
            os.makedirs(os.path.join(root, folder))
        with open(os.path.join(root, ".github/workflows/macos.yml"), "w") as f:
            f.write("jobs: {}\n")
        for added, driver, expected in rows:
            with open(os.path.join(root, TEMPLATE), "w") as f:
                f.write(template + added)
            with open(os.path.join(root, "tests/script/macos/driver.sh"), "w") as f:
                f.write(driver)
            problems = check(root)
            if len(problems) != expected:
                print(f"self-test: {len(problems)} problem(s), expected {expected}, for {added!r} / {driver!r}: {problems}")
                failed += 1
        with open(os.path.join(root, TEMPLATE), "w") as f:
            f.write(template.replace("SERVER_OPTIONS=(", "OPTIONS=("))
        if not any("no SERVER_OPTIONS" in problem for problem in check(root)):
            print("self-test: a template without the list passed")
            failed += 1
    print("self-test: ok" if not failed else f"self-test: {failed} row(s) failed")
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    if not problems:
        print("the server options are listed once, in SERVER_OPTIONS of script/install.sh")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
