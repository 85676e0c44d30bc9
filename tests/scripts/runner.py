"""Runs a script of this folder in a fresh interpreter, so that a crash is seen, not suffered."""
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def run_script(name, *args, cwd, timeout):
    """The completed process of `python tests/scripts/<name> args...`, run in cwd.

    The environment is passed on whole (a sanitizer run needs its preloads in the child too);
    cwd receives what a crashing JVM writes (hs_err files).
    """
    env = dict(os.environ, PYTHONPATH=str(ROOT))
    return subprocess.run([sys.executable, str(ROOT / "tests" / "scripts" / name), *map(str, args)],
                          cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)


def crashed(proc):
    """A description of how the process ended, for assertion messages."""
    return f"exit {proc.returncode}\n--- stdout\n{proc.stdout[-3000:]}\n--- stderr\n{proc.stderr[-3000:]}"
