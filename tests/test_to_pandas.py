"""to_pandas: every storage kind and view, over the collection's memory; with a TRS, the exact
instants in their zone; which writes through pandas Java sees. What pandas gave, pandas gets back:
to_pandas() of a collection built from pandas objects equals them by pandas' own assertions (the
index's dtype, zone object, unit, name and freq, the values' name and dtype, a frame's columns),
after a pickle, a deepcopy and a copy too. Where a piece cannot come back (a view has no TRS; ticks
written so that a unit or a freq no longer holds) the rest does.

Time bound: 60 examples, about 3 s on one core (the same cases in every run: conftest.py)."""
import contextlib
import copy
import datetime
import gc
import pickle
import weakref
import zoneinfo

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import POC, build
from support.storage_kinds import KINDS, TICKS, VIEWS, expected, make

from morvane.deps.kelmora import TRS

PROPERTY = settings(max_examples=60, deadline=None,
                    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])

PARIS = zoneinfo.ZoneInfo("Europe/Paris")
# Zones as users give them: names (pytz's zones in pandas 2, zoneinfo's in 3), zone objects of
# their own, fixed offsets, pandas' UTC; DST ones, and one whose DST moves the clock 30 minutes.
ZONES = [None, "UTC", "Europe/Paris", PARIS, zoneinfo.ZoneInfo("America/New_York"),
         zoneinfo.ZoneInfo("Australia/Lord_Howe"), datetime.timezone(datetime.timedelta(hours=5, minutes=30)),
         datetime.timezone.utc]
try:
    import pytz
    ZONES += [pytz.timezone("Europe/Paris"), pytz.utc]
except ImportError:  # pandas 3 no longer brings it
    pass
UNITS = ["s", "ms", "us", "ns"]
FREQS = ["h", "30min", "s", "D", "ME", "B", "W-MON"]
NAMES = [None, "when", 0, ("a", 1)]
# Around both DST changes of 2020 in Europe and in Lord Howe.
STARTS = [pd.Timestamp("2020-03-28 22:00"), pd.Timestamp("2020-10-24 23:30"), pd.Timestamp("2020-04-04 12:00")]

VALUES = {
    "float64": lambda n: np.arange(n) * 1.5,
    "int32": lambda n: np.arange(n, dtype=np.int32),
    "Int64 with NA": lambda n: pd.array([None if i % 3 == 1 else i for i in range(n)], dtype="Int64"),
    "Int16": lambda n: pd.array(range(n), dtype="Int16"),
    "boolean with NA": lambda n: pd.array([None if i % 3 == 0 else i % 2 == 0 for i in range(n)], dtype="boolean"),
    "Float64 with NA": lambda n: pd.array([None if i % 4 == 2 else i / 4 for i in range(n)], dtype="Float64"),
    "category": lambda n: pd.Categorical([("x", "y", "z")[i % 3] for i in range(n)]),
    "category with NA": lambda n: pd.Categorical([None if i % 3 == 1 else ("x", "y")[i % 2] for i in range(n)]),
    "float64[pyarrow]": lambda n: pd.array(np.arange(n) * 0.5, dtype="float64[pyarrow]"),
    "int64[pyarrow] with NA": lambda n: pd.array([None if i % 2 else i for i in range(n)], dtype="int64[pyarrow]"),
    "string with NA": lambda n: pd.array([None if i % 3 == 2 else f"s{i}" for i in range(n)], dtype="string"),
    "datetime64[ms, Paris]": lambda n: pd.date_range("2021", periods=n, freq="D", tz=PARIS, unit="ms").array,
}


@st.composite
def datetime_indexes(draw, n):
    zone, unit, name = draw(st.sampled_from(ZONES)), draw(st.sampled_from(UNITS)), draw(st.sampled_from(NAMES))
    start = draw(st.sampled_from(STARTS))
    freq = draw(st.sampled_from([*FREQS, None]))
    if freq is None:  # irregular, repeats included, in whole units of the index
        steps = draw(st.lists(st.integers(0, 7200), min_size=n, max_size=n))
        index = pd.DatetimeIndex(start + pd.to_timedelta(np.cumsum(steps), unit="s"), name=name)
        index = index.tz_localize(zone, ambiguous="NaT", nonexistent="shift_forward") if zone else index
        index = index[~index.isna()].sort_values()  # sorting drops no freq: there is none
    else:
        index = pd.date_range(start, periods=n, freq=freq, tz=zone, name=name)
    return index.as_unit(unit)


