"""Construction input that is taken: what each form of time ticks, of values and of the other
arguments builds, exactly (the ticks stored, the utility chosen, what Java reads).

Where construction input goes: a form that builds, here; a form that is refused, with its text,
test_input_refusals.py; a count too large for a Java buffer, test_input_sizes.py."""
import datetime
import decimal
import enum
import fractions
import itertools
import zoneinfo
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import POC
from support.inputs import NS_MAX_US, NUMBERS, arrow_series, sparse, swapped
from support.java_reads import buffer_ticks, listed_values, py, utility
from support.literal_paths import Windowed

from morvane.deps.kelmora import TRS

S = pd.Series
NS = 1_000_000_000
DAY = 86_400 * NS
HOUR = 3600 * NS
JAN_2020 = 1_577_836_800 * NS  # 2020-01-01T00:00:00Z
PARIS = zoneinfo.ZoneInfo("Europe/Paris")


def ones(n):
    return np.ones(n)


def ticks_of(ticks, **kw):
    c = POC((ticks, np.zeros(len(ticks))), **kw)
    return c._time_ticks.tolist()


# ---- the data a pandas user has at hand ------------------------------------------------------

# input -> (utility, ticks stored, values Java reads)
PANDAS_FORMS = {
    "ticks as an ndarray, no iat": ((np.array([1, 2, 4]), np.ones(3)), "Double", [1, 2, 4], [1.0] * 3),
    "ticks as a list, no iat": (([1, 2, 4], np.ones(3)), "Double", [1, 2, 4], [1.0] * 3),
    "ticks as a pd.Index, no iat": ((pd.Index([1, 2, 4]), np.ones(3)), "Double", [1, 2, 4], [1.0] * 3),
    "float ticks holding whole numbers": ((S([3.0, 4.0]), np.ones(2)), "Double", [3, 4], [1.0] * 2),
    "naive datetimes": ((S(pd.date_range("2020", periods=3)), np.ones(3)), "Double",
                        [JAN_2020, JAN_2020 + DAY, JAN_2020 + 2 * DAY], [1.0] * 3),
    "aware DatetimeIndex": ((pd.date_range("2020-01-01 01:00", periods=2, tz="Europe/Paris"), np.ones(2)),
                            "Double", [JAN_2020, JAN_2020 + DAY], [1.0] * 2),
    "datetimes in seconds": ((S(np.array(["2020-01-01", "2020-01-02"], dtype="datetime64[s]")), np.ones(2)),
                             "Double", [JAN_2020, JAN_2020 + DAY], [1.0] * 2),
    "periods": ((S(pd.period_range("2020-01", periods=3, freq="M")), np.ones(3)), "Double",
                [600, 601, 602], [1.0] * 3),
    "extreme ticks ascend": ((S([-2**63, 2**63 - 1]), np.ones(2)), "Double", [-2**63, 2**63 - 1], [1.0] * 2),
    "nullable Int64": ((S([1, 2, 3]), S([1, 2, 3], dtype="Int64")), "Long", [1, 2, 3], [1, 2, 3]),
    "nullable Int8": ((S([1, 2]), S([-1, 2], dtype="Int8")), "Byte", [1, 2], [-1, 2]),
    "nullable Float32": ((S([1, 2]), S([0.5, 2], dtype="Float32")), "Float", [1, 2], [0.5, 2.0]),
    "nullable Float64 missing": ((S([1, 2, 3]), S([1.5, None, 3], dtype="Float64")), "Double", [1, 2, 3],
                                 [1.5, float("nan"), 3.0]),
    "nullable Int64 missing": ((S([1, 2, 3]), S([1, None, 3], dtype="Int64")), "Generic", [1, 2, 3],
                               [1, None, 3]),
    "nullable boolean missing": ((S([1, 2]), S([True, None], dtype="boolean")), "Generic", [1, 2], [True, None]),
    "pd.NA in object values": ((S([1, 2, 3]), S(["a", pd.NA, 3], dtype=object)), "Generic", [1, 2, 3],
                               ["a", None, 3]),
    "pd.NA and NaT in a list": ((S([1, 2, 3]), [pd.NA, pd.NaT, "x"]), "Generic", [1, 2, 3], [None, None, "x"]),
    "categorical missing": ((S([1, 2, 3]), S(["a", pd.NA, "b"], dtype="category")), "Generic", [1, 2, 3],
                            ["a", None, "b"]),
    "categorical of numbers missing": ((S([1, 2, 3]), S([1, None, 2], dtype="category")), "Generic", [1, 2, 3],
                                       [1, None, 2]),
    "pyarrow int32": ((S([1, 2]), S([5, 6], dtype="int32[pyarrow]")), "Int", [1, 2], [5, 6]),
    "pyarrow double": ((S([1, 2]), S([0.25, 6], dtype="double[pyarrow]")), "Double", [1, 2], [0.25, 6.0]),
    "values as a list": ((S([1, 2]), [1.5, 2.5]), "Double", [1, 2], [1.5, 2.5]),
    "values as a list of lists": ((S([1, 2]), [[1, 2], [3, 4]]), "LongVector", [1, 2], [[1, 2], [3, 4]]),
    "values as a DataFrame": ((S([1, 2]), pd.DataFrame({"b": [1.5, 2.5], "a": ["x", "y"]})), "Map", [1, 2],
                              [{"b": 1.5, "a": "x"}, {"b": 2.5, "a": "y"}]),
}


