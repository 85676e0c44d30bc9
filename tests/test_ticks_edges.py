"""The edges of the time-ticks gate: datetime units with a multiple, booleans, pyarrow's nulls and
timestamps, instants beyond int64 nanoseconds, ticks without a length; text targets; gap bounds
that numpy's arithmetic would warn about or lose."""
import itertools
import json
import re
import sys
import warnings
import zoneinfo

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from conftest import POC
from scripts.runner import crashed, run_script
from support import models

S = pd.Series
NS_MAX_US = (2**63 - 1) // 1000  # the last microsecond within int64 nanoseconds


def ticks_of(ticks, **kw):
    c = POC((ticks, np.zeros(len(ticks))), **kw)
    return c._time_ticks.tolist()


def refusal(error, text):
    return pytest.raises(error, match=re.escape(text))


# ---- datetime64 units with a multiple ----------------------------------------------------

COUNTS = [-5, 0, 1, 7]


@pytest.mark.parametrize("unit", ["7D", "2W", "2h", "5m", "2s", "10ms", "3us", "25ns", "3M", "2Y", "2000ps"])
@pytest.mark.parametrize("form", ["array", "np.datetime64 in a list"])
def test_a_unit_with_a_multiple_keeps_it(unit, form):
    array = np.array(COUNTS, dtype=f"M8[{unit}]")
    want = array.astype("M8[ns]").astype(np.int64).tolist()  # numpy's own calendar and arithmetic
    given = array if form == "array" else list(array)
    assert ticks_of(given, iat=(1, 1)) == want


FAR_WEEKS, FAR_QUARTERS = np.array([0, 2**50], dtype="M8[7D]"), np.array([-(2**40), 0], dtype="M8[3M]")


@pytest.mark.parametrize("ticks, text", [
    (FAR_WEEKS, f"position 1 holds {FAR_WEEKS[1]!r}"),
    (FAR_QUARTERS, f"position 0 holds {FAR_QUARTERS[0]!r}"),
    # Past what numpy shows (the count in ms passes int64; numpy wraps or raises): the call that makes it.
    (np.array([0, 2**62], dtype="M8[10ms]"), "position 1 holds np.datetime64(4611686018427387904, '10ms')"),
])
def test_a_multiple_past_int64_nanoseconds_is_refused_with_its_position(ticks, text):
    with refusal(ValueError, f"time ticks must lie within int64 nanoseconds of the epoch: {text}"):
        POC((ticks, np.zeros(2)), iat=(1, 1))


# ---- booleans -----------------------------------------------------------------------------

NOT_BOOLEANS = "time ticks must be integers or datetimes, not booleans: "


@pytest.mark.parametrize("ticks, text", [
    (np.array([False, True]), "position 0 holds False"),
    (pd.array([False, True], dtype="boolean"), "position 0 holds False"),
    (S([False, True], dtype="boolean"), "position 0 holds False"),
    (S([False, True], dtype="bool[pyarrow]"), "position 0 holds False"),
    ([False, True], "position 0 holds False"),
    ([0, True], "position 1 holds True"),
    ([0, np.True_], "position 1 holds np.True_"),
    (np.array([0, True], dtype=object), "position 1 holds True"),
    (pd.array([None, True], dtype="boolean"), "position 1 holds True"),  # a missing value is no boolean
])
def test_booleans_are_refused_in_every_form(ticks, text):
    with refusal(TypeError, NOT_BOOLEANS + text):
        POC((ticks, np.zeros(2)))


def test_an_empty_boolean_array_is_refused_by_its_dtype():
    with refusal(TypeError, "time ticks must be integers or datetimes, not values of dtype bool"):
        POC((np.array([], dtype=bool), np.zeros(0)))


# ---- pyarrow ------------------------------------------------------------------------------

@pytest.mark.parametrize("ticks, error, text", [
    (pa.array([0, None, 20]), ValueError, "time ticks must not be missing: position 1 is null"),
    (pa.chunked_array([[0, 10], [None]], type=pa.int64()), ValueError, "position 2 is null"),
    (pa.array([0.0, None, 2.0]), ValueError, "time ticks must not be missing: position 1 is null"),
    (pa.array([0.0, float("nan"), 2.0]), ValueError, "time ticks must be finite integers: position 1 holds nan"),
    (pa.array([0, None, 2], type=pa.timestamp("s")), ValueError, "time ticks must not be NaT: position 1 is NaT"),
])
def test_pyarrow_nulls_are_named_as_missing(ticks, error, text):
    with refusal(error, text):
        POC((ticks, np.zeros(3)))


