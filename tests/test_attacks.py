"""Inputs a hostile or unlucky caller gives construction, each once the cause of a wrong collection
or a wrong refusal: every one builds what its plain form builds, or is refused naming what to change."""
import array
import collections
import gc
import itertools
import json
import re
import sys

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import POC
from scripts.runner import crashed, run_script

VALUES = [1.0, 2.0, 3.0]


def swapped(values, dtype):
    """An array of the values in the byte order this machine does not use."""
    return np.array(values, dtype=dtype).astype(np.dtype(dtype).newbyteorder("S"))


# ---- byte-swapped numbers as ticks ----------------------------------------------------------------

@pytest.mark.parametrize("dtype", ["f8", "u8", np.longdouble, "f4", "u4"])
def test_byte_swapped_ticks_build_what_native_ones_build(dtype):
    ticks = [0, 3, 128]
    c = POC((swapped(ticks, dtype), VALUES))
    assert c._time_ticks.tolist() == ticks
    assert (c._min_iat, c._max_iat) == (3, 125)


@pytest.mark.parametrize(("dtype", "tick", "text"), [
    ("u8", 2**63, "fit in int64: position 1 holds 9223372036854775808"),
    ("f8", 2.0**63, "fit in int64: position 1 holds 9.223372036854776e+18"),
    ("f8", np.inf, "be finite integers: position 1 holds inf"),
    ("f8", 0.5, "be integers: position 1 holds 0.5"),
])
def test_byte_swapped_ticks_are_refused_as_native_ones_are(dtype, tick, text):
    with pytest.raises(ValueError, match=f"^time ticks must {text}$".replace("+", r"\+")):
        POC((swapped([0, tick, 5], dtype), VALUES))


NS_PER = {"W": 7 * 86400 * 10**9, "D": 86400 * 10**9, "h": 3600 * 10**9, "m": 60 * 10**9, "s": 10**9,
          "ms": 10**6, "us": 10**3, "ns": 1}
INT64 = (-2**63, 2**63 - 1)


def model_ticks(raw, ns_per):
    """The ticks of counts of a unit of ns_per nanoseconds, as exact Python ints, or the position and
    the reason of the first refused one."""
    for i, r in enumerate(raw):
        if r == INT64[0]:
            return i, "must not be NaT"
        if not INT64[0] < r * ns_per <= INT64[1]:
            return i, "must lie within int64 nanoseconds of the epoch"
    return [r * ns_per for r in raw]


@settings(max_examples=120, deadline=None)
@given(unit=st.sampled_from(sorted(NS_PER)), count=st.sampled_from([1, 3, 7, 1000, 86401]),
       order=st.sampled_from("<>"), series=st.booleans(),
       raw=st.lists(st.one_of(st.integers(-10**6, 10**6), st.integers(*INT64)), min_size=1, max_size=6))
def test_datetime64_ticks_of_any_unit_multiple_and_byte_order_read_exactly(unit, count, order, series, raw):
    raw = sorted(raw)
    dtype = np.dtype(f"{order}M8[{count}{unit}]")
    ticks = np.array(raw, dtype=np.int64).astype(np.dtype(f"{order}i8")).view(dtype)
    expected = model_ticks(raw, count * NS_PER[unit])
    # A Series where pandas makes one of them as they are: it drops multiples, and fails past its range.
    as_series = series and order == "<" and count == 1 and not isinstance(expected, tuple)
    given_ticks = pd.Series(ticks) if as_series else ticks
    if isinstance(expected, tuple):
        at, why = expected
        with pytest.raises(ValueError, match=f"^time ticks {why}: position {at} "):
            POC((given_ticks, np.zeros(len(raw))))
        return
    c = POC((given_ticks, np.zeros(len(raw))))
    assert c._time_ticks.tolist() == expected
    gaps = [b - a for a, b in itertools.pairwise(expected)]
    if gaps and max(gaps) <= INT64[1]:
        assert (c._min_iat, c._max_iat) == (min(gaps), max(gaps))


@settings(max_examples=120, deadline=None)
@given(dtype=st.sampled_from(["i8", "i4", "u8", "u4", "f8", "f4", "f2"]), order=st.sampled_from("<>"),
       raw=st.lists(st.integers(0, 2**64 - 1), min_size=1, max_size=6))
def test_number_ticks_of_any_width_and_byte_order_agree_with_their_values(dtype, order, raw):
    # Each tick is the exact number the array holds: refused where that is no integer within int64.
    with np.errstate(over="ignore"):
        native = np.array(raw, dtype=np.uint64).astype(dtype) if dtype[0] != "f" else np.array(raw).astype(dtype)
    native = np.sort(native)
    held = [int(x) if np.isfinite(x) else None for x in native.tolist()]
    ticks = native.astype(np.dtype(dtype).newbyteorder(order))
    bad = next((i for i, x in enumerate(held) if x is None or not INT64[0] <= x <= INT64[1]), None)
    if bad is not None:
        with pytest.raises(ValueError, match=f"^time ticks must (fit in int64|be finite integers): position {bad} "):
            POC((ticks, np.zeros(len(raw))))
        return
    c = POC((ticks, np.zeros(len(raw))))
    assert c._time_ticks.tolist() == held


