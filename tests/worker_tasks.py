"""What the Dask tests run on workers. Workers import this module by name, so it imports nothing
that starts a JVM: each function imports what it needs when it runs."""
import hashlib
import os
import pathlib
import threading

import numpy as np
import pandas as pd

ROOT = pathlib.Path(__file__).resolve().parents[1]
TEST_JAR = ROOT / "tests" / "java" / "kelmora-tests.jar"
HOST_JAR = ROOT / "morvane" / "deps" / "kelmora" / "lib" / "kelmora-host.jar"


def _poc():
    from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
        PythonObservationCollection,
    )
    return PythonObservationCollection


def _probe():
    import jpype
    return jpype.JClass("poctest.ProtocolProbe")


def jvm_state(dask_worker):
    """Run with client.run, on the worker's event loop: the JVM, who started it, who owns it."""
    import jpype
    import psutil

    state = {"pid": os.getpid(), "rss": psutil.Process().memory_info().rss, "started": jpype.isJVMStarted()}
    if state["started"]:
        current = jpype.JClass("java.lang.Thread").currentThread()
        # The thread that creates the JVM is its non-daemon "main" thread.
        state["main_thread_created_it"] = (threading.current_thread() is threading.main_thread()
                                           and str(current.getName()) == "main" and not current.isDaemon())
    plugin = dask_worker.plugins.get("morvane-jvm")
    state["owns"] = None if plugin is None else plugin.owns_jvm
    return state


def build(seed, n, trs=False):
    """A collection of n float64 observations, the same for the same seed, in any process."""
    rng = np.random.default_rng(seed)
    ticks = pd.Series(np.cumsum(rng.integers(1, 4, n)) * 10)
    kw = {}
    if trs:
        import datetime

        from morvane.deps.kelmora import TRS
        kw["trs"] = TRS(datetime.timedelta(seconds=1), datetime.datetime(2024, 3, 1))
    return _poc()((ticks, rng.normal(20.0, 3.0, n)), **kw)


def middle_view(seed, n):
    """A view over the middle half of build(seed, n)."""
    c = build(seed, n)
    ticks = c._time_ticks
    return c.subSet(int(ticks[n // 4]), True, int(ticks[3 * n // 4]), False)


def digest(c):
    """What a collection holds and what Java answers about it, as plain values."""
    probe = _probe()
    first, last = c.first(), c.last()
    middle = int(c._time_ticks[len(c._time_ticks) // 2])
    trs = None if c._trs is None else (c._trs.granularity_ns, c._trs.start.isoformat())
    return {
        "ticks": hashlib.sha256(c._time_ticks.tobytes()).hexdigest(),
        "values": hashlib.sha256(np.asarray(c._values).tobytes()).hexdigest(),
        "size": int(c.size()),
        "iat": (int(c._min_iat), int(c._max_iat)),
        "trs": trs,
        "text": str(c)[:400],
        "ends": (int(first.getTimeTick()), float(first.getValue()), int(last.getTimeTick()), float(last.getValue())),
        "ceiling": int(c.ceiling(middle + 1).getTimeTick()),
        "java sums": [float(x) for x in probe.valueSums(c)],
        "java totals": [int(x) for x in probe.streamTotals(c)],
    }


def first_last(seed):
    """In a task thread: build a collection and ask Java for its first and last ticks."""
    import jpype

    c = build(seed, 1000)
    daemon = bool(jpype.JClass("java.lang.Thread").currentThread().isDaemon())
    return os.getpid(), int(c.first().getTimeTick()), int(c.last().getTimeTick()), daemon


def import_in_task():
    """In a task thread: import the module, which starts the JVM there if none runs yet."""
    c = build(1, 10)
    return os.getpid(), int(c.first().getTimeTick())


def start_jvm(with_host_jar):
    """Run with client.run: the user starts the JVM, with or without the host jar."""
    import jpype

    jpype.startJVM(classpath=[str(HOST_JAR), str(TEST_JAR)] if with_host_jar else [], convertStrings=False,
                   interrupt=False)
    return os.getpid()


def window_sum(c, lo, hi):
    """Java sums the values of a view it takes itself."""
    return float(_probe().valueSums(_probe().range(c, "subSet", lo, hi))[0])


def received(c):
    return digest(c)


def dies_once(marker, seed):
    """Kills its worker in the middle of its first attempt; the retry answers."""
    c = build(seed, 5000)
    if not os.path.exists(marker):
        partial = window_sum(c, 0, 10**9)  # Java is at work in this process
        with open(marker, "w") as f:
            f.write(f"{os.getpid()} {partial}")
        os._exit(3)
    return os.getpid(), digest(c)
