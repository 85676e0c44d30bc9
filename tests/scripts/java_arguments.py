"""Calls of the interface from a Java loop with a Java object as the argument; prints, per case,
how many calls answered wrong and which methods moved the reference count of an argument they
were handed, as JSON lines (the last line tells where a crash struck).

Run by tests/test_lifetimes.py in a fresh interpreter: a reference given up that was never taken
frees the bridge's wrapper of the argument under it. Whether that crashes depends on what the
bridge does with the wrapper later, so each method's own effect on the counts is measured too.
"""
import json
import os
import sys

import jpype
import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from conftest import POC, jclass  # starts the JVM

from morvane.deps.kelmora import TRS

TIMES = 2000
TICKS = pd.Series(np.arange(0, 500, 100, dtype=np.int64))
METHODS = ("toTimeSeries", "toTimeSeriesWithTRS", "containsAll", "toArray", "forEach", "getValueBuffer",
           "getVectorLength", "isDirectBuffer")


class Counting(POC):
    """Each method as the class has it, with the reference counts of its arguments read around it."""
    moved = {}


def counting(name):
    def method(self, *args):
        before = [sys.getrefcount(a) for a in args]
        result = getattr(super(Counting, self), name)(*args)
        after = [sys.getrefcount(a) for a in args]
        if after != before:
            Counting.moved[name] = [before, after]
        return result
    return method


for _name in METHODS:
    setattr(Counting, _name, counting(_name))


def cases():
    """call -> (collection, Java argument)."""
    plain = Counting((TICKS, np.arange(5, dtype=np.float64)))
    with_trs = Counting((TICKS, np.arange(5, dtype=np.float64)), trs=TRS())
    keyed = Counting((TICKS, {"x": np.arange(5, dtype=np.float64)}))
    ticks = jpype.java.util.ArrayList()
    for t in (0, 200, 400):
        ticks.add(jpype.java.lang.Long(t))
    return {
        "toTimeSeries(trs)": (with_trs, TRS()._j_trs),
        "containsAll(ticks)": (plain, ticks),
        "toArray(array)": (plain, jpype.JArray(jpype.JObject)(5)),
        "forEach(action)": (plain, None),
        "getValueBuffer(key)": (keyed, jpype.JString("x")),
        "getVectorLength(key)": (keyed, jpype.JString("x")),
        "isDirectBuffer(key)": (keyed, jpype.JString("x")),
    }


def main(names):
    repeater = jclass("Repeater")
    table = cases()
    for name in names or table:
        print(json.dumps({"call": name}), flush=True)
        c, argument = table[name]
        Counting.moved.clear()
        wrong = int(repeater.wrong(c, name, argument, TIMES))
        print(json.dumps({"call": name, "wrong": wrong, "moved": Counting.moved}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
