#!/usr/bin/env python3
"""Checks the macOS workflow against the repository it runs in.

A workflow that cannot run here can still be checked for what breaks it on
the first push: it parses, every job and step is bounded in time, the presets
it names exist with the settings it needs, the files it runs exist, the
real-system script step uses the render tool of the preset's build folder,
and logs are kept when something fails.

Usage: check_workflow.py WORKFLOW CMAKE_PRESETS
"""
import json
import os
import re
import sys

import yaml


def main(workflow_path, presets_path):
    root = os.path.dirname(os.path.abspath(presets_path))
    problems = []

    def need(condition, text):
        if not condition:
            problems.append(text)

    with open(workflow_path, encoding="utf-8") as f:
        workflow = yaml.safe_load(f)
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
        need(str(job.get("runs-on", "")).startswith("macos-"), f"job {job_name} does not run on a macOS runner")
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
        need(any("failure()" in str(s.get("if", "")) for s in uploads), f"job {job_name} keeps no logs on failure")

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
    # preset's build folder and the simulated client.
    driver = re.search(r"(tests/script/macos/run-real\.sh) (\S+) (\S+)", text)
    need(driver, "no step runs the elevated script against the real system")
    if driver:
        script, render, client = driver.groups()
        need(os.access(os.path.join(root, script), os.X_OK), f"{script} is not an executable file")
        need(os.path.isfile(os.path.join(root, client, "RustDesk")), f"{client} holds no simulated client")
        folders = {p.get("binaryDir", "").replace("${sourceDir}/", "") for n, p in configure.items() if n in tested}
        need(any(render == f"{folder}/tests/script/render_script" for folder in folders),
             f"{render} is not the render tool of a tested preset's build folder")
    for label, run in runs:
        for path in re.findall(r"(?<![\w/.-])((?:tests|devkit|scripts)/[\w./-]+)", run):
            need(os.path.exists(os.path.join(root, path)), f"{label} names {path}, which does not exist")

    for problem in problems:
        print(f"macos.yml: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: check_workflow.py WORKFLOW CMAKE_PRESETS")
    sys.exit(main(sys.argv[1], sys.argv[2]))
