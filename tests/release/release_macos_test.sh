#!/usr/bin/env bash
# Runs scripts/release-macos with stand-ins for cmake, codesign, xcrun,
# ditto, spctl, otool and lipo that record their calls, and checks the order
# and arguments of the calls, the settings it refuses and prints, that any
# refusal stops the release before it is signed, stapled or published, and
# that no temporary file stays behind.
#
#   release_macos_test.sh RELEASE_SCRIPT
set -euo pipefail

script="$1"
root="$(cd "$(dirname "$script")/.." && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-release-test.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0

fail_case() {
  printf 'FAIL [%s] %s\n' "$1" "$2"
  failures=$((failures + 1))
}

placeholder="$(sed -n 's/^set(QUORVANE_RD_SERVER_KEY "\([^"]*\)" CACHE.*/\1/p' "$root/CMakeLists.txt")"
[ -n "$placeholder" ] || { echo "FAIL no placeholder key in $root/CMakeLists.txt"; exit 1; }
good_key="q8Xv2Lr9WmZ3tY6uPbN1cD4eF7gH0iJkLmNoPqRsTuV="
good_date=202612161530
good_team=ABCDE12345
# A submission id in notarytool's form (the example of Apple's Notary API).
export STUB_SUBMISSION=2efe2717-52ef-43a5-96dc-0797e4ca1041
simulated_team="$(sed -n 's/^set(QUORVANE_CLIENT_TEAM_ID "\([^"]*\)" CACHE.*/\1/p' "$root/CMakeLists.txt")"
[ -n "$simulated_team" ] || { echo "FAIL no default Team ID in $root/CMakeLists.txt"; exit 1; }

# The cmake stand-in, as the real one: --preset reads CMakePresets.json in the
# current folder (the source); a configure keeps the existing cache's entries
# unless --fresh, fills the missing ones with CMakeLists.txt's defaults, and
# lets the preset's and the -D arguments' values override; unknown arguments
# and a build folder without a cache are refused. The build makes the bundle,
# its executable a note of what otool and lipo report for it (STUB_ARCHS,
# STUB_LIBS). A script (-P) runs in the real CMake.
make_cmake_stub() {
  cat >"$1" <<'STUB'
#!/usr/bin/env python3
import json, os, re, shutil, sys

with open(os.environ["STUB_LOG"], "a") as log:
    log.write("|".join(["cmake"] + sys.argv[1:]) + "\n")
args = sys.argv[1:]

# A script (-P) is the real CMake's to run: the check the configure uses.
if "-P" in args:
    own = os.path.dirname(os.path.abspath(__file__))
    rest = os.pathsep.join(d for d in os.environ["PATH"].split(os.pathsep) if os.path.abspath(d) != own)
    real = shutil.which("cmake", path=rest)
    if real is None:
        sys.exit("cmake stand-in: no real cmake on PATH for -P")
    os.execv(real, [real] + args)

if args[:1] == ["--build"]:
    build = args[1] if len(args) > 1 else ""
    if not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
        sys.exit("Error: could not load cache")
    macos = os.path.join(build, "app", "Instalador Quorvane.app", "Contents", "MacOS")
    os.makedirs(macos, exist_ok=True)
    with open(os.path.join(macos, "Instalador Quorvane"), "w") as f:
        f.write("stub-macho\narchs=%s\nlibs=%s\n" % (
            os.environ.get("STUB_ARCHS", "x86_64 arm64"),
            os.environ.get("STUB_LIBS", "/usr/lib/libcurl.4.dylib /System/Library/Frameworks/Cocoa.framework/"
                           "Versions/A/Cocoa /System/Library/Frameworks/WebKit.framework/Versions/A/WebKit "
                           "/usr/lib/libc++.1.dylib /usr/lib/libSystem.B.dylib")))
    sys.exit(0)

preset, fresh, build, given = None, False, None, {}
i = 0
while i < len(args):
    a = args[i]
    if a == "--preset" and i + 1 < len(args):
        preset = args[i + 1]; i += 2; continue
    if a == "--fresh":
        fresh = True; i += 1; continue
    if a == "-B" and i + 1 < len(args):
        build = args[i + 1]; i += 2; continue
    if a == "-D" and i + 1 < len(args):
        a = "-D" + args[i + 1]; i += 1
    m = re.fullmatch(r"-D([A-Za-z_][A-Za-z0-9_]*)(?::([A-Z]+))?=(.*)", a, re.S)
    if m:
        given[m.group(1)] = (m.group(2) or "UNINITIALIZED", m.group(3)); i += 1; continue
    sys.exit("CMake Error: Unknown argument %s\nCMake Error: Run 'cmake --help' for all supported options." % a)

source = os.getcwd()
try:
    with open(os.path.join(source, "CMakePresets.json")) as f:
        presets = {p["name"]: p for p in json.load(f)["configurePresets"]}
except OSError:
    sys.exit("CMake Error: Could not read presets from %s: File not found" % source)
if preset not in presets:
    sys.exit("CMake Error: No such preset in %s: \"%s\"" % (source, preset))
preset_values, chain = {}, [preset]
while chain:
    p = presets[chain.pop(0)]
    for k, v in p.get("cacheVariables", {}).items():
        preset_values.setdefault(k, ("UNINITIALIZED", str(v).replace("${sourceDir}", source)))
    inherits = p.get("inherits", [])
    chain += [inherits] if isinstance(inherits, str) else inherits
    build = build or p.get("binaryDir", "").replace("${sourceDir}", source)

cache_file = os.path.join(build, "CMakeCache.txt")
cache = {}
if fresh and os.path.exists(cache_file):
    os.remove(cache_file)
if os.path.exists(cache_file):
    for line in open(cache_file):
        m = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*):([A-Z]+)=(.*)\n?", line)
        if m:
            cache[m.group(1)] = (m.group(2), m.group(3))
cache.update(preset_values)
cache.update(given)
for line in open(os.path.join(source, "CMakeLists.txt")):
    m = re.match(r'\s*set\(([A-Z_0-9]+) "([^"]*)" CACHE (\w+)', line) or re.match(r'\s*option\(([A-Z_0-9]+) "[^"]*" (ON|OFF)\)', line)
    if m and m.group(1) not in cache:
        cache[m.group(1)] = (m.group(3), m.group(2)) if m.lastindex == 3 else ("BOOL", m.group(2))
os.makedirs(build, exist_ok=True)
with open(cache_file, "w") as f:
    for k, (t, v) in sorted(cache.items()):
        f.write("%s:%s=%s\n" % (k, t, v))
print("-- Build files have been written to: %s" % build)
STUB
  chmod +x "$1"
}

# The Apple tools: each appends "tool|arg|arg..." to calls.log and acts as the
# case asks through STUB_* variables. otool and lipo read the stub executable
# the cmake stand-in wrote and answer in the real tools' form; on a file that
# is no Mach-O they fail as the real ones do.
make_tool_stubs() {
  local bin="$1" tool
  for tool in codesign xcrun ditto spctl otool lipo; do
    cat >"$bin/$tool" <<'STUB'
#!/usr/bin/env bash
tool="$(basename "$0")"
line="$tool"
for arg in "$@"; do line="$line|$arg"; done
printf '%s\n' "$line" >>"$STUB_LOG"
last=""
for last in "$@"; do :; done
macho() { [ -f "$1" ] && [ "$(head -n 1 "$1")" = stub-macho ]; }
field() { sed -n "s/^$1=//p" "$2"; }
case "$tool $1 ${2:-}" in
  # As the real xcrun: the SDK's version or path, or, with no developer tools
  # selected, an error and status 1. STUB_SDK_VERSION=none is that case.
  "xcrun --sdk macosx")
    sdk="${STUB_SDK_VERSION:-26.1}"
    if [ "$sdk" = none ]; then
      printf 'xcrun: error: invalid active developer path (/Library/Developer/CommandLineTools), missing xcrun at: /Library/Developer/CommandLineTools/usr/bin/xcrun\n' >&2
      exit 1
    fi
    case "$3" in
      --show-sdk-version) printf '%s\n' "$sdk" ;;
      --show-sdk-path) printf '/Applications/Xcode.app/Contents/Developer/Platforms/MacOSX.platform/Developer/SDKs/MacOSX%s.sdk\n' "$sdk" ;;
      *) exit 1 ;;
    esac ;;
  "codesign --verify "*) [ -z "${STUB_VERIFY_FAILS:-}" ] || exit 1 ;;
  "ditto -c "*) printf 'zip\n' >"$last" ;;
  # As notarytool submit --wait --output-format json: one JSON line on stdout
  # naming the submission and Apple's verdict, and status 0 once there is a
  # verdict, "Invalid" included ({"id":"…","status":"Invalid","message":
  # "Processing complete"} with status 0, as reported in electron/notarize
  # pull request 173 and northpolesec/santa pull request 1129). STUB_NOTARY_EXIT
  # gives another status (notarytool's when it stops waiting, or a release
  # that exits non-zero on a rejection); STUB_NOTARY_NO_ID=1 is a failure
  # before Apple took the upload: no JSON, a text on stderr (its words are
  # this stand-in's), status 1.
  "xcrun notarytool "*)
    case "$2" in
      submit)
        if [ -n "${STUB_NOTARY_NO_ID:-}" ]; then
          printf 'Error: HTTP status code: 401. Unable to authenticate.\n' >&2
          exit 1
        fi
        printf '{"id":"%s","status":"%s","message":"Processing complete"}\n' "$STUB_SUBMISSION" \
          "${STUB_NOTARY_STATUS:-Accepted}"
        exit "${STUB_NOTARY_EXIT:-0}" ;;
      # The developer log in Apple's form ("Resolving common notarization
      # issues": a summary, then one issue per fault with its path), or, with
      # STUB_NOTARY_LOG_FAILS=1, a log not to be had (words of this stand-in).
      log)
        if [ -n "${STUB_NOTARY_LOG_FAILS:-}" ]; then
          printf 'Error: Submission log is not available.\n' >&2
          exit 1
        fi
        cat <<LOG
{
  "logFormatVersion": 1,
  "jobId": "$3",
  "status": "Invalid",
  "statusSummary": "Archive contains critical validation errors",
  "statusCode": 4000,
  "archiveFilename": "notarise.zip",
  "issues": [
    {
      "severity": "error",
      "code": null,
      "path": "notarise.zip/Instalador Quorvane.app/Contents/MacOS/Instalador Quorvane",
      "message": "The signature of the binary is invalid.",
      "docUrl": "https://developer.apple.com/documentation/security/resolving-common-notarization-issues",
      "architecture": "arm64"
    }
  ]
}
LOG
        ;;
    esac ;;
  "spctl "*) [ -z "${STUB_SPCTL_FAILS:-}" ] || exit 3 ;;
  "otool -L "*)
    if ! macho "$last"; then printf '%s: is not an object file\n' "$last" >&2; exit 1; fi
    set -- $(field archs "$last")
    for arch in "$@"; do
      if [ "$#" -gt 1 ]; then printf '%s (architecture %s):\n' "$last" "$arch"; else printf '%s:\n' "$last"; fi
      for library in $(field libs "$last"); do
        printf '\t%s (compatibility version 1.0.0, current version 1.0.0)\n' "$library"
      done
    done ;;
  "lipo -archs "*)
    if ! macho "$last"; then
      printf 'fatal error: /usr/bin/lipo: can'\''t figure out the architecture type of: %s\n' "$last" >&2; exit 1
    fi
    field archs "$last" ;;
  "otool "*|"lipo "*) printf '%s: unsupported usage in this stand-in\n' "$tool" >&2; exit 1 ;;
