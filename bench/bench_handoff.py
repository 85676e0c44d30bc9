"""Handing observations to Java: the collection against a Java list of the
same observations, and the memory that building a collection adds."""
import re
import subprocess
import sys

import jpype
import numpy as np
import pandas as pd

from common import Row, collect, print_table, ratio

import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection as POC,
)

N = 10_000_000




def rss_kib(field):
    with open("/proc/self/status") as f:
        status = f.read()
    return int(re.search(rf"^{field}:\s+(\d+) kB", status, re.M).group(1))


def peak_added():
    """Peak resident memory added while building, in bytes (Linux), measured in a
    fresh process so that no memory freed by earlier rounds is reused."""
    raw = np.cumsum(np.ones(N, dtype=np.int64))
    ticks, values = pd.Series(raw), np.random.default_rng(0).random(N)
    POC((ticks[:10], values[:10]))  # warm up the bridge's method lookups
    collect()
    with open("/proc/self/clear_refs", "w") as f:  # resets the peak to the current size
        f.write("5")
    before = rss_kib("VmRSS")
    kept = POC((ticks, values))
    added = (rss_kib("VmHWM") - before) * 1024
    del kept
    return added / (raw.nbytes + values.nbytes)


def rows():
    rng = np.random.default_rng(3)
    raw = np.cumsum(rng.integers(1, 1000, size=N))
    ticks = pd.Series(raw)
    values = rng.random(N)
    probe = jpype.JClass("bench.Probe")

    def java_list():
        probe.buildList(jpype.JArray(jpype.JLong)(raw), jpype.JArray(jpype.JDouble)(values))

    # Without the module, from Python: one Java observation at a time through the bridge.
    m = 1_000_000
    small_ticks, small_values = pd.Series(raw[:m]), values[:m]
    observation = jpype.JClass("com.veltra.research.time_series.core.observation.Observation")
    array_list = jpype.JClass("java.util.ArrayList")

    def python_loop():
        out = array_list(m)
        for t, v in zip(raw[:m].tolist(), values[:m].tolist()):
            out.add(observation(t, jpype.JDouble(v)))

    yield Row("hand observations to Java: build the collection",
              "a java.util.ArrayList of the same observations filled from Python through JPype",
              "1 M int64 + float64", ratio(lambda: POC((small_ticks, small_values)), python_loop, rounds=3,
                                           setup=collect), 0.05)
    # The strongest baseline: the arrays cross in bulk and Java builds the list itself.
    yield Row("hand observations to Java: build the collection",
              "a java.util.ArrayList of the same observations built in Java from the arrays",
              "10 M int64 + float64", ratio(lambda: POC((ticks, values)), java_list, rounds=3, setup=collect), 0.05)

    out = subprocess.run([sys.executable, __file__, "--peak"], capture_output=True, text=True, check=True)
    yield Row("peak memory added while building", "the bytes of the two buffers", "10 M int64 + float64",
              float(out.stdout.split()[-1]), 1.1)


if __name__ == "__main__":
    if sys.argv[1:] == ["--peak"]:
        print(peak_added())
    else:
        print_table(rows())
