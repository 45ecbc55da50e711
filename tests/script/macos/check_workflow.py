#!/usr/bin/env python3
"""Checks the macOS workflow against the repository it runs in.

A workflow that cannot run here can still be checked for what breaks it on
the first push: it parses, every job and step is bounded in time, the presets
it names exist with the settings it needs, the files it runs exist, the
real-system script step uses the render tool of the preset's build folder,
logs are kept when something fails, every action is a major that runs on
Node 24, and every job that builds selects an Xcode that builds for macOS
10.13 before it does.

The real-client job: the client's tag and the older release's are each
pinned in one place (the older one from 1.2.2 on and below 1.3.7), each image
comes from the client's official release page for each processor, on a
runner of that processor, with its SHA-256 rule, and goes to the steps meant
for it; each processor runs on macOS 15 and on a newer image, from a clean
Mac and from one holding the older release; nothing runs from an image that
failed its download or signature check; a check follows each of the two
runs, the second run follows the first; the logs of every run are gathered
and kept whatever happened.

Usage: check_workflow.py WORKFLOW CMAKE_PRESETS
"""
import json
import os
import re
import shlex
import sys

import yaml


TAG_VARIABLE = "RUSTDESK_TAG"
CHECKSUMS = {"aarch64": "RUSTDESK_SHA256_AARCH64", "x86_64": "RUSTDESK_SHA256_X86_64"}
# The older release found installed before the script runs: at least the
# oldest release the installer meets, and one whose bundle still lacks the
# service program (before 1.3.7).
OLD_TAG_VARIABLE = "RUSTDESK_OLD_TAG"
OLD_CHECKSUMS = {"aarch64": "RUSTDESK_OLD_SHA256_AARCH64", "x86_64": "RUSTDESK_OLD_SHA256_X86_64"}
OLDEST_MET = (1, 2, 2)
FIRST_WITH_SERVICE_PROGRAM = (1, 3, 7)
STARTS = ("clean", "older")

# The first major of each action that runs on Node 24 (GitHub's runners drop
# Node 20 in September 2026): checkout from v5 (its v5.0.0 release notes);
# upload-artifact from v6 (v5 could run on Node 24 but still ran on Node 20
# by default; v6.0.0's notes: runs.using node24).
NODE24_MAJORS = {"actions/checkout": 5, "actions/upload-artifact": 6}
# Xcode 27 builds for macOS 12 and later only: every job that builds
# selects an Xcode that builds for 10.13 before its first cmake.
SELECT_XCODE = "tests/script/macos/select-xcode.sh"


def image_url(variable):
    """The client's official release page, one image per processor."""
    tag = r"\$\{?" + variable + r"\}?"
    return re.compile(r"https://github\.com/rustdesk/rustdesk/releases/download/"
                      + tag + "/rustdesk-" + tag + r"-\$\{?ARCH\}?\.dmg")


# GitHub's runner labels by processor: arm64 from macos-14 on; x86_64 on
# macos-13 (retired) and the -intel and -large images.
RUNNER_ARCH = [
    (re.compile(r"^macos-(13|\d+-intel|\d+-large|latest-large)$"), "x86_64"),
    (re.compile(r"^macos-(1[4-9]|[2-9]\d|latest)(-xlarge)?$"), "aarch64"),
]


def matrix_entries(job):
    """The combinations a job's matrix runs, as GitHub expands it: the product
    of its lists less exclude; an include entry extends every combination
    whose own values it does not change, or else adds one of its own."""
    matrix = (job.get("strategy") or {}).get("matrix")
    if not isinstance(matrix, dict):
        return [{}]
    axes = {k: v if isinstance(v, list) else [v] for k, v in matrix.items() if k not in ("include", "exclude")}
    combos = [{}] if axes else []
    for key, values in axes.items():
        combos = [dict(c, **{key: v}) for c in combos for v in values]
    for gone in matrix.get("exclude") or []:
        combos = [c for c in combos if not all(c.get(k) == v for k, v in gone.items())]
    originals = [dict(c) for c in combos]
    added = []
    for extra in matrix.get("include") or []:
        matched = False
        for combo, original in zip(combos, originals):
            if all(original[k] == v for k, v in extra.items() if k in original):
                combo.update(extra)
                matched = True
        # A combination an include adds is not extended by a later one.
        if not matched:
            added.append(dict(extra))
    return combos + added or [{}]


def job_runners(job):
    """(runner label, matrix entry) pairs a job runs on."""
    runs_on = str(job.get("runs-on", ""))
    found = re.fullmatch(r"\$\{\{\s*matrix\.(\w+)\s*\}\}", runs_on)
    entries = matrix_entries(job)
    if found:
        return [(str(e.get(found.group(1), "")), e) for e in entries]
    return [(runs_on, e) for e in entries]


