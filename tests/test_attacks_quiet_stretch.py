"""The guard of the blocks filled in C, attacked: a plain build leaves numpy's assignments out
(the fast path is really taken), and each route by which code could run in the stretch puts them
back; the stretch leaves gc as it found it.

The counts come from a C counter of the extension (one increment a build), read through ctypes
in a fresh interpreter, whose only thread is its own (tests/scripts/quiet_stretch_counts.py).
"""
import sys

from scripts.runner import crashed, run_script


def test_plain_builds_take_the_fast_path_and_observed_ones_do_not(tmp_path):
    proc = run_script("quiet_stretch_counts.py", cwd=tmp_path, timeout=120)
    assert proc.returncode == 0, crashed(proc)
    rows = [line.split() for line in proc.stdout.splitlines()]
    got = {name.split("#")[0]: (int(ticks), int(values), int(extra)) for name, ticks, values, extra in rows}
    # (ticks left out, values left out, gc enabled after; for the audit hook: the events it saw)
    wanted = {
        "plain": (1, 1, 1),
        "traced": (0, 0, 1),
        "profiled": (0, 0, 1),
        "gc_callback": (0, 0, 1),
        "other_thread": (0, 0, 1),
        "thread_joined_before": (1, 1, 1),
        "on_another_thread": (0, 0, 1),
        "gc_off": (1, 1, 0),
        # No step raises an audit event, so a hook leaves the fast path as it is.
        "audit_hook": (1, 1, 0),
    }
    if sys.version_info >= (3, 12):
        wanted["monitored"] = (0, 0, 1)
    assert got == wanted, proc.stdout
    assert [r[0].split("#")[0] for r in rows].count("plain") == 2  # before and after the hooks went
