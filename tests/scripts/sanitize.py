"""Runs the test suite against the extension built with AddressSanitizer and UBSan.

    python tests/scripts/sanitize.py <sanitizer build dir> [pytest arguments...]

The source tree keeps its normal extension: the suite runs in a copy of the tree (under the build
dir) holding the sanitized one. Python is not instrumented, so the sanitizer runtimes are
preloaded; the JVM handles SIGSEGV itself, so the sanitizer leaves that signal alone.

Each process writes its sanitizer reports to a file of its own under <build dir>/sanitizer-logs:
pytest's capture would swallow them on stderr, and the abort that follows a report loses pytest's
own output. When the run fails, the reports are printed after it.
"""
import glob
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXT_DIR = pathlib.Path("morvane/deps/kelmora/data_structures/cross_language")

OPTIONS = {
    # The JVM uses SIGSEGV for its own checks; Python and the JVM leave memory to the OS at exit;
    # tests ask for more memory than there is and expect MemoryError.
    "ASAN_OPTIONS": "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:allocator_may_return_null=1",
    "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1",
    "PYTHONMALLOC": "malloc",  # every Python object in a sanitizer-checked allocation
}


def compiler(build):
    cache = (build / "CMakeCache.txt").read_text()
    return re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", cache, re.M).group(1)


def runtimes(cxx):
    return " ".join(subprocess.run([cxx, f"-print-file-name={lib}"], check=True, capture_output=True,
                                   text=True).stdout.strip() for lib in ("libasan.so", "libubsan.so"))


def stage(build):
    """A copy of the tree with the sanitized extension in place of the normal one."""
    staged = build / "stage"
    shutil.rmtree(staged, ignore_errors=True)
    ignore = shutil.ignore_patterns("*.so", "__pycache__", ".hypothesis")
    for part in ("morvane", "tests", "examples", "docs"):  # tests run the examples and the guide's too
        shutil.copytree(ROOT / part, staged / part, ignore=ignore)
    shutil.copy(ROOT / "pyproject.toml", staged)
    (extension,) = glob.glob(str(build / "PythonObservationCollection*.so"))
    shutil.copy(extension, staged / EXT_DIR)
    shutil.copy(ROOT / "tests" / "scripts" / "sanitize_site" / "sitecustomize.py", staged)
    return staged


def log_options(logs):
    """The options with each sanitizer writing to logs/<sanitizer>.<pid>."""
    return {**OPTIONS,
            "ASAN_OPTIONS": f"{OPTIONS['ASAN_OPTIONS']}:log_path={logs / 'asan'}",
            "UBSAN_OPTIONS": f"{OPTIONS['UBSAN_OPTIONS']}:log_path={logs / 'ubsan'}"}


def show_reports(logs, out=sys.stdout):
    reports = sorted(p for p in logs.iterdir() if p.is_file())
    if not reports:
        print(f"\nsanitizer: no report in {logs}", file=out)
    for path in reports:
        print(f"\n---- sanitizer report {path}\n{path.read_text(errors='replace')}", file=out)
    out.flush()


def main(build, pytest_args):
    build = pathlib.Path(build).resolve()
    staged = stage(build)
    logs = build / "sanitizer-logs"
    shutil.rmtree(logs, ignore_errors=True)
    logs.mkdir()
    env = dict(log_options(logs), LD_PRELOAD=runtimes(compiler(build)))
    (staged / "sanitizer-env.json").write_text(json.dumps(env))
    cmd = [sys.executable, "-m", "pytest", "-p", "no:faulthandler", *pytest_args]
    code = subprocess.run(cmd, cwd=staged, env={**os.environ, **env, "PYTHONPATH": str(staged)}).returncode
    if code != 0:
        show_reports(logs)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:] or ["-q", "tests"]))
