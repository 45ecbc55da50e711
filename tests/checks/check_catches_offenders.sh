#!/usr/bin/env bash
# shellcheck disable=SC2016  # the offenders are literal text, never expanded
# Plants offenders in a scratch tree shaped like the repository and expects
# the portability check to name each one by its rule: one line per rule, and
# one line in each place a Mac builds or runs. Then the lines it must pass:
# clean idioms, comments, marked lines, and what only Linux builds or runs.
set -uo pipefail
check="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/core" "$scratch/script" "$scratch/shell/cocoa" "$scratch/tests/unit/x" \
  "$scratch/tests/script/macos" "$scratch/scripts" "$scratch/.github/workflows"
# A test folder as the repository writes one: its first sources for the Mac,
# the rest for Linux only.
cat >"$scratch/tests/unit/x/CMakeLists.txt" <<'EOF'
if(APPLE)
  add_executable(x_tests mac_test.cpp)
  return()
endif()
add_executable(x_tests mac_test.cpp linux_test.cpp)
EOF

# workflow FILE RUN_LINE: a workflow with a macOS job and a Linux one; the
# line is the second line of a run: step of the macOS job. The Linux job's
# step and the macOS job's other keys hold offenders the check must pass.
workflow() {
  cat >"$1" <<EOF
# timeout 5 stat -c %U /proc (a comment of the workflow, not a step)
jobs:
  mac:
    runs-on: \${{ matrix.runner }}
    strategy:
      matrix:
        runner: [macos-15]
    timeout-minutes: 10
    steps:
      - name: sed -i stat -c /proc
        run: |
          echo first
          $2
      - name: Inline
        run: echo inline
  linux:
    runs-on: ubuntu-24.04
    steps:
      - run: stat -c %U /proc/self/status; readarray -t x < f
EOF
}
workflow "$scratch/.github/workflows/ci.yml" 'echo clean'

failures=0
# expect_flagged RULE FILE LINE: the check fails and names RULE at FILE.
expect_flagged() {
  local rule="$1" file="$2" line="$3" output
  if [ "$file" = .github/workflows/ci.yml ]; then
    workflow "$scratch/$file" "$line"
  else
    printf '%s\n' "$line" >"$scratch/$file"
  fi
  if output="$("$check" "$scratch")"; then
    echo "not caught ($rule in $file): $line"
    failures=$((failures + 1))
  elif ! grep -qF "rule $rule: $file:" <<<"$output"; then
    printf 'not named as %s in %s: %s\n%s\n' "$rule" "$file" "$line" "$output"
    failures=$((failures + 1))
  fi
  if [ "$file" = .github/workflows/ci.yml ]; then workflow "$scratch/$file" 'echo clean'; else rm -f "$scratch/$file"; fi
}

# Each rule, on a line of its own: RULE, a TAB, the offending line.
while IFS=$'\t' read -r rule line; do
  [ -n "$rule" ] || continue
  expect_flagged "$rule" core/x.cpp "$line"
done <<'EOF'
std::filesystem	#include <filesystem>
std::filesystem	std::filesystem::path p;
std::jthread	std::jthread t;
std::jthread	std::stop_token s;
std::latch	std::latch l{1};
std::latch	std::barrier b{1};
std::latch	std::counting_semaphore<2> s{0};
<format>	#include <format>
<format>	auto s = std::format("{}", 1);
std::visit	std::visit(f, v);
optional::value()	int x = opt.value();
atomic wait	flag.wait(false, std::memory_order_relaxed);
/proc	std::ifstream status("/proc/self/status");
/sys	int fd = ::open("/sys/class/net", O_RDONLY);
Linux header	#include <sys/prctl.h>
Linux header	#include <linux/limits.h>
Linux call	if (::pipe2(fds, O_CLOEXEC) != 0) return;
Linux call	int fd = ::open(path, O_PATH);
stat -c	runProcess("/bin/sh", {"-c", "stat -c %U /dev/console"});
EOF
while IFS=$'\t' read -r rule line; do
  [ -n "$rule" ] || continue
  expect_flagged "$rule" script/x.sh "$line"