esac
exit 0
STUB
    chmod +x "$bin/$tool"
  done
}

# run_case NAME EXPECTED_STATUS [VAR=VALUE...] [-- CMAKE_SETTINGS...]: runs the
# script from the case's own folder (not the source folder), with both client
# images unless ONLY_ARM64 is set, in the build folder BUILD_DIR or the case's
# own; the CMake settings default to a host, a good key and a good date. Sets
# $case_dir, $log, $output and $status.
run_case() {
  local name="$1" expected="$2"
  shift 2
  local vars=() settings=(-DQUORVANE_RD_SERVER_HOST=rd.example "-DQUORVANE_RD_SERVER_KEY=$good_key"
                          "-DQUORVANE_BUILD_DATE:STRING=$good_date" "-DQUORVANE_CLIENT_TEAM_ID=$good_team")
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
  if [ "$#" -gt 0 ]; then shift; settings=("$@"); fi
  case_dir="$scratch/$name"
  mkdir -p "$case_dir/tmp" "$case_dir/out" "$case_dir/bin"
  make_cmake_stub "$case_dir/bin/cmake"
  make_tool_stubs "$case_dir/bin"
  printf 'disk image' >"$case_dir/RustDesk-aarch64.dmg"
  printf 'disk image' >"$case_dir/RustDesk-x86_64.dmg"
  local images=(--image-arm64 "$case_dir/RustDesk-aarch64.dmg")
  [ -n "${ONLY_ARM64:-}" ] || images+=(--image-x86_64 "$case_dir/RustDesk-x86_64.dmg")
  log="$case_dir/calls.log"
  output="$case_dir/output.txt"
  : >"$log"
  status=0
  (cd "$case_dir" && env PATH="$case_dir/bin:$PATH" STUB_LOG="$log" TMPDIR="$case_dir/tmp" \
    QUORVANE_SIGN_IDENTITY="Developer ID Application: Quorvane (TEAM123456)" ${vars[@]+"${vars[@]}"} \
    "$script" "${images[@]}" --notary-profile quorvane-notary \
    --out "$case_dir/out" --build-dir "${BUILD_DIR:-$case_dir/build}" -- "${settings[@]}") \
    >"$output" 2>&1 || status=$?
  if { [ "$expected" = 0 ] && [ "$status" -ne 0 ]; } || { [ "$expected" != 0 ] && [ "$status" -eq 0 ]; }; then
    fail_case "$name" "status $status, expected $expected; output:"
    cat "$output"
  fi
  if [ -n "$(ls -A "$case_dir/tmp")" ]; then
    fail_case "$name" "temporary files left: $(ls -A "$case_dir/tmp")"
  fi
}