def macos_version(runner):
    found = re.match(r"^macos-(\d+|latest)", runner)
    if not found:
        return None
    return 10 ** 6 if found.group(1) == "latest" else int(found.group(1))


def release(tag):
    return tuple(int(p) for p in tag.split(".")) if re.fullmatch(r"\d+\.\d+\.\d+", tag) else None


def kept_on_failure(step):
    condition = str(step.get("if", ""))
    return "failure()" in condition or "always()" in condition


def runs_after_failure(step):
    condition = str(step.get("if", ""))
    return any(word in condition for word in ("always()", "failure()", "cancelled()", "outcome", "conclusion"))


def words(run):
    """The shell words of a step's script, lines joined where they continue;
    a list per line. Quotes removed, variables left as written."""
    lines = []
    for line in str(run).replace("\\\n", " ").splitlines():
        lexer = shlex.shlex(line, posix=True, punctuation_chars=";&|()")
        lexer.whitespace_split = True
        lexer.commenters = "#"
        try:
            lines.append(list(lexer))
        except ValueError:
            lines.append(line.split())
    return lines


def invocation(run, script):
    """The arguments the step gives SCRIPT (the first time it names it), up to
    the end of its command; None when it does not run it."""
    for line in words(run):
        for i, word in enumerate(line):
            if word.endswith(script):
                args = []
                for arg in line[i + 1:]:
                    if arg and set(arg) <= set(";&|()"):
                        break
                    args.append(arg)
                return args
    return None


def option_value(run, name):
    """The word after the option NAME anywhere in the step, or None."""
    for line in words(run):
        for i, word in enumerate(line[:-1]):
            if word == name:
                return line[i + 1]
    return None


def positional(args, options=("--after", "--release", "--team")):
    """ARGS without its options (and their values) and without "$@"."""
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg in options:
            skip = True
        elif arg not in ("$@", "${@}"):
            out.append(arg)
    return out


def folder(path):
    """A path under the runner's temporary folder, however it is written."""
    return re.sub(r"^(\$\{\{\s*runner\.temp\s*\}\}|\$\{?RUNNER_TEMP\}?)", "TEMP", str(path).strip()).rstrip("/")


def check_tags(workflow, raw, need):
    env = workflow.get("env") or {}
    tag = str(env.get(TAG_VARIABLE, ""))
    old = str(env.get(OLD_TAG_VARIABLE, ""))
    need(release(tag), f"{TAG_VARIABLE} is not a release tag such as 1.4.9: {tag!r}")
    need(release(old), f"{OLD_TAG_VARIABLE} is not a release tag such as 1.2.2: {old!r}")
    for variable, value in ((TAG_VARIABLE, tag), (OLD_TAG_VARIABLE, old)):
        if value:
            count = len(re.findall(r"(?<![\w.])" + re.escape(value) + r"(?![\w.])", raw))
            need(count == 1, f"the client's tag {value} appears {count} times; pin it once, in {variable}")
    if release(old):
        need(release(old) >= OLDEST_MET, f"{OLD_TAG_VARIABLE} {old} is older than 1.2.2, the oldest release the installer meets")
        need(release(old) < FIRST_WITH_SERVICE_PROGRAM,
             f"{OLD_TAG_VARIABLE} {old} is not below 1.3.7 (a bundle without Contents/MacOS/service)")
        if release(tag):
            need(release(old) < release(tag), f"{OLD_TAG_VARIABLE} {old} is not older than {TAG_VARIABLE} {tag}")
    for arch, name in list(CHECKSUMS.items()) + list(OLD_CHECKSUMS.items()):
        need(name in env, f"no {name} (an expected SHA-256 of the {arch} image) in the workflow's env")
        value = str(env.get(name) or "")
        need(value == "" or re.fullmatch(r"[0-9a-fA-F]{64}", value),
             f"{name} is neither empty nor 64 hexadecimal digits: {value!r}")