def nan_equal(a, b):
    return a == b or (isinstance(a, float) and isinstance(b, float) and a != a and b != b)


def java_values_of(c):
    """The values Java reads, in Python terms (None for null)."""
    return [None if v is None else py(v) for v in listed_values(c)]


@pytest.mark.parametrize("name", PANDAS_FORMS)
def test_forms_build(name):
    data, util, ticks, values = PANDAS_FORMS[name]
    c = POC(data)
    assert utility(c).startswith(util), utility(c)
    assert c._time_ticks.tolist() == ticks
    got = java_values_of(c)
    assert len(got) == len(values) and all(nan_equal(g, v) for g, v in zip(got, values)), got


def test_forms_that_built_before_keep_their_storage():
    # An int64 Series and float64 values, the common case, stay on the fast paths and Java types.
    c = POC((S([1, 2, 3]), np.arange(3.0)))
    assert utility(c) == "DoublePythonObservationCollectionUtils" and c._min_iat.__class__ is np.int64
    assert utility(POC((S([1, 2]), np.array([1, 2], dtype=np.uint8)))) == "GenericPythonObservationCollectionUtils"
    assert utility(POC((S([1, 2]), S(["a", "b"])))) == "GenericPythonObservationCollectionUtils"
    v = POC((S([1, 2]), S([np.zeros(2), np.ones(2)])))
    assert utility(v) == "DoubleVectorPythonObservationCollectionUtils"
    with_iat = POC(([5, 6], np.ones(2)), iat=(1, 1))  # the caller vouches: no pass, no Series made
    assert (with_iat._min_iat, with_iat._max_iat) == (1, 1)
    assert POC((np.array([3, 1]), np.ones(2)), iat=(1, 1))._time_ticks.tolist() == [3, 1]  # not checked


@pytest.mark.parametrize("make", [
    pytest.param(lambda: __import__("pyarrow").array([1.5, 2.5]), id="pyarrow array"),
    pytest.param(lambda: __import__("pyarrow").chunked_array([[1.5], [], [2.5]]), id="pyarrow chunked array"),
    pytest.param(lambda: memoryview(np.array([1.5, 2.5])), id="memoryview"),
    pytest.param(lambda: __import__("array").array("d", [1.5, 2.5]), id="array.array"),
    pytest.param(lambda: range(2), id="range"),
])
def test_a_key_s_values_take_every_form_one_array_takes(make):
    ticks = S([1, 2])
    alone, keyed = POC((ticks, make())), POC((ticks, {"a": make()}))
    assert keyed._values["a"].dtype == alone._values.dtype
    assert keyed._values["a"].tolist() == alone._values.tolist()
    assert utility(keyed, "a") == utility(alone)


def test_a_dict_of_lists_builds_as_the_lists_do():
    keyed = POC((S([1, 2, 3]), {"k": [1.0, 2.0, 3.0], "t": (4, 5, 6)}))
    assert [float(v) for v in listed_values(keyed, "k")] == [1.0, 2.0, 3.0]
    assert [int(v) for v in listed_values(keyed, "t")] == [4, 5, 6]
    assert str(keyed._j_util.getValueUtil("k").getClass().getSimpleName()) == "DoublePythonObservationCollectionUtils"


PANDAS_3 = int(pd.__version__.split(".")[0]) >= 3


def test_missing_strings_of_the_str_dtype_reach_java_as_null():
    if PANDAS_3:
        values = S(["a", None, "c"])  # the default dtype of strings
    else:
        with pd.option_context("future.infer_string", True):
            values = S(["a", None, "c"])
    assert str(values.dtype) == "str"
    c = POC((S([1, 2, 3]), values))
    got = listed_values(c)
    assert got[1] is None and [str(got[0]), str(got[2])] == ["a", "c"]


