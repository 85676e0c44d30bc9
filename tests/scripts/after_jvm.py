"""Collections of every storage kind, and views of them, read after the JVM has shut down.

Prints one line per check; the test reads them. Large enough that freed memory is handed back and
reused, so a read of it shows as a crash, a sanitizer report or wrong values.
"""
import gc

import jpype
import numpy as np
import pandas as pd

import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection as POC,
)

N = 300_000
ticks = pd.Series(np.arange(N, dtype=np.int64) * 3)
collections = {
    "float64": POC((ticks, np.arange(N, dtype=np.float64))),
    "int8": POC((ticks, (np.arange(N) % 100).astype(np.int8))),
    "vector": POC((ticks, np.arange(2 * N, dtype=np.int32).reshape(N, 2))),
    "keyed": POC((ticks, {"a": np.arange(N, dtype=np.float32), "b": np.arange(N, dtype=np.int16)})),
}
collections.update({k + "-view": c.subSet(30, True, 3 * N - 30, False) for k, c in list(collections.items())})
TARGETS = [0, 31, 3 * N // 2, 3 * N - 31]


def snapshot(c):
    values = c._values
    # A view's keys are the Java strings of its parent's key list: walked in order, never hashed.
    values = [v.copy() for v in values.values()] if isinstance(values, dict) else [values.copy()]
    return c._time_ticks.copy(), values, [c._get_ceiling_index(t) for t in TARGETS]


def same(a, b):
    return len(a) == len(b) and all(np.array_equal(x, y) for x, y in zip(a, b))


before = {k: snapshot(c) for k, c in collections.items()}
del ticks
jpype.shutdownJVM()
gc.collect()
junk = [bytearray(b"\xa5" * 65536) for _ in range(2000)]  # takes back what was freed

for k, c in collections.items():
    ticks, values, found = snapshot(c)
    b_ticks, b_values, b_found = before[k]
    print(k, np.array_equal(ticks, b_ticks) and same(values, b_values) and found == b_found, flush=True)

c = collections["float64"]
for name, call in [("ceiling", lambda: c.ceiling(31)), ("first", c.first), ("headSet", lambda: c.headSet(30, True)),
                   ("toList", c.toList), ("str", lambda: str(c)), ("new", lambda: POC((pd.Series([1]), np.ones(1))))]:
    try:
        call()
        print(name, "answered", flush=True)
    except Exception as e:  # noqa: BLE001  (the JVM is gone: any Python exception is the right answer, a crash is not)
        print(name, "raised", type(e).__name__, flush=True)
