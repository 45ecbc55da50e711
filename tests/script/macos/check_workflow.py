#!/usr/bin/env python3
"""Checks the macOS workflow against the repository it runs in.

A workflow that cannot run here can still be checked for what breaks it on
the first push: it parses, every job and step is bounded in time, the presets
it names exist with the settings it needs, the files it runs exist, the
real-system script step uses the render tool of the preset's build folder,
and logs are kept when something fails.

The real-client job: the client's tag is pinned in one place, the image comes
from the client's official release page for each processor, on a runner of
that processor, with its SHA-256 rule; nothing runs from an image that failed
its download or signature check; the check of the installed client follows
the script; its logs are gathered and kept whatever happened.

Usage: check_workflow.py WORKFLOW CMAKE_PRESETS
"""
import json
import os
import re
import sys

import yaml


TAG_VARIABLE = "RUSTDESK_TAG"
CHECKSUMS = {"aarch64": "RUSTDESK_SHA256_AARCH64", "x86_64": "RUSTDESK_SHA256_X86_64"}
# The client's official release page, one image per processor.
IMAGE_URL = re.compile(r"https://github\.com/rustdesk/rustdesk/releases/download/"
                       r"\$\{?RUSTDESK_TAG\}?/rustdesk-\$\{?RUSTDESK_TAG\}?-\$\{?ARCH\}?\.dmg")
# GitHub's runner labels by processor: arm64 from macos-14 on; x86_64 on
# macos-13 (retired) and the -intel and -large images.
RUNNER_ARCH = [
    (re.compile(r"^macos-(13|\d+-intel|\d+-large|latest-large)$"), "x86_64"),
    (re.compile(r"^macos-(1[4-9]|[2-9]\d|latest)(-xlarge)?$"), "aarch64"),
]


def job_runners(job):
    """(runner label, matrix entry) pairs a job runs on; matrix.include resolved."""
    runs_on = str(job.get("runs-on", ""))
    matrix = (job.get("strategy") or {}).get("matrix") or {}
    entries = matrix.get("include") or [{}] if isinstance(matrix, dict) else [{}]
    found = re.fullmatch(r"\$\{\{\s*matrix\.(\w+)\s*\}\}", runs_on)
    if found:
        return [(str(e.get(found.group(1), "")), e) for e in entries]
    return [(runs_on, e) for e in entries]


def kept_on_failure(step):
    condition = str(step.get("if", ""))
    return "failure()" in condition or "always()" in condition


def runs_after_failure(step):
    condition = str(step.get("if", ""))
    return any(word in condition for word in ("always()", "failure()", "cancelled()", "outcome", "conclusion"))