@st.composite
def ticks(draw, n):
    """Time ticks as pandas gives them, and the index they stand for."""
    form = draw(st.sampled_from(["DatetimeIndex", "datetime Series", "int Index", "RangeIndex"]))
    if form == "RangeIndex":
        index = pd.RangeIndex(0, 10 * n, 10, name=draw(st.sampled_from(NAMES)))
        return index, index
    if form == "int Index":
        dtype = draw(st.sampled_from(["int64", "int32", "UInt16", "float64", "int64[pyarrow]"]))
        index = pd.Index(sorted(draw(st.lists(st.integers(0, 60_000), min_size=n, max_size=n))), dtype=dtype,
                         name=draw(st.sampled_from(NAMES)))
        return index, index
    index = draw(datetime_indexes(n))
    if form == "DatetimeIndex":
        return index, index
    given_ticks = pd.Series(index, name=index.name, index=np.arange(len(index))[::-1])
    return given_ticks, pd.DatetimeIndex(given_ticks)  # a Series' index of times has no freq


@st.composite
def cases(draw):
    """(ticks, values) as given, and what to_pandas must give back."""
    n = draw(st.integers(0, 24))
    given_ticks, index = draw(ticks(n))
    n = len(index)  # the irregular times in a zone may have lost some
    if draw(st.booleans()):
        kinds = draw(st.lists(st.sampled_from(sorted(VALUES)), min_size=1, max_size=3))
        labels = draw(st.sampled_from([["a", "b", "c"], [0, 1, 2], [2.5, 7, "x"]]))
        frame = pd.DataFrame({labels[i]: VALUES[k](n) for i, k in enumerate(kinds)},
                             index=np.arange(n) + 100)  # values are taken by position
        frame.columns.name = draw(st.sampled_from(NAMES))
        return (given_ticks, frame), frame.set_axis(index)
    values = pd.Series(VALUES[draw(st.sampled_from(sorted(VALUES)))](n), name=draw(st.sampled_from(NAMES)))
    return (given_ticks, values), values.set_axis(index)


def assert_same(got, expected):
    if isinstance(expected, pd.DataFrame):
        pd.testing.assert_frame_equal(got, expected)
    else:
        pd.testing.assert_series_equal(got, expected)


WAYS = {
    "as built": lambda c: c,
    "pickle": lambda c: pickle.loads(pickle.dumps(c, protocol=pickle.HIGHEST_PROTOCOL)),
    "pickle 0": lambda c: pickle.loads(pickle.dumps(c, protocol=0)),
    "deepcopy": copy.deepcopy,
    "copy": copy.copy,
}


@PROPERTY
@given(case=cases(), way=st.sampled_from(sorted(WAYS)))
def test_to_pandas_gives_back_what_pandas_gave(case, way):
    data, expected = case
    c = WAYS[way](POC(data))
    assert_same(c.to_pandas(), expected)
    assert_same(c.to_pandas(), expected)  # and again: nothing is used up


# ---- the user's example, and what the index shares --------------------------------------------

def test_the_user_s_series_comes_back_equal_and_joins_their_frames():
    s = pd.Series(np.arange(6.0), index=pd.date_range("2024-01-01", periods=6, freq="h"), name="temp")
    c = POC((s.index, s))
    back = c.to_pandas()
    pd.testing.assert_series_equal(back, s)
    assert back.index.equals(s.index) and back.index.freq == "h"
    mine = pd.DataFrame({"other": np.ones(6)}, index=s.index)
    assert mine.join(back)["temp"].tolist() == s.tolist()
    # ns ticks are the collection's own memory, as int ticks are; a unit that must change is a pass
    assert np.shares_memory(back.index.asi8, c._time_ticks) == (s.index.unit == "ns")


@pytest.mark.parametrize("zone", [None, PARIS])
def test_an_index_of_ns_is_a_view_of_the_ticks(zone):
    index = pd.date_range("2020-03-29", periods=5, freq="h", tz=zone, unit="ns")
    c = POC((index, np.zeros(5)))
    back = c.to_pandas().index
    assert np.shares_memory(back.asi8, c._time_ticks) and back.tz is index.tz


# ---- what cannot come back, and what does instead ----------------------------------------------