expect_no_call() {
  if grep -q "$2" "$log"; then fail_case "$1" "called although it must not: $(grep "$2" "$log")"; fi
}

expect_no_artefact() {
  if [ -n "$(ls -A "$case_dir/out")" ]; then fail_case "$1" "published: $(ls -A "$case_dir/out")"; fi
}

expect_output() {
  grep -qF -- "$2" "$output" || fail_case "$1" "the output does not say '$2':$(printf '\n'; cat "$output")"
}

# A release that goes through: every step, in order, with its arguments, and
# the settings it took printed.
run_case accepted 0
app="$case_dir/build/app/Instalador Quorvane.app"
expected_calls="$(cat <<EOF
xcrun|--sdk|macosx|--show-sdk-version
cmake|--preset|macos-release|--fresh|-B|$case_dir/build|-DQUORVANE_CLIENT_IMAGE_ARM64=$case_dir/RustDesk-aarch64.dmg|-DQUORVANE_CLIENT_IMAGE_X86_64=$case_dir/RustDesk-x86_64.dmg|-DQUORVANE_RD_SERVER_HOST=rd.example|-DQUORVANE_RD_SERVER_KEY=$good_key|-DQUORVANE_BUILD_DATE:STRING=$good_date|-DQUORVANE_CLIENT_TEAM_ID=$good_team
cmake|-DURL=https://catalogo.quorvane.com.br|-DCA_FILE=|-DRELEASE=ON|-P|$root/cmake/QuorvaneCatalogueAddress.cmake
cmake|--build|$case_dir/build|--parallel
otool|-L|$app/Contents/MacOS/Instalador Quorvane
lipo|-archs|$app/Contents/MacOS/Instalador Quorvane
codesign|--force|--options|runtime|--timestamp|--sign|Developer ID Application: Quorvane (TEAM123456)|$app
codesign|--verify|--strict|--verbose=2|$app
ditto|-c|-k|--keepParent|$app|ZIP
xcrun|notarytool|submit|ZIP|--keychain-profile|quorvane-notary|--wait|--timeout|1h|--output-format|json
xcrun|stapler|staple|$app
xcrun|stapler|validate|$app
spctl|-a|-vv|-t|exec|$app
ditto|-c|-k|--keepParent|$app|ZIP
EOF
)"
# The temporary zip paths differ at each run.
actual_calls="$(sed -E 's#\|[^|]*/quorvane-release\.[^|/]*/[^|]*\.zip#|ZIP#g' "$log")"
if [ "$actual_calls" != "$expected_calls" ]; then
  fail_case accepted "calls differ:"
  diff <(printf '%s\n' "$expected_calls") <(printf '%s\n' "$actual_calls") || true
