"""Datetimes read exactly, on both sides of the epoch: values as the Instants Java reads, ticks given
one by one against pandas' own nanoseconds across the calendar, datetime targets on a TRS coarser
than a nanosecond against a model that floors, and datetime and text targets in a zone."""
import datetime
import re
import zoneinfo

import jpype
import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import POC, build
from support import models
from support.java_reads import java_values, listed_values

from morvane.deps.kelmora import TRS

NS = 10**9
UTC = datetime.timezone.utc
PARIS = zoneinfo.ZoneInfo("Europe/Paris")
HOUR = 3600 * NS
JAN_2020 = 1_577_836_800 * NS  # 2020-01-01T00:00:00Z
MINUS_FIVE = datetime.timezone(datetime.timedelta(hours=-5))
Instant = jpype.JClass("java.time.Instant")


def ticks_for(n):
    return pd.Series(np.arange(n, dtype=np.int64))


# ---- datetime values reach Java as the Instants they are ------------------------------------

# Nanoseconds since the epoch: whole seconds and fractions, before and after it, a nanosecond away,
# a century back, and pandas' own limits.
INSTANTS = [
    pd.Timestamp.min.value, -70 * 365 * 86400 * NS - NS // 4, -86400 * NS - 1, -2 * NS, -NS - NS // 2,
    -NS - 1_000, -NS, -NS + 1, -NS // 2, -1_000_000, -1_000, -1, 0, 1, 1_000, NS // 4, NS, NS + NS // 2,
    1_577_836_800 * NS + 123_456_789, pd.Timestamp.max.value,
]


def exact(ns, unit_ns):
    """The instants a form of this resolution holds exactly."""
    return [t for t in ns if t % unit_ns == 0]


def datetime64(ns, unit):
    return np.array(ns, dtype="datetime64[ns]").astype(f"datetime64[{unit}]")


UNIT_NS = {"s": NS, "ms": 10**6, "us": 10**3, "ns": 1}

