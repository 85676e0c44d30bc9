"""Construction input that is refused: every loss of ticks or values, every missing tick, every
mistake in the arguments, with the error that names the position and the value and says what to
change; and the errors of the input's own code, passed on unchanged.

A form that builds goes to test_input_forms.py; a count too large for a Java buffer to
test_input_sizes.py."""
import array
import collections
import datetime
import decimal
import fractions
import json
import re
import zoneinfo
from fractions import Fraction

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from conftest import POC
from scripts.runner import crashed, run_script
from support.inputs import NS_MAX_US, NUMBERS, FailingRepr, LongRepr, arrow_series, sparse, swapped

from morvane.deps.kelmora import TRS

S = pd.Series
PARIS = zoneinfo.ZoneInfo("Europe/Paris")


def ones(n):
    return np.ones(n)


def refusal(error, text):
    return pytest.raises(error, match=re.escape(text))


# ---- losses of ticks and values --------------------------------------------------------------

# input, keywords -> the error and a fragment of its text
LOSSES = {
    "2 ticks, 3 values": ((S([1, 2]), np.ones(3)), {}, ValueError, "2 time ticks but 3 values"),
    "3 ticks, 2 values": ((S([1, 2, 3]), np.ones(2)), {}, ValueError, "3 time ticks but 2 values"),
    "a keyed value too short": ((S([1, 2, 3]), {"x": np.ones(3), "y": np.ones(2)}), {}, ValueError,
                                "3 time ticks but 2 values for key 'y'"),
    "a DataFrame too short": ((S([1, 2, 3]), pd.DataFrame({"x": [1.0, 2.0]})), {}, ValueError,
                              "3 time ticks but 2 values for key 'x'"),
    "a DataFrame with a label twice": ((S([1, 2]), pd.DataFrame(np.ones((2, 2)), columns=["a", "a"])), {}, ValueError,
                                       "column 'a' is the key of an earlier column (labels equal in Python are one"),
    "a DataFrame with labels equal in Python": ((S([1, 2]), pd.DataFrame(
        np.ones((2, 2)), columns=pd.Index([1, np.int64(1)], dtype=object))), {}, ValueError,
        f"column {np.int64(1)!r} is the key of an earlier column"),
    "fractional ticks": ((S([3.5, 1.9]), np.ones(2)), {}, ValueError,
                         "time ticks must be integers: position 0 holds 3.5"),
    "a NaN tick": ((S([1.0, np.nan]), np.ones(2)), {}, ValueError, "position 1 holds nan"),
    "an infinite tick": ((np.array([1.0, np.inf]), np.ones(2)), {"iat": (1, 1)}, ValueError,
                         "position 1 holds inf"),
    "a NaT tick": ((S([pd.Timestamp("2020"), pd.NaT]), np.ones(2)), {}, ValueError,
                   "time ticks must not be NaT: position 1 is NaT"),
    "a NaT period": ((S(pd.PeriodIndex(["2020-01", None], freq="M")), np.ones(2)), {}, ValueError,
                     "position 1 is NaT"),
    "ticks out of order": ((S([1, 5, 3]), np.ones(3)), {}, ValueError,
                           "time ticks must ascend: position 2 holds 3, below 5 before it"),
    "ticks out of order, strided": ((S(np.array([1, 0, 9, 0, 4, 0])[::2]), np.ones(3)), {}, ValueError,
                                    "position 2 holds 4, below 9"),
    "ticks out of order, wide gaps": ((S([-2**63, 2**63 - 1, 0]), np.ones(3)), {}, ValueError,
                                      "position 2 holds 0"),
    "iat not a pair of numbers": ((S([1, 2]), np.ones(2)), {"iat": "auto"}, TypeError,
                                  "iat must be a pair of numbers (smallest gap, largest gap), not 'auto'"),
}


@pytest.mark.parametrize("name", LOSSES)
def test_losses_are_refused(name):
    data, kw, error, text = LOSSES[name]
    with pytest.raises(error, match=re.escape(text)):
        POC(data, **kw)


class LyingDtype(np.ndarray):
    """Floats that say they are integers."""

    @property
    def dtype(self):
        return np.dtype("int64")


MASKED = np.ma.masked_array([0, 1, 2], mask=[0, 1, 0])