fi
if [ ! -f "$case_dir/out/Instalador-Quorvane-2.0.2-macos.zip" ]; then
  fail_case accepted "no artefact: $(ls -A "$case_dir/out")"
fi
for printed in "QUORVANE_BUILD_DATE=$good_date" "QUORVANE_RD_SERVER_KEY=$good_key" "QUORVANE_CLIENT_TEAM_ID=$good_team" \
  "QUORVANE_RD_SERVER_HOST=rd.example" "QUORVANE_API_BASE_URL=https://catalogo.quorvane.com.br" \
  "QUORVANE_CA_FILE=" "QUORVANE_AUTOMATION=OFF" "CMAKE_OSX_ARCHITECTURES=x86_64;arm64" \
  "CMAKE_OSX_DEPLOYMENT_TARGET=10.13" "QUORVANE_CLIENT_IMAGE_X86_64=$case_dir/RustDesk-x86_64.dmg" \
  "signing identity: Developer ID Application: Quorvane (TEAM123456)" "notary profile: quorvane-notary" \
  "architectures: x86_64 arm64" "macOS SDK 26.1"; do
  grep -qxF -- "  $printed" "$output" || grep -qxF -- "$printed" "$output" ||
    fail_case accepted "does not print '$printed'"
done

# An earlier operator's configure in the same build folder: none of its
# settings carries over into the next release.
stale_build="$scratch/shared-build"
# The first is refused (a CA file), after its configure wrote the cache.
BUILD_DIR="$stale_build" run_case stale-first 1 -- -DQUORVANE_RD_SERVER_KEY=AAAAbbbbCCCCddddEEEEffffGGGGhhhhIIIIjjjjKKK= \
  -DQUORVANE_BUILD_DATE=202501010000 -DQUORVANE_CLIENT_TEAM_ID=OTHEROPER1 -DQUORVANE_CA_FILE=/etc/other-operator/ca.pem \
  -DQUORVANE_API_BASE_URL=https://catalogo.other-operator.example
