"""Views: windows on a parent's memory, re-targeted utilities, views of views."""
import gc
import sys

import jpype
import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

from conftest import POC, build
from support.inputs import FailingRepr, LongRepr
from support.java_reads import UTILS, java_rows, java_ticks
from support.storage_kinds import RANDOM_KINDS, value_at
from support.storage_kinds import N as RANDOM_N

JArrayList = jpype.JClass("java.util.ArrayList")


def view(parent, start, stop, **kw):
    return POC(parent, indexes=slice(start, stop), **kw)


def java_read(c):
    """(ticks, values) as Java reads them through the collection's utility."""
    util = c._j_util
    obs = [util.getObservation(i) for i in range(util.size())]
    return [int(o.getTimeTick()) for o in obs], [plain(o.getValue()) for o in obs]


def plain(v):
    """A Java value as a Python value, for comparison with the model."""
    if (isinstance(v, jpype.JObject) and v.getClass().isArray()) or isinstance(v, jpype.JArray):
        return [plain(x) for x in v]
    if isinstance(v, jpype.JClass("java.util.Map")):
        return {str(k): plain(v.get(k)) for k in v.keySet()}
    if isinstance(v, jpype.JClass("java.util.List")):
        return [plain(x) for x in v]
    if isinstance(v, (jpype.JString,)):
        return str(v)
    if isinstance(v, (bool, np.bool_, jpype.JClass("java.lang.Boolean"))):
        return bool(v)
    if isinstance(v, (str,)):
        return v
    return float(v)


N = 12
TICKS = np.arange(N, dtype=np.int64) * 10 + 100

STORAGES = {
    "int8": np.arange(N, dtype=np.int8),
    "int16": np.arange(N, dtype=np.int16) - 5,
    "int32": np.arange(N, dtype=np.int32) * 3,
    "int64": np.arange(N, dtype=np.int64) * 2**40,
    "float32": np.arange(N, dtype=np.float32) / 4,
    "float64": np.arange(N, dtype=np.float64) / 8,
    "list": np.array([f"s{i}" for i in range(N)], dtype=object),
    "list-vector3": np.arange(3 * N, dtype=np.uint16).reshape(N, 3),
    "vector1": np.arange(N, dtype=np.float64).reshape(N, 1),
    "vector3": np.arange(3 * N, dtype=np.int32).reshape(N, 3),
    "keyed": {"x": np.arange(N, dtype=np.float64), "name": np.array([f"k{i}" for i in range(N)], dtype=object),
              "v": np.arange(2 * N, dtype=np.uint8).reshape(N, 2)},
}


def model_values(values, sl):
    if isinstance(values, dict):
        return [{k: model_row(v[i]) for k, v in values.items()} for i in range(N)][sl]
    return [model_row(v) for v in values][sl]


def model_row(v):
    if isinstance(v, np.ndarray):
        return [float(x) for x in v]
    return v if isinstance(v, str) else float(v)


CHAINS = [
    [(2, 9)],
    [(0, N)],
    [(3, 10), (2, 5)],
    [(1, 11), (1, 9), (2, 4)],
    [(4, 8), (0, 4), (1, 3)],
    [(5, 5)],
    [(3, 9), (4, 4)],
]


def compose(chain):
    lo, hi = 0, N
    for a, b in chain:
        lo, hi = lo + a, lo + b
    return slice(lo, hi)


@pytest.mark.parametrize("kind", list(STORAGES))
@pytest.mark.parametrize("chain", CHAINS, ids=str)
def test_views_of_any_depth_read_exactly_their_range(kind, chain):
    values = STORAGES[kind]
    c = POC((pd.Series(TICKS), values))
    for a, b in chain:
        c = view(c, a, b)
    sl = compose(chain)
    ticks, read = java_read(c)
    assert c._time_ticks.tolist() == TICKS[sl].tolist() == ticks
    assert read == model_values(values, sl)
    empty = sl.start == sl.stop
    assert (c._min_time_tick, c._max_time_tick) == (
        (sys.maxsize, -sys.maxsize - 1) if empty else (TICKS[sl][0], TICKS[sl][-1]))


def test_window_positions_and_limits_of_vectors():
    ticks = pd.Series(np.arange(10, dtype=np.int64))
    typed = POC((ticks, np.arange(30, dtype=np.int32).reshape(10, 3)))
    v = view(typed, 2, 5)
    assert v._time_ticks.tolist() == [2, 3, 4]
    # Windows start at their own first element, whatever the parent's position is.
    assert (v._db_time_ticks.position(), v._db_time_ticks.limit(), v._db_time_ticks.get(0)) == (0, 3, 2)
    assert (v._db_values.position(), v._db_values.limit(), v._db_values.get(0)) == (0, 9, 6)
    assert v._values.tolist() == list(range(6, 15))
    v._values[0] = -1  # same memory as the window
    assert v._db_values.get(0) == -1 and typed._db_values.get(6) == -1 and typed._values[6] == -1

    listed = POC((ticks, np.arange(30, dtype=np.uint8).reshape(10, 3)))
    lv = view(listed, 2, 5)
    assert lv._db_values is listed._db_values
    assert (lv._j_util.getPosition(), lv._j_util.getLimit()) == (6, 15)