@pytest.mark.parametrize("freq, unit", [("h", "us"), ("ME", "s"), ("D", "ms")])
def test_ticks_written_after_the_build_keep_the_instants_and_drop_what_no_longer_holds(freq, unit):
    index = pd.date_range("2020-03-28", periods=6, freq=freq, tz=PARIS, unit=unit)
    c = POC((index, np.zeros(6)))
    assert c.to_pandas().index.freq == freq and c.to_pandas().index.unit == unit
    c._time_ticks[2] += 1  # outside the contract: Java or numpy writes a tick
    back = c.to_pandas().index
    assert back.unit == "ns" and back.freq is None and back.tz is index.tz
    assert back.asi8.tolist() == c._time_ticks.tolist()
    c._time_ticks[2] += 10**9 - 1  # a whole second again, off the freq
    back = c.to_pandas().index
    assert back.unit == unit and back.freq is None
    assert back.as_unit("ns").asi8.tolist() == c._time_ticks.tolist()


def test_a_view_has_no_trs_and_gives_the_ticks():
    index = pd.date_range("2020", periods=4, freq="D", tz=PARIS, name="d")
    c = POC((index, pd.Series(np.arange(4), dtype="Int64", name="n")))
    view = c.headSet(int(c._time_ticks[2]), True)
    back = view.to_pandas()
    assert view._trs is None and back.index.dtype == np.int64 and back.index.name is None
    assert back.index.tolist() == c._time_ticks[:3].tolist() and back.tolist() == [0, 1, 2]


def test_a_trs_given_decides_the_index_and_the_names_still_come_back():
    from morvane.deps.kelmora import TRS
    index = pd.date_range("2020", periods=3, freq="D", name="d")
    c = POC((index, pd.Series([1.0, 2.0, 3.0], name="v")), trs=TRS(1))
    back = c.to_pandas()
    assert str(back.index.tz) == "UTC" and back.index.freq is None and back.index.unit == "ns"
    assert back.index.name == "d" and back.name == "v"