# name -> (values given for the instants, the instants they hold)
VALUE_FORMS = {
    **{f"datetime64[{u}] array": (lambda u=u: (datetime64(exact(INSTANTS, UNIT_NS[u]), u), exact(INSTANTS, UNIT_NS[u])))
       for u in ("s", "ms", "us")},
    **{f"datetime64[{u}] Series": (lambda u=u: (pd.Series(datetime64(exact(INSTANTS, UNIT_NS[u]), u)),
                                                exact(INSTANTS, UNIT_NS[u])))
       for u in ("s", "ms", "us", "ns")},
    "tz-aware Series": lambda: (pd.Series(pd.DatetimeIndex(datetime64(INSTANTS[1:-1], "ns")).tz_localize("UTC")
                                          .tz_convert("America/New_York")), INSTANTS[1:-1]),
    "object array of Timestamps": lambda: (np.array([pd.Timestamp(t) for t in INSTANTS], dtype=object), INSTANTS),
    "list of Timestamps in a zone": lambda: ([pd.Timestamp(t, tz="UTC").tz_convert("Asia/Kolkata")
                                              for t in INSTANTS[1:-1]], INSTANTS[1:-1]),
    "list of datetimes": lambda: ([datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=t // 1000)
                                   for t in exact(INSTANTS, 1000)], exact(INSTANTS, 1000)),
    "list of aware datetimes": lambda: ([datetime.datetime(1970, 1, 1, tzinfo=UTC).astimezone(MINUS_FIVE)
                                         + datetime.timedelta(microseconds=t // 1000) for t in exact(INSTANTS, 1000)],
                                        exact(INSTANTS, 1000)),
}


def java_instant(v):
    assert isinstance(v, Instant), type(v)
    return int(v.getEpochSecond()), int(v.getNano())


def epoch_second_and_nano(ns):
    return divmod(ns, NS)  # Java's Instant: the second below, and the nanoseconds after it


@pytest.mark.parametrize("form", VALUE_FORMS)
def test_datetime_values_reach_java_as_the_exact_instants(form):
    values, instants = VALUE_FORMS[form]()
    c = POC((ticks_for(len(instants)), values))
    got = [java_instant(v) for v in java_values(c)]
    assert got == [epoch_second_and_nano(t) for t in instants]
    assert any(t < 0 and t % NS for t in instants) or "[s]" in form  # fractions before the epoch


def test_datetime_vectors_and_keyed_values_reach_java_as_the_exact_instants():
    instants = exact(INSTANTS, 1000)
    stamps = datetime64(instants, "us")
    vectors = POC((ticks_for(len(instants)), np.stack([stamps, stamps[::-1]], axis=1)))
    keyed = POC((ticks_for(len(instants)), {"at": stamps, "n": np.arange(len(instants))}))
    for i, t in enumerate(instants):
        assert [java_instant(v) for v in vectors._j_util.getObservation(i).getValue()] == [
            epoch_second_and_nano(t), epoch_second_and_nano(instants[-1 - i])]
        assert java_instant(keyed._j_util.getObservation(i).getValue().get("at")) == epoch_second_and_nano(t)


# ---- ticks given one by one, across the calendar -------------------------------------------

YEARS = [1678, 1700, 1899, 1900, 1904, 1969, 1970, 1999, 2000, 2024, 2099, 2100, 2261]


def month_ends():
    """The first moment and the last microsecond of every month of the years above: 29 February
    where there is one, the turns of the years and of the centuries between them."""
    out = []
    for y in YEARS:
        for m in range(1, 13):
            first = datetime.datetime(y, m, 1)
            following = datetime.datetime(y + m // 12, m % 12 + 1, 1)
            out += [first, first + datetime.timedelta(hours=12, microseconds=1),
                    following - datetime.timedelta(microseconds=1)]
    return out


CALENDAR = month_ends()

# name -> the ticks given, made of naive datetimes
TICK_FORMS = {
    "list of datetimes": list,
    "list of aware datetimes": lambda ds: [d.replace(tzinfo=MINUS_FIVE) for d in ds],
    "tuple of Timestamps": lambda ds: tuple(pd.Timestamp(d) for d in ds),
    "Timestamps a nanosecond on": lambda ds: [pd.Timestamp(d) + pd.Timedelta(1, "ns") for d in ds],
    "object array of Timestamps in a zone": lambda ds: np.array(
        [pd.Timestamp(d, tz="Europe/Paris") for d in ds], dtype=object),
    "object Series of datetimes": lambda ds: pd.Series(ds, dtype=object),
}


def pandas_ns(ticks):
    """pandas' own nanoseconds since the epoch (UTC) of each datetime."""
    return [pd.Timestamp(t).as_unit("ns").value for t in ticks]


@pytest.mark.parametrize("form", TICK_FORMS)
def test_datetime_ticks_one_by_one_are_pandas_nanoseconds_in_every_month(form):
    given = TICK_FORMS[form](CALENDAR)
    c = POC((given, np.ones(len(CALENDAR))), iat=(1, 1))  # bounds given: a wrong tick shows as itself
    wrong = [(str(d), got, want) for d, got, want in zip(given, c._time_ticks.tolist(), pandas_ns(list(given)))
             if got != want]
    assert not wrong, wrong[:3]


@pytest.mark.filterwarnings("ignore:overflow encountered")  # gaps wider than int64, as numpy's wrap
@settings(max_examples=100, deadline=None)
@given(st.lists(st.datetimes(min_value=datetime.datetime(1677, 9, 22), max_value=datetime.datetime(2262, 4, 10)),
                min_size=1, max_size=8),
       st.sampled_from([None, UTC, MINUS_FIVE, datetime.timezone(datetime.timedelta(hours=5, minutes=30))]),
       st.integers(0, 999))
def test_any_datetime_given_one_by_one_is_its_pandas_nanoseconds(days, zone, nanosecond):
    stamps = sorted(pd.Timestamp(d.replace(tzinfo=zone)) + pd.Timedelta(nanosecond, "ns") for d in days)
    ours = [s.to_pydatetime(warn=False) for s in stamps] if not nanosecond else stamps
    c = POC((ours, np.ones(len(days))), iat=(1, 1))
    assert c._time_ticks.tolist() == pandas_ns(ours)


# ---- datetime targets on a coarse TRS, against a model that floors --------------------------

GRANULARITIES = [3, 1000, 10**6 + 7, NS, 3600 * NS, 7 * 86400 * NS]
STARTS = [datetime.datetime(2000, 1, 1), datetime.datetime(1969, 12, 31, 23, 59, 59, 999_999),
          datetime.datetime(2024, 2, 29, 12, 30, tzinfo=datetime.timezone(datetime.timedelta(hours=5, minutes=30)))]


def start_ns(start):
    aware = start if start.tzinfo else start.replace(tzinfo=UTC)
    return pd.Timestamp(aware).value


def in_zone(start):
    return start.tzinfo or UTC


def target_forms(ps, zone):
    """The instant ps (picoseconds since the epoch) in the forms that hold it exactly."""
    forms = [np.datetime64(ps, "ps")] if zone is UTC and -2**63 <= ps < 2**63 else []
    if ps % 1000 == 0:
        stamp = pd.Timestamp(ps // 1000, tz="UTC").tz_convert(zone)
        forms += [stamp, np.datetime64(ps // 1000, "ns")] if zone is UTC else [stamp]
        if ps % 10**6 == 0:
            forms.append(stamp.to_pydatetime())
    return forms


def position(observation):
    return -1 if observation is None else int(float(observation.getValue()) / 1.5)


def tick_of(observation):
    return None if observation is None else int(observation.getTimeTick())


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(granularity=st.sampled_from(GRANULARITIES), start=st.sampled_from(STARTS),
       ticks=st.lists(st.integers(-25, 25), min_size=1, max_size=12).map(sorted), data=st.data())
def test_datetime_targets_find_what_they_would_among_the_instants(granularity, start, ticks, data):
    # Each tick stands for start + tick * granularity; a target between two ticks, or before the
    # start, lies where its instant lies among theirs, whatever the sign of its offset. (Which of a
    # run of equal ticks a point query finds is left to the test below.)
    c = build(ticks, trs=TRS(granularity, start))
    instants = [(start_ns(start) + t * granularity) * 1000 for t in ticks]  # in picoseconds
    near = st.sampled_from(instants).flatmap(lambda at: st.sampled_from(
        [at + d for d in (-granularity * 1000 // 2, -1000, -1, 0, 1, 1000, granularity * 1000 // 2)]))
    spread = st.integers(instants[0] // 1000 - 3 * granularity, instants[-1] // 1000 + 3 * granularity).map(
        lambda ns: ns * 1000)
    for ps in data.draw(st.lists(st.one_of(near, spread), min_size=1, max_size=5)):
        for target in target_forms(ps, in_zone(start)):
            for query in models.SEARCHES:
                i = models.index(query, instants, ps)
                assert tick_of(getattr(c, query)(target)) == (None if i < 0 else ticks[i]), (query, target)
            assert c.contains(target) == (ps in instants), target
            for inclusive in (True, False):
                head = models.range_bounds(instants, "headSet", (ps, inclusive))
                assert c.headSet(target, inclusive)._time_ticks.tolist() == ticks[slice(*head)], (target, inclusive)
                tail = models.range_bounds(instants, "tailSet", (ps, inclusive))
                assert c.tailSet(target, inclusive)._time_ticks.tolist() == (
                    [] if tail is None else ticks[slice(*tail)]), (target, inclusive)


@pytest.mark.parametrize("granularity", [NS, 3600 * NS])
def test_targets_before_the_start_and_between_ticks_take_the_tick_below(granularity):
    # Ticks -3 .. 3 around a start in 2000; targets half a tick and a nanosecond off each of them.
    start = datetime.datetime(2000, 1, 1)
    ticks = list(range(-3, 4))
    c = build(ticks, trs=TRS(granularity, start))
    for t in ticks:
        at = pd.Timestamp(start) + pd.Timedelta(t * granularity, "ns")
        for off, below in [(-granularity // 2, t - 1), (-1, t - 1), (1, t), (granularity // 2, t)]:
            target = at + pd.Timedelta(off, "ns")
            want_floor = ticks.index(below) if below in ticks else -1
            assert position(c.floor(target)) == want_floor, (t, off)
            assert position(c.ceiling(target)) == (ticks.index(below + 1) if below + 1 in ticks else -1), (t, off)
            assert not c.contains(target)


def test_a_sub_nanosecond_target_before_the_epoch_lies_below_its_nanosecond():
    c = POC((np.array([-2, -1, 0], dtype="datetime64[ns]"), np.arange(3) * 1.5), iat=(1, 1))
    between = np.datetime64(-1500, "ps")  # between -2 ns and -1 ns
    assert position(c.floor(between)) == 0 and position(c.ceiling(between)) == 1
    assert position(c.higher(between)) == 1 and position(c.lower(between)) == 0
    assert not c.contains(between) and c.contains(np.datetime64(-1000, "ps"))


# Ticks 0, 1, 1, 2 of seconds, or nanoseconds; targets half-way into the gaps below and above the run.
RUN_OF_TWO = {
    "a TRS of seconds": (lambda: build([0, 1, 1, 2], trs=TRS(NS, datetime.datetime(2000, 1, 1))),
                         pd.Timestamp("2000-01-01 00:00:00.5"), pd.Timestamp("2000-01-01 00:00:01.5")),
    "picoseconds on nanosecond ticks": (lambda: POC((np.array([0, 1, 1, 2], dtype="datetime64[ns]"),
                                                     np.arange(4) * 1.5), iat=(0, 1)),
                                        np.datetime64(500, "ps"), np.datetime64(1500, "ps")),
}


@pytest.mark.parametrize("case", RUN_OF_TWO)
def test_a_target_between_ticks_finds_the_near_end_of_a_run(case):
    make, below_run, above_run = RUN_OF_TWO[case]
    c = make()
    assert (position(c.ceiling(0.5)), position(c.floor(1.5))) == (1, 2)  # a float between the ticks
    assert (position(c.ceiling(below_run)), position(c.floor(above_run))) == (1, 2)


def test_instants_past_int64_picoseconds_are_compared_exactly():
    # A week's ticks 8 and 16 from just before the epoch: the second instant passes int64 in
    # picoseconds, which the model must not read as floats (hypothesis found it).
    start = datetime.datetime(1969, 12, 31, 23, 59, 59, 999_999)
    c = build([8, 16], trs=TRS(7 * 86400 * NS, start))
    instants = [(start_ns(start) + t * 7 * 86400 * NS) * 1000 for t in (8, 16)]
    target = np.datetime64(instants[0] - 1, "ps")
    assert models.index("ceiling", instants, instants[0] - 1) == 0
    assert tick_of(c.ceiling(target)) == 8 and tick_of(c.floor(target)) is None


# ---- datetime values of every form, and a missing one ----------------------------------------

@pytest.mark.parametrize("values", [
    np.array(["2020-01-01", "2020-01-02", "2020-01-03T00:00:01"], dtype="datetime64[s]"),
    pd.Series(pd.to_datetime(["2020-01-01 00:00:00", "2020-01-02 00:00:00", "2020-01-03 00:00:01"])
              ).astype("datetime64[s]"),
    pd.Series(pd.date_range("2020-01-01 01:00", periods=2, freq="D", tz="Europe/Paris").append(
        pd.DatetimeIndex(["2020-01-03 01:00:01"]).tz_localize("Europe/Paris"))),
    pd.Series([pd.Timestamp("2020"), datetime.datetime(2020, 1, 2), np.datetime64("2020-01-03T00:00:01")],
              dtype=object),
], ids=["datetime64[s] array", "datetime64[s] Series", "tz-aware Series", "an object Series of datetimes"])
@pytest.mark.filterwarnings("error")
def test_datetime_values_reach_java_as_instants(values):
    c = POC((pd.Series([1, 2, 3]), values))
    got = [str(v.toString()) for v in listed_values(c)]
    assert got == ["2020-01-01T00:00:00Z", "2020-01-02T00:00:00Z", "2020-01-03T00:00:01Z"]


def test_a_missing_datetime_value_reaches_java_as_null():
    c = POC((pd.Series([1, 2]), pd.Series([pd.Timestamp("2020", tz="UTC"), pd.NaT])))
    assert listed_values(c)[1] is None


# ---- datetime and text targets in a zone -----------------------------------------------------

# Ticks at 00:00, 12:00 (x2) and 24:00 on 2020-03-28 in Paris (UTC+1): (method, target) -> the position found.
PARIS_TICKS = pd.DatetimeIndex(["2020-03-28 00:00", "2020-03-28 12:00", "2020-03-28 12:00", "2020-03-29 00:00"]
                               ).tz_localize("Europe/Paris")
AT = pd.Timestamp("2020-03-28 12:00", tz="Europe/Paris")
BETWEEN = pd.Timestamp("2020-03-28 12:00:00.5", tz="Europe/Paris")
PARIS_QUERIES = {
    "ceiling": {AT: 2, BETWEEN: 3},
    "floor": {AT: 1, BETWEEN: 2},
    "higher": {AT: 3, BETWEEN: 3},
    "lower": {AT: 0, BETWEEN: 2},
}


def instant_forms(ts):
    """The same instant as a Timestamp, an aware datetime.datetime and, in UTC, a datetime.datetime."""
    return [ts, ts.to_pydatetime(), ts.tz_convert("UTC").to_pydatetime()]


@pytest.mark.parametrize("method", PARIS_QUERIES)
def test_point_queries_take_datetimes_exactly(method):
    c = POC((PARIS_TICKS, np.arange(4.0)))
    ticks = c._time_ticks.tolist()
    for target, position in PARIS_QUERIES[method].items():
        forms = instant_forms(target) if target is AT else [target]  # datetime.datetime holds no half second
        for form in forms:
            found = getattr(c, method)(form)
            assert int(found.getTimeTick()) == ticks[position], (method, form)
    assert int(getattr(c, method)(int(c._time_ticks[1])).getTimeTick()) in ticks  # integer targets as before


def test_contains_and_range_views_take_datetimes():
    c = POC((PARIS_TICKS, np.arange(4.0)))
    assert c.contains(AT) and c.contains(AT.to_pydatetime()) and not c.contains(BETWEEN)
    assert c.contains(int(c._time_ticks[0]))
    assert c.headSet(AT, False).size() == 1 and c.headSet(AT, True).size() == 3
    assert c.headSet(BETWEEN, False).size() == c.headSet(BETWEEN, True).size() == 3
    assert c.tailSet(AT, False).size() == 1 and c.tailSet(AT, True).size() == 3
    assert c.tailSet(BETWEEN, True).size() == c.tailSet(BETWEEN, False).size() == 1
    assert c.subSet(AT, True, AT, True).size() == 2 and c.subSet(BETWEEN, True, BETWEEN, True).size() == 0


def test_numpy_datetimes_and_naive_targets():
    naive = POC((pd.DatetimeIndex(["2020-01-01", "2020-01-02"]), np.ones(2)))
    assert int(naive.ceiling(np.datetime64("2020-01-01T12")).getTimeTick()) == JAN_2020 + 24 * HOUR
    epoch = POC((np.array([0, 10], dtype="datetime64[ns]"), np.ones(2)), iat=(10, 10))  # picoseconds reach 1970 only
    assert int(epoch.floor(np.datetime64(5001, "ps")).getTimeTick()) == 0
    assert int(epoch.ceiling(np.datetime64(5001, "ps")).getTimeTick()) == 10
    assert not epoch.contains(np.datetime64(1, "ps")) and epoch.contains(np.datetime64(10000, "ps"))
    assert naive.contains(datetime.datetime(2020, 1, 2))
    aware = POC((PARIS_TICKS, np.ones(4)))
    with pytest.raises(TypeError, match=re.escape("cannot compare the tz-naive datetime np.datetime64('2020-03-28') "
                                                  "with ticks in Europe/Paris: give it a zone")):
        aware.ceiling(np.datetime64("2020-03-28"))
    with pytest.raises(TypeError, match="tz-naive"):
        aware.headSet(datetime.datetime(2020, 3, 28), True)


def test_a_datetime_target_without_a_trs_says_so():
    c = POC((pd.Series([0, 10, 20]), np.ones(3)))
    for call in (lambda t: c.ceiling(t), lambda t: c.contains(t), lambda t: c.tailSet(t, True)):
        with pytest.raises(TypeError, match=re.escape("needs a collection with a TRS, and this one has none")):
            call(pd.Timestamp("2020"))


# The same ticks in the zoneinfo zone.
ZONED_TICKS = PARIS_TICKS.tz_convert(PARIS)
TEXTS = ["2020-03-28 12:00", "2020-03-28 11:30", "2020-03-28 12:00:00.000000001", "2020-03-28T11:00Z",
         "2020-03-28T12:00+01:00", "2020-03-28T13:00+01:00", "2020-03-27", "2020-03-30"]


def text_calls(c, text, same):
    """Every call that takes a datetime target, with the text and with its Timestamp `same`."""
    out = []
    for target in (text, same):
        row = []
        for method in models.SEARCHES:
            found = getattr(c, method)(target)
            row.append(None if found is None else int(found.getTimeTick()))
        row.append(bool(c.contains(target)))
        row += [c.headSet(target, incl).size() for incl in (True, False)]
        row += [c.tailSet(target, incl).size() for incl in (True, False)]
        row.append(c.subSet(target, True, target, True).size())
        out.append(row)
    return out


@pytest.mark.parametrize("zone", [PARIS, "UTC", None], ids=["Paris", "UTC", "naive"])
def test_text_targets_are_read_as_pandas_reads_them_in_the_collection_s_zone(zone):
    ticks = ZONED_TICKS if zone is PARIS else ZONED_TICKS.tz_localize(None)
    ticks = ticks.tz_localize(zone) if zone == "UTC" else ticks
    c = POC((ticks, np.arange(4.0)))
    index = c.to_pandas().index
    for text in TEXTS:
        same = pd.Timestamp(text)
        same = same.tz_localize(index.tz) if same.tzinfo is None else same  # wall time in the zone, as .loc
        with_text, with_timestamp = text_calls(c, text, same)
        assert with_text == with_timestamp, text
    # pandas' own .loc on the collection's index finds the same two observations at 12:00 wall time.
    assert c.to_pandas().loc["2020-03-28 12:00"].tolist() == [1.0, 2.0]
    assert c.contains("2020-03-28 12:00") and c.headSet("2020-03-28 12:00", True).size() == 3


def test_a_text_target_without_a_trs_asks_for_an_integer_tick():
    c = POC((pd.Series([0, 10, 20]), np.zeros(3)))
    for call in (c.ceiling, c.contains, lambda t: c.headSet(t, True), lambda t: c.subSet(t, True, 20, True)):
        with pytest.raises(TypeError, match=re.escape("a str target ('2024-01-01') needs a collection with a TRS, and "
                                                      "this one has none: its ticks are plain integers, so give an "
                                                      "integer tick")):
            call("2024-01-01")
