"""Head, tail and sub sets: the range each one builds, and how it builds it."""
import contextlib

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import POC, build, poc_module
from support import models
from support.java_reads import java_ticks
from support.random_ticks import INT64, collection_of, near_targets, sorted_ticks, within_int64

EMPTY = "empty result"


@contextlib.contextmanager
def recording():
    """Calls of the module's class while the block runs: (args, kwargs) each."""
    calls = []
    real = poc_module.PythonObservationCollection

    def recorder(*args, **kwargs):
        calls.append((args, kwargs))
        return real(*args, **kwargs)

    poc_module.PythonObservationCollection = recorder
    try:
        yield calls
    finally:
        poc_module.PythonObservationCollection = real


def check_built(c, result, calls, expected):
    """One collection was built, as a view over slice(*expected) of c or as the empty result."""
    assert len(calls) == 1
    args, kwargs = calls[0]
    if expected == EMPTY:
        assert kwargs == {} and len(args) == 1 and type(args[0]) is tuple and len(args[0]) == 2
        assert all(type(a) is np.ndarray and a.dtype == np.float64 and a.shape == (0,) for a in args[0])
        assert len(result._time_ticks) == 0 and "_keys" not in vars(result)
        return
    start, stop = expected
    assert args == (c,) and list(kwargs) == ["indexes"]
    indexes = kwargs["indexes"]
    assert (indexes.start, indexes.stop, indexes.step) == (start, stop, None)
    assert type(indexes.start) is int and type(indexes.stop) is int
    np.testing.assert_array_equal(result._time_ticks, c._time_ticks[start:stop])
    np.testing.assert_array_equal(result._values, c._values[start:stop])
    assert "_keys" in vars(result)  # a view, even when it holds no ticks


CASES = [
    ("regular", "headSet", (30, True), (0, 4)), ("regular", "headSet", (30, False), (0, 3)),
    ("regular", "headSet", (95, False), (0, 10)), ("regular", "headSet", (90, True), (0, 10)),
    ("regular", "headSet", (-5, True), (0, 0)), ("regular", "headSet", (0, False), (0, 0)),
    ("regular", "tailSet", (30, True), (3, 10)), ("regular", "tailSet", (30, False), (4, 10)),
    ("regular", "tailSet", (-5, True), (0, 10)), ("regular", "tailSet", (95, True), (10, 10)),
    ("regular", "tailSet", (90, False), EMPTY), ("regular", "tailSet", (95, False), EMPTY),
    ("regular", "subSet", (20, True, 50, False), (2, 5)), ("regular", "subSet", (20, False, 50, True), (3, 6)),
    ("regular", "subSet", (90, False, 95, True), EMPTY), ("regular", "subSet", (30, True, 30, True), (3, 4)),
    ("regular", "subSet", (30, False, 30, False), (4, 3)), ("regular", "subSet", (-5, True, 200, True), (0, 10)),
    ("repeats", "headSet", (20, False), (0, 1)), ("repeats", "headSet", (20, True), (0, 4)),
    ("repeats", "tailSet", (20, True), (1, 5)), ("repeats", "tailSet", (20, False), (4, 5)),
    ("repeats", "subSet", (20, True, 20, True), (1, 4)), ("repeats", "subSet", (20, False, 20, False), (4, 1)),
    ("single", "tailSet", (5, False), EMPTY), ("single", "headSet", (5, False), (0, 0)),
    ("empty", "headSet", (30, True), EMPTY), ("empty", "tailSet", (-5, True), EMPTY),
    ("empty", "subSet", (0, True, 1, True), EMPTY),
]


@pytest.mark.parametrize("fixture, method, bounds, expected", CASES)
def test_ranges(request, fixture, method, bounds, expected):
    c = request.getfixturevalue(fixture)
    with recording() as calls:
        result = getattr(c, method)(*bounds)
    check_built(c, result, calls, expected)


def test_reversed_sub_set_is_a_view_without_ticks(regular):
    result = regular.subSet(30, False, 30, False)  # slice(4, 3)
    assert len(result._time_ticks) == 0
    assert result._db_time_ticks.position() == result._db_time_ticks.limit() == 0


def test_keyed_receiver_gives_views_with_no_ticks(keyed):
    result = keyed.headSet(-5, True)
    assert len(result._time_ticks) == 0 and result._keys is keyed._keys


@pytest.mark.parametrize("call", [
    lambda c: c.headSet(30, True), lambda c: c.tailSet(30, True), lambda c: c.subSet(10, True, 30, True),
    lambda c: c.tailSet(90, False),
])
def test_results_are_the_modules_class_without_trs(call):
    class Sub(POC):
        pass

    trs = object()
    c = build(range(0, 100, 10), trs=trs)
    sub = Sub.__new__(Sub)
    vars(sub).update(vars(c))
    for receiver in (c, sub):
        result = call(receiver)
        assert type(result) is POC and result._trs is None


