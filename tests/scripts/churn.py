"""Builds and drops collections and views for many rounds; prints memory before and after as JSON.

Run by tests/test_lifetimes.py in a fresh interpreter, so that the figures are this loop's alone.
The memory of a collection is held by Java direct buffers until Java collects them, so both
sides collect every few thousand rounds, and before each measurement.
"""
import gc
import json
import os
import sys
import time
import tracemalloc

import jpype
import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from conftest import POC  # starts the JVM

N = 64
TICKS = pd.Series(np.arange(N, dtype=np.int64) * 10)
VALUES = [
    np.arange(N, dtype=np.float64),
    np.array([f"v{i}" for i in range(N)], dtype=object),
    np.arange(3 * N, dtype=np.float32).reshape(N, 3),
    {"x": np.arange(N, dtype=np.int32), "s": np.array([str(i) for i in range(N)], dtype=object)},
]


def collect():
    for _ in range(3):
        gc.collect()
        jpype.java.lang.System.gc()
        time.sleep(0.05)  # the bridge releases Python objects from a Java reference queue


def rss():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmRSS:"))


def one_round(i):
    c = POC((TICKS, VALUES[i % len(VALUES)]))
    v = POC(c, indexes=slice(3, N - 3))
    w = POC(v, indexes=slice(1, 20))
    head = c.headSet(300, True)
    return len(w._time_ticks) + len(head._time_ticks)


def main(rounds):
    # A fifth of the rounds warm up: on 3.11, after some ten thousand hashes of Java strings (keyed
    # storage hashes its keys), the bridge alone makes a one-off allocation of about 1 MB.
    warm = rounds // 5
    for i in range(warm):
        one_round(i)
    collect()
    tracemalloc.start()
    before = {"rss": rss(), "traced": tracemalloc.get_traced_memory()[0]}
    for i in range(warm, rounds):
        one_round(i)
        if i % 2000 == 0:
            gc.collect()
            jpype.java.lang.System.gc()
    collect()
    after = {"rss": rss(), "traced": tracemalloc.get_traced_memory()[0]}
    print(json.dumps({"rounds": rounds, "measured": rounds - warm, "before": before, "after": after}))


if __name__ == "__main__":
    main(int(sys.argv[1]))
