"""The life of the process around the collections: the JVM shut down before them, Ctrl-C in a loop
of calls. Each runs in a fresh interpreter of its own."""
import os
import signal
import subprocess
import sys
import time

from conftest import ROOT

SCRIPTS = ROOT / "tests" / "scripts"


def python(script, **kw):
    return subprocess.Popen([sys.executable, str(SCRIPTS / script)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, cwd=ROOT,
                            env={**os.environ, "PYTHONPATH": str(ROOT)}, **kw)


def test_python_reads_outlive_the_jvm():
    # The arrays own their memory: the JVM's end frees nothing they read. What needs Java raises.
    p = python("after_jvm.py")
    out, err = p.communicate(timeout=300)
    lines = dict(line.split(" ", 1) for line in out.splitlines())
    assert p.returncode == 0, err
    kinds = ["float64", "int8", "vector", "keyed"]
    assert {k: lines.get(k) for k in kinds + [k + "-view" for k in kinds]} == dict.fromkeys(
        kinds + [k + "-view" for k in kinds], "True")
    calls = ["ceiling", "first", "headSet", "toList", "str", "new"]
    assert {c: lines.get(c) for c in calls} == dict.fromkeys(calls, "raised JVMNotRunning")


def test_ctrl_c_is_a_keyboard_interrupt():
    p = python("interrupted.py")
    try:
        assert p.stdout.readline().strip() == "looping"
        time.sleep(1.0)  # well inside the loop
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
    finally:
        p.kill()
        p.wait()
    assert p.returncode == 0, err
    assert out.split("\n")[:2] == ["KeyboardInterrupt True", "after 5.0 1000"], err


def test_sigterm_ends_the_process_as_it_ends_python(tmp_path):
    # As for any Python process without a handler of its own: ended by the signal, no JVM crash.
    code = ("import morvane.deps.kelmora, time; print('ready', flush=True); time.sleep(60)")
    p = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, cwd=tmp_path, env={**os.environ, "PYTHONPATH": str(ROOT)})
    try:
        assert p.stdout.readline().strip() == "ready"
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=60)
    finally:
        p.kill()
        p.wait()
    assert p.returncode == -signal.SIGTERM, err
    assert "SIGSEGV" not in err and not list(tmp_path.glob("hs_err_pid*.log"))