def test_view_attributes(keyed, regular):
    v = view(keyed, 1, 3)
    assert v._keys is keyed._keys
    assert isinstance(v._db_values["name"], JArrayList) and v._db_values["name"] is keyed._db_values["name"]
    assert (v._db_values["x"].position(), v._db_values["x"].limit()) == (0, 2)
    assert str(v._j_util.getClass().getName()) == UTILS + "MapPythonObservationCollectionUtils"
    assert v._vector_len == {"x": 0, "name": 0} and v._vector_len is not keyed._vector_len

    plain_view = view(regular, 0, 10, iat=(1, 2))
    assert plain_view._keys is None and not hasattr(regular, "_keys")
    assert (plain_view._min_iat, plain_view._max_iat) == (regular._min_iat, regular._max_iat)
    assert str(plain_view._j_util.getClass().getName()) == UTILS + "DoublePythonObservationCollectionUtils"
    assert not plain_view._j_util.equals(regular._j_util)
    assert (plain_view._db_values.position(), plain_view._db_values.limit()) == (0, 10)


# (storage, the Java list of a collection, the list's index of the parent's element 4, a value to
# write there, the part of an observation it lands in, what that part then reads)
SHARED_LISTS = [
    ("list", lambda c: c._db_values, 4, "written", lambda o: o, "written"),
    ("list-vector3", lambda c: c._db_values, 12, 999, lambda o: o, [999.0, 13.0, 14.0]),
    ("keyed", lambda c: c._db_values["name"], 4, "written", lambda o: o["name"], "written"),
]


@pytest.mark.parametrize("kind, java_list, index, written, part, reads", SHARED_LISTS, ids=[r[0] for r in SHARED_LISTS])
def test_views_share_their_parents_java_lists(kind, java_list, index, written, part, reads):
    # A copy would pass any comparison of contents; identity and a write through Java do not.
    values = STORAGES[kind]
    c = POC((pd.Series(TICKS), {k: a.copy() for k, a in values.items()} if kind == "keyed" else values.copy()))
    v = view(view(c, 2, 10), 1, 4)  # the parent's elements 3, 4, 5
    assert java_list(v) is java_list(c)
    java_list(c).set(index, written)
    _, read = java_read(v)
    assert part(read[1]) == reads


def test_trs_is_what_the_view_is_given(regular):
    marker = object()
    parent = build([1, 2, 3], trs=marker)
    assert view(parent, 0, 2)._trs is None
    assert view(parent, 0, 2, trs=marker)._trs is marker


@pytest.mark.parametrize("kind", ["float64", "list", "vector3", "keyed"])
def test_reversed_range_gives_an_empty_view(kind):
    c = POC((pd.Series(TICKS), STORAGES[kind]))
    v = view(c, 6, 3)
    assert len(v._time_ticks) == 0 and v._j_util.size() == 0
    assert (v._db_time_ticks.position(), v._db_time_ticks.limit()) == (0, 0)
    assert (v._min_time_tick, v._max_time_tick) == (sys.maxsize, -sys.maxsize - 1)
    if kind in ("float64", "vector3"):
        assert (v._db_values.position(), v._db_values.limit()) == (0, 0)


def test_view_outlives_its_parent():
    c = POC((pd.Series(TICKS), {"x": STORAGES["float64"].copy(), "name": STORAGES["list"]}))
    v = view(view(c, 2, 10), 1, 4)
    del c
    gc.collect()
    jpype.java.lang.System.gc()
    ticks, values = java_read(v)
    assert ticks == TICKS[3:6].tolist()
    assert values == model_values({"x": STORAGES["float64"], "name": STORAGES["list"]}, slice(3, 6))
    assert v._values["x"].tolist() == (STORAGES["float64"][3:6]).tolist()


@pytest.mark.parametrize("make, error", [
    (lambda c: POC(object(), indexes=slice(0, 1)), AttributeError),
    (lambda c: POC(c, indexes=slice(None, 2)), TypeError),
])
def test_view_errors_propagate(regular, make, error):
    with pytest.raises(error):
        make(regular)


NO_BOUND = "indexes must have an integer start and stop, positions from 0 to 10: its "


class IndexRefuses:
    def __index__(self):
        raise TypeError("not a position yet")

    def __repr__(self):
        return "IndexRefuses()"


