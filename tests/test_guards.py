"""Attacks on the fast paths' guards: each case defeats one guard's condition and checks that the
answer is what the literal steps give. Cases that can crash a faulty build run in test_reliability."""
import sys

import jpype
import jpype.nio
import numpy as np
import pandas as pd
import pytest

from conftest import POC, build
from support.literal_paths import LiteralSeries

# Construction's fast paths need the interpreter's only thread; xdist's workers carry a second.
pytestmark = pytest.mark.alone


def colliding(name, on_eq, equal=True):
    """A str subclass key hashing as `name`, whose __eq__ runs on_eq() once, then answers `equal`."""
    class Key(str):
        calls = 0
        armed = True

        def __hash__(self):
            return str.__hash__(self)

        def __eq__(self, other):
            if not type(self).armed:
                return equal and str.__eq__(self, other)
            type(self).calls += 1
            if type(self).calls == 1:
                on_eq()
            return equal and str.__eq__(self, other)

    return Key(name)


def plant(c, key):
    """Moves the instance attribute of key's name under the colliding key. Its __eq__ counts (and
    runs on_eq) from then on: 3.14 compares the key with the instance's shared keys as it inserts."""
    value = c.__dict__.pop(str(key))
    type(key).armed = False
    c.__dict__[key] = value
    type(key).armed = True
    return key


# ---- the search's reading of the instance dict ------------------------------------------------

def test_search_keeps_no_borrowed_ticks_across_a_key_s_eq():
    # The key's __eq__, run by the dict lookup of _min_iat, replaces _time_ticks: the array the
    # fast path had read is freed. The literal steps read the ticks first and keep them.
    c = build(range(0, 100, 10))
    reused = []

    def replace_ticks():
        c.__dict__["_time_ticks"] = np.arange(3) * 1000
        reused.extend(np.arange(3) * 1000 for _ in range(100))  # the freed array's memory taken again

    key = plant(c, colliding("_min_iat", replace_ticks))
    assert c._get_ceiling_index(55) == 6
    assert type(key).calls >= 1


def test_search_key_eq_counts_as_the_literal_steps_count_them():
    # Every read of _min_iat runs the key's __eq__: the fast path would skip the reads (and a
    # repeated search all of them), the literal steps make each.
    c, twin = build(range(0, 100, 10)), build(range(0, 100, 10))
    key, twin_key = plant(c, colliding("_min_iat", lambda: None)), plant(twin, colliding("_min_iat", lambda: None))
    for t in (55, 56, 57):
        assert c._get_ceiling_index(t) == 6
    twin.__class__ = type("Literal", (POC,), {"_get_min_index": POC._get_min_index})  # a window override
    for t in (55, 56, 57):
        assert twin._get_ceiling_index(t) == 6
    assert type(key).calls > 3 and type(twin_key).calls > 3


# ---- fit_type's remembered answer --------------------------------------------------------------

OTHER_TICKS = np.array([0, 50, 60, 70], dtype=np.int64)

# (what is added to the class, searched target, the answer of a class made with it from the start)
CLASS_CHANGES = [
    pytest.param("_time_ticks", property(lambda self: OTHER_TICKS), id="ticks-property"),
    pytest.param("_min_time_tick", property(lambda self: 60), id="first-tick-property"),
    pytest.param("_max_time_tick", property(lambda self: 30), id="last-tick-property"),
    pytest.param("_get_min_index", lambda self, offset: WINDOW_CALLS.append(offset) or 0, id="window-method"),
]
WINDOW_CALLS = []
# 3.13 clears the type cache with the others; from 3.14 on, the call of the type cache alone is deprecated.
CLEAR_TYPE_CACHE = getattr(sys, "_clear_internal_caches", None) or sys._clear_type_cache


