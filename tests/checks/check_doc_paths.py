#!/usr/bin/env python3
"""Every repository path README.md and docs/ name exists.

   check_doc_paths.py ROOT             checks the documentation under ROOT
   check_doc_paths.py --self-test      shows that it catches a wrong path

A relative link ([text](docs/page.md#part)) must lead to a file, and its
anchor to a heading of that page. A path in backticks counts as the
repository's when its first folder is one of the repository's own top-level
folders (`script/install.sh`, `devkit/simmac/`); build outputs (build/),
paths on a Mac and placeholders (<...>, *, $, a NAME in capitals) are not
checked."""

import os
import re
import sys
import tempfile

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
CODE = re.compile(r"`([^`\n]+)`")
# Folders at the top that the documentation may name without their being
# in a clone: build output and the release's image folder.
NOT_IN_A_CLONE = {"build", "resources", "node_modules", ".git"}
# A segment in capitals stands for a name to fill in (fuzz/corpus/TARGET).
PLACEHOLDER = re.compile(r"^[A-Z][A-Z_]+$")


def anchor_of(heading):
    """GitHub's anchor for a heading's text."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found = set()
    in_fence = False
    with open(path, encoding="utf-8") as page:
        for line in page:
            if line.startswith("```"):
                in_fence = not in_fence
            elif not in_fence and line.startswith("#"):
                found.add(anchor_of(line.lstrip("#")))
    return found


def documents(root):
    pages = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        pages += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    return pages


def top_folders(root):
    return {name for name in os.listdir(root)
            if os.path.isdir(os.path.join(root, name)) and name not in NOT_IN_A_CLONE}


def problems_in(page, root):
    problems = []
    tops = top_folders(root)
    here = os.path.dirname(page)
    name = os.path.relpath(page, root)
    with open(page, encoding="utf-8") as f:
        text = f.read()
    for target in LINK.findall(text):
        if re.match(r"^[a-z]+:", target):
            continue  # https:, mailto:
        path, _, anchor = target.partition("#")
        full = os.path.normpath(os.path.join(here, path)) if path else page
        if not os.path.exists(full):
            problems.append(f"{name}: link to {target}: no such file")
        elif anchor and full.endswith(".md") and anchor not in anchors(full):
            problems.append(f"{name}: link to {target}: no such heading")
    for code in CODE.findall(text):
        token = code.strip().rstrip(".,;:)")
        if " " in token or any(mark in token for mark in "<>*$?{}[]="):
            continue
        token = re.sub(r":\d+(-\d+)?$", "", token)  # file.cpp:12
        first = token.split("/", 1)[0]
        if "/" not in token or first not in tops or any(PLACEHOLDER.match(part) for part in token.split("/")):
            continue
        if not os.path.exists(os.path.join(root, token)):
            problems.append(f"{name}: `{code}`: no such path in the repository")
    return problems


def check(root):
    problems = []
    for page in documents(root):
        problems += problems_in(page, root)
    return problems


def self_test():
    """A small tree with one of each fault, and one of each right form."""
    with tempfile.TemporaryDirectory(prefix="doc-paths-") as root:
        os.makedirs(os.path.join(root, "docs"))
        os.makedirs(os.path.join(root, "script"))
        open(os.path.join(root, "script", "install.sh"), "w").close()
        with open(os.path.join(root, "docs", "page.md"), "w") as page:
            page.write("# Page\n\n## A part\n")
        with open(os.path.join(root, "README.md"), "w") as readme:
            readme.write("Good: [p](docs/page.md#a-part), `script/install.sh`, `build/dev/x`, "
                         "`script/<name>.sh`, [web](https://example.com).\n"
                         "Bad: [gone](docs/gone.md), [part](docs/page.md#no-part), `script/missing.sh`.\n")
        found = check(root)
        expected = ["README.md: link to docs/gone.md: no such file",
                    "README.md: link to docs/page.md#no-part: no such heading",
                    "README.md: `script/missing.sh`: no such path in the repository"]
        if found != expected:
            print("the check does not catch what it must:\n  " + "\n  ".join(found))
            return 1
    print("the check catches a missing file, heading and path")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"every path and link in {len(documents(sys.argv[1]))} pages exists")
    return 0


if __name__ == "__main__":
    sys.exit(main())
