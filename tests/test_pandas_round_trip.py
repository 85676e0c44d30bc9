"""What pandas gave, pandas gets back: to_pandas() of a collection built from pandas objects equals
them by pandas' own assertions (the index's dtype, zone object, unit, name and freq, the values'
name and dtype, a frame's columns), after a pickle, a deepcopy and a copy too. Where a piece cannot
come back (a view has no TRS; ticks written so that a unit or a freq no longer holds) the rest does.

Time bound: 60 examples, about 3 s on one core (derandomized, so CI runs the same cases each time)."""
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

from conftest import POC

PROPERTY = settings(max_examples=60, deadline=None, derandomize=True, database=None,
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