def sparse(values):
    return pd.Series(pd.arrays.SparseArray(values))


@pytest.mark.parametrize(("ticks", "text"), [
    (sparse([1.0, 2.0, 3.5]), "be integers: position 2 holds 3.5"),
    (sparse([1.0, 2.0, np.nan]), "be finite integers: position 2 holds nan"),
    (sparse(np.array([1, 2, 2**63], dtype=np.uint64)), "fit in int64: position 2 holds 9223372036854775808"),
])
def test_sparse_ticks_are_refused_as_dense_ones_are(ticks, text):
    # A sparse dtype has no width of its own: the dense array's numbers are checked.
    with pytest.raises(ValueError, match=f"^time ticks must {text}$"):
        POC((ticks, VALUES))


@pytest.mark.parametrize("ticks", [sparse([0.0, 3.0, 128.0]), sparse(np.array([0, 3, 128], dtype=np.uint64))])
def test_sparse_ticks_build_what_dense_ones_build(ticks):
    c = POC((ticks, VALUES))
    assert c._time_ticks.tolist() == [0, 3, 128]
    assert (c._min_iat, c._max_iat) == (3, 125)


# ---- ticks and values as two arguments -------------------------------------------------------

@pytest.mark.parametrize(("ticks", "values", "names"), [
    (range(3), [1.0, 2.0, 3.0], "a range, then a list"),
    (range(3), np.array([1.0, 2.0, 3.0]), "a range, then a numpy.ndarray"),
    (collections.deque([1, 2, 3]), (1.0, 2.0, 3.0), "a collections.deque, then a tuple"),
    (array.array("q", [1, 2, 3]), [1.0, 2.0, 3.0], "a array.array, then a list"),
    (memoryview(np.array([1, 2, 3])), pd.Series([1.0, 2.0, 3.0]), "a memoryview, then a Series"),
])
def test_sequence_ticks_and_values_as_two_arguments_are_named_so(ticks, values, names):
    # Ticks numpy reads as a sequence are ticks as a list of them is: the values beside them
    # are no iat.
    text = (f"the time ticks and the values were given as two arguments ({names} as iat): pass them as one "
            "pair, (time_ticks, values)")
    with pytest.raises(TypeError, match=f"^{re.escape(text)}$"):
        POC(ticks, values)


@pytest.mark.parametrize(("data", "iat"), [(range(3), [1.0]), ({1: 2}, [1.0]), ("abc", [1.0, 2.0, 3.0])])
def test_a_bad_iat_beside_what_holds_no_ticks_as_long_is_named_as_iat(data, iat):
    with pytest.raises(TypeError, match=f"^iat must be a pair of numbers .*, not {re.escape(repr(iat))}$"):
        POC(data, iat)


# ---- code that runs inside the buffer conversion -----------------------------------------------

class SeriesSubclass(pd.Series):
    """Not an exact Series: construction takes its steps as they are, numpy's assignment included."""
    @property
    def _constructor(self):
        return SeriesSubclass


def built_under_gc_callback(series_type, gaps):
    """A collection built while a gc callback, run at every allocation, edits the caller's ticks and
    values whenever it runs inside the buffer conversion; its ticks and values."""
    ticks = np.array([5, 6, 9], dtype=np.int64)
    values = np.arange(3.0)

    def edit(phase, info):
        f = sys._getframe(1)
        while f is not None and f.f_code.co_name != "convertToDirectBuffer":
            f = f.f_back
        if f is not None:
            ticks[0], values[0] = 4, -1.0
    threshold = gc.get_threshold()
    gc.callbacks.append(edit)
    gc.set_threshold(1)
    try:
        c = POC((series_type(ticks, copy=False), values), None if gaps else (1, 3))
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(edit)
    return c._time_ticks.tolist(), c._values.tolist()


@pytest.mark.parametrize("gaps", [True, False])
def test_a_gc_callback_that_edits_the_ticks_in_the_conversion_is_seen_by_the_assignment(gaps):
    # The ticks copy leaves numpy's assignment out only where no Python code can run in between:
    # a gc callback can, at any allocation. What it writes, the assignment copies, as the steps do.
    assert built_under_gc_callback(pd.Series, gaps) == built_under_gc_callback(SeriesSubclass, gaps)


def test_construction_raises_no_audit_event_of_its_own(tmp_path):
    # An audit hook runs code: an event raised by the copy's checks let it install what the checks
    # had found absent (a profiler, a gc callback) before the conversion. The steps raise none, and
    # neither do the checks, whichever way the ticks go.
    proc = run_script("audit_events.py", cwd=tmp_path, timeout=120)
    assert proc.returncode == 0, crashed(proc)
    events = json.loads(proc.stdout.splitlines()[-1])
    assert events == {build: [] for build in events} and len(events) == 4
