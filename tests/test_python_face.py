"""The collection as a pandas user meets it: to_pandas, repr, copy, deepcopy and pickle."""
import contextlib
import copy
import datetime
import multiprocessing
import pickle
import re
import zoneinfo

import numpy as np
import pandas as pd
import pytest

from conftest import POC, build, jclass
from support.storage_kinds import KINDS, TICKS, VIEWS, expected, make

from morvane.deps.kelmora import TRS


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
    if kind == "keyed":  # a write through the frame (not a column taken from it: see below)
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


# ---- writes through pandas, and which of them Java sees ----------------------------------------

PANDAS3 = int(pd.__version__.split(".")[0]) >= 3
# pandas 3 always copies on write; pandas 2 does when mode.copy_on_write is set.
MODES = ["copy-on-write"] if PANDAS3 else ["pandas 2", "copy-on-write"]


def _series_iadd(c):
    s = c.to_pandas()
    s += 40.0
    return s


def _column_iadd(c):
    df = c.to_pandas()
    df["x"] += 40.0
    return df


def _column_write(c):
    df = c.to_pandas()
    column = df["x"]
    column.iloc[1] = 42.0
    return df, column


def _loc_while_a_column_is_held(c):
    df = c.to_pandas()
    column = df["x"]
    df.loc[10, "x"] = 42.0
    return df, column


# (write, keyed, reaches Java under pandas 2, reaches Java under copy-on-write); each writes 42
# into the value at tick 10 (2.0 before).
WRITES = {
    "_values[1] = 42": (lambda c: c._values.__setitem__(1, 42.0), False, True, True),
    "s.iloc[1] = 42": (lambda c: c.to_pandas().iloc.__setitem__(1, 42.0), False, True, True),
    "s[10] = 42": (lambda c: c.to_pandas().__setitem__(10, 42.0), False, True, True),
    "s += 40": (_series_iadd, False, True, False),
    "df.loc[10, 'x'] = 42": (lambda c: c.to_pandas().loc.__setitem__((10, "x"), 42.0), True, True, True),
    "df.iloc[1, 0] = 42": (lambda c: c.to_pandas().iloc.__setitem__((1, 0), 42.0), True, True, True),
    "df['x'].iloc[1] = 42": (_column_write, True, True, False),
    "df['x'] += 40": (_column_iadd, True, True, False),
    "df.loc[...] with df['x'] held": (_loc_while_a_column_is_held, True, True, False),
}


# Writes into the temporary that to_pandas() returns, which pandas takes for chained assignment: it
# warns that they reach no original (here, they reach Java's memory all the same). `s[label]` warns
# only in pandas 2's copy-on-write mode; pandas 2 without it warns of the change to come.
CHAINED = {"s.iloc[1] = 42", "s[10] = 42", "df.loc[10, 'x'] = 42", "df.iloc[1, 0] = 42"}


def pandas_warning(name, mode):
    if name not in CHAINED or (name == "s[10] = 42" and (PANDAS3 or mode != "copy-on-write")):
        return contextlib.nullcontext()
    return pytest.warns(FutureWarning if mode == "pandas 2" else pd.errors.ChainedAssignmentError,
                        match="through chained assignment")


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("name", list(WRITES))
def test_which_writes_through_pandas_reach_java(name, mode):
    write, keyed, pandas2, cow = WRITES[name]
    values = {"x": np.array([1.0, 2.0, 3.0]), "y": np.array([4.0, 5.0, 6.0])} if keyed else np.array([1.0, 2.0, 3.0])
    c = POC((pd.Series([0, 10, 20]), values))
    with pd.option_context("mode.copy_on_write", True) if not PANDAS3 and mode == "copy-on-write" else \
            contextlib.nullcontext():
        with pandas_warning(name, mode):
            kept = write(c)  # held, as a caller holds what it wrote through
        java = c.ceiling(10).getValue()
        reaches_java = cow if mode == "copy-on-write" else pandas2
        assert float(java.get("x") if keyed else java) == (42.0 if reaches_java else 2.0)
        del kept