def check_real_client(workflow, raw, configure, need):
    env = workflow.get("env") or {}
    tag = str(env.get(TAG_VARIABLE, ""))
    need(re.fullmatch(r"\d+\.\d+\.\d+", tag), f"{TAG_VARIABLE} is not a release tag such as 1.4.9: {tag!r}")
    if tag:
        count = len(re.findall(r"(?<![\w.])" + re.escape(tag) + r"(?![\w.])", raw))
        need(count == 1, f"the client's tag {tag} appears {count} times; pin it once, in {TAG_VARIABLE}")
    for arch, name in CHECKSUMS.items():
        need(name in env, f"no {name} (the expected SHA-256 of the {arch} image) in the workflow's env")
        value = str(env.get(name) or "")
        need(value == "" or re.fullmatch(r"[0-9a-fA-F]{64}", value),
             f"{name} is neither empty nor 64 hexadecimal digits: {value!r}")

    jobs = workflow.get("jobs") or {}
    found = [(n, j) for n, j in jobs.items()
             if any("fetch-client-image.sh" in str(s.get("run", "")) for s in j.get("steps") or [])]
    need(len(found) == 1, "no job (or more than one) downloads the client's image")
    if len(found) != 1:
        return
    name, job = found[0]
    label = f"job {name}"
    steps = job.get("steps") or []

    # One runner per processor, each of that processor.
    archs = {}
    for runner, entry in job_runners(job):
        arch = str(entry.get("arch", ""))
        expected = next((a for pattern, a in RUNNER_ARCH if pattern.match(runner)), None)
        need(expected == arch, f"{label}: runner {runner!r} is not an {arch or '(no arch)'} runner")
        archs[arch] = runner
    for arch in CHECKSUMS:
        need(arch in archs, f"{label} has no {arch} runner")

    def index_of(script):
        hits = [i for i, s in enumerate(steps) if script in str(s.get("run", ""))]
        need(len(hits) == 1, f"{label} runs {script} {len(hits)} times, not once")
        return hits[0] if len(hits) == 1 else None

    download = index_of("tests/script/macos/fetch-client-image.sh")
    verify = index_of("tests/script/macos/verify-client-image.sh")
    script = index_of("tests/script/macos/run-real-client.sh")
    check = index_of("tests/script/macos/check-installed-client.sh")
    collect = index_of("tests/script/macos/collect-real-client-logs.sh")
    if None in (download, verify, script, check, collect):
        return
    need(download < verify < script < check < collect, f"{label}: download, verify, script, check and logs are not in this order")

    run = str(steps[download].get("run", ""))
    need(IMAGE_URL.search(run), f"{label}: the image is not taken from the client's official release page by tag and arch")
    for arch, variable in CHECKSUMS.items():
        need(variable in run, f"{label}: the download does not hold the {arch} image to {variable}")
    run = str(steps[verify].get("run", ""))
    need(TAG_VARIABLE in run and "RUSTDESK_TEAM_ID" in run, f"{label}: the signature check is not given the tag and Team ID")
    # Nothing may run from an image that failed its checksum or signature.
    for index in range(download + 1, script + 1):
        need(not runs_after_failure(steps[index]),
             f"{label}, step {steps[index].get('name', index + 1)}: runs after a failed step, so possibly from a refused image")
    script_id = steps[script].get("id")
    need(script_id and f"steps.{script_id}.outcome" in str(steps[check].get("if", ""))
         and "always()" not in str(steps[check].get("if", "")),
         f"{label}: the check must run when the script ran, whatever it reported, and only then")

    # The render tool of a configured preset's build folder, built in this job.
    driver = re.search(r"run-real-client\.sh\s+(\S+)", str(steps[script].get("run", "")))
    render = driver.group(1) if driver else ""
    text = "\n".join(str(s.get("run", "")) for s in steps)
    presets = set(re.findall(r"cmake --preset ([\w-]+)", text))
    folders = {configure.get(p, {}).get("binaryDir", "").replace("${sourceDir}/", "") for p in presets}
    need(any(render == f"{folder}/tests/script/render_script" for folder in folders),
         f"{label}: {render or 'no render tool'} is not the render tool of a preset this job configures")
    need(any(re.search(rf"cmake --build --preset {p}\b", text) for p in presets), f"{label} builds nothing")

    # Logs gathered and kept whatever happened.
    need(kept_on_failure(steps[collect]) and "always()" in str(steps[collect].get("if", "")),
         f"{label}: the logs are not gathered with if: always()")
    uploads = [s for s in steps[collect + 1:] if str(s.get("uses", "")).startswith("actions/upload-artifact@")]
    need(any("always()" in str(s.get("if", "")) for s in uploads), f"{label}: the logs are not uploaded with if: always()")


