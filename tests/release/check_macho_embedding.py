#!/usr/bin/env python3
"""Assembles the build's generated embedding file for the Mac targets and
checks the Mach-O objects: every blob and its end marker is a global symbol
with the C leading underscore, in __TEXT,__const, and each blob is exactly as
long as the file it carries.

It then checks itself: copies of the file with the Mach-O spelling spoilt
(no leading underscore, another section, one byte more in a blob) must be
refused.

usage: check_macho_embedding.py CLANG LLVM_OBJDUMP BLOBS_S
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

TARGETS = ["x86_64-apple-macos10.13", "arm64-apple-macos11"]
SYMBOL_LINE = re.compile(r"^([0-9a-fA-F]+)\s+(\S+)\s+(?:\S+\s+)?(\S+),(\S+)\s+(\S+)$")
UNDEFINED_LINE = re.compile(r"^[0-9a-fA-F]+\s+\*UND\*\s+(\S+)$")


def incbin_paths(asm_text):
    return [m.group(1).replace('\\"', '"') for m in re.finditer(r'^\s*\.incbin\s+"((?:[^"\\]|\\.)*)"', asm_text, re.M)]


def symbols(objdump, obj):
    """(defined symbols by name, undefined names) of a Mach-O object."""
    out = subprocess.run([objdump, "--macho", "--syms", obj], check=True, capture_output=True, text=True).stdout
    table, undefined = {}, set()
    for line in out.splitlines():
        m = SYMBOL_LINE.match(line.strip())
        if m:
            address, scope, segment, section, name = m.groups()
            table[name] = (int(address, 16), scope, segment, section)
        m = UNDEFINED_LINE.match(line.strip())
        if m:
            undefined.add(m.group(1))
    return table, undefined


def referencing_unit(count):
    """C code naming every blob as the generated table does (C linkage)."""
    names = ["quorvane_blob_%d" % i for i in range(count)] + ["quorvane_blob_%d_end" % i for i in range(count)]
    return "".join("extern const unsigned char %s[];\n" % n for n in names) + \
        "const void* const quorvane_refs[] = {%s};\n" % ", ".join(names)


def check_target(clang, objdump, asm_file, paths, target, workdir):
    problems = []
    obj = os.path.join(workdir, target + ".o")
    run = subprocess.run([clang, "-target", target, "-c", asm_file, "-o", obj], capture_output=True, text=True)
    if run.returncode != 0:
        return ["%s: the assembler refused the file:\n%s" % (target, run.stderr)]
    with open(obj, "rb") as f:
        magic = f.read(4)
    if magic != b"\xcf\xfa\xed\xfe":
        return ["%s: not a 64-bit Mach-O object" % target]
    table, _ = symbols(objdump, obj)
    # The C code's names must be the ones the assembler defined.
    unit = os.path.join(workdir, "refs.c")
    with open(unit, "w") as f:
        f.write(referencing_unit(len(paths)))
    refs_obj = os.path.join(workdir, target + "-refs.o")
    subprocess.run([clang, "-target", target, "-c", unit, "-o", refs_obj], check=True)
    _, wanted = symbols(objdump, refs_obj)
    for name in sorted(wanted - set(table)):
        problems.append("%s: C code refers to %s, which the file does not define" % (target, name))
    for index, path in enumerate(paths):
        begin, end = "_quorvane_blob_%d" % index, "_quorvane_blob_%d_end" % index
        for name in (begin, end):
            if name not in table:
                problems.append("%s: symbol %s missing (found: %s)" % (target, name, sorted(table)[:6]))
                continue
            _, scope, segment, section = table[name]
            if (segment, section) != ("__TEXT", "__const"):
                problems.append("%s: %s lies in %s,%s, not __TEXT,__const" % (target, name, segment, section))
            if "g" not in scope:
                problems.append("%s: %s is not global" % (target, name))
        if begin in table and end in table:
            size = table[end][0] - table[begin][0]
            expected = os.path.getsize(path)
            if size != expected:
                problems.append("%s: %s is %d bytes, %s has %d" % (target, begin, size, path, expected))
    unprefixed = [n for n in table if n.startswith("quorvane_blob_")]
    if unprefixed:
        problems.append("%s: symbols without the leading underscore: %s" % (target, unprefixed))
    return problems


# Ways to spoil the Mach-O spelling of a generated file; each must be caught.
SPOILERS = [
    ("no leading underscore", "#  define QV_SYM(name) _##name", "#  define QV_SYM(name) name"),
    ("writable data section", "#  define QV_SECTION .section __TEXT,__const", "#  define QV_SECTION .section __DATA,__data"),
    ("a byte too many", "QV_SYM(quorvane_blob_0_end):\n", ".byte 1\nQV_SYM(quorvane_blob_0_end):\n"),
]


def check_all(clang, objdump, asm_file, paths, workdir):
    problems = []
    for target in TARGETS:
        problems += check_target(clang, objdump, asm_file, paths, target, workdir)
    return problems


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    clang, objdump, asm_file = sys.argv[1:]
    with open(asm_file) as f:
        paths = incbin_paths(f.read())
    if not paths:
        print("no .incbin in %s" % asm_file)
        return 1
    with open(asm_file) as f:
        original = f.read()
    with tempfile.TemporaryDirectory(prefix="quorvane-macho-") as workdir:
        problems = check_all(clang, objdump, asm_file, paths, workdir)
        for label, before, after in SPOILERS:
            if before not in original:
                problems.append("the file no longer holds %r; update the spoiler %r" % (before, label))
                continue
            spoilt = os.path.join(workdir, "spoilt.S")
            with open(spoilt, "w") as f:
                f.write(original.replace(before, after, 1))
            if not check_all(clang, objdump, spoilt, paths, workdir):
                problems.append("a file with %s passed the check" % label)
    for problem in problems:
        print("FAIL", problem)
    if problems:
        return 1
    print("ok: %d blobs for %s" % (len(paths), ", ".join(TARGETS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