def test_an_empty_series_of_objects_builds():
    # Its first element decides whether a Series holds arrays; an empty one holds none.
    c = POC((pd.Series([], dtype=np.int64), pd.Series([], dtype=object)))
    assert c.size() == 0 and list(c.toList()) == [] and c.getVectorLength() == 0


# ---- every form of time ticks: the exact integers --------------------------------------------

class Level(enum.IntEnum):
    LOW = 1


# ticks (with three values), iat -> ticks stored (and read by Java)
TICK_FORMS = {
    "a tuple": ((0, 1, 3), None, [0, 1, 3]),
    "whole floats in a list": ([0.0, 1.0, 3.0], None, [0, 1, 3]),
    "np.float64 in a list": ([np.float64(0), np.float64(1), np.float64(3)], None, [0, 1, 3]),
    "np.int64 and np.uint64 in a list": ([np.int64(-5), np.uint64(1), np.uint64(2**63 - 1)], None,
                                        [-5, 1, 2**63 - 1]),
    "Decimal and Fraction": ([decimal.Decimal(0), decimal.Decimal("1.0"), fractions.Fraction(6, 2)], None,
                             [0, 1, 3]),
    "int subclasses by their value": ([Level.LOW, 2, 3], None, [1, 2, 3]),
    "a memoryview of whole doubles": (memoryview(np.array([0.0, 1.0, 3.0])), None, [0, 1, 3]),
    "a range": (range(0, 6, 2), None, [0, 2, 4]),
    "int64 extremes in a list": ([-2**63, 0, 2**63 - 1], None, [-2**63, 0, 2**63 - 1]),
    "uint64 within int64": (np.array([0, 1, 2**63 - 1], dtype=np.uint64), (1, 1), [0, 1, 2**63 - 1]),
    "UInt64 within int64": (S([0, 1, 2**63 - 1], dtype="UInt64"), None, [0, 1, 2**63 - 1]),
    "nullable Int64 without NA": (S([0, 1, 3], dtype="Int64"), None, [0, 1, 3]),
    "int64[pyarrow]": (S([0, 1, 3], dtype="int64[pyarrow]"), None, [0, 1, 3]),
    "longdouble beyond float64's precision": (np.array([0, 1, 2**62 + 1], dtype=np.longdouble), (1, 1),
                                              [0, 1, 2**62 + 1]),
    "object Series of whole floats": (S([0.0, 1.0, 3.0], dtype=object), None, [0, 1, 3]),
    "an unmasked masked array": (np.ma.masked_array([0, 1, 3], mask=[0, 0, 0]), (1, 1), [0, 1, 3]),
    "whole picoseconds": (np.array([0, 1000, 3000], dtype="datetime64[ps]"), (1, 1), [0, 1, 3]),
    "whole attoseconds": (np.array([0, 10**9, 3 * 10**9], dtype="datetime64[as]"), (1, 1), [0, 1, 3]),
    "datetime64[us]": (np.array(["2020-01-01", "2020-01-01T00:00:00.000001", "2020-01-02"], dtype="datetime64[us]"),
                       (1, 1), [JAN_2020, JAN_2020 + 1000, JAN_2020 + 24 * HOUR]),
    "pd.Timestamp in a list": ([pd.Timestamp("2020"), pd.Timestamp("2020-01-01 00:00:00.000000001"),
                                pd.Timestamp("2020-01-02")], None, [JAN_2020, JAN_2020 + 1, JAN_2020 + 24 * HOUR]),
    "aware datetime.datetime in a tuple": (tuple(datetime.datetime(2020, 1, 1, h, tzinfo=PARIS) for h in (1, 2, 3)),
                                           None, [JAN_2020, JAN_2020 + HOUR, JAN_2020 + 2 * HOUR]),
    "np.datetime64 of mixed units": ([np.datetime64("2020-01-01"), np.datetime64("2020-01-01T01", "h"),
                                      np.datetime64("2020-01-01T02:00:00.000000000", "ns")], None,
                                     [JAN_2020, JAN_2020 + HOUR, JAN_2020 + 2 * HOUR]),
    "an object array of Timestamps": (np.array([pd.Timestamp("2020"), pd.Timestamp("2020-01-01 01:00"),
                                                pd.Timestamp("2020-01-01 02:00")], dtype=object), None,
                                      [JAN_2020, JAN_2020 + HOUR, JAN_2020 + 2 * HOUR]),
}


class OddIndexInt(int):
    def __index__(self):
        return 99


class OddFloat(float):
    def __float__(self):
        return 99.0