def main(workflow_path, presets_path):
    root = os.path.dirname(os.path.abspath(presets_path))
    problems = []

    def need(condition, text):
        if not condition:
            problems.append(text)

    with open(workflow_path, encoding="utf-8") as f:
        raw = f.read()
    workflow = yaml.safe_load(raw)
    with open(presets_path, encoding="utf-8") as f:
        presets = json.load(f)

    # YAML 1.1 reads the key "on" as True.
    triggers = workflow.get("on", workflow.get(True)) or {}
    need("push" in triggers, "the workflow does not run on push")

    configure = {p["name"]: p for p in presets.get("configurePresets", [])}
    build_names = {p["name"] for p in presets.get("buildPresets", [])}
    test_names = {p["name"] for p in presets.get("testPresets", [])}

    jobs = workflow.get("jobs") or {}
    need(jobs, "the workflow has no job")
    runs = []
    for job_name, job in jobs.items():
        need(job_runners(job) and all(r.startswith("macos-") for r, _ in job_runners(job)),
             f"job {job_name} does not run on a macOS runner")
        need(isinstance(job.get("timeout-minutes"), int) and 0 < job["timeout-minutes"] <= 90,
             f"job {job_name} has no timeout of at most 90 minutes")
        for index, step in enumerate(job.get("steps") or []):
            label = f"job {job_name}, step {step.get('name', index + 1)}"
            need(isinstance(step.get("timeout-minutes"), int) and step["timeout-minutes"] > 0,
                 f"{label} has no timeout")
            need(("run" in step) != ("uses" in step), f"{label} must have either run or uses")
            if "run" in step:
                runs.append((label, step["run"]))
        uploads = [s for s in job.get("steps") or [] if str(s.get("uses", "")).startswith("actions/upload-artifact@")]
        need(any(kept_on_failure(s) for s in uploads), f"job {job_name} keeps no logs on failure")

    text = "\n".join(run for _, run in runs)
    need(re.search(r"brew install [^\n]*\bnlohmann-json\b", text) and re.search(r"brew install [^\n]*\bgoogletest\b", text),
         "nlohmann-json and googletest are not installed with Homebrew")

    # Presets named by the steps.
    named = set(re.findall(r"cmake --preset ([\w-]+)", text))
    need(named, "no step configures with a preset")
    for name in named:
        preset = configure.get(name)
        if preset is None:
            problems.append(f"configure preset {name} does not exist")
            continue
        need(preset.get("condition", {}).get("rhs") == "Darwin", f"preset {name} is not limited to macOS")
        cache = preset.get("cacheVariables", {})
        need(cache.get("CMAKE_OSX_DEPLOYMENT_TARGET") == "10.13", f"preset {name} does not target macOS 10.13")
        need(cache.get("QUORVANE_AUTOMATION") == "OFF", f"preset {name} allows automation")
        # A Release configuration on macOS refuses to build without a real
        # disk image of the client.
        if cache.get("CMAKE_BUILD_TYPE") == "Release":
            configures = [line for line in text.splitlines() if f"cmake --preset {name}" in line]
            need(all("-DQUORVANE_CLIENT_IMAGE=" in line for line in configures),
                 f"preset {name} is a release configuration but no client disk image is given")
    for name in re.findall(r"cmake --build --preset ([\w-]+)", text):
        need(name in build_names, f"build preset {name} does not exist")
    tested = re.findall(r"ctest --preset ([\w-]+)", text)
    need(tested, "no step runs ctest")
    for name in tested:
        need(name in test_names, f"test preset {name} does not exist")
        need(configure.get(name, {}).get("cacheVariables", {}).get("QUORVANE_BUILD_TESTS") == "ON",
             f"preset {name} does not build the tests")

    # The real-system step: an existing driver, given the render tool of a
    # preset's build folder.
    driver = re.search(r"(tests/script/macos/run-real\.sh) (\S+)", text)
    need(driver, "no step runs the elevated script against the real system")
    if driver:
        script, render = driver.groups()
        need(os.access(os.path.join(root, script), os.X_OK), f"{script} is not an executable file")
        folders = {p.get("binaryDir", "").replace("${sourceDir}/", "") for n, p in configure.items() if n in tested}
        need(any(render == f"{folder}/tests/script/render_script" for folder in folders),
             f"{render} is not the render tool of a tested preset's build folder")
    for label, run in runs:
        for path in re.findall(r"(?<![\w/.-])((?:tests|devkit|scripts)/[\w./-]+)", run):
            need(os.path.exists(os.path.join(root, path)), f"{label} names {path}, which does not exist")

    check_real_client(workflow, raw, configure, need)

    for problem in problems:
        print(f"macos.yml: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: check_workflow.py WORKFLOW CMAKE_PRESETS")
    sys.exit(main(sys.argv[1], sys.argv[2]))
