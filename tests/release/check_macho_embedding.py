#!/usr/bin/env python3
"""Assembles a generated embedding file for the Mac targets and checks the
Mach-O objects with llvm-objdump --macho.

For each of x86_64 (macOS 10.13) and arm64 (macOS 11): every blob and its end
marker is a global symbol with the C leading underscore, in __TEXT,__const,
each blob is exactly as long as the file it carries, and the names the C++
table uses are the ones defined. Then a universal object, made the way a
universal build makes it (clang -arch x86_64 -arch arm64: the file is
preprocessed and assembled once per architecture, the slices joined by
lipo): each slice's client image holds exactly the bytes of the image given
for that architecture, and none of the other architecture's image.

It then checks itself: copies of the file with the Mach-O spelling spoilt
(no leading underscore, another section, one byte more in a blob) and, with
two different images, one with both slices given the same image, must all
be refused.

With --linked, it checks only the slices of a universal file built
elsewhere, such as the executable of a Mac's universal build (whose symbols
are kept), and that the check fails with the two images swapped.

usage: check_macho_embedding.py CLANG LLVM_OBJDUMP LLVM_LIPO BLOBS_S arm64=IMAGE x86_64=IMAGE
       check_macho_embedding.py --linked LLVM_OBJDUMP UNIVERSAL_FILE arm64=IMAGE x86_64=IMAGE
"""
import os
import re
import subprocess
import sys
import tempfile

TARGETS = {"x86_64": "x86_64-apple-macos10.13", "arm64": "arm64-apple-macos11"}
SYMBOL_LINE = re.compile(r"^([0-9a-fA-F]+)\s+(\S+)\s+(?:\S+\s+)?(\S+),(\S+)\s+(\S+)$")
UNDEFINED_LINE = re.compile(r"^[0-9a-fA-F]+\s+\*UND\*\s+(\S+)$")


def page_files(asm_text):
    """The files of blobs 1..n: every .incbin that names a file itself (blob
    0, the client image, names the macro of its architecture's image)."""
    return [m.group(1).replace('\\"', '"') for m in re.finditer(r'^\s*\.incbin\s+"((?:[^"\\]|\\.)*)"', asm_text, re.M)]


def objdump(tool, *args):
    return subprocess.run([tool, "--macho", *args], check=True, capture_output=True, text=True).stdout


def symbols(tool, obj, arch=None):
    """(defined symbols by name, undefined names) of a Mach-O object."""
    out = objdump(tool, *([f"--arch={arch}"] if arch else []), "--syms", obj)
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


def check_target(clang, tool, asm_file, blob_files, arch, workdir):
    target = TARGETS[arch]
    problems = []
    obj = os.path.join(workdir, target + ".o")
    run = subprocess.run([clang, "-target", target, "-c", asm_file, "-o", obj], capture_output=True, text=True)
    if run.returncode != 0:
        return ["%s: the assembler refused the file:\n%s" % (target, run.stderr)]
    with open(obj, "rb") as f:
        magic = f.read(4)
    if magic != b"\xcf\xfa\xed\xfe":
        return ["%s: not a 64-bit Mach-O object" % target]
    table, _ = symbols(tool, obj)
    # The C code's names must be the ones the assembler defined.
    unit = os.path.join(workdir, "refs.c")
    with open(unit, "w") as f:
        f.write(referencing_unit(len(blob_files)))
    refs_obj = os.path.join(workdir, target + "-refs.o")
    subprocess.run([clang, "-target", target, "-c", unit, "-o", refs_obj], check=True)
    _, wanted = symbols(tool, refs_obj)
    for name in sorted(wanted - set(table)):
        problems.append("%s: C code refers to %s, which the file does not define" % (target, name))
    for index, path in enumerate(blob_files):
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


def slices(tool, universal):
    """Architecture -> file offset of its slice, from the fat header."""
    found, arch = {}, None
    for line in objdump(tool, "--universal-headers", universal).splitlines():
        words = line.split()
        if words[:1] == ["architecture"]:
            arch = words[1]
        elif words[:1] == ["offset"] and arch:
            found[arch] = int(words[1])
    return found


def const_section(tool, universal, arch):
    """(address, file offset within the slice) of __TEXT,__const, or None."""
    fields, section = {}, None
    for line in objdump(tool, f"--arch={arch}", "--private-headers", universal).splitlines():
        words = line.split()
        if words[:1] == ["Section"]:
            section = {}
        elif section is not None and len(words) >= 2:
            section[words[0]] = words[1]
            if section.get("sectname") == "__const" and section.get("segname") == "__TEXT" and "offset" in section:
                fields = section
                break
    if not fields:
        return None
    return int(fields["addr"], 16), int(fields["offset"])


def check_universal(clang, tool, lipo, asm_file, images, workdir):
    """Each slice of a universal object carries its own image and only it."""
    # The compiler driver joins the slices with a program named lipo.
    tools = os.path.join(workdir, "bin")
    os.makedirs(tools, exist_ok=True)
    if not os.path.exists(os.path.join(tools, "lipo")):
        os.symlink(lipo, os.path.join(tools, "lipo"))
    universal = os.path.join(workdir, "universal.o")
    # The driver keeps each slice in a folder of its own under TMPDIR, and
    # leaves the folder there: it goes with the work folder instead.
    run = subprocess.run([clang, "-B", tools, "-target", TARGETS["x86_64"], "-arch", "x86_64", "-arch", "arm64",
                          "-c", asm_file, "-o", universal], capture_output=True, text=True,
                         env={**os.environ, "TMPDIR": workdir})
    if run.returncode != 0:
        return ["universal: the build of the object failed:\n%s" % run.stderr]
    return check_slices(tool, universal, images)


