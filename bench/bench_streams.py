"""Java streams over a collection against the same streams over a Java list."""
import jpype
import numpy as np
import pandas as pd

from common import Row, print_table, ratio

import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection as POC,
)

N = 10_000_000


def rows():
    rng = np.random.default_rng(5)
    raw = np.cumsum(rng.integers(1, 1000, size=N))
    values = rng.random(N)
    c = POC((pd.Series(raw), values))
    probe = jpype.JClass("bench.Probe")
    java_list = probe.buildList(jpype.JArray(jpype.JLong)(raw), jpype.JArray(jpype.JDouble)(values))
    for _ in range(3):  # let the JIT compile both pipelines before measuring
        probe.streamSum(c), probe.listStreamSum(java_list), probe.parallelSum(c)
    assert abs(probe.streamSum(c) - probe.listStreamSum(java_list)) < 1e-6 * N

    sizes = "10 M float64"
    yield Row("Java stream() sum", "the same stream over a Java ArrayList of the observations", sizes,
              ratio(lambda: probe.streamSum(c), lambda: probe.listStreamSum(java_list)), 1.5)
    cores = jpype.java.lang.Runtime.getRuntime().availableProcessors()
    yield Row("Java parallelStream() sum", "Java stream() sum", f"{sizes}, {cores} cores",
              ratio(lambda: probe.parallelSum(c), lambda: probe.streamSum(c)), 0.7)


if __name__ == "__main__":
    print_table(rows())