@pytest.mark.parametrize("mode", MODES)
def test_to_numpy_of_to_pandas_is_read_only_under_copy_on_write(mode):
    c = build([0, 10, 20])
    with pd.option_context("mode.copy_on_write", True) if not PANDAS3 and mode == "copy-on-write" else \
            contextlib.nullcontext():
        a = c.to_pandas().to_numpy()
        assert np.shares_memory(a, c._values) and a.flags.writeable == (mode != "copy-on-write")


# ---- to_pandas with a TRS: exact instants, the zone kept ---------------------------------------

UTC = datetime.timezone.utc
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=UTC)
DAY = 86_400 * 10**9
NS_MIN, NS_MAX = -(2**63) + 1, 2**63 - 1  # datetime64[ns]'s range (-2**63 is NaT)


def _ns_since_epoch(start):
    aware = start if start.tzinfo else start.replace(tzinfo=UTC)
    return (aware - EPOCH) // datetime.timedelta(microseconds=1) * 1000


# (start, granularity in ns, ticks, zone pandas shows, its offset at the first tick)
TRS_CASES = {
    "1900 to 2194": (datetime.datetime(1900, 1, 1), 10**9, [0, 1, 294 * 365 * DAY // 10**9], "UTC", 0),
    "1600 start, 1700 to 1969": (datetime.datetime(1600, 1, 1), DAY, [36_524, 100_000, 134_600], "UTC", 0),
    "negative ticks": (datetime.datetime(2000, 1, 1), 10**9, [-10**9, -1, 0, 7], "UTC", 0),
    "lowest instant": (EPOCH, 1, [NS_MIN, 0], "UTC", 0),
    "highest instant": (EPOCH, 1, [0, NS_MAX], "UTC", 0),
    "odd granularity": (datetime.datetime(1999, 12, 31, 23, 59, 59, 999_999), 7, [0, 3, 2**60 // 7], "UTC", 0),
    "offset of seconds": (datetime.datetime(2000, 1, 1, tzinfo=datetime.timezone(datetime.timedelta(seconds=30))),
                          10**9, [0, 60], "UTC+00:00:30", 30),
    "negative offset of seconds": (
        datetime.datetime(1900, 1, 1, tzinfo=datetime.timezone(-datetime.timedelta(minutes=25, seconds=21))),
        10**9, [0, 3600], "UTC-00:25:21", -(25 * 60 + 21)),
    "offset of hours": (datetime.datetime(2026, 3, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=-5))),
                        10**9, [0, 60], "UTC-05:00", -5 * 3600),
    "region": (datetime.datetime(2026, 3, 29, 0, 30, tzinfo=zoneinfo.ZoneInfo("Europe/Paris")), 3600 * 10**9,
               [0, 1, 2, 3], "Europe/Paris", 3600),
    "region before 1900": (datetime.datetime(1890, 6, 1, tzinfo=zoneinfo.ZoneInfo("Europe/Amsterdam")), DAY,
                           [0, 1], "Europe/Amsterdam", 1172),
}


@pytest.mark.parametrize("case", list(TRS_CASES))
def test_to_pandas_instants_are_exact_and_keep_the_zone(case):
    start, granularity, ticks, zone, offset = TRS_CASES[case]
    got = build(ticks, trs=TRS(granularity, start)).to_pandas()
    assert str(got.index.tz) == zone and got.index.dtype == f"datetime64[ns, {zone}]"
    assert [t.value for t in got.index] == [_ns_since_epoch(start) + t * granularity for t in ticks]
    assert got.index[0].utcoffset() == datetime.timedelta(seconds=offset)


@pytest.mark.parametrize("start, granularity, ticks, outside", [
    (EPOCH, 1, [-(2**63), 0], -(2**63)),  # NaT's value is no instant
    (EPOCH + datetime.timedelta(microseconds=1), 1, [0, NS_MAX], NS_MAX),
    (datetime.datetime(1600, 1, 1), DAY, [0, 100_000], 0),
    (EPOCH, 10**9, [0, 2**62], 2**62),
])
def test_to_pandas_names_the_tick_beyond_datetime64(start, granularity, ticks, outside):
    c = build(ticks, trs=TRS(granularity, start))
    with pytest.raises(OverflowError, match=rf"^tick {outside} under this TRS lies outside datetime64\[ns\]"):
        c.to_pandas()


# ---- repr: bounded whatever the keys ------------------------------------------------------------

def _keyed(keys, n=10, values=None):
    return POC((pd.Series(np.arange(n) * 10), {k: np.arange(n, dtype=np.float64) if values is None else values
                                                for k in keys}))


# (collection, text the header holds, most characters of the whole repr)
REPR_CASES = {
    "three keys": (lambda: _keyed(["x", "name", 7]), "keyed storage ('x', 'name', 7)", 600),
    "2,000 keys": (lambda: _keyed([f"key{i}" for i in range(2000)]), ", ... and 19", 2500),
    "2,000 keys, one observation": (lambda: _keyed([f"k{i}" for i in range(2000)], 1), "... and 19", 600),
    "one key of 100,000 characters": (lambda: _keyed(["x" * 100_000]), "keyed storage ('xxxxxxxx", 700),
    "a key holding a newline": (lambda: _keyed(["a\nb", "c"]), r"keyed storage ('a\nb', 'c')", 600),
    "values holding newlines": (lambda: POC((pd.Series([1, 2]), np.array(["x\ny", "z\r"], dtype=object))),
                                "list storage of object", 300),
    "long values": (lambda: POC((pd.Series([1]), np.array(["v" * 10_000], dtype=object))), "list storage", 300),
    "empty": (lambda: _keyed([f"key{i}" for i in range(500)], 0), "0 observations, keyed storage", 300),
}


@pytest.mark.parametrize("case", list(REPR_CASES))
def test_repr_is_bounded_by_its_keys_and_values(case):
    make_it, head, most = REPR_CASES[case]
    c = make_it()
    lines = repr(c).split("\n")
    assert head in lines[0] and len("\n".join(lines)) <= most
    assert len(lines) == 1 + min(c.size(), 7)  # one line for each observation shown
    assert all(len(line) <= 260 for line in lines)


def test_repr_counts_the_keys_it_leaves_out():
    c = _keyed([f"key{i}" for i in range(2000)])
    head, first = repr(c).split("\n")[:2]
    shown = head.count("'key")
    assert f"... and {2000 - shown} more)" in head
    assert first.startswith("  0 -> 'key0'=0.0 'key1'=0.0") and first.endswith(" more")


# ---- what views, pickles, copies and to_pandas read: positions, never labels --------------------

def _float_indexed_series():
    return POC((pd.Series([10, 20, 30, 40]), pd.Series(list("abcd"), index=[10.0, 20.0, 30.0, 40.0])))


def _float_indexed_frame():
    frame = pd.DataFrame({"s": list("abcd"), "v": [1.0, 2.0, 3.0, 4.0]}, index=[10.0, 20.0, 30.0, 40.0])
    return POC((pd.Series([10, 20, 30, 40]), frame))


@pytest.mark.parametrize("make_it", [_float_indexed_series, _float_indexed_frame])
@pytest.mark.parametrize("how", ["view", "pickle", "deepcopy", "to_pandas", "repr"])
def test_views_of_series_values_keep_them_by_position(make_it, how):
    c = make_it()
    keyed = isinstance(c._values, dict)
    v = c.tailSet(20, True)
    want = ["b", "c", "d"]
    if how == "to_pandas":
        got = v.to_pandas()
        assert (got["s"] if keyed else got).tolist() == want
        return
    if how == "repr":
        assert [line.split("-> ")[1] for line in repr(v).split("\n")[1:]] == (
            [f"'s'={x} 'v'={f}" for x, f in zip(want, (2.0, 3.0, 4.0))] if keyed else want)
        return
    make = {"view": lambda: v, "pickle": lambda: pickle.loads(pickle.dumps(v)), "deepcopy": lambda: copy.deepcopy(v)}
    d = make[how]()
    got = [o.getValue() for o in d.toList()]
    assert [str(g.get("s")) if keyed else str(g) for g in got] == want


@pytest.mark.parametrize("replace, text", [
    (lambda c: setattr(c, "_values", c._values[:2]), "the values hold 2 elements, where 3 observations"),
    (lambda c: setattr(c, "_vector_len", 2),
     "the values hold 3 elements, where 3 observations of vector length 2 need 6"),
    (lambda c: c._values.__setitem__("x", c._values["x"][:1]) if isinstance(c._values, dict) else None,
     "the values of key 'x' hold 1 elements"),
])
@pytest.mark.parametrize("how", ["to_pandas", "repr", "deepcopy", "pickle"])
def test_values_of_the_wrong_length_are_an_error(replace, text, how):
    c = POC((pd.Series([0, 10, 20]), {"x": np.array(["a", "b", "c"], dtype=object)}
             if "key" in text else np.array(["a", "b", "c"], dtype=object)))
    replace(c)
    act = {"to_pandas": lambda: c.to_pandas(), "repr": lambda: repr(c), "deepcopy": lambda: copy.deepcopy(c),
           "pickle": lambda: pickle.dumps(c)}[how]
    with pytest.raises(ValueError, match=re.escape(text)):
        act()


# ---- pickles and copies: the state beyond the collection's own, Java's key types ----------------

class Tagged(POC):
    """A subclass with attributes of its own."""


class Slotted(POC):
    __slots__ = ("mark",)


class OwnState(POC):
    def __getstate__(self):
        return {"label": self.label.upper()}

    def __setstate__(self, state):
        self.label = state["label"] + "!"


@pytest.mark.parametrize("how", ["pickle0", "pickle2", "pickle5", "deepcopy", "copy"])
def test_subclasses_keep_their_own_attributes(how):
    t = Tagged((pd.Series([1, 2]), np.array([1.0, 2.0])))
    t.tag, t.notes, t.me = "x", ["a"], t
    s = Slotted((pd.Series([1, 2]), np.array([1.0, 2.0])))
    s.mark = 5
    o = OwnState((pd.Series([1, 2]), np.array([1.0, 2.0])))
    o.label = "l"
    again = {"deepcopy": copy.deepcopy, "copy": copy.copy}.get(
        how, lambda x: pickle.loads(pickle.dumps(x, protocol=int(how[-1]))))
    u, r, p = again(t), again(s), again(o)
    assert type(u) is Tagged and u.tag == "x" and u.notes == ["a"] and u.me is (t if how == "copy" else u)
    assert (u.notes is t.notes) == (how == "copy")  # copy.copy shares, as for any object
    assert type(r) is Slotted and r.mark == 5 and "mark" not in r.__dict__
    assert p.label == "L!"  # the class's own __getstate__ and __setstate__ decide
    assert str(u) == str(t) and str(r) == str(s)


@pytest.mark.parametrize("values, view", [
    ({True: np.array([1.0, 2.0]), "s": np.array([3.0, 4.0])}, slice(0, 2)),  # Boolean, not Long
    ({1.5: np.array([1.0, 2.0]), 7: np.array([1, 2])}, slice(1, 2)),  # Double keys pickle
    ({"z": np.zeros((2, 0))}, slice(1, 1)),  # an empty view of vectors of length 0
    (np.zeros((2, 0)), slice(2, 2)),
    (np.zeros((2, 0), dtype=np.uint8), slice(0, 0)),
])
@pytest.mark.parametrize("how", ["pickle", "deepcopy"])
def test_pickled_views_keep_java_key_types_and_utilities(values, view, how):
    v = POC(POC((pd.Series([1, 2]), values)), indexes=view)
    d = pickle.loads(pickle.dumps(v)) if how == "pickle" else copy.deepcopy(v)
    if v.bufferIsDict():
        assert [k.getClass().getName() for k in d.getKeys()] == [k.getClass().getName() for k in v.getKeys()]
        assert [type(d.getPythonUtil().getValueUtil(k)) for k in d.getKeys()] == \
               [type(v.getPythonUtil().getValueUtil(k)) for k in v.getKeys()]
    assert type(d.getPythonUtil()) is type(v.getPythonUtil())
    assert list(jclass("Mover").read(d)) == list(jclass("Mover").read(v))


@pytest.mark.parametrize("values", [
    np.array([1, 2, 3], dtype=np.uint8),
    np.array([True, False, True]),
    pd.Series(np.array([1, 2, 3], dtype=np.uint16), index=[5.0, 6.0, 7.0]),
    {"u": np.array([1, 2, 3], dtype=np.uint8), "f": np.array([1.0, 2.0, 3.0])},
])
def test_out_of_band_buffers_are_not_kept(values):
    c = POC((pd.Series([1, 2, 3]), values))
    raw = []
    data = pickle.dumps(c, protocol=5, buffer_callback=raw.append)
    buffers = [bytearray(b.raw()) for b in raw]
    d = pickle.loads(data, buffers=buffers)
    before = (str(d), [np.asarray(v).tolist() for v in (d._values.values() if isinstance(d._values, dict)
                                                        else [d._values])])
    assert raw  # the pickle did hand its arrays out of band
    for b in buffers:
        b[:] = b"\x07" * len(b)
    assert (str(d), [np.asarray(v).tolist() for v in (d._values.values() if isinstance(d._values, dict)
                                                      else [d._values])]) == before


@pytest.mark.parametrize("args, error", [
    ((dict, (pd.Series([1]), np.array([1.0])), (0, 0), None), "is built by"),
    (("not a class", (pd.Series([1]), np.array([1.0])), (0, 0), None), "is built by"),
    ((POC, [pd.Series([1]), np.array([1.0])], (0, 0), None), "holds a (ticks, values) pair"),
    ((POC, (pd.Series([1]),), (0, 0), None), "holds a (ticks, values) pair"),
])
def test_tampered_pickles_are_refused(args, error):
    with pytest.raises(TypeError, match=re.escape(error)):
        POC._from_pickle(*args)
    tampered = pickle.dumps(build([1, 2])).replace(b"\x88", b"\x89")  # still loads, or says why not
    try:
        pickle.loads(tampered)
    except Exception as e:  # noqa: BLE001 - any refusal is an exception, never a crash
        assert not isinstance(e, SystemError)


def test_a_pickle_of_mismatched_values_is_refused_by_construction():
    loader, args = build([1, 2]).__reduce__()
    cls, (ticks, _), iat, trs = args
    with pytest.raises(ValueError, match="values"):
        loader(cls, (ticks, np.array(["a"], dtype=object)), iat, trs)


# ---- keys Java cannot tell apart ----------------------------------------------------------------

@pytest.mark.parametrize("keys, named", [
    (["ab", b"ab"], "keys 'ab' and b'ab'"),
    ([b"ab", "x", "ab"], "keys b'ab' and 'ab'"),
])
def test_keys_java_cannot_tell_apart_are_refused(keys, named):
    with pytest.raises(ValueError, match=re.escape(named) + " are the same key in Java"):
        POC((pd.Series([1, 2]), {k: np.array([1.0, 2.0]) for k in keys}))


def test_keys_java_tells_apart_are_kept():
    keys = ["1", 1, 1.5, True, "True", b"b"]  # True and 1 are one Python key already
    c = POC((pd.Series([1, 2]), {k: np.array([float(i), 0.0]) for i, k in enumerate(keys)}))
    assert c.getKeys().size() == 5
    assert [float(copy.copy(c).first().getValue().get(k)) for k in c.getKeys()] == \
           [float(c.first().getValue().get(k)) for k in c.getKeys()]


# ---- the dict of values, changed while it is read ----------------------------------------------

class Meddler(dict):
    """Vector lengths whose lookup adds keys to the collection's values, resizing that dict."""

    def __init__(self, c):
        super().__init__((k, 0) for k in c._values)
        self.c = c

    def __getitem__(self, k):
        for i in range(32):
            self.c._values.setdefault(f"added{i}", np.zeros(3))
        return 0


@pytest.mark.parametrize("how", [lambda c: list(c.to_pandas().columns), lambda c: repr(c).split("\n")[0]])
def test_values_are_read_as_they_were_when_the_call_began(how):
    c = POC((pd.Series([0, 10, 20]), {"a": np.zeros(3), "b": np.ones(3)}))
    c._vector_len = Meddler(c)
    got = how(c)
    assert got == ["a", "b"] or ("('a', 'b')" in got and "added" not in got)