def test_inclusive_flags_are_tested_for_truth(regular):
    with recording() as calls:
        regular.headSet(30, 1), regular.headSet(30, []), regular.tailSet(30, "yes")
    assert [kw["indexes"] for _, kw in calls] == [slice(0, 4), slice(0, 3), slice(3, 10)]


def test_searches_are_called_through_the_instance(regular):
    class Sub(POC):
        def _get_lower_index(self, target):
            return 1

        def _get_higher_index(self, target):
            return 6

    c = Sub.__new__(Sub)
    vars(c).update(vars(regular))
    with recording() as calls:
        c.headSet(50, False), c.headSet(50, True), c.tailSet(50, True), c.tailSet(50, False)
        c.headSet(90, True), c.tailSet(0, True)  # at the last and first tick: no search
    assert [kw["indexes"] for _, kw in calls] == [slice(0, 2), slice(0, 6), slice(2, 10), slice(6, 10),
                                                  slice(0, 10), slice(0, 10)]


def test_empty_result_uses_np_of_the_module_at_the_call(empty, monkeypatch):
    made = []

    class Numpy:
        def __getattr__(self, name):
            return getattr(np, name)

        def array(self, *args, **kwargs):
            made.append((args, kwargs))
            return np.array(*args, **kwargs)

    monkeypatch.setattr(poc_module, "np", Numpy())
    empty.headSet(1, True)
    assert made[:2] == [(([],), {}), (([],), {})]


@pytest.mark.parametrize("call", [
    lambda c: c.headSet("a", True), lambda c: c.headSet("a", False), lambda c: c.tailSet("a", True),
    lambda c: c.subSet(0, True, "a", False),
])
def test_uncomparable_bounds_raise_type_error(regular, call):
    with pytest.raises(TypeError):
        call(regular)


def model(ticks, method, bounds):
    """The range the plain model gives, or EMPTY."""
    found = models.range_bounds(ticks, method, bounds)
    return EMPTY if found is None else found


TICK = st.integers(-30, 30)
FLAG = st.booleans()


@settings(max_examples=150, deadline=None)
@given(ticks=st.lists(st.integers(-20, 20), max_size=12).map(sorted),
       call=st.one_of(st.tuples(st.just("headSet"), st.tuples(TICK, FLAG)),
                      st.tuples(st.just("tailSet"), st.tuples(TICK, FLAG)),
                      st.tuples(st.just("subSet"), st.tuples(TICK, FLAG, TICK, FLAG))))
def test_ranges_match_searchsorted(ticks, call):
    c = build(ticks)
    method, bounds = call
    with recording() as calls:
        result = getattr(c, method)(*bounds)
    check_built(c, result, calls, model(ticks, method, bounds))


# ---- random ticks, any bounds: the ticks and values selected, and Java's reading of them ----------

def model_range(ticks, lo=None, lo_inclusive=True, hi=None, hi_inclusive=True):
    """The ticks a head, tail or sub set selects, or None for the empty result."""
    if lo is None:
        method, bounds = "headSet", (hi, hi_inclusive)
    elif hi is None:
        method, bounds = "tailSet", (lo, lo_inclusive)
    else:
        method, bounds = "subSet", (lo, lo_inclusive, hi, hi_inclusive)
    found = models.range_bounds(ticks, method, bounds)
    return None if found is None else list(ticks[slice(*found)])


@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data(), ticks=sorted_ticks(max_size=15))
def test_range_views_select_what_the_model_selects(data, ticks):
    if not within_int64(ticks):
        return
    c = collection_of(ticks)
    bound = near_targets(ticks) if ticks else INT64
    lo, hi = data.draw(bound), data.draw(bound)
    lo_inc, hi_inc = data.draw(st.booleans()), data.draw(st.booleans())
    for got, want in [
        (c.headSet(hi, hi_inc), model_range(ticks, hi=hi, hi_inclusive=hi_inc)),
        (c.tailSet(lo, lo_inc), model_range(ticks, lo=lo, lo_inclusive=lo_inc)),
        (c.subSet(lo, lo_inc, hi, hi_inc), model_range(ticks, lo, lo_inc, hi, hi_inc)),
    ]:
        assert isinstance(got, POC) and got._trs is None
        if want is None:  # the empty result: a new collection, no view
            assert got._time_ticks.tolist() == [] and got._db_time_ticks.capacity() == 0
            continue
        assert got._time_ticks.tolist() == want == java_ticks(got)
        start = (got._time_ticks.ctypes.data - c._time_ticks.ctypes.data) // 8 if want else 0
        assert [float(v) for v in got._values] == [1.5 * (start + i) for i in range(len(want))]
        if want:
            assert np.shares_memory(got._time_ticks, c._time_ticks)
