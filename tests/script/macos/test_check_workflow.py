#!/usr/bin/env python3
"""The workflow check finds what it is there to find.

Each case changes the real workflow in one way that would break it on a
Mac, or weaken what its real-client job proves, and expects check_workflow.py
to name that problem; the workflow as it stands must pass.

Usage: test_check_workflow.py WORKFLOW CMAKE_PRESETS
"""
import contextlib
import io
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_workflow  # noqa: E402

# The macos job up to its first step, as the workflow writes it.
MACOS_JOB_HEAD = """    name: Build and test on macOS
    runs-on: macos-15
    timeout-minutes: 60
    defaults:
      run:
        shell: bash
    env:
      HOMEBREW_NO_AUTO_UPDATE: "1"
      HOMEBREW_NO_INSTALL_CLEANUP: "1"
      HOMEBREW_NO_ANALYTICS: "1"
    steps:
"""
SELECT_XCODE_STEP = """      - name: Select an Xcode that builds for macOS 10.13
        id: xcode
        timeout-minutes: 5
        run: tests/script/macos/select-xcode.sh
"""

# (what the change does, text replaced, its replacement, what the report must
# say); a list of (text, replacement) pairs, or (text, replacement, count)
# where the text is there count times, in place of the text makes several
# changes at once.
CASES = [
    ("the tag named a second time",
     "name: Real client (${{ matrix.arch }},", "name: Real client 1.4.9 (${{ matrix.arch }},",
     "appears 2 times"),
    ("no tag", 'RUSTDESK_TAG: "1.4.9"', 'RUSTDESK_TAG: ""', "is not a release tag"),
    ("a checksum that is no SHA-256", 'RUSTDESK_SHA256_X86_64: ""', 'RUSTDESK_SHA256_X86_64: "abc"',
     "RUSTDESK_SHA256_X86_64 is neither empty nor 64"),
    ("the x86_64 checksum not used", 'x86_64) sha256="$RUSTDESK_SHA256_X86_64" ;;', 'x86_64) sha256="" ;;',
     "does not hold the x86_64 image to RUSTDESK_SHA256_X86_64"),
    ("the image from elsewhere", "https://github.com/rustdesk/rustdesk/releases/download/$RUSTDESK_TAG/",
     "https://example.com/rustdesk/releases/download/$RUSTDESK_TAG/",
     "the RUSTDESK_TAG image is not taken from the client's official release page"),
    ("no x86_64 runner",
     [("runner: [macos-15, macos-15-intel, macos-26, macos-26-intel]", "runner: [macos-15, macos-26]"),
      ("          - runner: macos-15-intel\n            arch: x86_64\n", ""),
      ("          - runner: macos-26-intel\n            arch: x86_64\n", "")],
     None, "has no x86_64 runner"),
    ("x86_64 on an arm64 runner", "- runner: macos-15-intel", "- runner: macos-15",
     "runner 'macos-15' is not an x86_64 runner"),
    ("aarch64 on the retired Intel runner", "- runner: macos-15\n",
     "- runner: macos-13\n", "runner 'macos-13' is not an aarch64 runner"),
    ("aarch64 on no image newer than macOS 15", "- runner: macos-26\n            arch: aarch64",
     "- runner: macos-26\n            arch: x86_64", "runs aarch64 on no macOS image newer than 15"),
    ("no run from an older release", "start: [clean, older]", "start: [clean]",
     "does not start from each of clean, older"),
    ("the job unbounded", "    runs-on: ${{ matrix.runner }}\n    timeout-minutes: 90\n",
     "    runs-on: ${{ matrix.runner }}\n", "job real-client has no timeout"),
    ("the signature step unbounded", "        id: verify\n        timeout-minutes: 5\n", "        id: verify\n",
     "step Verify the image's signature has no timeout"),
    ("the script run after a refused image", "        id: script\n        timeout-minutes: 15\n",
     "        id: script\n        if: ${{ always() }}\n        timeout-minutes: 15\n",
     "possibly from a refused image"),
    ("the check run whatever happened",
     "        id: check\n        if: ${{ !cancelled() && (steps.script.outcome == 'success' || steps.script.outcome == 'failure') }}",
     "        id: check\n        if: ${{ always() }}", "the check must run when the script before it ran"),
    ("logs uploaded only on failure", "      - name: Keep the logs\n        if: ${{ always() }}",
     "      - name: Keep the logs\n        if: ${{ failure() }}", "not uploaded with if: always()"),
    ("the first run's logs not gathered",
     '        run: tests/script/macos/collect-real-client-logs.sh "$RUNNER_TEMP/real-client"\n',
     "        run: echo\n", "the logs of TEMP/real-client are not gathered"),
    ("the second run not given the Team ID",
     '--release "$RUSTDESK_TAG" --team "${{ steps.verify.outputs.team }}"\n          --after',
     '--release "$RUSTDESK_TAG"\n          --after', "the script is not given the Team ID the signature check found"),
    ("the Team ID not handed on", 'echo "team=$team" >>"$GITHUB_OUTPUT"', 'echo "team=$team"',
     "the signature check does not hand on the Team ID it found"),
    ("another render tool", 'run-real-client.sh "$@" build/macos-tests/tests/script/render_script',
     'run-real-client.sh "$@" build/other/tests/script/render_script', "is not the render tool of a preset"),
    ("a driver that does not exist", 'run: tests/script/macos/check-installed-client.sh "$RUNNER_TEMP/real-client-again"',
     'run: tests/script/macos/check-installed.sh "$RUNNER_TEMP/real-client-again"', "which does not exist"),
    # The older release and the second run.
    ("an older release that has the service program", 'RUSTDESK_OLD_TAG: "1.2.2"', 'RUSTDESK_OLD_TAG: "1.3.7"',
     "is not below 1.3.7"),
    ("an older release than the installer meets", 'RUSTDESK_OLD_TAG: "1.2.2"', 'RUSTDESK_OLD_TAG: "1.2.1"',
     "is older than 1.2.2"),
    ("the older tag named a second time", "name: Install the older release,", "name: Install 1.2.2,",
     "the client's tag 1.2.2 appears 2 times"),
    ("an older checksum that is no SHA-256", 'RUSTDESK_OLD_SHA256_X86_64: "7a04038d',
     'RUSTDESK_OLD_SHA256_X86_64: "7a04038dz', "RUSTDESK_OLD_SHA256_X86_64 is neither empty nor 64"),
    ("the older aarch64 checksum not used", 'aarch64) sha256="$RUSTDESK_OLD_SHA256_AARCH64" ;;', 'aarch64) sha256="" ;;',
     "does not hold the aarch64 image to RUSTDESK_OLD_SHA256_AARCH64"),
    ("the older image from elsewhere", "https://github.com/rustdesk/rustdesk/releases/download/$RUSTDESK_OLD_TAG/",
     "https://example.com/rustdesk/releases/download/$RUSTDESK_OLD_TAG/",
     "the RUSTDESK_OLD_TAG image is not taken from the client's official release page"),
    ("the older image checked against the newest tag",
     'verify-client-image.sh "$RUNNER_TEMP/rustdesk-older.dmg" "$RUSTDESK_OLD_TAG"',
     'verify-client-image.sh "$RUNNER_TEMP/rustdesk-older.dmg" "$RUSTDESK_TAG"',
     "steps run tests/script/macos/verify-client-image.sh for RUSTDESK_OLD_TAG, not one"),
    ("the older release installed from the newest image",
     'install-older-client.sh "$RUNNER_TEMP/rustdesk-older.dmg"', 'install-older-client.sh "$RUNNER_TEMP/rustdesk.dmg"',
     "the older release is not installed from the RUSTDESK_OLD_TAG image"),
    ("the older release installed on every run", "        id: older\n        if: ${{ matrix.start == 'older' }}\n",
     "        id: older\n", "does not run only on the runs that start from an older release"),
    ("the second run given the older image",
     '"$RUNNER_TEMP/rustdesk.dmg" "$RUNNER_TEMP/real-client-again"',
     '"$RUNNER_TEMP/rustdesk-older.dmg" "$RUNNER_TEMP/real-client-again"',
     "the script is not run with the RUSTDESK_TAG image"),
    ("the first run over the older release on every run",
     'if [ "$START" = older ]; then set -- "$@" --after "$RUNNER_TEMP/older-client"; fi',
     'set -- "$@" --after "$RUNNER_TEMP/older-client"', "the first run does not follow the older release's folder"),
    ("the second run not after the first", '--after "$RUNNER_TEMP/real-client"\n',
     '--after "$RUNNER_TEMP/older-client"\n', "the second run does not follow the first"),
    ("the second run whatever happened",
     "        id: again\n        if: ${{ !cancelled() && (steps.script.outcome == 'success' || steps.script.outcome == 'failure') }}",
     "        id: again\n        if: ${{ always() }}", "the second run must run when the script before it ran"),
    ("the second check of the first run's folder",
     'run: tests/script/macos/check-installed-client.sh "$RUNNER_TEMP/real-client-again"',
     'run: tests/script/macos/check-installed-client.sh "$RUNNER_TEMP/real-client"',
     "does not check the folder of the run before it"),
    ("the second run's logs not gathered",
     '        run: tests/script/macos/collect-real-client-logs.sh "$RUNNER_TEMP/real-client-again"\n',
     "        run: echo\n", "the logs of TEMP/real-client-again are not gathered"),
    # The actions' Node runtime, and the choice of Xcode.
    ("checkout on Node 20", MACOS_JOB_HEAD + "      - name: Check out\n        uses: actions/checkout@v5\n",
     MACOS_JOB_HEAD + "      - name: Check out\n        uses: actions/checkout@v4\n",
     "job macos uses actions/checkout@v4, which runs on Node 20"),
    ("upload-artifact on Node 20 by default", "uses: actions/upload-artifact@v6\n        with:\n          name: macos-logs",
     "uses: actions/upload-artifact@v5\n        with:\n          name: macos-logs",
     "job macos uses actions/upload-artifact@v5, which runs on Node 20"),
    ("an action of unknown runtime", "uses: actions/upload-artifact@v6\n        with:\n          name: universal-logs",
     "uses: actions/cache@v4\n        with:\n          name: universal-logs",
     "uses actions/cache@v4, whose Node runtime this check does not know"),
    ("Xcode chosen in no job", [(SELECT_XCODE_STEP, "", 3)], None,
     "job universal does not run tests/script/macos/select-xcode.sh"),
    ("a cmake before Xcode is chosen", MACOS_JOB_HEAD,
     MACOS_JOB_HEAD + "      - name: Early\n        timeout-minutes: 5\n        run: cmake --version\n",
     "job macos does not run tests/script/macos/select-xcode.sh (in a step of its own, always) before its first cmake"),
    ("the older release's logs not kept", "            ${{ runner.temp }}/older-client/logs\n", "",
     "the logs of TEMP/older-client are not uploaded"),
]


