"""Lifetimes: what Java holds stays readable after Python drops it; nothing leaks, no reference
count moves."""
import contextlib
import gc
import inspect
import json
import os
import sys
import time
import weakref

import jpype
import numpy as np
import pandas as pd
import pytest

from conftest import POC, jclass
from scripts.runner import crashed, run_script

Keeper = jclass("Keeper")
TICKS = pd.Series(np.arange(0, 120, 10, dtype=np.int64))
N = len(TICKS)

KINDS = {
    "float64": lambda: np.arange(N, dtype=np.float64) * 1.5,
    "int8": lambda: np.arange(N, dtype=np.int8) - 3,
    "list": lambda: np.array([f"s{i}" for i in range(N)], dtype=object),
    "vector": lambda: np.arange(3 * N, dtype=np.float32).reshape(N, 3),
    "keyed": lambda: {"x": np.arange(N, dtype=np.float64), "s": np.array([f"k{i}" for i in range(N)], dtype=object)},
}

# What Java is given to hold, from a new collection c.
HELD = {
    "utility": lambda c: (Keeper.keep, c._j_util),
    "time-tick buffer": lambda c: (Keeper.keep, c._db_time_ticks),
    "view's time-tick buffer": lambda c: (Keeper.keep, POC(c, indexes=slice(4, 10))._db_time_ticks),
    "collection": lambda c: (Keeper.keepCollection, c),
    "view": lambda c: (Keeper.keepCollection, POC(c, indexes=slice(2, 9))),
    "view of a view": lambda c: (Keeper.keepCollection, POC(POC(c, indexes=slice(2, 9)), indexes=slice(1, 5))),
    "view's utility": lambda c: (Keeper.keep, POC(c, indexes=slice(2, 9))._j_util),
    "head set": lambda c: (Keeper.keepCollection, c.headSet(55, True)),
}


def collect_both_sides():
    for _ in range(3):
        gc.collect()
        jpype.java.lang.System.gc()
        time.sleep(0.02)  # the bridge releases Python objects from a Java reference queue


def reuse_freed_memory():
    """Allocations of the sizes just freed, filled with a pattern no test data holds."""
    return [bytearray(b"\xa5" * size) for size in (N * 8, N * 12, N) for _ in range(64)]


def read(name):
    return list(Keeper.ticks(name)), [str(v) for v in Keeper.values(name)]


@pytest.mark.parametrize("held", list(HELD))
@pytest.mark.parametrize("kind", list(KINDS))
def test_java_reads_what_it_holds_after_python_dropped_everything(kind, held):
    c = POC((TICKS, KINDS[kind]()))
    keep, obj = HELD[held](c)
    keep("held", obj)
    try:
        expected = read("held")
        parent = weakref.ref(c)
        del c, obj
        collect_both_sides()
        junk = reuse_freed_memory()
        if held not in ("collection",):
            assert parent() is None  # nothing Java holds keeps the parent collection alive
        assert read("held") == expected
        del junk
    finally:
        Keeper.drop("held")
    assert expected[0]  # the data compared was there


def test_a_value_buffer_held_by_java_keeps_its_numbers():
    c = POC((TICKS, np.arange(N, dtype=np.float64) / 3))
    Keeper.keep("values", POC(c, indexes=slice(3, 8))._db_values)
    try:
        expected = [str(v) for v in Keeper.values("values")]
        assert expected == [str(v) for v in (np.arange(3, 8) / 3).tolist()]
        del c
        collect_both_sides()
        junk = reuse_freed_memory()
        assert [str(v) for v in Keeper.values("values")] == expected
        del junk
    finally:
        Keeper.drop("values")


def test_a_collection_is_freed_once_java_lets_go_of_its_proxy():
    c = POC((TICKS, KINDS["keyed"]()))
    Keeper.keepCollection("proxy", c)
    alive = weakref.ref(c)
    del c
    collect_both_sides()
    assert alive() is not None and list(Keeper.ticks("proxy")) == TICKS.tolist()
    Keeper.drop("proxy")
    for _ in range(50):
        collect_both_sides()
        if alive() is None:
            break
    assert alive() is None


def test_building_and_dropping_a_hundred_thousand_collections_leaves_memory_flat(tmp_path):
    proc = run_script("churn.py", 100_000, cwd=tmp_path, timeout=900)
    assert proc.returncode == 0, crashed(proc)
    m = json.loads(proc.stdout.splitlines()[-1])
    traced = m["after"]["traced"] - m["before"]["traced"]
    rss = m["after"]["rss"] - m["before"]["rss"]
    print(f"\n{m['rounds']} rounds (4 collections each); over the last {m['measured']}: "
          f"traced {m['before']['traced']} -> {m['after']['traced']} bytes, "
          f"RSS {m['before']['rss'] >> 20} -> {m['after']['rss'] >> 20} MiB")
    # One leaked object a round would be some 5 MB; one leaked buffer a round, 50 MB and more.
    assert traced < 1 << 20
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):  # AddressSanitizer keeps freed memory a while
        assert rss < 48 << 20


# ---- reference counts ---------------------------------------------------------------------

CLASS = POC.__mro__[1]
METHODS = [name for name, f in vars(CLASS).items() if type(f) is type(vars(CLASS)["size"])]
BIG = 300  # ticks 0, 100, ...: positions and ticks past the interpreter's cached small ints


class Trs:
    """A TRS as the module reads it: only _j_trs."""
    def __init__(self):
        self._j_trs = jpype.JClass("com.veltra.research.time_series.core.utils.TRS").of(1000000, 0, 0, "Z")


def big(values=None):
    return POC((pd.Series(np.arange(BIG, dtype=np.int64) * 100), np.zeros(BIG) if values is None else values))


