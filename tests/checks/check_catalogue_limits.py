#!/usr/bin/env python3
"""The catalogue's time limits are written once in the code (RequestLimits in
catalogue/http_client.h) and once in the documentation (the "Time limits"
part of docs/catalogue.md), and the two agree; every other page links there
instead of giving the figures.

   check_catalogue_limits.py ROOT          checks the tree under ROOT
   check_catalogue_limits.py --self-test   shows that it catches each fault
"""

import os
import re
import sys
import tempfile

CODE = 'catalogue/http_client.h'
HOME = 'docs/catalogue.md'
# What states a figure of the limits, on the home page and anywhere else (a
# blank may be a line break).
FIGURES = {
    'connect': [r'\*\*(\d+) s\*\*\s+to\s+connect', r'sem\s+conexão\s+com\s+o\s+catálogo\s+em\s+(\d+)\s+s'],
    'total': [r'\*\*(\d+) s\*\*\s+for\s+the\s+whole\s+exchange', r'o\s+catálogo\s+não\s+respondeu\s+em\s+(\d+)\s+s'],
}
ELSEWHERE = re.compile('|'.join(pattern.replace(r'\*\*(\d+) s\*\*', r'\d+\s+s(?:\*\*)?').replace('(\\d+)', '\\d+')
                                for patterns in FIGURES.values() for pattern in patterns))


def read(root, path):
    with open(os.path.join(root, path), encoding='utf-8') as source:
        return source.read()


def code_limits(text):
    """{'connect': seconds, 'total': seconds} of RequestLimits' defaults."""
    found = re.search(r'^struct RequestLimits \{$(.*?)^\};', text, re.DOTALL | re.MULTILINE)
    limits = {}
    for name in FIGURES:
        value = re.search(r'\b' + name + r'\{(\d+)\}', found.group(1)) if found else None
        if value and int(value.group(1)) % 1000 == 0:
            limits[name] = int(value.group(1)) // 1000
    return limits


def home_part(text):
    found = re.search(r'^## Time limits\n(.*?)(?=^## |\Z)', text, re.MULTILINE | re.DOTALL)
    return found.group(1) if found else None


def problems(root):
    found = []
    limits = code_limits(read(root, CODE))
    if set(limits) != set(FIGURES):
        return [f'{CODE}: RequestLimits gives no whole seconds for {sorted(set(FIGURES) - set(limits))}']
    part = home_part(read(root, HOME))
    if part is None:
        return [f'{HOME}: no "## Time limits" part']
    for name, patterns in FIGURES.items():
        for pattern in patterns:
            figures = [int(value) for value in re.findall(pattern, part)]
            if not figures:
                found.append(f'{HOME}: the {name} limit is not stated as /{pattern}/')
            for figure in figures:
                if figure != limits[name]:
                    found.append(f'{HOME}: the {name} limit reads {figure} s, the code has {limits[name]} s')
    pages = ['README.md'] + [os.path.join('docs', name) for name in sorted(os.listdir(os.path.join(root, 'docs')))
                             if name.endswith('.md')]
    for page in pages:
        text = read(root, page)
        if page == HOME:
            text = text.replace(part, '\n' * part.count('\n'))  # lines keep their numbers
        for match in ELSEWHERE.finditer(text):
            line = text.count('\n', 0, match.start()) + 1
            found.append(f'{page}:{line}: "{match.group(0)}": link to {HOME}#time-limits instead')
    return found


def self_test():
    code = 'struct RequestLimits {\n    std::chrono::milliseconds connect{10000};\n    std::chrono::milliseconds total{30000};\n};\n'
    home = ('# Catalogue\n\n## Time limits\n\n**10 s** to connect and **30 s** for the whole exchange: '
            '"sem conexão com o catálogo em 10 s", "o catálogo não respondeu em 30 s".\n\n## Next\n')
    good = {CODE: code, HOME: home, 'README.md': 'front door\n',
            'docs/support.md': 'see [Time limits](catalogue.md#time-limits)\n'}
    cases = [
        ({}, []),
        ({CODE: code.replace('30000', '45000')},
         ['docs/catalogue.md: the total limit reads 30 s, the code has 45 s'] * 2),
        ({HOME: home.replace('**10 s**', '**12 s**')},
         ['docs/catalogue.md: the connect limit reads 12 s, the code has 10 s']),
        ({HOME: home.replace('## Time limits', '## Limits')}, ['docs/catalogue.md: no "## Time limits" part']),
        ({'docs/support.md': '| "tempo esgotado: o catálogo não respondeu em 30 s" |\n'},
         ['docs/support.md:1: "o catálogo não respondeu em 30 s": link to docs/catalogue.md#time-limits instead']),
        ({HOME: home + 'later: **10 s**\nto connect\n'},
         ['docs/catalogue.md:8: "10 s**\nto connect": link to docs/catalogue.md#time-limits instead']),
        ({CODE: code.replace('10000', '10500')},
         ["catalogue/http_client.h: RequestLimits gives no whole seconds for ['connect']"]),
    ]
    with tempfile.TemporaryDirectory(prefix='catalogue-limits-') as base:
        for number, (changes, expected) in enumerate(cases):
            root = os.path.join(base, str(number))
            for path, text in dict(good, **changes).items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), 'w', encoding='utf-8') as out:
                    out.write(text)
            found = problems(root)
            assert found == expected, (changes, found)
    print('self-test passed')
    return 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    found = problems(argv[1])
    for text in found:
        print(text)
    print('catalogue time limits: ' + ('wrong' if found else f'once in {CODE}, once in {HOME}, the same'))
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