TICK_FORMS.update({
    "an int subclass by its value, not its __index__": ([OddIndexInt(0), OddIndexInt(1), 3], None, [0, 1, 3]),
    "a float subclass by its value, not its __float__": ([OddFloat(0.0), OddFloat(1.0), 3], None, [0, 1, 3]),
    "datetime.date in a list": ([datetime.date(2020, 1, 1), datetime.date(2020, 1, 2), datetime.date(2020, 1, 3)],
                                None, [JAN_2020, JAN_2020 + 24 * HOUR, JAN_2020 + 48 * HOUR]),
})


@pytest.mark.parametrize("name", TICK_FORMS)
def test_forms_that_build_store_the_exact_integers(name):
    ticks, iat, want = TICK_FORMS[name]
    c = POC((ticks, ones(3)), iat=iat)
    assert c._time_ticks.tolist() == want
    assert buffer_ticks(c) == want


COUNTS = [-5, 0, 1, 7]


@pytest.mark.parametrize("unit", ["7D", "2W", "2h", "5m", "2s", "10ms", "3us", "25ns", "3M", "2Y", "2000ps"])
@pytest.mark.parametrize("form", ["array", "np.datetime64 in a list"])
def test_a_unit_with_a_multiple_keeps_it(unit, form):
    array = np.array(COUNTS, dtype=f"M8[{unit}]")
    want = array.astype("M8[ns]").astype(np.int64).tolist()  # numpy's own calendar and arithmetic
    given = array if form == "array" else list(array)
    assert ticks_of(given, iat=(1, 1)) == want


@pytest.mark.parametrize("form", ["Series", "Index", "array"])
def test_arrow_timestamps_are_read_exactly_in_their_zone(form):
    series = arrow_series([-NS_MAX_US, 0, NS_MAX_US], "us", "Europe/Paris")
    given = {"Series": series, "Index": pd.Index(series), "array": series.array}[form]
    c = POC((given, np.zeros(3)))
    assert c._time_ticks.tolist() == [-NS_MAX_US * 1000, 0, NS_MAX_US * 1000]
    assert str(c._trs.start.tzinfo) == "Europe/Paris"


def test_the_ends_of_int64_nanoseconds_build():
    edges = np.array([-NS_MAX_US, NS_MAX_US], dtype="M8[us]")
    assert ticks_of(edges) == [-NS_MAX_US * 1000, NS_MAX_US * 1000]
    assert ticks_of(S(edges).dt.tz_localize("UTC")) == [-NS_MAX_US * 1000, NS_MAX_US * 1000]


def test_the_ticks_list_is_read_once_whatever_its_elements_do():
    class Clearing(decimal.Decimal):
        def as_integer_ratio(self):
            ticks.clear()  # the caller's list, emptied while it is read
            return super().as_integer_ratio()

    ticks = [0, Clearing(1), 3]
    c = POC((ticks, ones(3)), iat=(1, 1))
    assert c._time_ticks.tolist() == [0, 1, 3] and ticks == []


# Byte-swapped and sparse numbers build what their plain forms build.
VALUES = [1.0, 2.0, 3.0]


@pytest.mark.parametrize("dtype", ["f8", "u8", np.longdouble, "f4", "u4"])
def test_byte_swapped_ticks_build_what_native_ones_build(dtype):
    ticks = [0, 3, 128]
    c = POC((swapped(ticks, dtype), VALUES))
    assert c._time_ticks.tolist() == ticks
    assert (c._min_iat, c._max_iat) == (3, 125)


@pytest.mark.parametrize("ticks", [sparse([0.0, 3.0, 128.0]), sparse(np.array([0, 3, 128], dtype=np.uint64))])
def test_sparse_ticks_build_what_dense_ones_build(ticks):
    c = POC((ticks, VALUES))
    assert c._time_ticks.tolist() == [0, 3, 128]
    assert (c._min_iat, c._max_iat) == (3, 125)


# ---- the other arguments ---------------------------------------------------------------------

@pytest.mark.parametrize("iat", [(a, b) for a in NUMBERS for b in NUMBERS])
def test_bounds_that_are_numbers_are_kept(iat):
    c = POC((pd.Series([1, 2, 4]), np.zeros(3)), iat=iat)
    assert (c._min_iat, c._max_iat) == iat
    assert type(c._min_iat) is type(iat[0]) and type(c._max_iat) is type(iat[1])


EDGES = [2**63 - 1, -2**63, np.int64(2**63 - 1), np.uint64(2**63 - 1), 9.2e18, -2.0**63, Fraction(3, 2),
         np.float32(2.5), True]