def check_slices(tool, universal, images):
    """Each slice of a universal Mach-O file (an object or the linked
    executable) holds exactly its own architecture's image as its client
    image (blob 0), and nothing of the other's image anywhere."""
    with open(universal, "rb") as f:
        data = f.read()
    offsets = slices(tool, universal)
    if sorted(offsets) != sorted(images):
        return ["universal: slices %s, expected %s" % (sorted(offsets), sorted(images))]
    problems = []
    for arch, slice_offset in sorted(offsets.items()):
        table, _ = symbols(tool, universal, arch)
        if "_quorvane_blob_0" not in table or "_quorvane_blob_0_end" not in table:
            problems.append("%s slice: no client image symbols" % arch)
            continue
        section = const_section(tool, universal, arch)
        if section is None:
            problems.append("%s slice: no __TEXT,__const section" % arch)
            continue
        address, offset = section
        begin, end = table["_quorvane_blob_0"][0], table["_quorvane_blob_0_end"][0]
        start = slice_offset + offset + (begin - address)
        carried = data[start:start + (end - begin)]
        with open(images[arch], "rb") as f:
            own = f.read()
        if carried != own:
            problems.append("%s slice: the client image is not %s (%d bytes carried, %d expected)"
                            % (arch, images[arch], len(carried), len(own)))
        slice_end = min((o for o in offsets.values() if o > slice_offset), default=len(data))
        for other, path in images.items():
            if path == images[arch]:
                continue
            with open(path, "rb") as f:
                foreign = f.read()
            if foreign in data[slice_offset:slice_end]:
                problems.append("%s slice: also carries the %s image %s" % (arch, other, path))
    return problems


def check_all(clang, tool, lipo, asm_file, images, workdir):
    with open(asm_file) as f:
        text = f.read()
    problems = []
    for arch in TARGETS:
        problems += check_target(clang, tool, asm_file, [images[arch]] + page_files(text), arch, workdir)
    return problems + check_universal(clang, tool, lipo, asm_file, images, workdir)


def spoilers(text, images):
    """Ways to spoil the file; each must be caught."""
    found = [
        ("no leading underscore", "#  define QV_SYM(name) _##name", "#  define QV_SYM(name) name"),
        ("writable data section", "#  define QV_SECTION .section __TEXT,__const",
         "#  define QV_SECTION .section __DATA,__data"),
        ("a byte too many", "QV_SYM(quorvane_blob_0_end):\n", ".byte 1\nQV_SYM(quorvane_blob_0_end):\n"),
    ]
    if images["arm64"] != images["x86_64"]:
        # Both slices given one image: what a single image for a universal
        # build did.
        x86_64 = '#  define QV_CLIENT_IMAGE "%s"\n' % images["x86_64"].replace('"', '\\"')
        found.append(("the x86_64 image in both slices", "#if defined(__arm64__) || defined(__aarch64__)\n",
                      "#if defined(__arm64__) || defined(__aarch64__)\n" + x86_64 + "#elif 0\n"))
    return [(label, before, after) for label, before, after in found]


def check_linked(tool, executable, images):
    """The slice check on a file built elsewhere (a Mac's universal build);
    then the same check with the two images swapped must fail, or the two
    slices could not be told apart."""
    problems = check_slices(tool, executable, images)
    swapped = {"arm64": images["x86_64"], "x86_64": images["arm64"]}
    if not problems and not check_slices(tool, executable, swapped):
        problems.append("the check also passes with the two images swapped: give two different images")
    return problems


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--linked":
        tool, executable = sys.argv[2:4]
        images = dict(arg.split("=", 1) for arg in sys.argv[4:])
        if sorted(images) != ["arm64", "x86_64"]:
            print(__doc__, file=sys.stderr)
            return 2
        problems = check_linked(tool, executable, images)
        for problem in problems:
            print("FAIL", problem)
        if problems:
            return 1
        print("ok: each slice of %s carries its own client image and nothing of the other's" % executable)
        return 0
    if len(sys.argv) != 7:
        print(__doc__, file=sys.stderr)
        return 2
    clang, tool, lipo, asm_file = sys.argv[1:5]
    images = dict(arg.split("=", 1) for arg in sys.argv[5:])
    if sorted(images) != ["arm64", "x86_64"]:
        print(__doc__, file=sys.stderr)
        return 2
    with open(asm_file) as f:
        original = f.read()
    with tempfile.TemporaryDirectory(prefix="quorvane-macho-") as workdir:
        problems = check_all(clang, tool, lipo, asm_file, images, workdir)
        for label, before, after in spoilers(original, images):
            if before not in original:
                problems.append("the file no longer holds %r; update the spoiler %r" % (before, label))
                continue
            spoilt = os.path.join(workdir, "spoilt.S")
            with open(spoilt, "w") as f:
                f.write(original.replace(before, after, 1))
            if not check_all(clang, tool, lipo, spoilt, images, workdir):
                problems.append("a file with %s passed the check" % label)
    for problem in problems:
        print("FAIL", problem)
    if problems:
        return 1
    print("ok: client image and %d page files for %s, and a universal object"
          % (len(page_files(original)), ", ".join(TARGETS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