# ticks (three, with three values), iat -> error, text
TICK_LOSSES = {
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


TICK_LOSSES.update({
    "an ndarray subclass whose dtype lies": (np.array([0.0, 1.5, 3.0]).view(LyingDtype), (1, 1), ValueError,
                                            "time ticks must be integers: position 1 holds 1.5"),
})


@pytest.mark.parametrize("name", TICK_LOSSES)
def test_forms_that_would_lose_ticks_are_refused(name):
    ticks, iat, error, text = TICK_LOSSES[name]
    with pytest.raises(error, match=re.escape(text)):
        POC((ticks, ones(3)), iat=iat)


# Byte-swapped and sparse numbers are refused as their plain forms are.
VALUES = [1.0, 2.0, 3.0]


@pytest.mark.parametrize(("dtype", "tick", "text"), [
    ("u8", 2**63, "fit in int64: position 1 holds 9223372036854775808"),
    ("f8", 2.0**63, "fit in int64: position 1 holds 9.223372036854776e+18"),
    ("f8", np.inf, "be finite integers: position 1 holds inf"),
    ("f8", 0.5, "be integers: position 1 holds 0.5"),
])
def test_byte_swapped_ticks_are_refused_as_native_ones_are(dtype, tick, text):
    with pytest.raises(ValueError, match=f"^time ticks must {text}$".replace("+", r"\+")):
        POC((swapped([0, tick, 5], dtype), VALUES))


@pytest.mark.parametrize(("ticks", "text"), [
    (sparse([1.0, 2.0, 3.5]), "be integers: position 2 holds 3.5"),
    (sparse([1.0, 2.0, np.nan]), "be finite integers: position 2 holds nan"),
    (sparse(np.array([1, 2, 2**63], dtype=np.uint64)), "fit in int64: position 2 holds 9223372036854775808"),
])
def test_sparse_ticks_are_refused_as_dense_ones_are(ticks, text):
    # A sparse dtype has no width of its own: the dense array's numbers are checked.
    with pytest.raises(ValueError, match=f"^time ticks must {text}$"):
        POC((ticks, VALUES))


# ---- missing ticks ---------------------------------------------------------------------------

# A missing tick is refused wherever it stands, first and last as well as in the middle, in every
# container, and the error names its position: NaT in datetimes and periods, NaN and infinities in
# floats, pandas' NA, None, a masked element, Arrow's null.
N_MISSING = 5
DAYS = pd.date_range("2020-01-01", periods=N_MISSING)
MONTHS = pd.period_range("2020-01", periods=N_MISSING, freq="M")
NAT = "time ticks must not be NaT: position {} is NaT"


def with_missing(valid, at, missing):
    out = list(valid)
    for p in at:
        out[p] = missing
    return out


def masked(ticks):
    return np.ma.masked_array([0 if t is None else t for t in ticks], mask=[t is None for t in ticks])


PARIS_DAYS = DAYS.tz_localize("Europe/Paris")
MISSING = "time ticks must not be missing: position {} is {}"


# family -> (the ticks as a list with the missing value at the positions given, forms of that
# list to build from, the error text for the first missing position)
FAMILIES = {
    "datetime64[ns]": (lambda at: with_missing(DAYS, at, pd.NaT), {
        "Series": pd.Series, "DatetimeIndex": pd.DatetimeIndex,
        "ndarray": lambda ticks: pd.DatetimeIndex(ticks).to_numpy(),
        "list of Timestamps": list, "object ndarray": lambda ticks: np.array(ticks, dtype=object),
        "list of datetimes": lambda ticks: [t if t is pd.NaT else t.to_pydatetime() for t in ticks],
        "list of np.datetime64": lambda ticks: [np.datetime64("NaT", "ns") if t is pd.NaT else t.to_datetime64()
                                                for t in ticks]}, NAT),
    "datetime64[s]": (lambda at: with_missing(DAYS, at, pd.NaT), {
        "Series": lambda ticks: pd.Series(pd.DatetimeIndex(ticks).as_unit("s")),
        "ndarray": lambda ticks: pd.DatetimeIndex(ticks).to_numpy().astype("datetime64[s]")}, NAT),
    "aware datetimes": (lambda at: with_missing(PARIS_DAYS, at, pd.NaT), {
        "Series": pd.Series, "DatetimeIndex": pd.DatetimeIndex, "list of Timestamps": list}, NAT),
    "periods": (lambda at: with_missing(MONTHS, at, None), {
        "Series": lambda ticks: pd.Series(pd.PeriodIndex(ticks, freq="M")),
        "PeriodIndex": lambda ticks: pd.PeriodIndex(ticks, freq="M")}, NAT),
    "NaN": (lambda at: with_missing(np.arange(N_MISSING) * 10.0, at, np.nan), {
        "Series": pd.Series, "ndarray": np.array, "float32": lambda ticks: np.array(ticks, dtype=np.float32),
        "list": list, "tuple": tuple},
        "time ticks must be finite integers: position {} holds nan"),
    "NA": (lambda at: with_missing(range(0, 10 * N_MISSING, 10), at, None), {
        "Int64": lambda ticks: pd.Series(ticks, dtype="Int64"),
        "Float64": lambda ticks: pd.Series(ticks, dtype="Float64"),
        "int64[pyarrow]": lambda ticks: pd.Series(ticks, dtype="int64[pyarrow]"),
        "Int64 array": lambda ticks: pd.array(ticks, dtype="Int64"),
        "list of pd.NA": lambda ticks: [pd.NA if t is None else t for t in ticks]},
        MISSING.format("{}", "<NA>")),
    "None": (lambda at: with_missing(range(0, 10 * N_MISSING, 10), at, None), {
        "list": list, "tuple": tuple, "object Series": lambda ticks: pd.Series(ticks, dtype=object),
        "object ndarray": lambda ticks: np.array(ticks, dtype=object)},
        MISSING.format("{}", "None")),
    "masked": (lambda at: with_missing(range(0, 10 * N_MISSING, 10), at, None), {"masked array": masked},
               MISSING.format("{}", "masked")),
    "infinity": (lambda at: with_missing(np.arange(N_MISSING) * 10.0, at, np.inf), {
        "Series": pd.Series, "ndarray": np.array, "list": list},
        "time ticks must be finite integers: position {} holds inf"),
}


# where the missing values stand
PLACES = {"first": [0], "second": [1], "middle": [2], "last": [N_MISSING - 1], "first and last": [0, N_MISSING - 1]}
CASES = [(family, form) for family, (_, forms, _) in FAMILIES.items() for form in forms]


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("family, form", CASES, ids=[f"{f}-{g}" for f, g in CASES])
def test_a_missing_tick_is_refused_wherever_it_stands(family, form, place):
    ticks_with, forms, text = FAMILIES[family]
    at = PLACES[place]
    ticks = forms[form](ticks_with(at))
    for iat in (None, (1, 1)):
        with pytest.raises(ValueError, match=f"^{re.escape(text.format(at[0]))}$"):
            POC((ticks, np.ones(N_MISSING)), iat=iat)


@pytest.mark.parametrize("family, form", CASES, ids=[f"{f}-{g}" for f, g in CASES])
def test_a_single_missing_tick_is_refused(family, form):
    ticks_with, forms, text = FAMILIES[family]
    ticks = forms[form](ticks_with([0])[:1])
    with pytest.raises(ValueError, match=f"^{re.escape(text.format(0))}$"):
        POC((ticks, np.ones(1)))


def test_a_masked_datetime_is_missing():
    masked = np.ma.masked_array(np.array([0, 1, 2], dtype="M8[s]"), mask=[0, 1, 0])
    with refusal(ValueError, "time ticks must not be missing: position 1 is masked"):
        POC((masked, np.zeros(3)))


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


# ---- datetimes past int64 nanoseconds --------------------------------------------------------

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


@pytest.mark.parametrize("tz", [None, "UTC", "Europe/Paris"])
@pytest.mark.parametrize("unit, far", [("s", 2**40), ("ms", 2**60), ("us", NS_MAX_US + 1)])
def test_arrow_timestamps_past_int64_nanoseconds_are_refused_with_their_position(unit, far, tz):
    shown = repr(np.datetime64(far, unit)) + (" (UTC)" if tz else "")
    with refusal(ValueError, f"lie within int64 nanoseconds of the epoch: position 1 holds {shown}"):
        POC((arrow_series([0, far], unit, tz), np.zeros(2)))
    with refusal(ValueError, "position 0 holds"):
        POC((arrow_series([-far, 0], unit, tz), np.zeros(2)))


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


# ---- booleans --------------------------------------------------------------------------------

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


# ---- ticks and values without a length -------------------------------------------------------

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


@pytest.mark.parametrize("values", [np.float64(2.0), np.array(2.0)], ids=["numpy scalar", "0-d array"])
def test_values_without_a_length_fail_as_len_does(values):
    with pytest.raises(TypeError) as direct:
        len(values)
    with pytest.raises(TypeError) as built:
        POC((pd.Series([1]), values))
    assert str(built.value) == str(direct.value)


# ---- values the Java list cannot hold ------------------------------------------------------

NO_JAVA_FORM = "has no Java form: values that are not of a numeric dtype go to a Java list"


def objects(*items, shape=None):
    a = np.empty(len(items), dtype=object)
    a[:] = items
    return a.reshape(shape) if shape else a


class Interrupting:
    def __float__(self):
        raise KeyboardInterrupt


class KeyOfFailingRepr(str):
    def __repr__(self):
        raise RuntimeError("no repr")


class CodedTypeError(TypeError):
    def __init__(self, code, detail):  # takes no message alone
        super().__init__(code, detail)


class RefusingIndex:
    def __index__(self):
        raise CodedTypeError(7, "no index")


# values -> the error and how it names the element
UNCONVERTIBLE = {
    "an element whose repr fails": (objects("a", FailingRepr(), "c"), TypeError,
                                    "value 1, <FailingRepr object> (FailingRepr), "),
    "an element of a long repr": (objects(LongRepr(), "b", "c"), TypeError, f"value 0, {'x' * 80}... (LongRepr), "),
    "a timedelta in a list": (["a", "b", datetime.timedelta(1)], TypeError,
                              "value 2, datetime.timedelta(days=1) (datetime.timedelta), "),
    "a set in an object array": (objects(1, {2}, 3), TypeError, "value 1, {2} (set), "),
    "periods": (S(pd.period_range("2020", periods=3, freq="D")), TypeError, "value 0, Period('2020-01-01', 'D')"),
    "complex numbers": (np.array([1, 2, 3j]), TypeError, "value 0, (1+0j) (complex), "),
    "a complex number among ints": (objects(1, 2, 3j), TypeError, "value 2, 3j (complex), "),
    "an int past Java's long before a set": (objects(2**63, {1}, 3), OverflowError,
                                             "value 0, 9223372036854775808 (int), "),
    "a set before an int past Java's long": (objects({1}, 2**63, 3), TypeError, "value 0, {1} (set), "),
    "an unsigned int past Java's long": (np.array([0, 1, 2**63], dtype=np.uint64), OverflowError,
                                         "value 2, 9223372036854775808 (int), "),
    "one element of a vector": (objects("a", "b", "c", "d", b"e", 1j, shape=(3, 2)), TypeError,
                                "element 5 (of observation 2's vector), 1j (complex), "),
    "one key's values": ({"x": np.ones(3), "y": objects("a", 1j, "c")}, TypeError,
                         "value 1 of key 'y', 1j (complex), "),
    "a vector of one element": (objects("a", "b", 1j, shape=(3, 1)), TypeError,
                                "element 2 (of observation 2's vector), 1j (complex), "),
    "a key whose repr fails": ({KeyOfFailingRepr("y"): objects("a", 1j, "c")}, TypeError,
                               "value 1 of key <KeyOfFailingRepr object>, 1j (complex), "),
    "a key of a long repr": ({"k" * 200: objects("a", "b", 1j)}, TypeError,
                             f"value 2 of key '{'k' * 79}..., 1j (complex), "),
}


@pytest.mark.parametrize("name", UNCONVERTIBLE)
def test_values_the_java_list_cannot_hold_are_named_with_their_position(name):
    values, error, text = UNCONVERTIBLE[name]
    with refusal(error, text) as refused:
        POC((S([1, 2, 3]), values))
    assert NO_JAVA_FORM in str(refused.value)
    assert type(refused.value.__cause__) is error  # the bridge's own refusal, kept


def test_an_elements_own_error_that_takes_no_message_still_names_the_element():
    with refusal(TypeError, "value 1, <") as refused:
        POC((S([1, 2, 3]), objects("a", RefusingIndex(), "c")))
    assert "(RefusingIndex), " + NO_JAVA_FORM in str(refused.value)
    assert type(refused.value) is TypeError
    assert type(refused.value.__cause__) is CodedTypeError


def test_an_interrupt_while_the_java_list_is_made_is_passed_on():
    with pytest.raises(KeyboardInterrupt):
        POC((S([1, 2]), objects("a", Interrupting())))


@pytest.mark.parametrize("at", [0, 77_777, 99_999])
def test_the_first_element_the_java_list_cannot_hold_is_found_in_a_long_list(at):
    values = objects(*(["x"] * 100_000))
    values[at] = datetime.timedelta(1)
    values[-1] = 1j  # a later one is not the first
    if at == 99_999:
        values[-1] = datetime.timedelta(1)
    with refusal(TypeError, f"value {at}, datetime.timedelta(days=1)"):
        POC((S(np.arange(100_000)), values))


# ---- mistakes in the arguments ---------------------------------------------------------------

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


@pytest.mark.parametrize(("ticks", "values", "names"), [
    (range(3), [1.0, 2.0, 3.0], "a range, then a list"),
    (range(3), np.array([1.0, 2.0, 3.0]), "a range, then a numpy.ndarray"),
    (collections.deque([1, 2, 3]), (1.0, 2.0, 3.0), "a collections.deque, then a tuple"),
    (array.array("q", [1, 2, 3]), [1.0, 2.0, 3.0], "a array.array, then a list"),
    (memoryview(np.array([1, 2, 3])), pd.Series([1.0, 2.0, 3.0]), "a memoryview, then a Series"),
])
def test_sequence_ticks_and_values_as_two_arguments_are_named_so(ticks, values, names):
    # Ticks numpy reads as a sequence are ticks as a list of them is: the values beside them
    # are no iat.
    text = (f"the time ticks and the values were given as two arguments ({names} as iat): pass them as one "
            "pair, (time_ticks, values)")
    with pytest.raises(TypeError, match=f"^{re.escape(text)}$"):
        POC(ticks, values)


@pytest.mark.parametrize(("data", "iat"), [(range(3), [1.0]), ({1: 2}, [1.0]), ("abc", [1.0, 2.0, 3.0])])
def test_a_bad_iat_beside_what_holds_no_ticks_as_long_is_named_as_iat(data, iat):
    with pytest.raises(TypeError, match=f"^iat must be a pair of numbers .*, not {re.escape(repr(iat))}$"):
        POC(data, iat)


# ---- iat: a pair of numbers within int64 -----------------------------------------------------

# A bound that is not a number is refused, whichever bound it is, alone or with the other,
# whatever form the ticks have; so is one outside int64, NaN or infinite, which the searches cannot
# compute with.
NOT_NUMBERS = ["wide", b"7", [7], (7,), {}, object()]


PAIRS = ([(good, bad) for good in NUMBERS for bad in NOT_NUMBERS]
         + [(bad, good) for good in NUMBERS for bad in NOT_NUMBERS]
         + [(a, b) for a in NOT_NUMBERS for b in NOT_NUMBERS[::-1]])
IAT_TICKS = {"Series": lambda: pd.Series([1, 2, 4]), "ndarray": lambda: np.array([1, 2, 4]), "list": lambda: [1, 2, 4]}


def iat_text(iat):
    return f"iat must be a pair of numbers (smallest gap, largest gap), not {iat!r}"


@pytest.mark.parametrize("form", IAT_TICKS)
@pytest.mark.parametrize("iat", PAIRS, ids=lambda p: f"{type(p[0]).__name__}-{type(p[1]).__name__}")
def test_a_bound_that_is_not_a_number_is_refused(iat, form):
    with pytest.raises(TypeError, match=f"^{re.escape(iat_text(iat))}$"):
        POC((IAT_TICKS[form](), np.zeros(3)), iat=iat)


OUTSIDE = [2**63, -2**63 - 1, 10**30, float("nan"), float("inf"), -float("inf"), 1e19, -1e19, np.uint64(2**63),
           np.float32("nan"), np.longdouble(2**63), Fraction(3 * 2**63, 2)]


def within_text(iat):
    return f"iat must be a pair of finite numbers within int64 (smallest gap, largest gap), not {iat!r}"


@pytest.mark.parametrize("bound", OUTSIDE, ids=repr)
@pytest.mark.parametrize("at", [0, 1])
def test_a_bound_outside_int64_is_refused(bound, at):
    iat = (bound, 1) if at == 0 else [1, bound]
    with pytest.raises(ValueError, match=f"^{re.escape(within_text(iat))}$"):
        POC((pd.Series([1, 2, 4]), np.zeros(3)), iat=iat)


def test_a_bound_that_is_no_number_is_named_before_one_outside_int64():
    with pytest.raises(TypeError, match=re.escape(iat_text((2**63, "wide")))):
        POC((pd.Series([1, 2, 4]), np.zeros(3)), iat=(2**63, "wide"))


# ---- errors of the input's own code ----------------------------------------------------------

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


def test_a_negative_itemsize_is_an_error():
    class NegativeWidth(OddDtype):
        itemsize = -1

    with pytest.raises(ValueError, match=re.escape("itemsize -1 is not positive")):
        POC((S([1, 2]), Duck(NegativeWidth(None))), iat=(1, 1))