@pytest.mark.parametrize("bound", EDGES, ids=repr)
def test_bounds_at_the_ends_of_int64_let_python_window_methods_search(bound):
    ticks = pd.Series([1, 2, 4, 9])
    for iat in [(bound, bound), (1, bound), (bound, 1)]:
        c = Windowed((ticks, np.zeros(4)), iat=iat)
        assert [c._get_ceiling_index(t) for t in range(11)] == [0, 0, 1, 2, 2, 3, 3, 3, 3, 3, -1]
        assert [c._get_floor_index(t) for t in range(11)] == [-1, 0, 1, 1, 2, 2, 2, 2, 2, 3, 3]


def test_a_trs_given_is_kept_and_integer_ticks_keep_none():
    trs = TRS(datetime.timedelta(seconds=1))
    assert POC((pd.date_range("2020", periods=2), ones(2)), trs=trs)._trs is trs
    assert POC((S([1, 2]), ones(2)))._trs is None


# ---- the property: construction refuses, or stores exactly what the input denotes ------------

ELEMENTS = st.one_of(
    st.integers(-2**64, 2**64),
    st.sampled_from([-2**63, 2**63 - 1, 2**63, -2**63 - 1, 0]),
    st.floats(allow_nan=True, allow_infinity=True),
    st.floats(-1e6, 1e6).map(lambda f: round(f, 1)),
    st.sampled_from([None, float("nan"), 1e19, -1e19, 2.0**63, 0.5]),
    st.integers(-2**63, 2**63 - 1).map(np.int64),
    st.integers(-10**6, 10**6).map(lambda i: decimal.Decimal(i) / 4),
    st.fractions(max_denominator=3),
)


CONTAINERS = {
    "list": list,
    "tuple": tuple,
    "object array": lambda xs: np.array(xs, dtype=object),
    "numpy's array": np.array,
    "Series": S,
    "object Series": lambda xs: S(xs, dtype=object),
}


def denoted(x):
    """The integer x stands for, or None when it stands for none."""
    if isinstance(x, np.integer):
        x = int(x)
    try:
        f = fractions.Fraction(x)
    except (TypeError, ValueError, OverflowError):
        return None
    return int(f) if f.denominator == 1 and -2**63 <= f < 2**63 else None


@settings(max_examples=150, deadline=None)
@given(st.sampled_from(sorted(CONTAINERS)), st.lists(ELEMENTS, max_size=6))
def test_construction_refuses_or_stores_exactly_what_the_ticks_denote(container, elements):
    try:
        ticks = CONTAINERS[container](elements)
    except (TypeError, ValueError, OverflowError):
        return  # the container itself refuses them
    held = list(ticks)  # what the container holds, after its own conversions
    want = [denoted(x) for x in held]
    try:
        c = POC((ticks, ones(len(held))), iat=(1, 1))
    except (ValueError, TypeError):
        assert None in want, (held, want)
        return
    assert None not in want and c._time_ticks.tolist() == want, (held, want)


NS_PER = {"W": 7 * 86400 * 10**9, "D": 86400 * 10**9, "h": 3600 * 10**9, "m": 60 * 10**9, "s": 10**9,
          "ms": 10**6, "us": 10**3, "ns": 1}


INT64_RANGE = (-2**63, 2**63 - 1)


def model_ticks(raw, ns_per):
    """The ticks of counts of a unit of ns_per nanoseconds, as exact Python ints, or the position and
    the reason of the first refused one."""
    for i, r in enumerate(raw):
        if r == INT64_RANGE[0]:
            return i, "must not be NaT"
        if not INT64_RANGE[0] < r * ns_per <= INT64_RANGE[1]:
            return i, "must lie within int64 nanoseconds of the epoch"
    return [r * ns_per for r in raw]


@settings(max_examples=120, deadline=None)
@given(unit=st.sampled_from(sorted(NS_PER)), count=st.sampled_from([1, 3, 7, 1000, 86401]),
       order=st.sampled_from("<>"), series=st.booleans(),
       raw=st.lists(st.one_of(st.integers(-10**6, 10**6), st.integers(*INT64_RANGE)), min_size=1, max_size=6))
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
    if gaps and max(gaps) <= INT64_RANGE[1]:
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
    bad = next((i for i, x in enumerate(held) if x is None or not INT64_RANGE[0] <= x <= INT64_RANGE[1]), None)
    if bad is not None:
        with pytest.raises(ValueError, match=f"^time ticks must (fit in int64|be finite integers): position {bad} "):
            POC((ticks, np.zeros(len(raw))))
        return
    c = POC((ticks, np.zeros(len(raw))))
    assert c._time_ticks.tolist() == held