def check_real_client(workflow, raw, configure, need):
    check_tags(workflow, raw, need)

    jobs = workflow.get("jobs") or {}
    found = [(n, j) for n, j in jobs.items()
             if any("fetch-client-image.sh" in str(s.get("run", "")) for s in j.get("steps") or [])]
    need(len(found) == 1, "no job (or more than one) downloads the client's image")
    if len(found) != 1:
        return
    name, job = found[0]
    label = f"job {name}"
    steps = job.get("steps") or []

    # Each processor on a runner of its own processor, on macOS 15 and on a
    # newer image; every runner from a clean Mac and from an older release.
    archs, starts = {}, {}
    for runner, entry in job_runners(job):
        arch = str(entry.get("arch", ""))
        expected = next((a for pattern, a in RUNNER_ARCH if pattern.match(runner)), None)
        need(expected == arch, f"{label}: runner {runner!r} is not an {arch or '(no arch)'} runner")
        archs.setdefault(arch, set()).add(runner)
        starts.setdefault(runner, set()).add(str(entry.get("start", "")))
    for arch in CHECKSUMS:
        need(arch in archs, f"{label} has no {arch} runner")
        versions = [macos_version(r) or 0 for r in archs.get(arch, ())]
        need(any(v > 15 for v in versions), f"{label} runs {arch} on no macOS image newer than 15")
    for runner, seen in starts.items():
        need(seen >= set(STARTS), f"{label}: runner {runner} does not start from each of {', '.join(STARTS)} (only {sorted(seen)})")

    def runs_of(script):
        return [i for i, s in enumerate(steps) if script in str(s.get("run", ""))]

    def only(script, times=1):
        hits = runs_of(script)
        need(len(hits) == times, f"{label} runs {script} {len(hits)} times, not {times}")
        return hits if len(hits) == times else None

    def args(index, script):
        return invocation(steps[index].get("run", ""), script) or []

    def by_tag(hits, script, variable):
        """The one step of HITS that names ${variable} (not another tag)."""
        mine = [i for i in hits if re.search(r"\$\{?" + variable + r"\b", str(steps[i].get("run", "")))]
        need(len(mine) == 1, f"{label}: {len(mine)} steps run {script} for {variable}, not one")
        return mine[0] if len(mine) == 1 else None

    fetch, verify_, older_, script_, check_, collect_ = (
        "tests/script/macos/fetch-client-image.sh", "tests/script/macos/verify-client-image.sh",
        "tests/script/macos/install-older-client.sh", "tests/script/macos/run-real-client.sh",
        "tests/script/macos/check-installed-client.sh", "tests/script/macos/collect-real-client-logs.sh")
    downloads, verifies = only(fetch, 2), only(verify_, 2)
    older, scripts, checks = only(older_), only(script_, 2), only(check_, 2)
    collects = runs_of(collect_)
    if None in (downloads, verifies, older, scripts, checks):
        return
    download, old_download = by_tag(downloads, fetch, TAG_VARIABLE), by_tag(downloads, fetch, OLD_TAG_VARIABLE)
    verify, old_verify = by_tag(verifies, verify_, TAG_VARIABLE), by_tag(verifies, verify_, OLD_TAG_VARIABLE)
    older = older[0]
    first, second = scripts
    first_check, second_check = checks
    if None in (download, old_download, verify, old_verify):
        return

    # The images: each from the official page, held to its checksums, checked
    # for its tag, and used by the steps meant for it.
    for index, variable, sums in ((download, TAG_VARIABLE, CHECKSUMS), (old_download, OLD_TAG_VARIABLE, OLD_CHECKSUMS)):
        run = str(steps[index].get("run", ""))
        need(image_url(variable).search(run),
             f"{label}: the {variable} image is not taken from the client's official release page by tag and arch")
        for arch, checksum in sums.items():
            need(checksum in run, f"{label}: the download of the {variable} image does not hold the {arch} image to {checksum}")
    image = folder((args(download, fetch) or [""])[-1])
    old_image = folder((args(old_download, fetch) or [""])[-1])
    for index, variable, wanted in ((verify, TAG_VARIABLE, image), (old_verify, OLD_TAG_VARIABLE, old_image)):
        given = args(index, verify_)
        need(len(given) == 3 and folder(given[0]) == wanted and given[1] in (f"${variable}", f"${{{variable}}}")
             and "RUSTDESK_TEAM_ID" in given[2],
             f"{label}: the signature check of the {variable} image is not given that image, its tag and the Team ID")
    given = args(older, older_)
    need(len(given) == 3 and folder(given[0]) == old_image and given[1] in (f"${OLD_TAG_VARIABLE}", f"${{{OLD_TAG_VARIABLE}}}"),
         f"{label}: the older release is not installed from the {OLD_TAG_VARIABLE} image, by that tag")
    older_state = folder(given[2]) if len(given) == 3 else None
    for index in (old_download, old_verify, older):
        need("matrix.start == 'older'" in str(steps[index].get("if", "")),
             f"{label}, step {steps[index].get('name', index + 1)}: does not run only on the runs that start from an older release")

    states = []
    for index in (first, second):
        run = str(steps[index].get("run", ""))
        given = positional(args(index, script_))
        step_name = steps[index].get("name", index + 1)
        need(len(given) == 3 and folder(given[1]) == image,
             f"{label}, step {step_name}: the script is not run with the {TAG_VARIABLE} image")
        need(option_value(run, "--release") in (f"${TAG_VARIABLE}", f"${{{TAG_VARIABLE}}}"),
             f"{label}, step {step_name}: the run is not told the release it must leave (--release ${TAG_VARIABLE})")
        verify_id = steps[verify].get("id")
        need(verify_id and option_value(run, "--team") in (f'"${{{{ steps.{verify_id}.outputs.team }}}}"',
                                                          f"${{{{ steps.{verify_id}.outputs.team }}}}"),
             f"{label}, step {step_name}: the script is not given the Team ID the signature check found (--team)")
        need(verify_id and "GITHUB_OUTPUT" in str(steps[verify].get("run", "")),
             f"{label}: the signature check does not hand on the Team ID it found")
        states.append(folder(given[2]) if len(given) == 3 else None)
        # The render tool of a configured preset's build folder, built in this job.
        render = given[0] if given else ""
        text = "\n".join(str(s.get("run", "")) for s in steps)
        presets = set(re.findall(r"cmake --preset ([\w-]+)", text))
        folders = {configure.get(p, {}).get("binaryDir", "").replace("${sourceDir}/", "") for p in presets}
        need(any(render == f"{f}/tests/script/render_script" for f in folders),
             f"{label}: {render or 'no render tool'} is not the render tool of a preset this job configures")
        need(any(re.search(rf"cmake --build --preset {p}\b", text) for p in presets), f"{label} builds nothing")
    run = str(steps[first].get("run", ""))
    need(older_state and folder(option_value(run, "--after") or "") == older_state
         and re.search(r"(\$\{?START\}?\"?\s*=+\s*\"?older|matrix\.start\s*==\s*'older')", run),
         f"{label}: the first run does not follow the older release's folder (--after) when it starts from one, and only then")
    need(states[0] and folder(option_value(str(steps[second].get("run", "")), "--after") or "") == states[0],
         f"{label}: the second run does not follow the first (--after its folder)")
    need(states[0] != states[1], f"{label}: both runs use the same folder")

    # Order: images, older release, first run, its check, second run, its check.
    need(download < verify < first and old_download < old_verify < older < first,
         f"{label}: the images are not downloaded and checked, and the older release installed, before the first run")
    need(first < first_check < second < second_check,
         f"{label}: the runs and their checks are not in the order run, check, run again, check")
    # Nothing may run from an image that failed its checksum or signature.
    for index in range(min(download, old_download) + 1, first + 1):
        need(not runs_after_failure(steps[index]),
             f"{label}, step {steps[index].get('name', index + 1)}: runs after a failed step, so possibly from a refused image")
    for run_index, later, what in ((first, first_check, "the check"), (first, second, "the second run"),
                                   (second, second_check, "the second check")):
        run_id = steps[run_index].get("id")
        condition = str(steps[later].get("if", ""))
        need(run_id and f"steps.{run_id}.outcome" in condition and "always()" not in condition,
             f"{label}: {what} must run when the script before it ran, whatever it reported, and only then")
    for check, state in ((first_check, states[0]), (second_check, states[1])):
        given = args(check, check_)
        need(len(given) == 1 and folder(given[0]) == state,
             f"{label}, step {steps[check].get('name', check + 1)}: does not check the folder of the run before it")

    # Logs of each run gathered, and with the older release's, kept, whatever happened.
    gathered = {folder((args(i, collect_) or [""])[-1]): i for i in collects}
    for state, after in ((states[0], first_check), (states[1], second_check)):
        index = gathered.get(state)
        need(index is not None and index > after and "always()" in str(steps[index].get("if", "")),
             f"{label}: the logs of {state} are not gathered after its check with if: always()")
    uploads = [s for s in steps if str(s.get("uses", "")).startswith("actions/upload-artifact@")
               and "always()" in str(s.get("if", ""))]
    kept = {folder(line) for s in uploads for line in str((s.get("with") or {}).get("path", "")).splitlines()}
    for state in (older_state, states[0], states[1]):
        need(state and f"{state}/logs" in kept, f"{label}: the logs of {state} are not uploaded with if: always()")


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
        for step in job.get("steps") or []:
            if "uses" not in step:
                continue
            action, _, version = str(step["uses"]).partition("@")
            major = re.fullmatch(r"v(\d+)(\.\d+)*", version)
            if action not in NODE24_MAJORS:
                problems.append(f"job {job_name} uses {step['uses']}, whose Node runtime this check does not know:"
                                " look it up in the action's documentation and add it to NODE24_MAJORS")
            else:
                need(major and int(major.group(1)) >= NODE24_MAJORS[action],
                     f"job {job_name} uses {step['uses']}, which runs on Node 20:"
                     f" {action}@v{NODE24_MAJORS[action]} or later runs on Node 24")
        steps = job.get("steps") or []
        builds = [i for i, st in enumerate(steps) if re.search(r"(^|\s)cmake\s", str(st.get("run", "")))]
        selects = [i for i, st in enumerate(steps) if SELECT_XCODE in str(st.get("run", "")) and "if" not in st]
        if builds:
            need(selects and selects[0] < builds[0],
                 f"job {job_name} does not run {SELECT_XCODE} (in a step of its own, always) before its first cmake")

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