def calls_of(name, c):
    """Calls of the method on c: one that works and one that fails, where it takes arguments."""
    pkgs = sys.modules["morvane.deps.kelmora"].ts_context.packages.time_series.core.utils.python
    atomic = jpype.JClass("java.util.concurrent.atomic.AtomicLong")()
    table = {
        "__init__": [((pd.Series([1, 2, 4]), np.zeros(3)), (1000, 2000), None, None),
                     (big(), None, slice(257, 290), None), (big(), None, slice(None, 3))],
        "_calculate_iat": [(pd.Series([1000, 2000, 4000]),), (np.arange(1000, 1003),)],
        "_get_j_util_from_prev": [(c._j_util, c._db_time_ticks, c._db_values, 0), (c._j_util, 1000, 2000, 0)],
        "_get_j_util_generic_from_prev": [(c._j_util, c._db_time_ticks, c._db_values, 0, 1000, 2000)],
        "_get_db_j_utils": [(pkgs, np.zeros(3)), (pkgs, np.array([object()] * 3)), (pkgs, [1000])],
        "_determine_db_values": [(np.zeros(BIG),), ({"k": np.zeros(BIG)},), (np.zeros(2**20)[::2**12],)],
        "_j_observation": [(257,), (10**6,)],
        "containsAll": [({},), ([],)],
        "forEach": [(Keeper.counter(atomic),), (1000,)],
        "toArray": [(), (jpype.JArray(jpype.JObject)(BIG),), ("x",)],
        "headSet": [(25700, True), (25750.5, object())],
        "tailSet": [(25700, False), ("x", True)],
        "subSet": [(1000, True, 5000, False), (1000, True, object(), False)],
        "toTimeSeriesWithTRS": [(Trs(),), (object(),)],
        "toTimeSeries": [(Trs(),), ()],
        "getVectorLength": [(), ("k",)],
        "getValueBuffer": [(), ("k",)],
        "getValueList": [(), ("k",)],
        "isDirectBuffer": [(), ("k",)],
        "__deepcopy__": [({},), (None,)],
        "_from_pickle": [((pd.Series([1000, 2000]), np.zeros(2)), (0, 0), None), ("x", None, None)],
        "__arrow_c_array__": [(None,), (c.__arrow_c_schema__(),), (5,)],
        "__arrow_c_stream__": [(None,), (c.__arrow_c_schema__(),), (5,)],
    }
    if name in table:
        return table[name]
    params = list(inspect.signature(getattr(POC, name)).parameters)[1:]
    if params in (["time_tick"], ["target"], ["offset"]):
        return [(25700,), (float("nan"),), (object(),)]
    assert params == [], f"no calls given for {name}"
    return [()]


def counted(objects):
    """Reference counts of the objects whose counts only these calls move."""
    return [sys.getrefcount(o) for o in objects
            if o is not None and not isinstance(o, bool) and not (isinstance(o, int) and -5 <= o <= 256)]


@pytest.mark.parametrize("name", METHODS)
def test_calls_leave_reference_counts_as_they_were(name):
    c = big()
    for args in calls_of(name, c):
        objects = [c, *args]
        before = counted(objects)
        for _ in range(20):
            with contextlib.suppress(Exception):  # error paths must release what they took, too
                getattr(c, name)(*args)
        for _ in range(20):  # what the bridge holds for Java goes with Java's next collection
            if counted(objects) == before:
                break
            collect_both_sides()
        assert counted(objects) == before, args


def java_arguments():
    """(method, collection, Java argument): Java objects as a Java caller hands them over, no
    Python object of ours around them."""
    from morvane.deps.kelmora import TRS

    plain = big()
    with_trs = POC((pd.Series(np.arange(BIG, dtype=np.int64) * 100), np.zeros(BIG)), trs=TRS())
    keyed = big({"k": np.zeros(BIG)})
    ticks = jpype.java.util.ArrayList()
    ticks.add(jpype.java.lang.Long(25700))
    key = jpype.JString("k")
    return [
        ("toTimeSeriesWithTRS", plain, Trs()._j_trs),
        ("toTimeSeries", with_trs, Trs()._j_trs),
        ("containsAll", plain, ticks),
        ("toArray", plain, jpype.JArray(jpype.JObject)(BIG)),
        ("forEach", plain, Keeper.counter(jpype.JClass("java.util.concurrent.atomic.AtomicLong")())),
        ("getValueBuffer", keyed, key),
        ("getVectorLength", keyed, key),
        ("isDirectBuffer", keyed, key),
    ]


def test_java_arguments_keep_their_reference_counts():
    # Checked after each call, and the first move ends the calls: a reference given up that was
    # never taken frees the argument in a few calls, and a crash would hide the assertion.
    moved = {}
    for name, c, argument in java_arguments():
        before = sys.getrefcount(argument)
        for _ in range(3):
            getattr(c, name)(argument)
            if sys.getrefcount(argument) != before:
                moved[name] = (before, sys.getrefcount(argument))
                break
    assert moved == {}


def test_java_arguments_from_a_java_loop(tmp_path):
    # The bridge wraps the argument anew at each call and holds the wrapper for that call only.
    proc = run_script("java_arguments.py", cwd=tmp_path, timeout=600)
    lines = [json.loads(line) for line in proc.stdout.splitlines()]
    assert proc.returncode == 0, f"in {lines[-1:]}: {crashed(proc)}"
    assert {line["call"]: (line["wrong"], line["moved"]) for line in lines if "wrong" in line} == {
        call: (0, {}) for call in ("toTimeSeries(trs)", "containsAll(ticks)", "toArray(array)", "forEach(action)",
                             "getValueBuffer(key)", "getVectorLength(key)", "isDirectBuffer(key)")}