expect_output stale-first "takes no QUORVANE_CA_FILE (given '/etc/other-operator/ca.pem')"
BUILD_DIR="$stale_build" run_case stale-second 0
for stale in other-operator AAAAbbbb 202501010000 OTHEROPER1; do
  if grep -q "$stale" "$stale_build/CMakeCache.txt" "$output"; then
    fail_case stale-second "a setting of the earlier configure carried over: $(grep "$stale" "$stale_build/CMakeCache.txt" "$output")"
  fi
done
expect_output stale-second "  QUORVANE_API_BASE_URL=https://catalogo.quorvane.com.br"

# Settings refused before any tool runs. Each row: case name # what it
# passes after -- (split on blanks) # what the refusal must say.
bad_date_says="expected YYYYMMDDhhmm"
while IFS='#' read -r name settings says; do
  [ -n "$name" ] || continue
  read -r -a words <<<"$settings"
  case "$name" in *-team*) ;; *) words+=("-DQUORVANE_CLIENT_TEAM_ID=$good_team") ;; esac
  run_case "$name" 1 -- -DQUORVANE_RD_SERVER_HOST=rd.example "${words[@]}"
  expect_output "$name" "$says"
  [ ! -s "$log" ] || fail_case "$name" "tools ran: $(cat "$log")"
  expect_no_artefact "$name"