def test_a_trs_set_by_hand_brings_how_its_datetimes_came():
    # Ticks of microseconds under a TRS that says so: the instants are computed, not the ticks'
    # memory, and the index is the one the ns ticks give.
    from morvane.deps.kelmora import TRS
    index = pd.date_range("2020-03-28 22:00", periods=6, freq="h", tz=PARIS, unit="us")
    c = POC((index, np.zeros(6)))
    trs = TRS(1000, datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc))
    trs._pandas_index = c._trs._pandas_index
    by_hand = POC((pd.Series(c._time_ticks // 1000), np.zeros(6)), trs=trs)
    pd.testing.assert_index_equal(by_hand.to_pandas().index, c.to_pandas().index, exact=True)
    assert by_hand.to_pandas().index.freq == "h"


def test_a_frame_whose_keys_changed_gives_its_columns_as_keyed():
    frame = pd.DataFrame({"a": pd.array([1, None], dtype="Int64"), "b": [0.5, 1.5]})
    frame.columns.name = "what"
    c = POC((pd.RangeIndex(2), frame))
    pd.testing.assert_frame_equal(c.to_pandas(), frame)
    c._values["c"] = np.zeros(2)
    c._vector_len["c"] = 0
    back = c.to_pandas()
    assert list(back.columns) == ["a", "b", "c"] and back.columns.name is None
    assert back["a"].dtype == object  # as stored: the dtype given is for the frame's columns


# ---- where it is kept ------------------------------------------------------------------------

def test_the_automatic_trs_keeps_how_the_datetimes_came():
    index = pd.date_range("2020", periods=3, freq="D", tz=PARIS, unit="s")
    c = POC((index, np.zeros(3)))
    assert c._trs._pandas_index == (PARIS, "s", index.freq, None)
    assert repr(c._trs) == "TRS(granularity_ns=1, start=1970-01-01T01:00:00+01:00)"
    assert c.getTRS() is c._trs._j_trs and str(c.getTRS().getStart().getZone()) == "Europe/Paris"
    again = pickle.loads(pickle.dumps(c._trs))
    assert again._pandas_index == c._trs._pandas_index and repr(again) == repr(c._trs)
    assert str(again._j_trs.getStart()) == str(c._trs._j_trs.getStart())


class Name:
    """A name whose life a test can watch."""


def test_the_form_goes_with_its_collection():
    # Kept beside the collection, which it does not keep alive, and let go with it; a new
    # collection, at the same address or not, gives nothing of it back.
    for _ in range(20):
        name = Name()
        c = POC((pd.Index([1, 2, 3], name=name), pd.Series(np.zeros(3), name="named", dtype="Float64")))
        assert c.to_pandas().index.name is name
        alive, name_alive = weakref.ref(c), weakref.ref(name)
        del c, name
        gc.collect()
        assert alive() is None and name_alive() is None
        plain = POC((np.array([1, 2, 3]), np.zeros(3))).to_pandas()
        assert plain.name is None and plain.index.name is None and plain.dtype == np.float64


@pytest.mark.parametrize("form", [("only", "four", "fields", None), (None, None, None, None, "not an Index"),
                                  (None, None, None, ["a list"], None)])
def test_a_tampered_pickled_form_is_refused(form):
    with pytest.raises(TypeError, match="a pickled collection's pandas form is None or"):
        POC._from_pickle(POC, (pd.Series([1, 2]), np.zeros(2)), (1, 1), None, form)


@pytest.mark.parametrize("ticks", [
    pytest.param(lambda: pd.Series(np.array([-60000, 2048, 60000], dtype=np.float16)), id="float16, no Index of it"),
    pytest.param(lambda: pd.Series([0.0, 1e18, 2e18], dtype="double[pyarrow]"), id="an arrow double past 2^53"),
])
def test_ticks_pandas_will_not_make_again_come_back_as_stored(ticks):
    c = POC((ticks(), np.arange(3.0)))
    back = c.to_pandas()
    assert back.index.tolist() == c._time_ticks.tolist()
    assert back.index.dtype == np.int64


# ---- datetime ticks of a zone or none, through to_pandas -------------------------------------

DATETIME_FORMS = {
    "aware DatetimeIndex": pd.date_range("2020-03-28", periods=4, freq="12h", tz="Europe/Paris"),
    "aware Series": pd.Series(pd.date_range("2020-03-28", periods=4, freq="12h", tz="America/New_York")),
    "UTC DatetimeIndex": pd.date_range("2020-03-28", periods=4, freq="12h", tz="UTC"),
    "a fixed offset": pd.date_range("2020-03-28", periods=4, freq="12h",
                                    tz=datetime.timezone(datetime.timedelta(hours=-5))),
}


@pytest.mark.filterwarnings("error")  # pandas 3 deprecates reading tz-aware data through Series.values
@pytest.mark.parametrize("name", DATETIME_FORMS)
def test_datetime_ticks_come_back_from_to_pandas_with_their_zone(name):
    given = DATETIME_FORMS[name]
    c = POC((given, np.ones(4)))
    back = c.to_pandas().index
    assert list(back) == list(given) and str(back.tz) == str(pd.DatetimeIndex(given).tz)
    assert c._time_ticks.tolist() == pd.DatetimeIndex(given).as_unit("ns").asi8.tolist()
    first = str(pd.DatetimeIndex(given)[0])
    assert repr(c).split("\n")[1] == f"  {first} -> 1.0"
    # Java knows the instants: its TRS is 1 ns from the epoch.
    assert c.getTRS() is c._trs._j_trs and c._trs.granularity_ns == 1
    assert c.toTimeSeries(c._trs).getTRS().equals(c._trs._j_trs)


def test_a_datetime_index_in_a_zoneinfo_zone_comes_back_equal():
    # pandas 3 makes zoneinfo zones of zone names; to_pandas gives back a region's zone as zoneinfo's
    given = pd.date_range("2020-03-28", periods=4, freq="12h", tz=PARIS)
    assert POC((given, np.ones(4))).to_pandas().index.equals(given)


def test_naive_datetimes_come_back_naive():
    # Their TRS reads them as UTC; to_pandas gives them back as they came, naive and in their freq.
    c = POC((pd.date_range("2020", periods=3), np.ones(3)))
    back = c.to_pandas().index
    assert back.tz is None and str(c._trs.start.tzinfo) == "UTC"
    pd.testing.assert_index_equal(back, pd.date_range("2020", periods=3), exact=True)
    assert back.freq == "D"


# ---- every storage kind and view, the memory shared ------------------------------------------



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


# ---- with a TRS: exact instants, the zone kept -----------------------------------------------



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


# ---- writes through pandas, and which of them Java sees --------------------------------------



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