@pytest.mark.parametrize("name, value", CLASS_CHANGES)
def test_a_class_changed_after_a_type_cache_clear_is_seen(name, value):
    def search(c):
        CLEAR_TYPE_CACHE()  # version tags numbered again from 1: a tag seen before comes back
        return [c._get_ceiling_index(t) for t in (0, 5, 45, 95)]

    changed = type("Changed", (POC,), {})
    c = changed((pd.Series(np.arange(0, 100, 10, dtype=np.int64)), np.arange(10.0)))
    search(c)
    setattr(changed, name, value)
    twin = type("Plain", (POC,), {})((pd.Series(np.arange(0, 100, 10, dtype=np.int64)), np.arange(10.0)))
    twin.__class__ = type("Fresh", (POC,), {name: value})  # never searched before the change
    WINDOW_CALLS.clear()
    answers = search(c)
    calls = list(WINDOW_CALLS)
    WINDOW_CALLS.clear()
    assert (answers, calls) == (search(twin), WINDOW_CALLS)


# ---- the gap pass ------------------------------------------------------------------------------

def counting_bounds():
    """A class whose _min_iat and _max_iat are properties counting their sets."""
    sets = []

    def bound(name):
        def get(self):
            return self.__dict__["_" + name]

        def set_(self, v):
            sets.append((name, v))
            self.__dict__["_" + name] = v
        return property(get, set_)

    return type("Counting", (POC,), {"_min_iat": bound("_min_iat"), "_max_iat": bound("_max_iat")}), sets


def test_gap_pass_sets_bounds_through_a_property_as_the_loop_does():
    ticks = [0, 10, 30, 31, 100]
    fast_cls, fast_sets = counting_bounds()
    literal_cls, literal_sets = counting_bounds()
    fast_cls((pd.Series(np.array(ticks, dtype=np.int64)), np.arange(5.0)))
    literal_cls((LiteralSeries(np.array(ticks, dtype=np.int64)), np.arange(5.0)))
    assert len(literal_sets) > 2
    assert [(n, int(v)) for n, v in fast_sets] == [(n, int(v)) for n, v in literal_sets]
    assert [type(v) for _, v in fast_sets] == [type(v) for _, v in literal_sets]


# ---- the construction's ticks copy -------------------------------------------------------------

def blocks_seen_by(monkeypatch, owner, name, view):
    """Replaces owner.name by a wrapper recording what view(argument) shows at each call."""
    real = getattr(owner, name)
    seen = []

    def wrapper(obj, *args, **kw):
        seen.append(view(obj))
        return real(obj, *args, **kw)

    monkeypatch.setattr(owner, name, wrapper)
    return seen


def java_long_buffer(obj):
    return type(obj).__name__ if "Buffer" in type(obj).__name__ else None


@pytest.mark.parametrize("gaps", [False, True], ids=["iat-given", "gaps-computed"])
def test_a_replaced_buffer_conversion_sees_the_block_as_the_steps_leave_it(monkeypatch, gaps):
    # The steps allocate a zeroed block, wrap it, and assign the ticks after: a replaced
    # conversion sees zeros, never the ticks a copy put there first.
    seen = blocks_seen_by(monkeypatch, jpype.nio, "convertToDirectBuffer", lambda b: bytes(b))
    ticks = pd.Series(np.array([5, 6, 9], dtype=np.int64))
    POC((ticks, np.arange(3.0)), None if gaps else (1, 3))
    assert seen[0] == bytes(24)


def test_a_replaced_asarray_sees_the_ticks_buffer_as_the_steps_leave_it(monkeypatch):
    real = np.asarray
    seen = []

    def asarray(obj, *args, **kw):
        if "LongBuffer" in type(obj).__name__:
            seen.append(real(obj).tolist())
        return real(obj, *args, **kw)

    monkeypatch.setattr(np, "asarray", asarray)
    POC((pd.Series(np.array([5, 6, 9], dtype=np.int64)), np.arange(3.0)))
    assert seen[:1] == [[0, 0, 0]]