done <<EOF
no-key#-DQUORVANE_BUILD_DATE=$good_date#no server key: give -DQUORVANE_RD_SERVER_KEY=
placeholder-key#-DQUORVANE_RD_SERVER_KEY=$placeholder -DQUORVANE_BUILD_DATE=$good_date#is the placeholder
placeholder-key-last#-DQUORVANE_RD_SERVER_KEY=$good_key -DQUORVANE_RD_SERVER_KEY:STRING=$placeholder -DQUORVANE_BUILD_DATE=$good_date#is the placeholder
placeholder-key-split#-D QUORVANE_RD_SERVER_KEY=$placeholder -DQUORVANE_BUILD_DATE=$good_date#is the placeholder
short-key#-DQUORVANE_RD_SERVER_KEY=q8Xv2Lr9WmZ3tY6uPbN1cD4eF7gH0iJkLmNo= -DQUORVANE_BUILD_DATE=$good_date#44 base64 characters
no-date#-DQUORVANE_RD_SERVER_KEY=$good_key#no build date: give -DQUORVANE_BUILD_DATE=YYYYMMDDhhmm
empty-date#-DQUORVANE_RD_SERVER_KEY=$good_key -DQUORVANE_BUILD_DATE=#$bad_date_says
dev-date#-DQUORVANE_RD_SERVER_KEY=$good_key -DQUORVANE_BUILD_DATE=dev#$bad_date_says
dashed-date#-DQUORVANE_RD_SERVER_KEY=$good_key -DQUORVANE_BUILD_DATE=2026-12-16#$bad_date_says
short-date#-DQUORVANE_RD_SERVER_KEY=$good_key -DQUORVANE_BUILD_DATE=20261216153#$bad_date_says
month-13#-DQUORVANE_RD_SERVER_KEY=$good_key -DQUORVANE_BUILD_DATE=202613161530#$bad_date_says
hour-24#-DQUORVANE_RD_SERVER_KEY=$good_key -DQUORVANE_BUILD_DATE=202612162430#$bad_date_says
no-team#-DQUORVANE_RD_SERVER_KEY=$good_key -DQUORVANE_BUILD_DATE=$good_date#no client Team ID: give -DQUORVANE_CLIENT_TEAM_ID=
empty-team#-DQUORVANE_RD_SERVER_KEY=$good_key -DQUORVANE_BUILD_DATE=$good_date -DQUORVANE_CLIENT_TEAM_ID=#QUORVANE_CLIENT_TEAM_ID is empty
simulated-team#-DQUORVANE_RD_SERVER_KEY=$good_key -DQUORVANE_BUILD_DATE=$good_date -DQUORVANE_CLIENT_TEAM_ID=$simulated_team#is the simulated client's
simulated-team-last#-DQUORVANE_RD_SERVER_KEY=$good_key -DQUORVANE_BUILD_DATE=$good_date -DQUORVANE_CLIENT_TEAM_ID=$good_team -DQUORVANE_CLIENT_TEAM_ID:STRING=$simulated_team#is the simulated client's
lower-team#-DQUORVANE_RD_SERVER_KEY=$good_key -DQUORVANE_BUILD_DATE=$good_date -DQUORVANE_CLIENT_TEAM_ID=abcde12345#is not a Team ID
short-team#-DQUORVANE_RD_SERVER_KEY=$good_key -DQUORVANE_BUILD_DATE=$good_date -DQUORVANE_CLIENT_TEAM_ID=ABCDE1234#is not a Team ID
quoted-team#-DQUORVANE_RD_SERVER_KEY=$good_key -DQUORVANE_BUILD_DATE=$good_date -DQUORVANE_CLIENT_TEAM_ID=ABCDE1234"#is not a Team ID
EOF

# Refusals after a step ran (or a tool was asked): each stops the release before the next step, and
# nothing is published. Each row: case name # the stand-ins' behaviour
# (blanks inside a value written "__") # what must not have been called (a
# pattern of calls.log) # what it must say.
while IFS='#' read -r name behaviour not_called says; do
  [ -n "$name" ] || continue
  read -r -a words <<<"$behaviour"
  assignments=()
  for word in "${words[@]}"; do assignments+=("${word//__/ }"); done
  run_case "$name" 1 "${assignments[@]}"
  expect_no_call "$name" "$not_called"
  expect_output "$name" "$says"
  expect_no_artefact "$name"
done <<'EOF'
homebrew-library#STUB_LIBS=/usr/lib/libSystem.B.dylib__/opt/homebrew/opt/curl/lib/libcurl.4.dylib#^codesign#outside /usr/lib and /System/Library: /opt/homebrew/opt/curl/lib/libcurl.4.dylib
rpath-library#STUB_LIBS=@rpath/libgtest.dylib__/usr/lib/libc++.1.dylib#^codesign#@rpath/libgtest.dylib
arm64-only#STUB_ARCHS=arm64#^codesign#the architectures 'arm64', not arm64 and x86_64
three-archs#STUB_ARCHS=x86_64__arm64__arm64e#^codesign#not arm64 and x86_64
unsigned#STUB_VERIFY_FAILS=1#^ditto#the signature does not verify
rejected#STUB_NOTARY_STATUS=Invalid#^xcrun|stapler#notarisation was not accepted (status 'Invalid', notarytool exit 0)
rejected-exit-1#STUB_NOTARY_STATUS=Invalid STUB_NOTARY_EXIT=1#^xcrun|stapler#notarisation was not accepted (status 'Invalid', notarytool exit 1)
rejected-no-log#STUB_NOTARY_STATUS=Invalid STUB_NOTARY_LOG_FAILS=1#^xcrun|stapler#the notary log could not be fetched now; fetch it later with xcrun notarytool log 2efe2717-52ef-43a5-96dc-0797e4ca1041 --keychain-profile quorvane-notary
no-answer#STUB_NOTARY_STATUS=In__Progress STUB_NOTARY_EXIT=1#^xcrun|stapler#gave no answer within 1h; the submission 2efe2717-52ef-43a5-96dc-0797e4ca1041 goes on
no-submission#STUB_NOTARY_NO_ID=1#^xcrun|notarytool|log#before Apple gave the submission an id
xcode-27#STUB_SDK_VERSION=27.0#^cmake#the macOS SDK 27.0 (/Applications/Xcode.app/Contents/Developer/Platforms/MacOSX.platform/Developer/SDKs/MacOSX27.0.sdk), that is Xcode 27 or later, which builds for macOS 12 and later only
xcode-28#STUB_SDK_VERSION=28.2#^cmake#the macOS SDK 28.2
no-developer-tools#STUB_SDK_VERSION=none#^cmake#no macOS SDK: install Xcode 26
gatekeeper#STUB_SPCTL_FAILS=1#^ditto.*quorvane-release\.[^/]*/release\.zip#Gatekeeper refuses the app
EOF