def arrow_series(values, unit, tz=None):
    t = pa.timestamp(unit, tz=tz)
    return S(pa.array(values, type=t), dtype=pd.ArrowDtype(t))


@pytest.mark.parametrize("tz", [None, "UTC", "Europe/Paris"])
@pytest.mark.parametrize("unit, far", [("s", 2**40), ("ms", 2**60), ("us", NS_MAX_US + 1)])
def test_arrow_timestamps_past_int64_nanoseconds_are_refused_with_their_position(unit, far, tz):
    shown = repr(np.datetime64(far, unit)) + (" (UTC)" if tz else "")
    with refusal(ValueError, f"lie within int64 nanoseconds of the epoch: position 1 holds {shown}"):
        POC((arrow_series([0, far], unit, tz), np.zeros(2)))
    with refusal(ValueError, "position 0 holds"):
        POC((arrow_series([-far, 0], unit, tz), np.zeros(2)))


@pytest.mark.parametrize("form", ["Series", "Index", "array"])
def test_arrow_timestamps_are_read_exactly_in_their_zone(form):
    series = arrow_series([-NS_MAX_US, 0, NS_MAX_US], "us", "Europe/Paris")
    given = {"Series": series, "Index": pd.Index(series), "array": series.array}[form]
    c = POC((given, np.zeros(3)))
    assert c._time_ticks.tolist() == [-NS_MAX_US * 1000, 0, NS_MAX_US * 1000]
    assert str(c._trs.start.tzinfo) == "Europe/Paris"


def test_zoned_arrow_timestamps_at_the_low_end_of_int64_are_refused_not_crashed_on(tmp_path):
    # pandas 2.3.3's DatetimeIndex of the first case kills the process: a fresh interpreter.
    proc = run_script("arrow_low_end.py", cwd=tmp_path, timeout=300)
    assert proc.returncode == 0, crashed(proc)
    assert json.loads(proc.stdout.splitlines()[-1]) == {
        "us in Paris": "ValueError: time ticks must lie within int64 nanoseconds of the epoch: position 0 holds "
                       "np.datetime64('-290308-12-21T19:59:05.224193') (UTC)",
        "ms in Paris": "ValueError: time ticks must lie within int64 nanoseconds of the epoch: position 0 holds "
                       "np.datetime64('-292275055-05-16T16:47:04.193') (UTC)",
        "ns in Paris": [-2**63 + 1, -2**63 + 14],
    }


# ---- instants beyond int64 nanoseconds, masks, lengths ------------------------------------

BEYOND = "time ticks must lie within int64 nanoseconds of the epoch: "


@pytest.mark.parametrize("ticks, text", [
    (np.array([-290000, 0], dtype="M8[Y]"), "position 0 holds np.datetime64('-288030')"),
    (np.array([-2**62, 0], dtype="M8[s]"), "position 0 holds np.datetime64('-146138510344-07-14T16:14:56')"),
    (S(np.array([-2**62, 0], dtype="M8[s]")), "position 0 holds np.datetime64('-146138510344-07-14T16:14:56')"),
    (np.array([0, NS_MAX_US + 1], dtype="M8[us]"), "position 1 holds np.datetime64('2262-04-11T23:47:16.854776')"),
    (S(np.array([0, 2**40], dtype="M8[s]")).dt.tz_localize("UTC"),
     "position 1 holds np.datetime64('36812-02-20T00:36:16') (UTC)"),
])
def test_datetimes_beyond_int64_nanoseconds_are_refused_with_their_position(ticks, text):
    with refusal(ValueError, BEYOND + text):
        POC((ticks, np.zeros(2)))


def test_the_ends_of_int64_nanoseconds_build():
    edges = np.array([-NS_MAX_US, NS_MAX_US], dtype="M8[us]")
    assert ticks_of(edges) == [-NS_MAX_US * 1000, NS_MAX_US * 1000]
    assert ticks_of(S(edges).dt.tz_localize("UTC")) == [-NS_MAX_US * 1000, NS_MAX_US * 1000]


def test_a_masked_datetime_is_missing():
    masked = np.ma.masked_array(np.array([0, 1, 2], dtype="M8[s]"), mask=[0, 1, 0])
    with refusal(ValueError, "time ticks must not be missing: position 1 is masked"):
        POC((masked, np.zeros(3)))


