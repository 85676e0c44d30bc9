"""The collection as a pandas user meets it: to_pandas, repr, copy, deepcopy and pickle."""
import copy
import datetime
import multiprocessing
import pickle
import zoneinfo

import numpy as np
import pandas as pd
import pytest

from conftest import POC, build, jclass
from morvane.deps.kelmora import TRS
from storage_kinds import KINDS, TICKS, VIEWS, expected, make


def plain(v):
    """A pandas or numpy value as the plain Python value the model holds."""
    if isinstance(v, np.ndarray):
        return v.reshape(-1).tolist()
    return v.item() if hasattr(v, "item") else v


def pandas_observations(kind, frame):
    """(tick, value) pairs from what to_pandas gives, in the model's form."""
    if isinstance(frame, pd.DataFrame):
        return [(int(t), {k: plain(row[k]) for k in frame.columns}) for t, row in frame.iterrows()]
    return [(int(t), plain(v)) for t, v in frame.items()]


# ---- to_pandas ----------------------------------------------------------------------------------

@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("kind", KINDS)
def test_to_pandas_holds_the_observations(kind, view):
    c, start, stop = make(POC, kind, view)
    got = c.to_pandas()
    assert isinstance(got, pd.DataFrame if kind == "keyed" else pd.Series)
    assert got.index.dtype == np.int64 and got.index.tolist() == TICKS[start:stop].tolist()
    want = expected(kind, start, stop)
    if kind == "keyed":
        assert list(got.columns) == ["x", "name", 7]
    # float32 values compare after the same rounding the model's list went through
    assert pandas_observations(kind, got) == [(t, v) for t, v in want]


@pytest.mark.parametrize("kind", ["float64", "int16", "vector-float64", "keyed"])
def test_to_pandas_shares_the_memory(kind):
    c, _, _ = make(POC, kind, "inner")
    got = c.to_pandas()
    assert np.shares_memory(np.asarray(got.index), c._time_ticks)
    if kind == "keyed":
        column, values = got["x"], c._values["x"]
    else:
        column, values = got, c._values
    if kind.startswith("vector"):
        assert np.shares_memory(column.iloc[1], values)
        column.iloc[1][0] = 99.0  # a write through the Series' row ...
        assert c.ceiling(int(TICKS[3])).getValue()[0] == 99.0  # ... is what Java reads
        return
    assert np.shares_memory(column.to_numpy(), values)
    values[1] = 42
    assert column.iloc[1] == 42  # Python's write, seen by the Series
    if kind == "keyed":
        # Under pandas 3 a column taken from a frame copies on its first write, and so does the
        # frame while such a column lives: the frame's own write, once the column is gone.
        del column
        got.loc[got.index[2], "x"] = 7
    else:
        column.iloc[2] = 7  # and the Series' write, seen by Java
    value = c.ceiling(int(TICKS[4])).getValue()
    assert (value.get("x") if kind == "keyed" else value) == 7


@pytest.mark.parametrize("start, zone", [
    (datetime.datetime(2026, 3, 1), "UTC"),
    (datetime.datetime(2026, 3, 1, tzinfo=zoneinfo.ZoneInfo("Europe/Paris")), "Europe/Paris"),
    (datetime.datetime(2026, 3, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=-5))), "UTC-05:00"),
])
def test_to_pandas_with_a_trs_gives_the_instants(start, zone):
    trs = TRS(datetime.timedelta(seconds=1), start)
    got = build([0, 60, 3600], trs=trs).to_pandas()
    assert isinstance(got.index, pd.DatetimeIndex) and str(got.index.tz) == zone
    aware = start if start.tzinfo else start.replace(tzinfo=datetime.timezone.utc)
    assert list(got.index) == [pd.Timestamp(aware + datetime.timedelta(seconds=s)) for s in (0, 60, 3600)]


def test_to_pandas_refuses_instants_beyond_datetime64():
    c = build([0, 2**62], trs=TRS(datetime.timedelta(seconds=1)))
    with pytest.raises(OverflowError, match="outside datetime64"):
        c.to_pandas()


def test_to_pandas_of_empty_and_zero_length_vectors(empty):
    assert empty.to_pandas().tolist() == [] and empty.to_pandas().index.dtype == np.int64
    c = POC((pd.Series(TICKS), np.zeros((len(TICKS), 0))))
    assert [v.tolist() for v in c.headSet(int(TICKS[3]), False).to_pandas()] == [[]] * 2


# ---- repr ---------------------------------------------------------------------------------------

def test_repr_is_short_whatever_the_size():
    n = 1_000_000
    c = build(np.arange(n) * 10, np.arange(n, dtype=np.float32))
    text = repr(c)
    lines = text.split("\n")
    assert lines[0] == "<PythonObservationCollection: 1000000 observations, typed storage of float32, no TRS>"
    assert lines[1:] == ["  0 -> 0.0", "  10 -> 1.0", "  20 -> 2.0", "  ...",
                         "  9999970 -> 999997.0", "  9999980 -> 999998.0", "  9999990 -> 999999.0"]
    assert str(c) == str(c.toString())  # the text form stays as it was