def report_of(text, presets):
    with tempfile.NamedTemporaryFile("w", suffix=".yml", delete=False) as f:
        f.write(text)
    out = io.StringIO()
    try:
        with contextlib.redirect_stdout(out):
            status = check_workflow.main(f.name, presets)
    finally:
        os.unlink(f.name)
    return status, out.getvalue()


def main(workflow_path, presets_path):
    with open(workflow_path, encoding="utf-8") as f:
        original = f.read()
    failed = 0
    status, report = report_of(original, presets_path)
    if status != 0:
        print(f"the workflow as it stands fails its check:\n{report}")
        failed += 1
    for what, old, new, expected in CASES:
        changes = old if isinstance(old, list) else [(old, new)]
        changed = original
        for text, replacement, *count in changes:
            times = count[0] if count else 1
            if changed.count(text) != times:
                print(f"{what}: the workflow no longer holds {text!r} exactly {times} times; update this case")
                failed += 1
                break
            changed = changed.replace(text, replacement)
        else:
            status, report = report_of(changed, presets_path)
            if status == 0 or expected not in report:
                print(f"{what}: expected a problem saying {expected!r}, got status {status}:\n{report}")
                failed += 1
    print(f"{len(CASES)} changes to the workflow, {failed} problem(s)" if failed else
          f"{len(CASES)} changes to the workflow, each caught")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: test_check_workflow.py WORKFLOW CMAKE_PRESETS")
    sys.exit(main(sys.argv[1], sys.argv[2]))
