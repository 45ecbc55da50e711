#!/bin/bash
# The script cases' checks can fail: each check, given a wrong expectation,
# ends a case with status 1, also when it runs at the end of a pipeline or in
# a subshell; given the right one, the case ends with "ok".
# shellcheck disable=SC2016  # the checks are code the case runs, expanded there
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fixture="$work/progress"
printf '%s\n' "1|running|Montando imagem DMG" "1|success|RustDesk instalado" >"$fixture"

# One case: the checks, run in a fresh bash like a case of the suite.
run_case() {  # CHECKS
  FAILURE_LOG="$work/failed.$RANDOM$RANDOM" F="$fixture" HARNESS="$here/assertions.sh" \
    bash -c '. "$HARNESS"; '"$1"'; end_case self' >"$work/case.out" 2>&1
}

problems=0
# Wrong expectations: each must fail the case.
while IFS= read -r checks; do
  [ -n "$checks" ] || continue
  if run_case "$checks"; then
    echo "FAIL: the case passed: $checks"
    cat "$work/case.out"
    problems=$((problems + 1))
  elif ! grep -q '^not ok: self (1 check(s) failed)$' "$work/case.out"; then
    echo "FAIL: no count of one failure: $checks"
    cat "$work/case.out"
    problems=$((problems + 1))
  fi
done <<'CASES'
expect_text "$F" < <(printf '%s\n' "1|running|Montando imagem DMG")
expect_text "$F" </dev/null
printf '%s\n' "1|running|Montando imagem DMG" | expect_text "$F"
expect_line "$F" "1\|success\|RustDesk instalado em .*"
expect_line "$F.missing" ".*"
expect_no_line "$F" "Montando"
expect_count "$F" "^1\|" 3
( fail "in a subshell" )
x=$(fail "in a command substitution"); echo "$x"
CASES

# Right expectations: the case passes.
if ! run_case 'expect_text "$F" < <(printf "%s\n" "1|running|Montando imagem DMG" "1|success|RustDesk instalado")
    expect_line "$F" "1\|success\|RustDesk instalado"; expect_no_line "$F" "error"; expect_count "$F" "^1\|" 2'; then
  echo "FAIL: right expectations failed the case"
  cat "$work/case.out"
  problems=$((problems + 1))
fi
[ "$problems" -eq 0 ] || exit 1
echo "ok: every check fails a case on a wrong expectation"