@pytest.mark.parametrize("make_it, head", [
    (lambda: make(POC, "keyed")[0], "keyed storage ('x', 'name', 7)"),
    (lambda: make(POC, "keyed", "inner")[0], "keyed storage ('x', 'name', 7)"),
    (lambda: make(POC, "vector-int16")[0], "typed storage of int16, vectors of 4"),
    (lambda: make(POC, "list-object")[0], "list storage of object"),
    (lambda: POC((np.array([]), np.array([]))), "typed storage of float64"),
    (lambda: build([5], trs=TRS()), "typed storage of float64, TRS TRS(granularity_ns=1000000, "
                                    "start=1970-01-01T00:00:00+00:00)"),
])
def test_repr_names_the_storage(make_it, head):
    c = make_it()
    first = repr(c).split("\n")[0]
    assert head in first and first.startswith(f"<PythonObservationCollection: {c.size()} observation")
    assert max(len(line) for line in repr(c).split("\n")) < 200


def test_collections_keep_their_truth_and_have_no_sequence_protocol(empty):
    assert empty and not hasattr(POC, "__len__") and not hasattr(POC, "__iter__")
    assert not hasattr(POC, "__bool__")


# ---- copy, deepcopy, pickle ---------------------------------------------------------------------

def same_collection(a, b, start=0, stop=None):
    """b holds a's observations, gap bounds, keys and TRS, and answers Java the same."""
    assert b._time_ticks.tolist() == a._time_ticks.tolist()
    assert (b._min_iat, b._max_iat) == (a._min_iat, a._max_iat)
    assert type(b._trs) is type(a._trs) and repr(b._trs) == repr(a._trs)
    mover = jclass("Mover")
    assert list(mover.read(b)) == list(mover.read(a))
    if a.size():
        for t in TICKS[[0, 3, 9]].tolist():
            assert list(mover.navigate(b, t)) == list(mover.navigate(a, t))


def test_copy_is_a_view_of_the_whole():
    c = build([1, 2, 3], trs=TRS())
    v = copy.copy(c)
    assert type(v) is type(c) and v is not c and v._trs is c._trs
    assert np.shares_memory(v._time_ticks, c._time_ticks) and np.shares_memory(v._values, c._values)
    same_collection(c, v)


@pytest.mark.parametrize("view", ["whole", "inner", "nested", "none"])
@pytest.mark.parametrize("kind", ["float64", "int8", "list-object", "list-series", "vector-int16",
                                  "vector-list-uint8", "keyed"])
@pytest.mark.parametrize("how", ["deepcopy", "pickle"])
def test_independent_copies(kind, view, how):
    c, _, _ = make(POC, kind, view)
    c._trs = TRS(datetime.timedelta(seconds=1))
    d = copy.deepcopy(c) if how == "deepcopy" else pickle.loads(pickle.dumps(c))
    assert type(d) is type(c)
    same_collection(c, d)
    assert not np.shares_memory(d._time_ticks, c._time_ticks)
    if kind == "keyed":
        assert list(d._values) == ["x", "name", 7] and [str(k) for k in d.getKeys()] == ["x", "name", "7"]
        assert not np.shares_memory(d._values["x"], c._values["x"])
    elif not kind.startswith(("list", "vector-list")):
        assert not np.shares_memory(d._values, c._values)


@pytest.mark.parametrize("kind", ["list-object", "list-series", "vector-list-uint8"])
def test_deepcopy_copies_what_list_storage_holds(kind):
    c, _, _ = make(POC, kind)
    d = copy.deepcopy(c)
    assert d._values is not c._values and np.asarray(d._values).tolist() == np.asarray(c._values).tolist()
    assert type(d._values) is type(c._values)


def _first_and_sum_from_java(c):
    """What a worker sends back: a view of what it was sent, read by Java."""
    view = c.tailSet(int(c._time_ticks[1]), True)
    return int(view.first().getTimeTick()), float(view.stream().mapToDouble(lambda o: float(o.getValue())).sum())


def test_collections_travel_to_spawned_workers():
    # Each spawned worker starts a JVM of its own when it unpickles its first collection.
    cs = [build(np.arange(100) * (i + 1), np.arange(100.0) + i) for i in range(4)]
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        got = pool.map_async(_first_and_sum_from_java, cs).get(timeout=240)
    assert got == [(i + 1, float(np.arange(1, 100).sum() + 99 * i)) for i in range(4)]


def test_an_empty_series_of_objects_builds():
    # Its first element decides whether a Series holds arrays; an empty one holds none.
    c = POC((pd.Series([], dtype=np.int64), pd.Series([], dtype=object)))
    assert c.size() == 0 and list(c.toList()) == [] and c.getVectorLength() == 0
