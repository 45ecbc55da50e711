#!/usr/bin/env python3
"""Checks the bundle's generated Info.plist: a valid XML property list with
every key macOS and the installer need, each with its value and type, a
CFBundleName within Apple's limit, and the same copyright notice as the
About box of the generated build settings.

usage: check_info_plist.py INFO_PLIST BUILD_SETTINGS_H BUNDLE_ID APP_VERSION BUILD_DATE COPYRIGHT
"""
import plistlib
import re
import sys

# "This name can contain up to 15 characters" (Apple, Information Property
# List, CFBundleName); the long name goes in CFBundleDisplayName.
BUNDLE_NAME_LIMIT = 15


def main():
    if len(sys.argv) != 7:
        print(__doc__, file=sys.stderr)
        return 2
    plist_path, header_path, bundle_id, app_version, build_date, copyright_text = sys.argv[1:]
    with open(plist_path, "rb") as f:
        raw = f.read()
    if not raw.startswith(b"<?xml"):
        print("FAIL not an XML property list")
        return 1
    try:
        info = plistlib.loads(raw, fmt=plistlib.FMT_XML)
    except Exception as error:  # any parse failure is the finding
        print("FAIL not a valid property list: %s" % error)
        return 1

    expected = {
        "CFBundleIdentifier": bundle_id,
        "CFBundleDisplayName": "Instalador Quorvane",
        "CFBundleExecutable": "Instalador Quorvane",
        "CFBundleIconFile": "AppIcon",
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": app_version,
        "CFBundleVersion": build_date,
        "CFBundleInfoDictionaryVersion": "6.0",
        "LSMinimumSystemVersion": "10.13",
        "NSHighResolutionCapable": True,
        "NSPrincipalClass": "NSApplication",
        "CFBundleDevelopmentRegion": "pt-BR",
        "NSHumanReadableCopyright": copyright_text,
    }
    problems = []
    for key, value in expected.items():
        if key not in info:
            problems.append("%s is missing" % key)
        elif type(info[key]) is not type(value) or info[key] != value:
            problems.append("%s is %r, expected %r" % (key, info[key], value))

    name = info.get("CFBundleName")
    if not isinstance(name, str) or not name.strip():
        problems.append("CFBundleName is %r, expected a short name" % (name,))
    elif len(name) > BUNDLE_NAME_LIMIT:
        problems.append("CFBundleName %r has %d characters; Apple documents at most %d (the long name is CFBundleDisplayName)"
                        % (name, len(name), BUNDLE_NAME_LIMIT))

    with open(header_path, encoding="utf-8") as f:
        header = f.read()
    match = re.search(r'copyright = R"qv\((.*?)\)qv";', header)
    if not match:
        problems.append("the build settings hold no copyright notice")
    elif match.group(1) != info.get("NSHumanReadableCopyright"):
        problems.append("the About box says %r, the bundle %r" % (match.group(1), info.get("NSHumanReadableCopyright")))

    for problem in problems:
        print("FAIL", problem)
    if problems:
        return 1
    print("ok: %d keys and CFBundleName %r" % (len(expected), name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