@pytest.mark.parametrize("ticks, text", [
    (np.array(5), "len() of unsized object"),
    (np.array(5.0), "len() of unsized object"),
    (np.array("2020-01-01", dtype="M8[D]"), "len() of unsized object"),
    (np.int64(5), "object of type 'numpy.int64' has no len()"),
])
def test_ticks_without_a_length_are_refused_as_len_refuses_them(ticks, text):
    for iat in (None, (1, 1)):
        with refusal(TypeError, text):
            POC((ticks, np.zeros(1)), iat=iat)


# ---- text targets -------------------------------------------------------------------------

PARIS = zoneinfo.ZoneInfo("Europe/Paris")
# 2020-03-28 in Paris (UTC+1): 00:00, 12:00 twice, 24:00.
PARIS_TICKS = pd.DatetimeIndex(["2020-03-28 00:00", "2020-03-28 12:00", "2020-03-28 12:00", "2020-03-29 00:00"]
                               ).tz_localize(PARIS)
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
    ticks = PARIS_TICKS if zone is PARIS else PARIS_TICKS.tz_localize(None)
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
    c = POC((S([0, 10, 20]), np.zeros(3)))
    for call in (c.ceiling, c.contains, lambda t: c.headSet(t, True), lambda t: c.subSet(t, True, 20, True)):
        with refusal(TypeError, "a str target ('2024-01-01') needs a collection with a TRS, and this one has none: "
                                "its ticks are plain integers, so give an integer tick"):
            call("2024-01-01")


# ---- gap bounds ---------------------------------------------------------------------------

@pytest.mark.parametrize("form", [S, list, np.array, pd.Index])
@pytest.mark.parametrize("ticks", [[-10, 2**63 - 1], [-2**63, 0, 2**63 - 1], [-2**62, 2**62]])
def test_a_gap_past_int64_wraps_without_a_warning(form, ticks):
    wrapped = [(b - a + 2**63) % 2**64 - 2**63 for a, b in itertools.pairwise(ticks)]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        c = POC((form(ticks), np.zeros(len(ticks))))
    # The loop's bounds: from sys.maxsize down and -sys.maxsize + 1 up, each gap as numpy wraps it.
    assert (c._min_iat, c._max_iat) == (min([sys.maxsize, *wrapped]), max([-sys.maxsize + 1, *wrapped]))
    assert type(c._min_iat) is np.int64


@pytest.mark.parametrize("dtype, ticks", [
    (np.int8, [-100, 100]), (np.int16, [-30000, 30000]), (np.int32, [-2**31, 2**31 - 1]),
    (np.uint8, [200, 5, 6]), (np.uint32, [7, 2**32 - 1]),
])
def test_a_gap_past_a_narrow_integer_wraps_in_its_type_without_a_warning(dtype, ticks):
    # The loop's steps take each gap in the ticks' own type, as numpy's arithmetic of them gives it.
    series = S(np.array(ticks, dtype=dtype))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = [series.iat[i] - series.iat[i - 1] for i in range(1, len(ticks))]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        c = POC((series, np.zeros(len(ticks))), None if dtype != np.uint8 else (1, 2))
        if dtype != np.uint8:
            assert (c._min_iat, c._max_iat) == (min(want), max(want))
            assert type(c._min_iat) is dtype
        else:  # descending: the order check refuses them, naming the position, without a warning
            with pytest.raises(ValueError, match="ascend"):
                POC((series, np.zeros(len(ticks))))


@pytest.mark.parametrize("dtype", [np.float16, np.float32, np.float64, np.longdouble])
@pytest.mark.parametrize("form", [np.array, S])
def test_float_ticks_give_the_exact_int64_bounds(dtype, form):
    ticks = [-60000, -60000, -2048, 60000]
    c = POC((form(np.array(ticks, dtype=dtype)), np.zeros(4)))
    assert (c._min_iat, c._max_iat) == (0, 62048)
    assert type(c._min_iat) is type(c._max_iat) is np.int64
    for t in (-60001, -60000, -2049, 0, 59999, 60000, 60001):
        for kind in models.SEARCHES:
            assert getattr(c, f"_get_{kind}_index")(t) == models.index(kind, ticks, t), (kind, t)
    assert int(c.floor(59999).getTimeTick()) == -2048