def watch_calls(how, on_call):
    """Installs code that runs at every Python call, as a profiler, a tracer or (3.12+) a
    sys.monitoring tool does; returns what takes it out."""
    if how == "monitoring":
        mon = sys.monitoring
        mon.use_tool_id(mon.DEBUGGER_ID, "test")
        mon.register_callback(mon.DEBUGGER_ID, mon.events.PY_START, lambda code, offset: on_call(code))
        mon.set_events(mon.DEBUGGER_ID, mon.events.PY_START)
        return lambda: (mon.set_events(mon.DEBUGGER_ID, 0), mon.free_tool_id(mon.DEBUGGER_ID))

    def hook(frame, event, arg):
        if event == "call":
            on_call(frame.f_code)
        return hook if how == "settrace" else None
    getattr(sys, how)(hook)
    return lambda: getattr(sys, how)(None)


@pytest.mark.parametrize("how", ["setprofile", "settrace", "monitoring"])
@pytest.mark.parametrize("gaps", [False, True], ids=["iat-given", "gaps-computed"])
def test_code_run_at_the_calls_that_edits_the_data_is_seen_by_the_assignments(how, gaps):
    # A debugger's hook runs inside the buffer conversion, between the ticks copy and where numpy's
    # assignment would be: what it writes into the caller's arrays there, the assignments copy.
    if how == "monitoring" and sys.version_info < (3, 12):
        pytest.skip("sys.monitoring came in 3.12")
    ticks = np.array([5, 6, 9], dtype=np.int64)
    values = np.arange(3.0)

    def edit(code):
        if code.co_name == "convertToDirectBuffer":
            ticks[0], values[0] = 4, -1.0
    stop = watch_calls(how, edit)
    try:
        c = POC((pd.Series(ticks, copy=False), values), None if gaps else (1, 3))
    finally:
        stop()
    assert c._time_ticks.tolist() == [4, 6, 9]
    assert c._values.tolist() == [-1.0, 1.0, 2.0]


def planted_build(name, series_type):
    """A collection built with a key colliding with `name` in its dict from the start, whose
    __eq__ moves the caller's ticks on by one each time; returns its stored ticks and the calls."""
    # The caller's array under the Series: pandas 3 makes the Series' own array read-only.
    array = np.array([5, 6, 9], dtype=np.int64)
    ticks = series_type(array, copy=False)

    class Key(str):
        calls = 0

        def __hash__(self):
            return str.__hash__(self)

        def __eq__(self, other):
            Key.calls += 1
            array[:] += 1
            return False

    class Planted(POC):
        def __init__(self, *args, **kw):
            self.__dict__[Key(name)] = None
            super().__init__(*args, **kw)

    c = Planted((ticks, np.arange(3.0)), (1, 3))
    return c._time_ticks.tolist(), Key.calls


@pytest.mark.parametrize("name", ["_db_time_ticks", "_time_ticks"])
def test_a_key_whose_eq_edits_the_ticks_during_the_sets_is_seen_by_the_assignment(name):
    # A key of the instance dict colliding with an attribute construction sets: its __eq__ runs
    # during the sets and edits the caller's ticks. The steps assign the ticks after the sets,
    # as the twin (a Series subclass: no copy) does.
    stored, calls = planted_build(name, pd.Series)
    assert calls >= 1
    assert (stored, calls) == planted_build(name, LiteralSeries)


# ---- errors the fast paths' probes meet ------------------------------------------------------

def test_a_failing_keys_read_fails_the_view():
    class Boom(Exception):
        pass

    class Keyless(POC):
        @property
        def _keys(self):
            raise Boom("no keys today")

    c = Keyless((pd.Series(np.arange(0, 50, 10, dtype=np.int64)), np.arange(5.0)))
    with pytest.raises(Boom, match="no keys today"):
        POC(c, indexes=slice(1, 3))


def test_a_java_object_whose_dict_lookup_raises_passes_the_error_on():
    class Boom(Exception):
        pass

    c = build(range(0, 100, 10))

    def boom():
        raise Boom("lookup")

    c._j_util.__dict__[colliding("getObservation", boom, equal=False)] = None
    try:
        with pytest.raises(Boom, match="lookup"):
            c.ceiling(55)
    finally:
        c._j_util.__dict__.clear()
    assert c.ceiling(55).getTimeTick() == 60
