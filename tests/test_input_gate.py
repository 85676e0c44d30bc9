"""Every form of time ticks through one gate: the exact integers, or an error that names the
position and the value; collections built from datetimes keep their instants."""
import datetime
import decimal
import enum
import fractions
import json
import re
import zoneinfo

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import POC
from scripts.runner import crashed, run_script

from morvane.deps.kelmora import TRS

S = pd.Series
NS = 1_000_000_000
JAN_2020 = 1_577_836_800 * NS  # 2020-01-01T00:00:00Z
PARIS = zoneinfo.ZoneInfo("Europe/Paris")
HOUR = 3600 * NS


class Level(enum.IntEnum):
    LOW = 1


def java_ticks(c):
    buffer = c.getTimeTickBuffer()
    return [int(buffer.get(i)) for i in range(buffer.limit())]


def ones(n):
    return np.ones(n)


# ticks (with three values), iat -> ticks stored (and read by Java)
BUILDS = {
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


class LyingDtype(np.ndarray):
    """Floats that say they are integers."""

    @property
    def dtype(self):
        return np.dtype("int64")


BUILDS.update({
    "an int subclass by its value, not its __index__": ([OddIndexInt(0), OddIndexInt(1), 3], None, [0, 1, 3]),
    "a float subclass by its value, not its __float__": ([OddFloat(0.0), OddFloat(1.0), 3], None, [0, 1, 3]),
    "datetime.date in a list": ([datetime.date(2020, 1, 1), datetime.date(2020, 1, 2), datetime.date(2020, 1, 3)],
                                None, [JAN_2020, JAN_2020 + 24 * HOUR, JAN_2020 + 48 * HOUR]),
})


@pytest.mark.parametrize("name", BUILDS)
def test_forms_that_build_store_the_exact_integers(name):
    ticks, iat, want = BUILDS[name]
    c = POC((ticks, ones(3)), iat=iat)
    assert c._time_ticks.tolist() == want
    assert java_ticks(c) == want


MASKED = np.ma.masked_array([0, 1, 2], mask=[0, 1, 0])
# ticks (three, with three values), iat -> error, text
REFUSED = {
    "a fraction in a list": ([0.0, 1.5, 3.0], None, ValueError, "time ticks must be integers: position 1 holds 1.5"),
    "a fraction in a tuple": ((0.0, 1.5, 3.0), None, ValueError, "position 1 holds 1.5"),
    "a fraction in a memoryview": (memoryview(np.array([0.0, 1.5, 3.0])), None, ValueError, "position 1 holds 1.5"),
    "a fractional np.float64": ([np.float64(0), np.float64(1.5), 3], None, ValueError,
                                "position 1 holds np.float64(1.5)"),
    "a fractional Decimal": ([0, decimal.Decimal("1.5"), 3], None, ValueError, "position 1 holds Decimal('1.5')"),
    "a fractional Fraction": ([0, fractions.Fraction(3, 2), 3], None, ValueError,
                              "position 1 holds Fraction(3, 2)"),
    "NaN in a list": ([0, float("nan"), 20], None, ValueError,
                      "time ticks must be finite integers: position 1 holds nan"),
    "a NaN Decimal": ([0, decimal.Decimal("NaN"), 20], None, ValueError,
                      "finite integers: position 1 holds Decimal('NaN')"),
    "None in a list": ([0, None, 20], None, ValueError, "time ticks must not be missing: position 1 is None"),
    "pd.NA in a list": ([0, pd.NA, 20], None, ValueError, "position 1 is <NA>"),
    "an infinity": ([1.0, 2.0, float("inf")], None, ValueError, "position 2 holds inf"),
    "a masked tick": (MASKED, (1, 1), ValueError, "time ticks must not be missing: position 1 is masked"),
    "a missing Int64": (S([0, None, 2], dtype="Int64"), None, ValueError, "position 1 is <NA>"),
    "2**63 in a list": ([0, 1, 2**63], None, ValueError,
                        "time ticks must fit in int64: position 2 holds 9223372036854775808"),
    "-2**63 - 1 in a list": ([-2**63 - 1, 0, 1], None, ValueError, "position 0 holds -9223372036854775809"),
    "uint64 past int64": (np.array([0, 1, 2**63], dtype=np.uint64), (1, 1), ValueError,
                          "fit in int64: position 2 holds 9223372036854775808"),
    "a uint64 Series past int64": (S(np.array([0, 1, 2**63], dtype=np.uint64)), None, ValueError, "position 2"),
    "UInt64 past int64": (S([0, 1, 2**63], dtype="UInt64"), None, ValueError, "position 2 holds 9223372036854775808"),
    "uint64[pyarrow] past int64": (S([0, 1, 2**63], dtype="uint64[pyarrow]"), None, ValueError,
                                   "position 2 holds 9223372036854775808"),
    "1e19 in a float Series": (S([0.0, 1.0, 1e19]), None, ValueError, "fit in int64: position 2 holds 1e+19"),
    "2.0**63": ([0, 1, 2.0**63], None, ValueError, "fit in int64: position 2 holds 9.223372036854776e+18"),
    "-1e19": ([-1e19, 0, 1], None, ValueError, "position 0 holds -1e+19"),
    "double[pyarrow] past int64": (S([0.0, 1.0, 1e19], dtype="double[pyarrow]"), None, ValueError,
                                   "position 2 holds 1e+19"),
    "a missing double[pyarrow]": (S([0.0, None, 2.0], dtype="double[pyarrow]"), None, ValueError, "position 1 is <NA>"),
    "longdouble past int64": (np.array([0, 1, 1e19], dtype=np.longdouble), (1, 1), ValueError,
                              "position 2 holds 1e+19"),
    "float32 fraction": (np.array([0, 0.5, 1], dtype=np.float32), (1, 1), ValueError, "integers: position 1 holds 0.5"),
    "object fractions": (S([0.0, 1.5, 3.0], dtype=object), None, ValueError, "position 1 holds 1.5"),
    "picoseconds that are no whole ns": (np.array([0, 1, 3], dtype="datetime64[ps]"), (1, 1), ValueError,
                                         "time ticks must be whole nanoseconds: position 1 holds "
                                         "np.datetime64('1970-01-01T00:00:00.000000000001')"),
    "femtoseconds": (np.array([0, 10**6, 10**6 + 1], dtype="datetime64[fs]"), (1, 1), ValueError,
                     "whole nanoseconds: position 2"),
    "NaT of picoseconds": (np.array([0, "NaT", 3], dtype="datetime64[ps]"), (1, 1), ValueError,
                           "time ticks must not be NaT: position 1 is NaT"),
    "NaT first in a list": ([pd.NaT, pd.Timestamp("2020"), pd.Timestamp("2021")], None, ValueError,
                            "time ticks must not be NaT: position 0 is NaT"),
    "NaT last in a list": ([pd.Timestamp("2020"), pd.Timestamp("2021"), pd.NaT], None, ValueError,
                           "position 2 is NaT"),
    "np NaT in a list": ([np.datetime64("2020-01-01"), np.datetime64("NaT", "D"), np.datetime64("2020-01-03")], None,
                         ValueError, "position 1 is NaT"),
    "NaT in an object array": (np.array([pd.Timestamp("2020"), pd.NaT, pd.Timestamp("2021")], dtype=object), None,
                               ValueError, "position 1 is NaT"),
    "strings": (["a", "b", "c"], (1, 2), TypeError, "time ticks must be numbers or datetimes: position 0 holds 'a'"),
    "a string array": (np.array(["1", "2", "3"]), (1, 2), TypeError, "time ticks must be numbers or datetimes, not "
                                                                     "values of dtype <U1"),
    "complex ticks": (np.array([0, 1, 2], dtype=complex), (1, 1), TypeError, "not values of dtype complex128"),
    "an object among ints": ([0, object(), 2], None, TypeError, "position 1 holds <object object"),
    "numbers and datetimes": ([0, pd.Timestamp("2020"), 2], None, TypeError,
                              "time ticks must be all numbers or all datetimes: position 0 holds 0, position 1 holds "
                              "Timestamp('2020-01-01 00:00:00')"),
    "naive and aware datetimes": ([pd.Timestamp("2020"), pd.Timestamp("2021", tz="UTC"), pd.Timestamp("2022")], None,
                                  TypeError, "time ticks must be all naive or all tz-aware datetimes: position 1"),
}

REFUSED.update({
    "an ndarray subclass whose dtype lies": (np.array([0.0, 1.5, 3.0]).view(LyingDtype), (1, 1), ValueError,
                                            "time ticks must be integers: position 1 holds 1.5"),
})


def zero_d_list():
    a = np.empty((), dtype=object)
    a[()] = [1.0, 2.0, 3.0]
    return a


# data, keywords -> error, text: mistakes in the arguments themselves
MISTAKES = {
    "a Series alone": (S([1.0, 2.0, 3.0]), {}, TypeError, "data must be a (time ticks, values) pair, not a Series"),
    "a DataFrame alone": (pd.DataFrame({"x": [1.0]}), {}, TypeError, "data must be a (time ticks, values) pair"),
    "a pair of one": ((S([1]),), {}, TypeError, "data must be a (time ticks, values) pair, not a tuple of 1 item"),
    "a list of three": ([S([1]), ones(1), ones(1)], {}, TypeError, "not a list of 3 items"),
    "ticks and values as two arguments": (pd.date_range("2020", periods=3), {"iat": S([1.0, 2.0, 3.0])}, TypeError,
                                          "the time ticks and the values were given as two arguments (a DatetimeIndex, "
                                          "then a Series as iat): pass them as one pair, (time_ticks, values)"),
    "ticks and values as two lists": ([0, 10, 20], {"iat": [1.0, 2.0, 3.0]}, TypeError,
                                      "the time ticks and the values were given as two arguments (a list, then a list "
                                      "as iat): pass them as one pair, (time_ticks, values)"),
    "an array, then its values": (np.arange(2), {"iat": np.ones(2)}, TypeError, "the time ticks and the values were "
                                  "given as two arguments (a numpy.ndarray, then a numpy.ndarray as iat)"),
    "a Series as iat beside the pair": ((S([1, 2]), ones(2)), {"iat": S([1.0, 2.0])}, TypeError,
                                        "iat must be a pair of numbers (smallest gap, largest gap), not a Series"),
    "iat of one beside a Series": (S([1, 2]), {"iat": (1,)}, TypeError, "iat must be a pair of numbers (smallest gap, "
                                                                       "largest gap), not (1,)"),
    "iat a number": ((S([1, 2]), ones(2)), {"iat": 5}, TypeError, "iat must be a pair of numbers (smallest gap, "
                                                                  "largest gap), not 5"),
    "iat of one": ((S([1, 2]), ones(2)), {"iat": (1,)}, TypeError, "not (1,)"),
    "iat with a word": ((S([1, 2]), ones(2)), {"iat": (1, "wide")}, TypeError, "not (1, 'wide')"),
    "iat of three": ((S([1, 2]), ones(2)), {"iat": (1, 2, 3)}, TypeError, "not (1, 2, 3)"),
    "iat of complex": ((S([1, 2]), ones(2)), {"iat": (1, 2j)}, TypeError, "not (1, 2j)"),
    "trs a zone's name": ((S([1, 2]), ones(2)), {"trs": "UTC"}, TypeError,
                          "trs must be a TRS (morvane.deps.kelmora.TRS) or None, not 'UTC'"),
    "trs a zone": ((S([1, 2]), ones(2)), {"trs": PARIS}, TypeError, "trs must be a TRS"),
    "trs a granularity": ((S([1, 2]), ones(2)), {"trs": datetime.timedelta(seconds=1)}, TypeError, "trs must be a TRS"),
    "a TRS as indexes": ((S([1, 2]), ones(2)), {"indexes": TRS()}, TypeError,
                         "a TRS was given as indexes: the arguments are (data, iat, indexes, trs)"),
    "0-d bytes as values": ((S([0, 10, 20]), b"abc"), {}, TypeError, "len() of unsized object"),
    "a 0-d object array holding a list": ((S([0, 10, 20]), zero_d_list()), {}, TypeError,
                                     "len() of unsized object"),
    "a 0-d array as a key's values": ((S([0, 10]), {"k": np.array(1.0)}), {}, TypeError, "len() of unsized object"),
    "a key's list too short": ((S([0, 10]), {"k": [1.0]}), {}, ValueError, "2 time ticks but 1 values for key 'k'"),
}


@pytest.mark.parametrize("name", REFUSED)
def test_forms_that_would_lose_ticks_are_refused(name):
    ticks, iat, error, text = REFUSED[name]
    with pytest.raises(error, match=re.escape(text)):
        POC((ticks, ones(3)), iat=iat)


@pytest.mark.parametrize("name", MISTAKES)
def test_mistakes_in_the_arguments_say_what_to_change(name):
    data, kw, error, text = MISTAKES[name]
    with pytest.raises(error, match=re.escape(text)):
        POC(data, **kw)


def test_a_trs_given_as_the_third_argument_is_refused_and_kept_as_trs():
    trs = TRS()
    with pytest.raises(TypeError, match=re.escape("pass it as trs=")):
        POC((S([1, 2]), ones(2)), None, trs)
    assert POC((S([1, 2]), ones(2)), None, None, trs)._trs is trs
    assert POC((S([1, 2]), ones(2)), indexes=slice(0, 1))._time_ticks.tolist() == [1, 2]  # a slice is still ignored


# ---- values -------------------------------------------------------------------------------

def java_values(c, key=None):
    out = []
    for o in c.toList():
        v = o.getValue()
        out.append(v.get(key) if key is not None else v)
    return out


def test_a_dict_of_lists_builds_as_the_lists_do():
    keyed = POC((S([1, 2, 3]), {"k": [1.0, 2.0, 3.0], "t": (4, 5, 6)}))
    assert [float(v) for v in java_values(keyed, "k")] == [1.0, 2.0, 3.0]
    assert [int(v) for v in java_values(keyed, "t")] == [4, 5, 6]
    assert str(keyed._j_util.getValueUtil("k").getClass().getSimpleName()) == "DoublePythonObservationCollectionUtils"


@pytest.mark.parametrize("values", [
    np.array(["2020-01-01", "2020-01-02", "2020-01-03T00:00:01"], dtype="datetime64[s]"),
    S(pd.to_datetime(["2020-01-01 00:00:00", "2020-01-02 00:00:00", "2020-01-03 00:00:01"])).astype("datetime64[s]"),
    S(pd.date_range("2020-01-01 01:00", periods=2, freq="D", tz="Europe/Paris").append(
        pd.DatetimeIndex(["2020-01-03 01:00:01"]).tz_localize("Europe/Paris"))),
    S([pd.Timestamp("2020"), datetime.datetime(2020, 1, 2), np.datetime64("2020-01-03T00:00:01")], dtype=object),
], ids=["datetime64[s] array", "datetime64[s] Series", "tz-aware Series", "an object Series of datetimes"])
@pytest.mark.filterwarnings("error")
def test_datetime_values_reach_java_as_instants(values):
    c = POC((S([1, 2, 3]), values))
    got = [str(v.toString()) for v in java_values(c)]
    assert got == ["2020-01-01T00:00:00Z", "2020-01-02T00:00:00Z", "2020-01-03T00:00:01Z"]


def test_a_missing_datetime_value_reaches_java_as_null():
    c = POC((S([1, 2]), S([pd.Timestamp("2020", tz="UTC"), pd.NaT])))
    assert java_values(c)[1] is None


PANDAS_3 = int(pd.__version__.split(".")[0]) >= 3


def test_missing_strings_of_the_str_dtype_reach_java_as_null():
    if PANDAS_3:
        values = S(["a", None, "c"])  # the default dtype of strings
    else:
        with pd.option_context("future.infer_string", True):
            values = S(["a", None, "c"])
    assert str(values.dtype) == "str"
    c = POC((S([1, 2, 3]), values))
    got = java_values(c)
    assert got[1] is None and [str(got[0]), str(got[2])] == ["a", "c"]


def test_odd_shapes_are_refused_before_anything_is_allocated(tmp_path):
    proc = run_script("odd_shapes.py", cwd=tmp_path, timeout=300)
    assert proc.returncode == 0, crashed(proc)
    assert json.loads(proc.stdout.splitlines()[-1]) == {
        "past 64 bits": "ValueError: values of shape (3, 2305843009213693952) hold more bytes than a buffer can",
        "a product past 64 bits": "ValueError: values of shape (3, 4294967296, 4294967296) hold more elements than a "
                                  "buffer can",
        "a negative dimension": "ValueError: values of shape (3, -1): a dimension is negative",
        "a dimension beyond ssize_t": "ValueError: values of shape (3, 1180591620717411303424) hold more elements "
                                      "than a buffer can",
    }


def test_a_series_of_arrays_too_big_for_a_buffer_is_refused_before_it_is_stacked():
    one = np.zeros(32_769, dtype=np.int8)
    values = S([one] * 2**16)  # the same array 65,536 times: 2 GiB once stacked
    with pytest.raises(ValueError, match=re.escape("65536 observations do not fit in a Java buffer: it holds at most "
                                                   "65534 observations of vectors of 32769 1-byte values")):
        POC((np.arange(2**16), values), iat=(1, 1))


class Boom(Exception):
    pass


class OddDtype:
    """A dtype whose every reading fails with an error of its own."""

    def __init__(self, failing):
        self.failing = failing

    def __getattr__(self, name):
        if name == self.failing:
            raise Boom(name)
        return getattr(np.dtype("float64"), name)


class Duck:
    def __init__(self, dtype, shape=(2,)):
        self.dtype, self._shape = dtype, shape

    @property
    def shape(self):
        if self._shape is None:
            raise Boom("shape")
        return self._shape

    def __len__(self):
        return 2


class OnceBadShape(tuple):
    """A shape whose first len() fails: an error left pending by the first reading would surface later."""

    failed = False

    def __len__(self):
        if not OnceBadShape.failed:
            OnceBadShape.failed = True
            raise Boom("len(shape)")
        return tuple.__len__(self)


class DuckTicks(Duck):
    def __array__(self, dtype=None, copy=None):
        return np.array([1, 2], dtype=dtype)


@pytest.mark.parametrize("ticks, values", [
    (S([1, 2]), Duck(OddDtype("numpy_dtype"))),
    (S([1, 2]), Duck(np.dtype("float64"), OnceBadShape((2, 3)))),
    (DuckTicks(OddDtype("kind")), np.ones(2)),
    (DuckTicks(OddDtype("numpy_dtype")), np.ones(2)),
], ids=["values' numpy_dtype", "len of the values' shape", "ticks' dtype.kind", "ticks' numpy_dtype"])
def test_errors_of_the_inputs_own_code_reach_the_caller(ticks, values):
    OnceBadShape.failed = False
    with pytest.raises(Boom):
        POC((ticks, values), iat=(1, 1))


class Unreadable:
    def __index__(self):
        raise Boom("position")


class HostileMask:
    """Says a value is missing, then cannot say where."""

    def any(self):
        return True

    def argmax(self):
        return Unreadable()


class MaskingSeries(pd.Series):
    def isna(self):
        return HostileMask()


def test_a_missing_value_that_cannot_be_placed_is_an_error_not_none_found():
    with pytest.raises(Boom):
        POC((S([1, 2]), MaskingSeries([1, 2], dtype="Int64")))


def test_the_ticks_list_is_read_once_whatever_its_elements_do():
    class Clearing(decimal.Decimal):
        def as_integer_ratio(self):
            ticks.clear()  # the caller's list, emptied while it is read
            return super().as_integer_ratio()

    ticks = [0, Clearing(1), 3]
    c = POC((ticks, ones(3)), iat=(1, 1))
    assert c._time_ticks.tolist() == [0, 1, 3] and ticks == []


def test_a_negative_itemsize_is_an_error():
    class NegativeWidth(OddDtype):
        itemsize = -1

    with pytest.raises(ValueError, match=re.escape("itemsize -1 is not positive")):
        POC((S([1, 2]), Duck(NegativeWidth(None))), iat=(1, 1))


# ---- collections built from datetimes -----------------------------------------------------

DATETIME_FORMS = {
    "aware DatetimeIndex": pd.date_range("2020-03-28", periods=4, freq="12h", tz="Europe/Paris"),
    "aware Series": S(pd.date_range("2020-03-28", periods=4, freq="12h", tz="America/New_York")),
    "UTC DatetimeIndex": pd.date_range("2020-03-28", periods=4, freq="12h", tz="UTC"),
    "a fixed offset": pd.date_range("2020-03-28", periods=4, freq="12h",
                                    tz=datetime.timezone(datetime.timedelta(hours=-5))),
}


@pytest.mark.filterwarnings("error")  # pandas 3 deprecates reading tz-aware data through Series.values
@pytest.mark.parametrize("name", DATETIME_FORMS)
def test_datetime_ticks_come_back_from_to_pandas_with_their_zone(name):
    given = DATETIME_FORMS[name]
    c = POC((given, ones(4)))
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
    assert POC((given, ones(4))).to_pandas().index.equals(given)


def test_naive_datetimes_come_back_naive():
    # Their TRS reads them as UTC; to_pandas gives them back as they came, naive and in their freq.
    c = POC((pd.date_range("2020", periods=3), ones(3)))
    back = c.to_pandas().index
    assert back.tz is None and str(c._trs.start.tzinfo) == "UTC"
    pd.testing.assert_index_equal(back, pd.date_range("2020", periods=3), exact=True)
    assert back.freq == "D"


def test_a_trs_given_is_kept_and_integer_ticks_keep_none():
    trs = TRS(datetime.timedelta(seconds=1))
    assert POC((pd.date_range("2020", periods=2), ones(2)), trs=trs)._trs is trs
    assert POC((S([1, 2]), ones(2)))._trs is None


# Ticks at 00:00, 12:00 (x2) and 24:00 on 2020-03-28 in Paris (UTC+1): (method, target) -> the position found.
PARIS_TICKS = pd.DatetimeIndex(["2020-03-28 00:00", "2020-03-28 12:00", "2020-03-28 12:00", "2020-03-29 00:00"]
                               ).tz_localize("Europe/Paris")
AT = pd.Timestamp("2020-03-28 12:00", tz="Europe/Paris")
BETWEEN = pd.Timestamp("2020-03-28 12:00:00.5", tz="Europe/Paris")
QUERIES = {
    "ceiling": {AT: 2, BETWEEN: 3},
    "floor": {AT: 1, BETWEEN: 2},
    "higher": {AT: 3, BETWEEN: 3},
    "lower": {AT: 0, BETWEEN: 2},
}


def target_forms(ts):
    """The same instant as a Timestamp, an aware datetime.datetime and, in UTC, a datetime.datetime."""
    return [ts, ts.to_pydatetime(), ts.tz_convert("UTC").to_pydatetime()]


@pytest.mark.parametrize("method", QUERIES)
def test_point_queries_take_datetimes_exactly(method):
    c = POC((PARIS_TICKS, np.arange(4.0)))
    ticks = c._time_ticks.tolist()
    for target, position in QUERIES[method].items():
        forms = target_forms(target) if target is AT else [target]  # datetime.datetime holds no half second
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
    naive = POC((pd.DatetimeIndex(["2020-01-01", "2020-01-02"]), ones(2)))
    assert int(naive.ceiling(np.datetime64("2020-01-01T12")).getTimeTick()) == JAN_2020 + 24 * HOUR
    epoch = POC((np.array([0, 10], dtype="datetime64[ns]"), ones(2)), iat=(10, 10))  # picoseconds reach 1970 only
    assert int(epoch.floor(np.datetime64(5001, "ps")).getTimeTick()) == 0
    assert int(epoch.ceiling(np.datetime64(5001, "ps")).getTimeTick()) == 10
    assert not epoch.contains(np.datetime64(1, "ps")) and epoch.contains(np.datetime64(10000, "ps"))
    assert naive.contains(datetime.datetime(2020, 1, 2))
    aware = POC((PARIS_TICKS, ones(4)))
    with pytest.raises(TypeError, match=re.escape("cannot compare the tz-naive datetime np.datetime64('2020-03-28') "
                                                  "with ticks in Europe/Paris: give it a zone")):
        aware.ceiling(np.datetime64("2020-03-28"))
    with pytest.raises(TypeError, match="tz-naive"):
        aware.headSet(datetime.datetime(2020, 3, 28), True)


def test_a_datetime_target_without_a_trs_says_so():
    c = POC((S([0, 10, 20]), ones(3)))
    for call in (lambda t: c.ceiling(t), lambda t: c.contains(t), lambda t: c.tailSet(t, True)):
        with pytest.raises(TypeError, match=re.escape("needs a collection with a TRS, and this one has none")):
            call(pd.Timestamp("2020"))


# ---- the property: construction refuses, or stores exactly what the input denotes --------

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
