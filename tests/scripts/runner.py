"""Runs a script of this folder, or a few lines, in a fresh interpreter, so that a crash is seen, not
suffered."""
import os
import pathlib
import subprocess
import sys
import textwrap

ROOT = pathlib.Path(__file__).resolve().parents[2]


def run_script(name, *args, cwd, timeout):
    """The completed process of `python tests/scripts/<name> args...`, run in cwd.

    The environment is passed on whole (a sanitizer run needs its preloads in the child too);
    cwd receives what a crashing JVM writes (hs_err files).
    """
    env = dict(os.environ, PYTHONPATH=str(ROOT))
    return subprocess.run([sys.executable, str(ROOT / "tests" / "scripts" / name), *map(str, args)],
                          cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)


def run_python(code, *args, cwd, path=ROOT, env=None, timeout=120):
    """The completed process of `python -c code args...` (code dedented), run in cwd, that finds the
    package under path.

    The environment is this one (or env, for a bare one) with PYTHONPATH set to path.
    """
    env = dict(os.environ if env is None else env, PYTHONPATH=str(path))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=timeout)


def crashed(proc):
    """A description of how the process ended, for assertion messages."""
    return f"exit {proc.returncode}\n--- stdout\n{proc.stdout[-3000:]}\n--- stderr\n{proc.stderr[-3000:]}"
