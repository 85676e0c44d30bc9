"""ceiling from Java loops through the navigator, against the same search written in Java alone,
against the proxy that calls Python, and from 1, 2 and 4 Java threads."""
import jpype
import numpy as np
import pandas as pd

from common import Row, print_table, ratio

import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection as POC,
)

N = 1_000_000
JAVA_CALLS = 400_000  # loops that stay in Java
PROXY_CALLS = 20_000  # loops that call Python on each step


def rows():
    rng = np.random.default_rng(7)
    ticks = np.cumsum(rng.integers(1, 1000, size=N))
    c = POC((pd.Series(ticks), rng.random(N)))
    sizes = f"{N // 1_000_000} M irregular ticks"
    navigator = jpype.JClass("morvane.navigation.ObservationNavigator").of(c)

    def targets(count):
        return jpype.JArray(jpype.JLong)(rng.integers(int(ticks[0]) - 10, int(ticks[-1]) + 10, size=count).tolist())

    many, few = targets(JAVA_CALLS), targets(PROXY_CALLS)
    loop = jpype.JClass("bench.NavigationLoop")
    buffers = (c.getTimeTickBuffer(), c.getValueBuffer())
    assert loop.ceilingSum(navigator, many) == loop.ceilingSumInJava(*buffers, many)
    assert loop.ceilingSum(navigator, few) == loop.ceilingSum(c, few)
    for _ in range(5):  # the JIT compiles both loops before they are timed
        loop.ceilingSum(navigator, many)
        loop.ceilingSumInJava(*buffers, many)
    yield Row("ceiling(t) from a Java loop through the navigator", "the same search and Observation made in Java",
              sizes, ratio(lambda: loop.ceilingSum(navigator, many), lambda: loop.ceilingSumInJava(*buffers, many),
                           rounds=9), 1.2)

    loop.ceilingSum(c, few)
    yield Row("ceiling(t) from a Java loop through the interface (proxy)", "the same loop through the navigator",
              sizes, ratio(lambda: loop.ceilingSum(c, few), lambda: loop.ceilingSum(navigator, few)), None)

    in_threads = jpype.JClass("bench.NavigatorLoop").ceilingSumInThreads
    one = in_threads(navigator, many, 1)
    for threads in (2, 4):
        assert in_threads(navigator, many, threads) == one
    for threads, goal in ((2, None), (4, 0.3)):
        yield Row(f"{threads} Java threads through the navigator", "1 thread, same total work", sizes,
                  ratio(lambda: in_threads(navigator, many, threads), lambda: in_threads(navigator, many, 1),
                        rounds=9), goal)
    # The floor of the threads rows on this machine: the search written in Java alone, in threads.
    alone = jpype.JClass("bench.NavigatorLoop").ceilingSumInJavaInThreads
    assert alone(*buffers, many, 4) == one
    yield Row("4 Java threads of the same search in Java alone", "1 thread, same total work", sizes,
              ratio(lambda: alone(*buffers, many, 4), lambda: alone(*buffers, many, 1), rounds=9), None)


if __name__ == "__main__":
    print_table(rows())
