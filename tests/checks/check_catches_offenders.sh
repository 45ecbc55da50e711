#!/usr/bin/env bash
# shellcheck disable=SC2016  # the offenders are literal text, never expanded
# Plants one offender per rule in a scratch tree and expects the portability
# check to name every one of them, and to pass the clean lines.
set -uo pipefail
check="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/core" "$scratch/script" "$scratch/shell/cocoa"

cpp_offenders=(
  '#include <filesystem>' 'std::filesystem::path p;' 'std::jthread t;' 'std::stop_token s;'
  'std::latch l{1};' 'std::barrier b{1};' 'std::counting_semaphore<2> s{0};' '#include <format>'
  'auto s = std::format("{}", 1);' 'std::visit(f, v);' 'int x = opt.value();' 'flag.wait(false, std::memory_order_relaxed);'
)
bash_offenders=(
  'declare -A map' 'local -A map' 'mapfile -t lines < f' 'readarray -t lines < f' 'echo "${name,,}"'
  'echo "${name^^}"' 'cmd &>> log' 'cmd |& tee x' 'sed -i "s/a/b/" f' 'coproc cat'
)
clean_cpp='int x = opt.has_value() ? *opt : 0; auto v = j.value("k", 0);'
clean_bash='echo "${name}" "${#name}" "${name%x}"; cmd >> log 2>&1'

failures=0
expect_flagged() {
  local file="$1" line="$2"
  printf '%s\n' "$line" > "$file"
  if "$check" "$scratch" > /dev/null; then
    echo "not caught: $line"
    failures=$((failures + 1))
  fi
  rm -f "$file"
}
for line in "${cpp_offenders[@]}"; do expect_flagged "$scratch/core/x.cpp" "$line"; done
for line in "${bash_offenders[@]}"; do expect_flagged "$scratch/script/x.sh" "$line"; done
# The macOS window is Objective-C++: its sources are held to the same rules.
expect_flagged "$scratch/shell/cocoa/x.mm" 'std::filesystem::path p;'

printf '%s\n' "$clean_cpp" > "$scratch/core/ok.cpp"
printf '%s\n' "$clean_bash" > "$scratch/script/ok.sh"
if ! "$check" "$scratch"; then
  echo "clean code was flagged"
  failures=$((failures + 1))
fi
exit "$failures"
