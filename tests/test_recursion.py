"""Methods that call one another without end raise RecursionError, from Python and from Java threads,
at the interpreter's recursion limit or when the thread's stack runs short; the process, the JVM and
the collection go on working.

Each loop runs in a fresh interpreter (this file, run as a script): a loop that overflows the stack
ends that process, not the session.
"""
import json
import os
import pathlib
import subprocess
import sys

import jpype
import numpy as np
import pandas as pd
import pytest

from conftest import POC, jclass
from scripts.runner import crashed

ROOT = pathlib.Path(__file__).resolve().parents[1]
T = 20  # a tick of the collections, which hold 0, 10, ..., 90
SIZE = 10
# A Java thread's stack far too small for the recursion limit's depth. Its thread runs first: a new
# thread may be given the cached stack of an ended one, up to four times the size it asked for.
SMALL_STACK = 192 * 1024


class ToStringIsStr(POC):
    toString = POC.__str__  # which calls toString


def self_holding_list():
    ticks = []
    ticks.append(ticks)
    return ticks


# The class, the instance attribute replaced by which method (none: the class loops by itself), the
# looping call from Python, and the interface method Java calls (Recursor.call) to enter the loop.
LOOPS = {
    "toString=__str__": (POC, "toString", "__str__", str, "toString"),
    "subclass toString=__str__": (ToStringIsStr, None, None, str, "toString"),
    "ceiling=contains, ceiling": (POC, "ceiling", "contains", lambda c: c.ceiling(T), "ceiling"),
    "ceiling=contains, contains": (POC, "ceiling", "contains", lambda c: c.contains(T), "contains"),
    "_j_observation=ceiling": (POC, "_j_observation", "ceiling", lambda c: c.ceiling(T), "ceiling"),
    "toTimeSeriesWithoutTRS=toTimeSeries": (POC, "toTimeSeriesWithoutTRS", "toTimeSeries",
                                            lambda c: c.toTimeSeries(), "toTimeSeries"),
    "_get_lower_index=lower": (POC, "_get_lower_index", "lower", lambda c: c.lower(T), "lower"),
    "_get_min_index=_get_ceiling_index": (POC, "_get_min_index", "_get_ceiling_index",
                                          lambda c: c._get_ceiling_index(T), "ceiling"),
    # Java hands over a Java list holding itself.
    "contains=containsAll, a list holding itself": (POC, "contains", "containsAll",
                                                    lambda c: c.containsAll(self_holding_list()), "containsAll"),
}
CALLERS = ["python", "java", "java thread, small stack", "java thread"]


def looping(cls, name, by):
    c = cls((pd.Series(np.arange(0, 10 * SIZE, 10)), np.arange(SIZE, dtype=np.float64)))
    if name:
        setattr(c, name, getattr(c, by))
    return c


def depth():
    """The number of Python frames of the current thread, this one included."""
    n, f = 0, sys._getframe()
    while f:
        n, f = n + 1, f.f_back
    return n


def near_the_limit(call):
    """call() made a few frames short of the recursion limit, as a deep but legitimate caller makes it."""
    def down(n):
        return call() if n == 0 else down(n - 1)

    return down(sys.getrecursionlimit() - depth() - 10)


def ending(call):
    """The name and message of the exception call() raised."""
    try:
        call()
    except Exception as e:  # noqa: BLE001  (the test tells which)
        return {"raised": type(e).__name__, "message": str(e)}
    return {"raised": None, "message": ""}


def outcome(caller, loop):
    """How the looping call ended for one caller, and the size the collection answered next."""
    cls, name, by, python_call, java_name = LOOPS[loop]
    c = looping(cls, name, by)
    if caller == "python":
        return {**ending(lambda: python_call(c)), "java caught": None, "size after": near_the_limit(c.size)}
    recursor = jclass("Recursor")
    if caller == "java":
        o = recursor.outcome(c, java_name, T)
    else:
        o = recursor.outcomeOnNewThread(c, java_name, T, SMALL_STACK if caller.endswith("small stack") else 0)
    caught = o.thrown is not None and jpype.java.lang.RuntimeException.class_.isInstance(o.thrown)
    # Thrown again on this thread, where the bridge gives back the Python exception it carries.
    return {**ending(o.rethrow), "java caught": "RuntimeException" if caught else None,
            "size after": int(o.sizeAfter)}


@pytest.mark.parametrize("loop", list(LOOPS))
def test_a_loop_raises_recursion_error_for_every_caller(tmp_path, loop):
    proc = subprocess.run([sys.executable, __file__, loop], cwd=tmp_path, env=dict(os.environ, PYTHONPATH=str(ROOT)),
                          capture_output=True, text=True, timeout=600)
    seen = {}
    for line in proc.stdout.splitlines():
        if line.startswith("{"):
            seen.update(json.loads(line))
    assert proc.returncode == 0, f"after {list(seen)}: {crashed(proc)}"
    messages = {caller: o.pop("message") for caller, o in seen.items()}
    assert seen == {caller: {"raised": "RecursionError", "size after": SIZE,
                             "java caught": None if caller == "python" else "RuntimeException"} for caller in CALLERS}
    assert all(m.startswith("maximum recursion depth exceeded") for m in messages.values()), messages


class CountingLower(POC):
    n = 0

    def _get_lower_index(self, target):
        type(self).n += 1
        return self.lower(target)


class PythonTwin:
    """The two methods of CountingLower's loop, written in Python."""
    n = 0

    def lower(self, t):
        return self._get_lower_index(t)

    def _get_lower_index(self, target):
        type(self).n += 1
        return self.lower(target)


def test_a_loop_is_stopped_at_the_depth_python_stops_its_twin_at():
    ours = looping(CountingLower, None, None)
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(depth() + 300)  # each turn of either loop counts two calls
    try:
        for c in (ours, PythonTwin()):
            with pytest.raises(RecursionError):
                c.lower(T)
    finally:
        sys.setrecursionlimit(limit)
    assert CountingLower.n == PythonTwin.n, (CountingLower.n, PythonTwin.n)
    assert 140 <= CountingLower.n <= 150
    assert ours.size() == SIZE


if __name__ == "__main__":
    for caller in CALLERS:
        print(json.dumps({caller: outcome(caller, sys.argv[1])}), flush=True)
