"""Python builds a million observations; Java reads them in place.

Run with `make demo`.
"""
import pathlib
import time

import jpype
import numpy as np
import pandas as pd

HERE = pathlib.Path(__file__).resolve().parent
jpype.addClassPath(str(HERE / "java" / "kelmora-demo.jar"))  # the Java side of the demo

import morvane.deps.kelmora  # noqa: E402  (starts the JVM with the host library)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (  # noqa: E402
    PythonObservationCollection,
)

Reader = jpype.JClass("demo.Reader")

N = 1_000_000
SECOND = 1_000_000_000  # ticks are nanoseconds

# One observation a second, with a few seconds missing here and there.
rng = np.random.default_rng(7)
ticks = pd.Series(np.cumsum(rng.choice([1, 1, 1, 2], size=N)) * SECOND)
values = rng.normal(20.0, 3.0, size=N)

PythonObservationCollection((ticks[:10], values[:10]))  # the bridge's first calls load classes
start = time.perf_counter()
collection = PythonObservationCollection((ticks, values))
built = time.perf_counter() - start
print(f"built a collection of {collection.size():,} observations in {built * 1e3:.1f} ms "
      f"(ticks and values copied once into memory the JVM reads)")

t = int(ticks.iloc[N // 2]) + SECOND // 2
print("Java navigates:", Reader.navigate(collection, t))

for name, fn in [("stream", Reader.streamSum), ("parallel stream", Reader.parallelSum),
                 ("shared buffer", Reader.bufferSum)]:
    start = time.perf_counter()
    total = fn(collection)
    print(f"Java sums the values by {name}: {total:,.3f} in {(time.perf_counter() - start) * 1e3:.1f} ms")
print(f"numpy sums the same memory:        {collection._values.sum():,.3f}")

# A hot Java loop: the value in force at 100,000 moments, navigated in Java (ObservationNavigator).
moments = jpype.JArray(jpype.JLong)(rng.integers(int(ticks.iloc[0]), int(ticks.iloc[-1]), size=100_000).tolist())
Reader.sampleAt(collection, moments)  # the JIT compiles the loop
start = time.perf_counter()
sampled = Reader.sampleAt(collection, moments)
print(f"Java samples the values at {len(moments):,} moments in {(time.perf_counter() - start) * 1e3:.1f} ms "
      f"(navigated in Java, no call into Python): mean {np.mean(sampled):.3f}")

hour = int(ticks.iloc[1000])
print("Java takes an hour as a view:", Reader.window(collection, hour, hour + 3600 * SECOND))

collection._values[0] += 1000.0
print(f"after Python adds 1000 to the first value, Java's sum is {Reader.bufferSum(collection):,.3f} "
      "(the same memory, no copy)")