# Catalogue addresses the configure took that a release refuses, however
# they were given: nothing is built, signed or published. Each row: case
# name # what it passes after -- (split on blanks) # what it must say.
while IFS='#' read -r name settings says; do
  [ -n "$name" ] || continue
  read -r -a words <<<"$settings"
  run_case "$name" 1 -- -DQUORVANE_RD_SERVER_HOST=rd.example "-DQUORVANE_RD_SERVER_KEY=$good_key" \
    "-DQUORVANE_BUILD_DATE=$good_date" "-DQUORVANE_CLIENT_TEAM_ID=$good_team" "${words[@]}"
  expect_output "$name" "$says"
  expect_no_call "$name" '^cmake|--build'
  expect_no_call "$name" '^codesign'
  expect_no_artefact "$name"
done <<'EOF'
plain-http#-DQUORVANE_API_BASE_URL=http://catalogo.quorvane.com.br#must be an https:// address, not 'http://catalogo.quorvane.com.br'
plain-http-typed#-DQUORVANE_API_BASE_URL:STRING=http://catalogo.quorvane.com.br#must be an https:// address
standin-address#-DQUORVANE_API_BASE_URL=https://127.0.0.1:27443#no loopback or private catalogue address
private-address#-DQUORVANE_API_BASE_URL=https://192.168.10.5#no loopback or private catalogue address
local-name#-DQUORVANE_API_BASE_URL=https://catalogo.localhost#no loopback or private catalogue address
ca-file#-DQUORVANE_CA_FILE=/Users/build/standin/cert.pem#takes no QUORVANE_CA_FILE (given '/Users/build/standin/cert.pem')
ca-file-split#-D QUORVANE_CA_FILE=/Users/build/standin/cert.pem#takes no QUORVANE_CA_FILE
EOF

# A rejection shows Apple's reasons: the notary log of that very submission,
# whatever notarytool's exit status.
for name in rejected rejected-exit-1; do
  grep -q "^xcrun|notarytool|log|$STUB_SUBMISSION|--keychain-profile|quorvane-notary\$" "$scratch/$name/calls.log" ||
    fail_case "$name" "the notary log of the submission was not fetched"
  grep -qF '"message": "The signature of the binary is invalid."' "$scratch/$name/output.txt" ||
    fail_case "$name" "the notary log is not shown:$(printf '\n'; cat "$scratch/$name/output.txt")"
done
grep -q '^xcrun|stapler|staple' "$scratch/gatekeeper/calls.log" || fail_case gatekeeper "never stapled"

# A missing option stops it before anything runs.
run_case no-identity 1 QUORVANE_SIGN_IDENTITY=
expect_output no-identity 'no signing identity'
[ ! -s "$log" ] || fail_case no-identity "tools ran: $(cat "$log")"
ONLY_ARM64=1 run_case no-x86_64-image 1
expect_output no-x86_64-image 'no x86_64 client image'
[ ! -s "$log" ] || fail_case no-x86_64-image "tools ran: $(cat "$log")"

if [ "$failures" -ne 0 ]; then
  printf '%d failure(s)\n' "$failures"
  exit 1
fi
printf 'ok\n'
