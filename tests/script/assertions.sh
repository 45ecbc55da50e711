#!/bin/bash
# The checks the script cases make, shared by the cases and by the harness's
# own self-test. A failed check is written to FAILURE_LOG as well as counted,
# so that a check run in a subshell (the end of a pipeline, a command
# substitution) still fails the case: the counter alone would be raised in
# the subshell and lost.
# (FAILURE_LOG: a file the case owns, set by open_case_folder or by the
# caller; it must not exist yet.)

# A case's own folder under WORK, removed at the end unless KEEP is set: sets
# ctl, out (its output folder) and FAILURE_LOG.
open_case_folder() {  # PREFIX
  mkdir -p "$WORK" && ctl=$(mktemp -d "$WORK/$1.XXXXXX") || exit 1
  # shellcheck disable=SC2034  # the cases read it
  out="$ctl/out"
  FAILURE_LOG="$ctl/failed-checks"
  trap '[ -n "${KEEP:-}" ] || rm -rf "$ctl"' EXIT
}

fail() {
  echo "FAIL: $*"
  printf '%s\n' "$*" >>"${FAILURE_LOG:?}"
}

# The number of checks that failed so far, in this shell and in any subshell.
failed_checks() {
  if [ -f "$FAILURE_LOG" ]; then
    wc -l <"$FAILURE_LOG" | tr -d ' '
  else
    echo 0
  fi
}

# expect_text FILE: the file's content equals standard input exactly.
# Feed it with a redirection or "< <(…)", not a pipe, so it runs in the case's
# own shell (it would still fail the case from a pipe).
expect_text() {
  local expected
  expected=$(cat)
  if [ "$(cat "$1" 2>/dev/null)" != "$expected" ]; then
    fail "$(basename "$1") differs from what was expected:"
    diff <(printf '%s\n' "$expected") "$1"
  fi
}

expect_line() {  # FILE REGEX (extended, whole line)
  grep -qE -- "^$2\$" "$1" 2>/dev/null || fail "no line matching /$2/ in $(basename "$1")"
}

expect_no_line() {  # FILE REGEX
  if grep -qE -- "$2" "$1" 2>/dev/null; then fail "unexpected /$2/ in $(basename "$1")"; fi
}

expect_count() {  # FILE REGEX COUNT
  local n
  n=$(grep -cE -- "$2" "$1" 2>/dev/null)
  [ "$n" = "$3" ] || fail "/$2/ appears $n times in $(basename "$1"), expected $3"
}

# The progress lines of a clean installation on a new Mac, the client giving
# the ID $ID (script_cases.sh and hostile_cases.sh).
progress_step1_installed() {
  printf '%s\n' "1|running|Montando imagem DMG" "1|running|Copiando RustDesk.app para /Applications" \
    "1|success|RustDesk instalado em /Applications/RustDesk.app"
}

progress_steps2to5_passing() {
  printf '%s\n' "2|running|Aplicando opções de servidor" \
    "2|running|Configurando custom-rendezvous-server" "2|running|Configurando relay-server" \
    "2|running|Configurando api-server" "2|running|Configurando key" "2|running|Configurando approve-mode" \
    "2|success|Todas as opções configuradas" \
    "3|running|Encerrando instâncias anteriores" "3|running|Abrindo RustDesk" "3|success|RustDesk ativo" \
    "4|running|Definindo senha permanente" "4|success|Senha definida" \
    "5|running|Aguardando ID do RustDesk" "5|running|ID obtido: $ID — aguardando registro na API"
}

# Ends the case: "ok: NAME", or the failed checks' count, what DUMP (a
# function, optional) prints of the case's files, and status 1.
end_case() {  # NAME [DUMP]
  local failed
  failed=$(failed_checks)
  if [ "$failed" -ne 0 ]; then
    if [ -n "${2:-}" ]; then "$2"; fi
    echo "not ok: $1 ($failed check(s) failed)"
    exit 1
  fi
  echo "ok: $1"
}