@pytest.mark.parametrize("indexes, error, text", [
    (slice(0, 10, 2), ValueError, "a view takes a contiguous range of positions: step must be 1 or None, not 2"),
    (range(0, 10, 2), ValueError, "a view takes a contiguous range of positions: step must be 1 or None, not 2"),
    (slice(5, 0, -1), ValueError, "a view takes a contiguous range of positions: step must be 1 or None, not -1"),
    (slice(-1, 5), IndexError, "view range -1:5 is out of range for a collection of size 10"),
    (slice(0, 99), IndexError, "view range 0:99 is out of range for a collection of size 10"),
    (range(11, 12), IndexError, "view range 11:12 is out of range for a collection of size 10"),
    (slice(0, 2**70), IndexError, f"view range 0:{2**70} is out of range for a collection of size 10"),
    ([0, 1], TypeError, "indexes must be a slice of step 1 (or a range), not a list: pass slice(start, stop)"),
    (slice(None, 2), TypeError, f"{NO_BOUND}start is None"),
    (slice(2, None), TypeError, f"{NO_BOUND}stop is None"),
    (slice(1.0, 2), TypeError, f"{NO_BOUND}start is 1.0"),
    (slice(FailingRepr(), 2), TypeError, f"{NO_BOUND}start is <FailingRepr object>"),
    (slice(2, LongRepr()), TypeError, f"{NO_BOUND}stop is {'x' * 80}..."),
    (slice(IndexRefuses(), 2), TypeError, f"{NO_BOUND}start is IndexRefuses()"),
    ((2, 5), TypeError, "indexes must be a slice of step 1 (or a range), not a tuple: pass slice(start, stop)"),
    (np.arange(3), TypeError,
     "indexes must be a slice of step 1 (or a range), not a numpy.ndarray: pass slice(start, stop)"),
])
def test_view_ranges_refused(regular, indexes, error, text):
    # Java reads a contiguous window: a step or a range outside the parent cannot be honoured.
    with pytest.raises(error) as info:
        POC(regular, indexes=indexes)
    assert str(info.value) == text


def test_a_bound_s_own_refusal_is_the_cause(regular):
    with pytest.raises(TypeError) as info:
        POC(regular, indexes=slice(IndexRefuses(), 2))
    assert str(info.value.__cause__) == "not a position yet"


@pytest.mark.parametrize("indexes", [slice(2, 5), slice(2, 5, 1), range(2, 5), slice(2, 5, None)])
def test_view_ranges_taken(regular, indexes):
    v = POC(regular, indexes=indexes)
    assert v._time_ticks.tolist() == java_read(v)[0] == [20, 30, 40] and v.size() == 3
    assert np.shares_memory(v._time_ticks, regular._time_ticks)
    assert v.ceiling(15).getTimeTick() == 20 and v.ceiling(41) is None


@pytest.mark.parametrize("values", [
    np.zeros((N, 0)),                                      # typed storage
    np.zeros((N, 0), dtype=np.uint8),                      # list storage
    {"empty": np.zeros((N, 0), dtype=np.int16), "x": np.arange(float(N))},  # keyed
], ids=["typed", "list", "keyed"])
def test_views_of_zero_length_vectors(values):
    c = POC((pd.Series(TICKS), values))
    for v, sl in [(c.headSet(int(TICKS[6]), False), slice(0, 6)), (c.tailSet(int(TICKS[2]), True), slice(2, N)),
                  (c.subSet(int(TICKS[2]), True, int(TICKS[8]), False).tailSet(int(TICKS[4]), True), slice(4, 8))]:
        ticks, read = java_read(v)
        assert v._time_ticks.tolist() == ticks == TICKS[sl].tolist() and v.size() == sl.stop - sl.start
        if isinstance(values, dict):
            assert read == [{"empty": [], "x": float(i)} for i in range(sl.start, sl.stop)]
            assert (v.getVectorLength("empty"), len(v._values["empty"])) == (0, 0)
        else:
            assert read == [[]] * (sl.stop - sl.start) and v.getVectorLength() == 0


# ---- views of views of every storage kind, against slicing, on random data --------------------

@st.composite
def chains(draw):
    """Ranges of successive views, each within its parent; now and then reversed."""
    out, length = [], RANDOM_N
    for _ in range(draw(st.integers(1, 4))):
        a = draw(st.integers(0, length))
        b = draw(st.integers(0, length))
        if not draw(st.integers(0, 5)):
            out.append((max(a, b), min(a, b)))  # reversed: an empty view
            length = 0
        else:
            out.append((min(a, b), max(a, b)))
            length = abs(b - a)
    return out


@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(kind=st.sampled_from(list(RANDOM_KINDS)), chain=chains(), seed=st.integers(0, 2**32 - 1))
@example(kind="object list", chain=[(3, 9), (2, 5), (1, 2)], seed=0)
@example(kind="keyed", chain=[(6, 2), (0, 0)], seed=0)
def test_views_of_views_read_what_slicing_gives(kind, chain, seed):
    rng = np.random.default_rng(seed)
    values = RANDOM_KINDS[kind](rng)
    ticks = np.cumsum(rng.integers(0, 4, RANDOM_N)) - 7
    c = POC((pd.Series(ticks), values))
    lo, hi = 0, RANDOM_N
    for a, b in chain:
        c = POC(c, indexes=slice(a, b))
        lo, hi = lo + a, (lo + b if b >= a else lo + a)
    assert c._time_ticks.tolist() == ticks[lo:hi].tolist() == java_ticks(c)
    assert java_rows(c) == [value_at(values, i) for i in range(lo, hi)]
