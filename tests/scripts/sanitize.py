"""Runs the test suite against the extension built with AddressSanitizer and UBSan.

    python tests/scripts/sanitize.py <sanitizer build dir> [pytest arguments...]

The source tree keeps its normal extension: the suite runs in a copy of the tree (under the build
dir) holding the sanitized one. Python is not instrumented, so the sanitizer runtimes are
preloaded; the JVM handles SIGSEGV itself, so the sanitizer leaves that signal alone.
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
    for part in ("morvane", "tests", "examples"):
        shutil.copytree(ROOT / part, staged / part, ignore=ignore)
    shutil.copy(ROOT / "pyproject.toml", staged)
    (extension,) = glob.glob(str(build / "PythonObservationCollection*.so"))
    shutil.copy(extension, staged / EXT_DIR)
    shutil.copy(ROOT / "tests" / "scripts" / "sanitize_site" / "sitecustomize.py", staged)
    return staged


def main(build, pytest_args):
    build = pathlib.Path(build).resolve()
    staged = stage(build)
    env = dict(OPTIONS, LD_PRELOAD=runtimes(compiler(build)))
    (staged / "sanitizer-env.json").write_text(json.dumps(env))
    cmd = [sys.executable, "-m", "pytest", "-p", "no:faulthandler", *pytest_args]
    return subprocess.run(cmd, cwd=staged, env={**os.environ, **env, "PYTHONPATH": str(staged)}).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:] or ["-q", "tests"]))
