"""The searches' target check gives back every reference it takes: 1,000 calls with each target the
fast path treats specially (Java boxed integers, Java null, bools, numpy integers), counted on the
objects the check itself makes or touches, not only on the collection and the target. While counts
are read, the bridge's reference queue is held: the objects of earlier tests that Java let go of
are freed on its thread, and would move the counts of None and the like by thousands."""
import gc
import sys
import time

import jpype
import numpy as np
import pytest

from conftest import build, jclass

TIMES = 1000
BOXED = {name: jpype.JClass("java.lang." + name) for name in ("Long", "Integer", "Short", "Byte")}
PRIMITIVE = {"JLong": jpype.JLong, "JInt": jpype.JInt, "JShort": jpype.JShort, "JByte": jpype.JByte}

# Each target once as 0 (a null Java object reads as 0 too, so the check asks it), once not.
TARGETS = {
    **{f"{name} {v}": (lambda cls=cls, v=v: cls(v)) for name, cls in BOXED.items() for v in (0, 20)},
    "Long 2**40": lambda: BOXED["Long"](2**40),
    "Long -3": lambda: BOXED["Long"](-3),
    **{f"{name} {v}": (lambda cls=cls, v=v: cls(v)) for name, cls in PRIMITIVE.items() for v in (0, 20)},
    **{f"null {name}": (lambda cls=cls: jpype.JObject(None, cls)) for name, cls in BOXED.items()},
    "True": lambda: True,
    "False": lambda: False,
    **{f"np.{t} {v}": (lambda t=t, v=v: getattr(np, t)(v))
       for t in ("int64", "longlong", "int32", "int16", "int8", "uint8", "uint16", "uint32", "uint64")
       for v in (0, 37)},
    "np.int64 2**40": lambda: np.int64(2**40),
    "np.uint32 2**31": lambda: np.uint32(2**31),
    "np.int32 -1000": lambda: np.int32(-1000),
}

SEARCHES = ["_get_ceiling_index", "_get_floor_index", "_get_higher_index", "_get_lower_index"]
QUERIES = ["ceiling", "floor", "higher", "lower", "contains"]


BRIDGE_TYPES = {**{f"java.lang.{n}": cls for n, cls in BOXED.items()}, **PRIMITIVE}


def watched(target, java_made):
    """What the check makes or touches, by name; the counts of all of these must stay.

    The bridge counts a reference to its class for every Java object it wraps and never gives it
    back, so its classes are watched only where no call makes a Java object (`java_made` false).
    """
    objects = {"NotImplemented": NotImplemented, "True": True, "False": False, "None": None,
               "np.int64": np.int64, "np.ndarray": np.ndarray}
    if target is not None:
        objects["target"] = target
        if not (java_made and (isinstance(target, jpype.JObject) or type(target) in BRIDGE_TYPES.values())):
            objects["type(target)"] = type(target)
    if not java_made:
        objects.update(BRIDGE_TYPES)
    if isinstance(target, np.integer):
        objects["int(target)"] = int(target)  # what an index conversion makes, one object when small
    return objects


HOLD_MS = 10_000  # a run of calls takes milliseconds; a hold that a call waits for ends by itself


def measured(objects, run):
    gc.disable()  # a collection in between frees what others left, and moves the counts down
    quiet = jclass("QuietReferences").hold(HOLD_MS)  # nor does the bridge's queue free anything
    try:
        before = {name: sys.getrefcount(o) for name, o in objects.items()}
        blocks = sys.getallocatedblocks()
        run()
        grown = sys.getallocatedblocks() - blocks
        after = {name: sys.getrefcount(o) for name, o in objects.items()}
    finally:
        held_throughout = quiet.release()
        gc.enable()
    assert held_throughout, "the bridge's reference queue was held past its time: the counts are not ours alone"
    # A reference kept or dropped per call moves a count by the number of calls, each run.
    return {name: after[name] - before[name] for name in objects
            if abs(after[name] - before[name]) >= TIMES // 10}, grown


def moved(objects, run):
    """{name: change} of the counts, and the growth in allocated blocks, over one run of calls
    after one run to warm caches up. A change is measured again, up to five runs: a reference kept
    or dropped per call shows in every run, a cache filled once only in one."""
    run()
    changes, grown = measured(objects, run)
    for _ in range(4):
        if not changes and grown < TIMES // 4:
            break
        again, grown = measured(objects, run)
        changes = {name: d for name, d in again.items() if name in changes}
    return changes, grown


def repeat(call, target):
    def run():
        for _ in range(TIMES):
            try:  # noqa: SIM105  (no context manager's objects inside the counted loop)
                call(target)
            except TypeError:  # a null target takes the literal steps, which refuse it
                pass
    return run


@pytest.fixture(scope="module")
def regular():
    c = build(range(0, 100, 10))
    # Java keeps the collection's proxy: a Java call given it makes no new one, which the bridge
    # would register with its queue, and so wait for the hold.
    proxies = jpype.JClass("java.util.ArrayList")()
    proxies.add(c)
    yield c
    proxies.clear()


@pytest.mark.parametrize("name", TARGETS)
def test_the_target_check_keeps_counts(regular, name):
    target = TARGETS[name]()
    for method in SEARCHES + QUERIES:
        objects = watched(target, java_made=method in QUERIES)  # the queries make observations
        changes, grown = moved(objects, repeat(getattr(regular, method), target))
        assert changes == {} and grown < TIMES // 4, (method, changes, grown)


@pytest.mark.parametrize("method", QUERIES)
@pytest.mark.parametrize("tick", [0, 20, 2**40])
def test_calls_from_a_java_loop_keep_counts(regular, method, tick):
    # The bridge hands each call a java.lang.Long of its own: one kept shows in the blocks.
    loop = jclass("TargetLoop")
    objects = watched(None, java_made=True)
    changes, grown = moved(objects, lambda: loop.misses(regular, method, tick, TIMES))
    assert changes == {} and grown < TIMES // 4, (changes, grown)


@jpype.JImplements("java.lang.Runnable")
class Held:
    """A Python object that Java holds through a proxy; the bridge's queue frees it once Java lets
    go of the proxy."""

    def __init__(self, marker):
        self.marker = marker

    @jpype.JOverride
    def run(self):
        pass


def until(condition, what):
    for _ in range(3000):  # Java's collection and its reference processing run on other threads
        jpype.java.lang.System.gc()
        if condition():
            return
        time.sleep(0.01)
    raise AssertionError(f"never {what}")


def test_the_bridge_frees_nothing_of_ours_while_its_queue_is_held():
    marker = object()
    java_list = jpype.JClass("java.util.ArrayList")()
    for _ in range(100):
        java_list.add(Held(marker))
    held = sys.getrefcount(marker)
    java_list.clear()
    del java_list
    quiet = jclass("QuietReferences").hold(HOLD_MS)
    try:
        until(quiet.holdsBackAFree, "held back a free")  # Java has let go, and the queue waits for us
        assert sys.getrefcount(marker) == held
    finally:
        assert quiet.release()
    until(lambda: sys.getrefcount(marker) < held - 50, "freed the objects Java let go of")
