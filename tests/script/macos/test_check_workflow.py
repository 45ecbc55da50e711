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

# (what the change does, text replaced, its replacement, what the report must say)
CASES = [
    ("the tag named a second time",
     'name: Real client (${{ matrix.arch }})', 'name: Real client 1.4.9 (${{ matrix.arch }})',
     "appears 2 times"),
    ("no tag", 'RUSTDESK_TAG: "1.4.9"', 'RUSTDESK_TAG: ""', "is not a release tag"),
    ("a checksum that is no SHA-256", 'RUSTDESK_SHA256_X86_64: ""', 'RUSTDESK_SHA256_X86_64: "abc"',
     "RUSTDESK_SHA256_X86_64 is neither empty nor 64"),
    ("the x86_64 checksum not used", 'x86_64) sha256="$RUSTDESK_SHA256_X86_64" ;;', 'x86_64) sha256="" ;;',
     "does not hold the x86_64 image to RUSTDESK_SHA256_X86_64"),
    ("the image from elsewhere", "https://github.com/rustdesk/rustdesk/releases/download/",
     "https://example.com/rustdesk/releases/download/", "official release page"),
    ("no x86_64 runner", "          - runner: macos-15-intel\n            arch: x86_64\n", "",
     "has no x86_64 runner"),
    ("x86_64 on an arm64 runner", "- runner: macos-15-intel", "- runner: macos-15",
     "runner 'macos-15' is not an x86_64 runner"),
    ("aarch64 on the retired Intel runner", "- runner: macos-15\n",
     "- runner: macos-13\n", "runner 'macos-13' is not an aarch64 runner"),
    ("the job unbounded", "    runs-on: ${{ matrix.runner }}\n    timeout-minutes: 60\n",
     "    runs-on: ${{ matrix.runner }}\n", "job real-client has no timeout"),
    ("the signature step unbounded", "        id: verify\n        timeout-minutes: 5\n", "        id: verify\n",
     "step Verify the image's signature has no timeout"),
    ("the script run after a refused image", "        id: script\n        timeout-minutes: 15\n",
     "        id: script\n        if: ${{ always() }}\n        timeout-minutes: 15\n",
     "possibly from a refused image"),
    ("the check run whatever happened",
     "if: ${{ !cancelled() && (steps.script.outcome == 'success' || steps.script.outcome == 'failure') }}",
     "if: ${{ always() }}", "the check must run when the script ran"),
    ("logs uploaded only on failure", "      - name: Keep the logs\n        if: ${{ always() }}",
     "      - name: Keep the logs\n        if: ${{ failure() }}", "not uploaded with if: always()"),
    ("logs not gathered", '        run: tests/script/macos/collect-real-client-logs.sh "$RUNNER_TEMP/real-client"\n',
     "        run: echo\n", "runs tests/script/macos/collect-real-client-logs.sh 0 times"),
    ("another render tool", "run-real-client.sh build/macos-tests/tests/script/render_script",
     "run-real-client.sh build/other/tests/script/render_script", "is not the render tool of a preset"),
    ("a driver that does not exist", "tests/script/macos/check-installed-client.sh",
     "tests/script/macos/check-installed.sh", "which does not exist"),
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
        if original.count(old) != 1:
            print(f"{what}: the workflow no longer holds exactly one {old!r}; update this case")
            failed += 1
            continue
        status, report = report_of(original.replace(old, new), presets_path)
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
