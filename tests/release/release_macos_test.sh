#!/usr/bin/env bash
# Runs scripts/release-macos with stand-ins for cmake, codesign, xcrun, ditto
# and spctl that record their calls, and checks the order and arguments of
# the calls, that any refusal stops the release before it is stapled or
# published, and that no temporary file stays behind.
#
#   release_macos_test.sh RELEASE_SCRIPT
set -euo pipefail

script="$1"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-release-test.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0

fail_case() {
  printf 'FAIL [%s] %s\n' "$1" "$2"
  failures=$((failures + 1))
}

# One stand-in per tool: it appends "tool arg|arg|..." to calls.log and acts
# as the case asks through STUB_* variables.
make_stubs() {
  local bin="$1" tool
  mkdir -p "$bin"
  for tool in cmake codesign xcrun ditto spctl; do
    cat >"$bin/$tool" <<'STUB'
#!/usr/bin/env bash
tool="$(basename "$0")"
line="$tool"
for arg in "$@"; do line="$line|$arg"; done
printf '%s\n' "$line" >>"$STUB_LOG"
case "$tool $1 ${2:-}" in
  "cmake --preset "*)
    # Remember the build folder the script chose.
    while [ "$#" -gt 0 ]; do [ "$1" = -B ] && printf '%s\n' "$2" >"$STUB_LOG.build"; shift; done ;;
  "cmake --build "*)
    build="$(cat "$STUB_LOG.build")"
    mkdir -p "$build/app/Instalador Quorvane.app/Contents/MacOS"
    printf 'QUORVANE_APP_VERSION:STRING=2.0.2\n' >"$build/CMakeCache.txt" ;;
  "codesign --verify "*) [ -z "${STUB_VERIFY_FAILS:-}" ] || exit 1 ;;
  "ditto -c "*) for last in "$@"; do :; done; printf 'zip\n' >"$last" ;;
  "xcrun notarytool submit")
    printf '{"id":"2f1c-77","status":"%s","message":"Processing complete"}\n' "${STUB_NOTARY_STATUS:-Accepted}" ;;
  "spctl "*) [ -z "${STUB_SPCTL_FAILS:-}" ] || exit 3 ;;
esac
exit 0
STUB
    chmod +x "$bin/$tool"
  done
}

# run_case NAME EXPECTED_STATUS [VAR=VALUE...]: runs the script in a fresh
# folder, with both client images unless ONLY_ARM64 is set; sets $case_dir,
# $log and $status.
run_case() {
  local name="$1" expected="$2"
  shift 2
  case_dir="$scratch/$name"
  mkdir -p "$case_dir/tmp" "$case_dir/out"
  make_stubs "$case_dir/bin"
  printf 'disk image' >"$case_dir/RustDesk-aarch64.dmg"
  printf 'disk image' >"$case_dir/RustDesk-x86_64.dmg"
  local images=(--image-arm64 "$case_dir/RustDesk-aarch64.dmg")
  [ -n "${ONLY_ARM64:-}" ] || images+=(--image-x86_64 "$case_dir/RustDesk-x86_64.dmg")
  log="$case_dir/calls.log"
  : >"$log"
  status=0
  env PATH="$case_dir/bin:$PATH" STUB_LOG="$log" TMPDIR="$case_dir/tmp" \
    QUORVANE_SIGN_IDENTITY="Developer ID Application: Quorvane (TEAM123456)" "$@" \
    "$script" "${images[@]}" --notary-profile quorvane-notary \
    --out "$case_dir/out" --build-dir "$case_dir/build" -- -DQUORVANE_RD_SERVER_HOST=rd.example \
    >"$case_dir/output.txt" 2>&1 || status=$?
  if { [ "$expected" = 0 ] && [ "$status" -ne 0 ]; } || { [ "$expected" != 0 ] && [ "$status" -eq 0 ]; }; then
    fail_case "$name" "status $status, expected $expected; output:"
    cat "$case_dir/output.txt"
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

# A release that goes through: every step, in order, with its arguments.
run_case accepted 0
app="$case_dir/build/app/Instalador Quorvane.app"
expected_calls="$(cat <<EOF
cmake|--preset|macos-release|-B|$case_dir/build|-DQUORVANE_CLIENT_IMAGE=|-DQUORVANE_CLIENT_IMAGE_ARM64=$case_dir/RustDesk-aarch64.dmg|-DQUORVANE_CLIENT_IMAGE_X86_64=$case_dir/RustDesk-x86_64.dmg|-DQUORVANE_RD_SERVER_HOST=rd.example
cmake|--build|$case_dir/build|--parallel
codesign|--force|--options|runtime|--timestamp|--sign|Developer ID Application: Quorvane (TEAM123456)|$app
codesign|--verify|--strict|--verbose=2|$app
ditto|-c|-k|--keepParent|$app|ZIP
xcrun|notarytool|submit|ZIP|--keychain-profile|quorvane-notary|--wait|--output-format|json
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

# Refusals: each stops the release before stapling and before publishing.
run_case rejected 1 STUB_NOTARY_STATUS=Invalid
expect_no_call rejected '^xcrun|stapler'
expect_no_call rejected '^spctl'
grep -q '^xcrun|notarytool|log|2f1c-77|--keychain-profile|quorvane-notary$' "$log" ||
  fail_case rejected "the notary log of the submission was not fetched"
expect_no_artefact rejected

run_case unsigned 1 STUB_VERIFY_FAILS=1
expect_no_call unsigned '^ditto'
expect_no_call unsigned '^xcrun'
expect_no_artefact unsigned

run_case gatekeeper 1 STUB_SPCTL_FAILS=1
grep -q '^xcrun|stapler|staple' "$log" || fail_case gatekeeper "never stapled"
expect_no_artefact gatekeeper

# A missing setting stops it before anything runs.
run_case no-identity 1 QUORVANE_SIGN_IDENTITY=
grep -q 'no signing identity' "$case_dir/output.txt" || fail_case no-identity "no clear message: $(cat "$case_dir/output.txt")"
[ ! -s "$log" ] || fail_case no-identity "tools ran: $(cat "$log")"
ONLY_ARM64=1 run_case no-x86_64-image 1
grep -q 'no x86_64 client image' "$case_dir/output.txt" ||
  fail_case no-x86_64-image "no clear message: $(cat "$case_dir/output.txt")"
[ ! -s "$log" ] || fail_case no-x86_64-image "tools ran: $(cat "$log")"

if [ "$failures" -ne 0 ]; then
  printf '%d failure(s)\n' "$failures"
  exit 1
fi
printf 'ok\n'
