#!/usr/bin/env python3
"""Checks the bundle's icon: the .icns file the build makes is one Finder
and the Dock can read (its length, every entry's length, an entry for each
size Finder draws, 16 to 512 points at 1x and 2x, each a whole PNG of its
type's size), its pictures are no blank render (the blue rounded square,
the white letters, clear corners), and the Info.plist names it in
CFBundleIconFile. Then checks itself: spoilt copies of the file (cut short,
an entry missing, an entry of the wrong size, a damaged picture) must be
refused.

usage: check_icon.py APP_ICON_ICNS INFO_PLIST
"""
import os
import plistlib
import struct
import sys
import zlib

# Type and pixel size of each entry Finder and the Dock pick from, as the
# .icns type table has them (Wikipedia, "Apple Icon Image format"; the type
# table of icnsutil): icp4 and icp5 16 and 32 pt at 1x, ic11 and ic12 16
# and 32 pt at 2x, ic07 and ic13 128 pt, ic08 and ic14 256 pt, ic09 and
# ic10 512 pt, each pair at 1x and 2x.
SIZES = {b"icp4": 16, b"icp5": 32, b"ic11": 32, b"ic12": 64, b"ic07": 128, b"ic13": 256,
         b"ic08": 256, b"ic14": 512, b"ic09": 512, b"ic10": 1024}
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def entries(data):
    """{type: body} of an .icns file, or a text saying why it is none."""
    if data[:4] != b"icns" or len(data) < 8:
        return "does not start with 'icns'"
    (length,) = struct.unpack(">I", data[4:8])
    if length != len(data):
        return "says it is %d bytes long, but is %d" % (length, len(data))
    found, offset = {}, 8
    while offset < len(data):
        if offset + 8 > len(data):
            return "an entry header is cut at byte %d" % offset
        kind = data[offset:offset + 4]
        (size,) = struct.unpack(">I", data[offset + 4:offset + 8])
        if size < 8 or offset + size > len(data):
            return "entry %r at byte %d has a length of %d that does not fit" % (kind, offset, size)
        if kind in found:
            return "entry %r appears twice" % kind
        found[kind] = data[offset + 8:offset + size]
        offset += size
    return found


def png_pixels(data):
    """(width, height, the filtered rows as one string) of an 8-bit RGBA PNG
    without interlacing (what rsvg-convert writes), or a text saying why it
    is not one whole."""
    if data[:8] != PNG_SIGNATURE:
        return "no PNG signature"
    offset, header, compressed = 8, None, b""
    while offset + 8 <= len(data):
        (size,) = struct.unpack(">I", data[offset:offset + 4])
        kind, body = data[offset + 4:offset + 8], data[offset + 8:offset + 8 + size]
        if kind == b"IHDR" and len(body) == 13:
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        offset += 12 + size
    if not header:
        return "no IHDR chunk"
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        return "not 8-bit RGBA without interlacing (depth %d, colour type %d)" % (depth, colour)
    try:
        raw = zlib.decompress(compressed)
    except zlib.error as error:
        return "its picture data does not decompress: %s" % error
    if len(raw) != height * (1 + width * 4):
        return "its picture data holds %d bytes, not the %d of %dx%d" % (len(raw), height * (1 + width * 4), width, height)
    return width, height, raw


def decode_png(data):
    """(width, height, rows of RGBA bytes) of an 8-bit RGBA PNG without
    interlacing, or a text saying why not."""
    whole = png_pixels(data)
    if isinstance(whole, str):
        return whole
    width, height, raw = whole
    stride, rows, previous = width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, corner = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(line)
        previous = line
    return width, height, rows


def check_icns(data):
    found = entries(data)
    if isinstance(found, str):
        return [found]
    problems = []
    for kind, size in sorted(SIZES.items()):
        if kind not in found:
            problems.append("no %r entry (%dx%d)" % (kind, size, size))
            continue
        whole = png_pixels(found[kind])
        if isinstance(whole, str):
            problems.append("entry %r is no whole PNG: %s" % (kind, whole))
        elif whole[:2] != (size, size):
            problems.append("entry %r is %dx%d, not %dx%d" % ((kind,) + whole[:2] + (size, size)))
    if problems or b"ic07" not in found:
        return problems
    picture = decode_png(found[b"ic07"])
    if isinstance(picture, str):
        return ["entry 'ic07': " + picture]
    _, _, rows = picture
    pixels = [tuple(row[i:i + 4]) for row in rows for i in range(0, len(row), 4)]
    corners = [tuple(rows[y][x * 4:x * 4 + 4]) for y, x in ((0, 0), (0, 127), (127, 0), (127, 127))]
    if any(p[3] != 0 for p in corners):
        problems.append("ic07: the corners are not clear: %s" % corners)
    if not any(p[3] == 255 and p[2] > 120 and p[2] > p[0] + 60 for p in pixels):
        problems.append("ic07: no opaque blue (the rounded square)")
    if not any(p[3] == 255 and min(p[:3]) > 240 for p in pixels):
        problems.append("ic07: no white (the letters)")
    return problems


def icns(found):
    """An .icns file of the entries {type: body}, in their order."""
    body = b"".join(k + struct.pack(">I", 8 + len(v)) + v for k, v in found.items())
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def damaged(png):
    """PNG with the middle of its picture data overwritten."""
    start = png.index(b"IDAT") + 4
    middle = start + (len(png) - start) // 2
    return png[:middle] + b"\0" * 16 + png[middle + 16:]


def spoilt_copies(data):
    """Copies of a good file, each with one fault the check must find."""
    found = entries(data)

    def changed(**entries_by_name):
        copy = dict(found)
        for name, body in entries_by_name.items():
            if body is None:
                del copy[name.encode()]
            else:
                copy[name.encode()] = body
        return icns(copy)

    return [("cut short", data[:-100]),
            ("without its ic10 entry", changed(ic10=None)),
            ("without its icp4 entry", changed(icp4=None)),
            ("with the 64-pixel picture as icp5", changed(icp5=found[b"ic12"])),
            ("with a damaged icp4 picture", changed(icp4=damaged(found[b"icp4"])))]


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    icns_path, plist_path = sys.argv[1:]
    problems = []
    with open(plist_path, "rb") as f:
        info = plistlib.load(f)
    named = info.get("CFBundleIconFile")
    if not isinstance(named, str) or not named:
        problems.append("Info.plist has no CFBundleIconFile")
    else:
        # macOS adds .icns when the name has no extension.
        file_name = named if os.path.splitext(named)[1] else named + ".icns"
        if file_name != os.path.basename(icns_path):
            problems.append("Info.plist names %r, the bundle carries %r" % (file_name, os.path.basename(icns_path)))
    if not os.path.isfile(icns_path):
        problems.append("no icon file at %s" % icns_path)
    else:
        with open(icns_path, "rb") as f:
            data = f.read()
        problems += check_icns(data)
        if not problems:
            for label, spoilt in spoilt_copies(data):
                if not check_icns(spoilt):
                    problems.append("a file %s passed the check" % label)
    for problem in problems:
        print("FAIL", problem)
    if problems:
        return 1
    print("ok: %s holds %s and Info.plist names it" % (icns_path, ", ".join(k.decode() for k in sorted(SIZES))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
