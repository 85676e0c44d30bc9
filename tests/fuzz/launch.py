"""`make fuzz`: the harnesses under the fuzzer, against the extension built for it.

    python tests/fuzz/launch.py <fuzz build dir> <seconds> [harness...]
    python tests/fuzz/launch.py <fuzz build dir> seeds <count>

The second form picks, from each harness's grown corpus, the <count> inputs that cover most of
the extension's edges between them, and adds them to tests/fuzz/corpus/<harness>.

Stages a copy of the tree holding the instrumented extension, as tests/scripts/sanitize.py does,
then runs each harness for <seconds>, side by side, one process each, with the sanitizers' and
libFuzzer's runtime (atheris ships it) preloaded. A harness that finds something is started
again until its time is spent (at most MAX_FINDINGS times). Its corpus grows in
<build>/corpus/<harness>, seeded by tests/fuzz/corpus/<harness>; findings are saved in
<build>/findings, each run's output in <build>/logs. Prints the executions, the coverage and the
findings, and fails when there is any.
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import threading
import time

import atheris

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "scripts"))
import sanitize  # noqa: E402  (the staging, the sanitizers' options)

HARNESSES = ("construction", "unpickling")
MAX_FINDINGS = 5
# The JVM takes SIGSEGV, SIGBUS, SIGFPE and SIGILL for its own checks: neither libFuzzer nor ASan
# may take them for crashes. A JVM start and its collections stay far below the memory bound.
LIBFUZZER = ["-timeout=30", "-rss_limit_mb=6144", "-max_len=1024", "-print_final_stats=1", "-detect_leaks=0",
             "-handle_segv=0", "-handle_bus=0", "-handle_fpe=0", "-handle_ill=0"]
OPTIONS = {**sanitize.OPTIONS, "ASAN_OPTIONS": sanitize.OPTIONS["ASAN_OPTIONS"] + ":handle_sigfpe=0:handle_sigill=0"}
FINDING = re.compile(r"=== Uncaught Python exception: ===\n(.*)|^(==\d+== ?ERROR: .*|.*runtime error: .*|ALARM: .*)$",
                     re.M)


def environment(staged):
    env = {**OPTIONS, "LD_PRELOAD": os.path.join(atheris.path(), "asan_with_fuzzer.so")}
    (staged / "sanitizer-env.json").write_text(json.dumps(env))  # for the staged sitecustomize
    return {**os.environ, **env, "PYTHONPATH": str(staged)}


def fuzz(harness, build, staged, env, seconds, report):
    """Runs one harness until its time is spent, again after each finding; fills report."""
    corpus, findings, logs = (build / "corpus" / harness), build / "findings", build / "logs"
    for d in (corpus, findings, logs):
        d.mkdir(parents=True, exist_ok=True)
    seeds = ROOT / "tests" / "fuzz" / "corpus" / harness
    deadline = time.monotonic() + seconds
    while (left := int(deadline - time.monotonic())) > 5 and len(report["findings"]) < MAX_FINDINGS:
        log = logs / f"{harness}-{report['runs']}.log"
        cmd = [sys.executable, str(staged / "tests" / "fuzz" / "run.py"), harness, str(corpus), str(seeds),
               f"-max_total_time={left}", f"-artifact_prefix={findings}/{harness}-", *LIBFUZZER]
        with log.open("w") as out:
            code = subprocess.run(cmd, cwd=staged, env=env, stdout=out, stderr=subprocess.STDOUT).returncode
        text = log.read_text(errors="replace")
        report["runs"] += 1
        report["executions"] += sum(int(x) for x in re.findall(r"stat::number_of_executed_units: (\d+)", text))
        coverage = re.findall(r"cov: (\d+) ft: (\d+) corp: (\d+)", text)
        if coverage:
            report["coverage"] = max(report["coverage"], tuple(map(int, coverage[-1])))
        for saved in re.findall(r"Test unit written to (\S+)", text):
            what = FINDING.search(text)
            report["findings"].append((saved, what.group(1) or what.group(2) if what else f"exit {code}", str(log)))
        if code == 0:
            break


def seeds(build, count):
    """Adds to the tree's corpus the inputs of the grown one that cover most edges together."""
    build = pathlib.Path(build).resolve()
    staged = sanitize.stage(build)
    env = environment(staged)
    for harness in HARNESSES:
        control, merged = build / f"merge-{harness}.txt", build / f"merge-{harness}"
        merged.mkdir(exist_ok=True)
        subprocess.run([sys.executable, str(staged / "tests" / "fuzz" / "run.py"), harness, "-merge=1",
                        f"-merge_control_file={control}", str(merged), str(build / "corpus" / harness), *LIBFUZZER],
                       cwd=staged, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        lines = control.read_text().splitlines()
        files = lines[2:2 + int(lines[0])]
        edges = {int(i): set(rest.split()) for i, rest in (line[4:].split(" ", 1) for line in lines
                                                           if line.startswith("COV ") and " " in line[4:])}
        covered, keep = set(), pathlib.Path(ROOT / "tests" / "fuzz" / "corpus" / harness)
        for _ in range(count):
            best = max(edges, key=lambda i: (len(edges[i] - covered), -os.path.getsize(files[i])), default=None)
            if best is None or not edges[best] - covered:
                break
            covered |= edges.pop(best)
            (keep / pathlib.Path(files[best]).name).write_bytes(pathlib.Path(files[best]).read_bytes())
        print(f"{harness}: {len(covered)} edges")


def main(build, seconds, harnesses):
    build = pathlib.Path(build).resolve()
    staged = sanitize.stage(build)
    env = environment(staged)
    reports = {h: {"runs": 0, "executions": 0, "coverage": (0, 0, 0), "findings": []} for h in harnesses}
    threads = [threading.Thread(target=fuzz, args=(h, build, staged, env, seconds, reports[h])) for h in harnesses]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for h, r in reports.items():
        cov, ft, corpus = r["coverage"]
        print(f"{h}: {r['executions']} executions in {r['runs']} run(s), cov {cov} ft {ft}, corpus {corpus}, "
              f"{len(r['findings'])} finding(s)")
        for saved, what, log in r["findings"]:
            print(f"  {saved}\n    {what}\n    (the whole report: {log})")
    return 1 if any(r["findings"] for r in reports.values()) else 0


if __name__ == "__main__":
    if sys.argv[2] == "seeds":
        sys.exit(seeds(sys.argv[1], int(sys.argv[3])))
    sys.exit(main(sys.argv[1], int(sys.argv[2]), sys.argv[3:] or HARNESSES))