done <<'EOF'
/proc	read -r name < /proc/self/comm
/proc	ls /proc
/sys	cat /sys/class/dmi/id/product_name
stat -c	owner=$(stat -c %U "$f")
stat -c	owner=$(stat -L -c %U "$f")
stat -c	owner=$(stat --format=%U "$f")
sed -i	sed -i "s/a/b/" f
sed -i	sed -E -i 's/a/b/' f
sed -i	sed -i '' 's/a/b/' f
sed -i	sed --in-place 's/a/b/' f
readlink -f	here=$(readlink -f "$0")
date -d	when=$(date -d @0 +%Y)
date -d	when=$(date --date=yesterday)
grep -P	grep -P '\d+' f
grep -P	grep -oP '\d+' f
find -printf	find . -type f -printf '%s\n'
timeout	timeout 5 curl -s x
timeout	if timeout -s KILL 5 sleep 9; then :; fi
sha256sum	sum=$(sha256sum f | cut -d' ' -f1)
associative array	declare -A map
associative array	local -A map
declare -n/-l/-u/-g	declare -n ref=name
declare -n/-l/-u/-g	declare -g x=1
mapfile	mapfile -t lines < f
mapfile	readarray -t lines < f
case change	echo "${name,,}"
case change	echo "${name^^}"
case change	echo "${name^}"
&>>	cmd &>> log
;& and ;;&	  a) echo a ;&
;& and ;;&	  a) echo a ;;&
|&	cmd |& tee x
coproc	coproc cat
${x@Q}	echo "${name@Q}"
negative index	echo "${list[-1]}"
-v test	if [[ -v name ]]; then :; fi
-v test	[ -v name ] || exit 1
wait -n	wait -n
{fd} redirection	exec {fd}>log
shopt of bash 4	shopt -s globstar
bash 4 variable	echo "$EPOCHSECONDS"
bash 4 variable	echo "$BASHPID"
printf %()T	printf '%(%F)T\n' -1
read -t fraction	read -r -t 0.5 line
EOF

# Each place a Mac builds or runs.
expect_flagged 'optional::value()' shell/cocoa/x.mm 'int x = opt.value();'
expect_flagged /proc tests/unit/x/mac_test.cpp 'std::ifstream f("/proc/self/status");'
expect_flagged 'stat -c' tests/unit/x/helper.h 'const char* owner = "stat -c %U /dev/console";'
expect_flagged 'stat -c' tests/script/macos/run.sh 'stat -c %U /dev/console'
expect_flagged 'grep -P' scripts/release-macos "grep -P 'x' f"
expect_flagged mapfile script/install.sh 'mapfile -t lines < f'
expect_flagged 'readlink -f' .github/workflows/ci.yml 'here=$(readlink -f .)'

# The lines it must pass.
cat >"$scratch/core/ok.cpp" <<'EOF'
int x = opt.has_value() ? *opt : 0; auto v = j.value("k", 0);
#include <sys/stat.h>
const char* where = "/usr/include/sys/stat.h";
// The status of /proc/self, std::filesystem and stat -c are named in comments.
/* std::visit in a comment
 * and std::format
 */
runProcess("/usr/bin/stat", {"-f", "%Su", "/dev/console"});
std::ifstream status("/proc/self/status");  // portable: linux-only
EOF
cat >"$scratch/script/ok.sh" <<'EOF'
echo "${name}" "${#name}" "${name%x}" "${list[@]}" "${!list[@]}"; cmd >> log 2>&1; cmd &> log
owner=$(stat -f %Su "$f"); sed -i.bak 's/a/b/' f; sed -n 's/a/b/p' f; readlink "$0"; date -u +%s
grep -E 'x' f; pgrep -P "$$"; curl --max-time 150 --connect-timeout 20 x; shasum -a 256 f
declare -a list; local -r fixed=1; read -r -t 5 line; case "$x" in a) echo a ;; esac
# A comment may say /proc, sed -i, mapfile and ${name,,}.
  # So may an indented one: timeout 5 x, stat -c %U.
stat -c %U "$f"  # portable: linux-only
EOF
printf '%s\n' '# portable: linux-only file' 'stat -c %U f; mapfile -t x < /proc/mounts' >"$scratch/tests/script/macos/linux.sh"
printf '%s\n' 'std::ifstream f("/proc/self/status");' >"$scratch/tests/unit/x/linux_test.cpp"
printf '%s\n' 'std::ifstream f("/proc/self/status");' >"$scratch/tests/unit/x/not_built.cpp"
printf '%s\n' 'stat -c %U f' >"$scratch/scripts/linux-tool"
if ! output="$("$check" "$scratch")"; then
  printf 'clean code was flagged:\n%s\n' "$output"
  failures=$((failures + 1))
fi
exit "$failures"
