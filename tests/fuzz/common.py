"""What the fuzz harnesses share: the reader of the fuzzer's bytes, the plain model of what a
collection built from an input must hold (its ticks as int64, the values Java reads), and the
calls that check a collection against that model and against Java's answers.

Nothing here needs atheris: tests/test_fuzz_corpus.py replays the corpus through these
functions against the normal build, `make fuzz` runs them under the fuzzer.

A finding is an AssertionError raised here (a disagreement, an input accepted that must be
refused, or refused that the guide accepts, or refused with another error than the guide's), a
SystemError, or a crash."""
import collections.abc
import copy
import datetime
import decimal
import fractions
import itertools
import math
import numbers
import os
import pathlib
import pickle
import sys
from dataclasses import dataclass

import jpype
import numpy as np
import pandas as pd
import pyarrow as pa

TESTS = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TESTS))  # models, as the tests import it
TEST_JAR = TESTS / "java" / "kelmora-tests.jar"
if TEST_JAR.exists() and not jpype.isJVMStarted():
    jpype.addClassPath(str(TEST_JAR))  # the probes Java answers through

import models  # noqa: E402

from morvane.deps.kelmora import TRS  # noqa: E402  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language import (  # noqa: E402
    PythonObservationCollection as poc_module,
)

POC = poc_module.PythonObservationCollection
INTERFACE = jpype.JClass("com.veltra.research.time_series.core.utils.ObservationCollection")
MIN, MAX = -(2**63), 2**63 - 1
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


class Source:
    """The fuzzer's bytes read as choices. Past the end every read gives the smallest choice,
    so that any bytes decode, and a short input is a simple one."""

    def __init__(self, data):
        self.data, self.at = bytes(data), 0

    def int(self, lo, hi):
        width = ((hi - lo).bit_length() + 7) // 8
        raw = int.from_bytes(self.data[self.at:self.at + width], "little")
        self.at += width
        return lo + raw % (hi - lo + 1)

    def pick(self, options):
        return options[self.int(0, len(options) - 1)]

    def flag(self):
        return self.int(0, 1) == 1

    def raw(self, n):
        chunk = self.data[self.at:self.at + n]
        self.at += n
        return chunk.ljust(n, b"\0")


# ---- the model ---------------------------------------------------------------------------------

# Construction's checks, in the order it makes them: the first one an input fails decides the error.
TRS_CHECK, IAT_CHECK, DATA_CHECK, VALUES_READ, TICKS_GATE, SIZES, ORDER, KEYS, STORAGE = range(9)


class Verdict(Exception):
    """What the model says of one part of an input, which construction meets at `stage`."""

    def __init__(self, reason, stage=None):
        super().__init__(reason)
        self.stage = stage


class Refused(Verdict):
    """The model's word: the collection must refuse this input, with `error` (None: any refusal)."""

    def __init__(self, error, reason, stage=None):
        super().__init__(reason, stage)
        self.error = error


class Unknown(Verdict):
    """The model cannot say what this input gives."""


class KnownFault(Exception):
    """A fault being fixed elsewhere: an input that meets it is left alone."""


# Faults this fuzzer found, each with a reproducer in tests/fuzz/findings/. The fix of one drops
# its line here and moves its reproducer into tests/fuzz/corpus/. POC_FUZZ_REPORTED=1 runs them.
REPORTED = {
    "datetime64 scalar": "a np.datetime64 tick of a unit with a multiple whose count times the multiple passes int64 "
                         "is refused with numpy's repr of it: wrapped (numpy 2.2), or numpy's OverflowError (2.6)",
}
SKIP_REPORTED = os.environ.get("POC_FUZZ_REPORTED") != "1"


def reported(fault):
    if SKIP_REPORTED:
        raise KnownFault(REPORTED[fault])


def attempt(stage, read, *args):
    """What read(*args) gives, or the Verdict it raises, met at `stage` unless it says where."""
    try:
        return read(*args)
    except Verdict as e:
        e.stage = stage if e.stage is None else e.stage
        return e


def settle(parts):
    """Raises the Verdict construction meets first among parts (in their order within a stage).
    A refusal met after a part the model cannot say of is a refusal still, of any error."""
    verdicts = sorted((p for p in parts if isinstance(p, Verdict)), key=lambda v: v.stage)
    if verdicts and isinstance(verdicts[0], Unknown) and any(isinstance(v, Refused) for v in verdicts):
        raise Refused(None, f"{verdicts[0]}, then a refusal", verdicts[0].stage)
    if verdicts:
        raise verdicts[0]


class _Any:
    """A value the model does not predict (an Instant, a Timestamp Java converted)."""

    def __repr__(self):
        return "ANY"


ANY = _Any()


class Lazy:
    """A sequence whose items Python code gives, read item by item; its len() may say more or
    fewer than it holds."""

    def __init__(self, items, length):
        self.items, self.length = items, length

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        return self.items[i]

    def __repr__(self):
        return f"Lazy({self.items!r}, {self.length})"


class Arrow:
    """An Arrow producer of the data of a pyarrow ChunkedArray (`chunked`, which the models read):
    each protocol call makes the producer anew (a stream reads once) with `make`, a pyarrow,
    nanoarrow or polars object of the same data."""

    def __init__(self, chunked, make, how):
        self.chunked, self.make, self.how = chunked, make, how

    def __len__(self):
        return len(self.chunked)

    def __repr__(self):
        chunks = [c.to_pylist() for c in self.chunked.chunks]
        return f"{type(self).__name__}({self.how}, {self.chunked.type}, {chunks!r})"


class ArrowStream(Arrow):
    def __arrow_c_stream__(self, requested_schema=None):
        return self.make().__arrow_c_stream__(requested_schema)


class ArrowArray(Arrow):
    def __arrow_c_array__(self, requested_schema=None):
        return self.make().__arrow_c_array__(requested_schema)


def arrow_values_array(chunked):
    """The numpy array an Arrow producer's values are stored as: numbers of their dtype (missing
    floats NaN; missing integers and booleans None in an object array, as pandas' nullable dtypes
    give them), timestamps as datetime64 of their unit (missing ones NaT), others as objects."""
    kind = chunked.type
    items = chunked.to_pylist() if not pa.types.is_timestamp(kind) else chunked.cast(pa.int64()).to_pylist()
    if pa.types.is_timestamp(kind):
        return np.array([MIN if x is None else x for x in items], np.int64).view(f"M8[{kind.unit}]")
    if pa.types.is_floating(kind):
        return np.array([math.nan if x is None else x for x in items], kind.to_pandas_dtype())
    if (pa.types.is_integer(kind) or pa.types.is_boolean(kind)) and None not in items:
        return np.array(items, kind.to_pandas_dtype())
    out = np.empty(len(items), dtype=object)
    out[:] = items
    return out


def held(lazy):
    """The items of a Lazy, as construction reads them, or Refused."""
    if len(lazy.items) != lazy.length:
        raise Refused(ValueError, "its length and its items disagree")
    return list(lazy.items)


@dataclass
class Model:
    ticks: list  # the stored ticks, in order
    values: list | None  # what Java reads for each observation (ANY where not predicted); None: unknown
    ordered: bool  # the ticks ascend, so the searches must give the model's positions
    frame: tuple | None = None  # the TRS: (start ns, granularity ns, naive targets allowed)
    bounds: tuple | None = None  # (_min_iat, _max_iat) after construction; None: not predicted

    def window(self, start, stop):
        """The model of a view (a view has no TRS)."""
        return Model(self.ticks[start:stop], None if self.values is None else self.values[start:stop],
                     self.ordered)


def fits(v):
    return MIN <= v <= MAX


def ascending(ticks):
    return all(a <= b for a, b in itertools.pairwise(ticks))


def gap_bounds(ticks, bits=64):
    """The gap bounds construction computes: from sys.maxsize down and -sys.maxsize + 1 up, each
    gap as the signed arithmetic of the ticks' width wraps it (int64, or a narrower integer dtype
    they were given in)."""
    half = 2 ** (bits - 1)
    gaps = [(b - a + half) % (2 * half) - half for a, b in itertools.pairwise(ticks)]
    return min([sys.maxsize, *gaps]), max([-sys.maxsize + 1, *gaps])


def gap_width(t):
    """The width of the signed arithmetic the gap pass takes the gaps in: a numpy or pandas
    signed integer dtype narrower than int64 keeps its own (as numpy's arithmetic of its scalars),
    everything else is read as int64."""
    if isinstance(t, (list, tuple, Lazy)):
        return 64
    if isinstance(t, Arrow):  # as numpy's array of the same data
        t = t.chunked
    dtype = np.asarray(t).dtype if getattr(t, "dtype", None) is None else t.dtype
    dtype = getattr(dtype, "numpy_dtype", dtype)  # nullable and pyarrow numbers
    if not (isinstance(dtype, np.dtype) and dtype.kind == "i" and dtype.itemsize < 8):
        return 64
    return 8 * dtype.itemsize


def number_tick(x):
    """A tick given as a number (no boolean), exactly, or Refused."""
    if isinstance(x, (int, np.integer)):
        v = int(x)
    else:
        try:
            top, bottom = x.as_integer_ratio()
        except (ValueError, OverflowError):  # NaN, infinities
            raise Refused(ValueError, "not finite") from None
        if bottom != 1:
            raise Refused(ValueError, "not whole")
        v = top
    if not fits(v):
        raise Refused(ValueError, "outside int64")
    return v


# Nanoseconds a unit of numpy's datetimes; finer units divide.
UNIT_NS = {"W": 7 * 86400 * 10**9, "D": 86400 * 10**9, "h": 3600 * 10**9, "m": 60 * 10**9, "s": 10**9,
           "ms": 10**6, "us": 10**3, "ns": 1}
SUB_NS = {"ps": 10**3, "fs": 10**6, "as": 10**9}


def instant(count, unit, multiple=1):
    """ns since the epoch of `count` times `multiple` units (numpy's), or Refused."""
    if count == MIN:
        raise Refused(ValueError, "NaT")
    count *= multiple
    if unit in ("Y", "M"):
        year, month = (1970 + count, 1) if unit == "Y" else (1970 + count // 12, count % 12 + 1)
        if not 1 <= year <= 9999:
            raise Refused(ValueError, "outside int64 ns")
        ns = (datetime.date(year, month, 1) - datetime.date(1970, 1, 1)).days * UNIT_NS["D"]
    elif unit in SUB_NS:
        ns, rest = divmod(count, SUB_NS[unit])
        if rest:
            raise Refused(ValueError, "not whole ns")
    elif unit in UNIT_NS:
        ns = count * UNIT_NS[unit]
    else:
        raise Unknown(f"unit {unit}")
    if not MIN < ns <= MAX:
        raise Refused(ValueError, "outside int64 ns")
    return ns


def datetime_tick(x):
    """(ns, aware) of a datetime given on its own."""
    if x is pd.NaT or (isinstance(x, np.datetime64) and np.isnat(x)):
        raise Refused(ValueError, "NaT")
    if isinstance(x, np.datetime64):
        (unit, multiple), count = np.datetime_data(x.dtype), int(x.astype(np.int64))
        if not fits(count * multiple):
            reported("datetime64 scalar")
        return instant(count, unit, multiple), False
    if isinstance(x, pd.Timestamp):
        if x.unit != "ns":
            raise Unknown("Timestamp not in ns")
        return x.value, x.tz is not None
    aware = x.utcoffset() is not None
    delta = x - (EPOCH if aware else EPOCH.replace(tzinfo=None))
    ns = ((delta.days * 86400 + delta.seconds) * 10**6 + delta.microseconds) * 1000
    if not MIN < ns <= MAX:
        raise Refused(ValueError, "outside int64 ns")
    return ns, aware


def is_datetime(x):
    return isinstance(x, (datetime.datetime, np.datetime64)) or x is pd.NaT


def element_ticks(items):
    """Ticks given one by one (a list, a tuple, an object array), read in order as the gate
    reads them: (ticks, zone)."""
    ticks, kinds, aware = [], set(), set()
    for x in items:
        if x is None or x is pd.NA:
            raise Refused(ValueError, "missing")
        if isinstance(x, (bool, np.bool_)):
            raise Refused(TypeError, "a boolean")
        if isinstance(x, (int, float, np.integer, np.floating, decimal.Decimal, fractions.Fraction)):
            kinds.add("number")
        elif is_datetime(x):
            kinds.add("datetime")
        else:
            raise Refused(TypeError, f"not a number: {type(x).__name__}")
        if len(kinds) > 1:
            raise Refused(TypeError, "numbers mixed with datetimes")
        if kinds == {"number"}:
            ticks.append(number_tick(x))
            continue
        ns, is_aware = datetime_tick(x)
        aware.add(is_aware)
        if len(aware) > 1:
            raise Refused(TypeError, "naive mixed with aware")
        ticks.append(ns)
    if kinds != {"datetime"}:
        return ticks, False
    return ticks, next((x.tzinfo for x in items if getattr(x, "tzinfo", None) is not None), None)


def ticks_model(t):
    """The ticks an input gives, as ints: (ticks, zone), the zone None for naive datetimes and
    False for numbers. Raises Refused or Unknown."""
    if isinstance(t, collections.abc.Iterator):
        raise Refused(TypeError, "no length")
    if isinstance(t, (list, tuple, Lazy)):
        return element_ticks(held(t) if isinstance(t, Lazy) else list(t))
    if isinstance(t, Arrow):
        t = t.chunked
    if isinstance(t, (pa.Array, pa.ChunkedArray)):  # read as Arrow data: a null is a missing tick
        kind = t.type
        if t.null_count:
            raise Refused(ValueError, "a null")
        if pa.types.is_timestamp(kind):  # their instants, in their zone
            return [instant(c, kind.unit) for c in t.cast(pa.int64()).to_pylist()], kind.tz and pd.Timestamp(
                0, tz=kind.tz).tz
        t = np.asarray(t)  # numbers, booleans, strings: as numpy's array of the same
    dtype = getattr(t, "dtype", None)
    if dtype is None:  # a range, a memoryview, a pyarrow array: as numpy's array of it
        try:
            t = np.asarray(t)
        except (OverflowError, ValueError, TypeError) as e:
            raise Refused(None, str(e)) from None
        dtype = t.dtype
    if np.ndim(t) == 0:
        raise Refused(TypeError, "no length")
    if np.ndim(t) != 1:
        raise Unknown("ticks of more than one dimension")
    if isinstance(dtype, pd.PeriodDtype):
        ordinals = pd.PeriodIndex(t).asi8.tolist()
        if MIN in ordinals:
            raise Refused(ValueError, "NaT")
        return ordinals, False
    if isinstance(t, np.ma.MaskedArray) and np.ma.getmaskarray(t).any():
        raise Refused(ValueError, "masked")
    if isinstance(dtype, pd.DatetimeTZDtype):
        counts = pd.DatetimeIndex(t).asi8.tolist()
        return [instant(c, dtype.unit) for c in counts], dtype.tz
    if isinstance(dtype, pd.ArrowDtype) and pa.types.is_timestamp(dtype.pyarrow_dtype):
        ticks, _ = ticks_model(pa.chunked_array(t.array.__arrow_array__()))
        tz = dtype.pyarrow_dtype.tz
        return ticks, tz and pd.Timestamp(0, tz=tz).tz
    if isinstance(dtype, np.dtype) and dtype.kind == "M":
        unit, multiple = np.datetime_data(dtype)
        return [instant(c, unit, multiple) for c in np.asarray(t).view(np.int64).tolist()], None
    if dtype.kind == "b":  # numpy's, nullable or pyarrow booleans, missing ones too
        raise Refused(TypeError, "booleans")
    if not isinstance(dtype, np.dtype):  # nullable and pyarrow numbers
        if t.isna().any():
            raise Refused(ValueError, "missing")
        dtype = dtype.numpy_dtype
        t = t.to_numpy(dtype=dtype)
    a = np.asarray(t)
    if dtype.kind in "iu":
        ticks = a.tolist()
        if not all(map(fits, ticks)):
            raise Refused(ValueError, "outside int64")
        return ticks, False
    if dtype.kind == "f":
        return [number_tick(x) for x in a.astype(np.longdouble if dtype.itemsize > 8 else np.float64)], False
    if dtype.kind == "O":
        return element_ticks(a.tolist())
    raise Refused(TypeError, f"dtype {dtype}")


def plain(x):
    """The Python form of the Java value a list storage makes of one element."""
    if x is None or x is pd.NA:
        return None
    if isinstance(x, (bool, np.bool_)):
        return bool(x)
    if isinstance(x, (int, np.integer)):
        if not fits(int(x)):
            raise Refused(OverflowError, "an integer Java's Long cannot hold")
        return int(x)
    if isinstance(x, (float, np.floating)):
        return float(x)
    if isinstance(x, str):
        return x
    if isinstance(x, (complex, np.complexfloating)):
        raise Refused(TypeError, "a value the bridge cannot convert")
    if isinstance(x, (datetime.datetime, np.datetime64)):
        return ANY  # an Instant
    raise Unknown(f"value of type {type(x).__name__}")


def array_values(a, n):
    """What Java reads for each observation of an array of values (n None: any number of them)."""
    if a.ndim == 0:
        raise Refused(TypeError, "values without a length", SIZES)
    if n is not None and len(a) != n:
        raise Refused(ValueError, f"{n} ticks, {len(a)} values", SIZES)
    if a.dtype.kind in "mSV":
        raise Unknown(f"values of dtype {a.dtype}")
    if a.dtype.kind == "M" and np.datetime_data(a.dtype)[0] != "ns":
        return [ANY] * len(a)  # Instants
    items = listed(a.reshape(-1).tolist())
    if a.ndim == 1:
        return items
    per = math.prod(a.shape[1:])
    return [items[i * per:(i + 1) * per] for i in range(len(a))]


def listed(items):
    """What Java reads of each element of one Java list; the first element it has no Java form for
    is refused, with the kind of its own refusal."""
    return [plain(x) for x in items]


def column_values(v, n):
    """What Java reads for each observation of one storage."""
    if isinstance(v, collections.abc.Iterator):
        raise Refused(TypeError, "values without a length", VALUES_READ)
    if isinstance(v, (Arrow, pa.Array, pa.ChunkedArray)):
        return array_values(arrow_values_array(v.chunked if isinstance(v, Arrow) else pa.chunked_array([v])), n)
    if isinstance(v, Lazy):
        v = attempt(VALUES_READ, held, v)
        if isinstance(v, Verdict):
            raise v
    if isinstance(v, pd.Series) and (not isinstance(v.dtype, np.dtype) or v.dtype.kind == "M"):
        if n is not None and len(v) != n:
            raise Refused(ValueError, f"{n} ticks, {len(v)} values", SIZES)
        if v.dtype.kind in "Mm":
            return [ANY] * len(v)  # Timestamps, as Instants
        missing = math.nan if v.dtype.kind == "f" else None
        return [missing if gone else plain(x) for x, gone in zip(v.to_numpy(dtype=object), v.isna())]
    if isinstance(v, pd.Series) and v.dtype == object and len(v) and isinstance(v.iloc[0], np.ndarray):
        rows = [np.asarray(r) for r in v]
        if len({r.shape for r in rows}) > 1 or len({r.dtype for r in rows}) > 1:
            raise Unknown("vectors of different shapes or dtypes")
        return array_values(np.stack(rows), n)
    try:
        a = np.asarray(v)
    except ValueError as e:  # ragged lists
        raise Refused(ValueError, str(e), VALUES_READ) from None
    return array_values(a, n)


def java_key(k):
    """The Python form of the Java key a dict key becomes, or Refused as construction refuses it."""
    if isinstance(k, (str, bytes)):
        return k.decode("ascii") if isinstance(k, bytes) else str(k)
    if k is None or isinstance(k, bool):
        return k
    if isinstance(k, (int, np.integer)):
        if not fits(int(k)):
            raise Refused(TypeError, "a key beyond Java's long")
        return int(k)
    if isinstance(k, (float, np.float16, np.float32, np.float64, decimal.Decimal, fractions.Fraction)):
        if float(k) != k:  # NaN, a Decimal no double equals: its Java key does not find it
            raise Refused(ValueError, "a key its Java key does not find")
        return float(k)
    if isinstance(k, (tuple, complex, np.complexfloating)):
        raise Refused(TypeError, "a key Java's map cannot take")
    raise Unknown(f"key {k!r}")


def values_model(v, n):
    """What Java reads for each of the n observations (n None: the ticks are refused). Raises
    Refused or Unknown."""
    if isinstance(v, pd.DataFrame):
        if not v.columns.is_unique:
            raise Unknown("repeated columns")
        v = {k: v[k] for k in v.columns}
    if not isinstance(v, dict):
        return column_values(v, n)
    keys = [attempt(KEYS, java_key, k) for k in v]
    parts, columns = [*keys], {}
    for key, given in zip(keys, v.values()):  # each key's storage, then its place in Java's map
        column = attempt(STORAGE, column_values, given, n)
        parts.append(column)
        if key in columns:
            parts.append(Refused(ValueError, "keys Java cannot tell apart", STORAGE))
        columns[key] = column
    settle(parts)
    return None if n is None else [{k: col[i] for k, col in columns.items()} for i in range(n)]


def frame_of(trs, zone):
    """(start ns, granularity ns, naive targets allowed) of the collection's TRS, or None."""
    if trs is None:
        if zone is False:
            return None
        named = zone is not None and (getattr(zone, "key", None) or getattr(zone, "zone", None))
        utc = zone is None or (not named and not datetime.datetime(1970, 1, 1, tzinfo=zone).utcoffset())
        return 0, 1, utc
    start = trs.start
    delta = start - EPOCH
    ns = ((delta.days * 86400 + delta.seconds) * 10**6 + delta.microseconds) * 1000
    return ns, trs.granularity_ns, not getattr(start.tzinfo, "key", None) and not start.utcoffset()


def within_int64(x):
    """Whether a number's integer part fits in int64 (a float of 2**63 does not)."""
    if isinstance(x, (int, np.integer)):
        return fits(int(x))
    try:
        return fits(math.floor(fractions.Fraction(*x.as_integer_ratio())))
    except (ValueError, OverflowError):  # NaN, infinities
        return False


def iat_model(iat):
    """The bounds the collection keeps as given, or None when it computes them (and checks the
    order); Refused for an iat that is no pair of numbers within int64."""
    if iat is None:
        return None
    if not isinstance(iat, (tuple, list)) or len(iat) != 2 or not all(
            x is None or isinstance(x, numbers.Real) for x in iat):
        raise Refused(TypeError, "iat is no pair of numbers")
    if not all(x is None or within_int64(x) for x in iat):
        raise Refused(ValueError, "an iat bound outside int64")
    return tuple(iat)


def trs_model(trs):
    """Whether the TRS's frame is known; Refused for what is mistaken for a TRS."""
    if trs is not None and not isinstance(trs, TRS):
        if isinstance(trs, (str, bytes, int, float, datetime.tzinfo, datetime.timedelta, datetime.date)):
            raise Refused(TypeError, "not a TRS")
        raise Unknown("an object kept as the TRS")


def pair_model(data):
    if not isinstance(data, (tuple, list)):
        raise Refused(None, "data is no pair")
    if len(data) != 2:
        raise Refused(TypeError, "data is no pair")


def expectation(data, iat, trs):
    """The model of the collection POC(data, iat, trs=trs) builds. Raises Refused when it must
    refuse, Unknown when the model cannot say."""
    given = attempt(IAT_CHECK, iat_model, iat)
    parts = [attempt(TRS_CHECK, trs_model, trs), given, attempt(DATA_CHECK, pair_model, data)]
    if isinstance(parts[-1], Verdict):
        settle(parts)
    ticks = attempt(TICKS_GATE, ticks_model, data[0])
    values = attempt(STORAGE, values_model, data[1], len(ticks[0]) if isinstance(ticks, tuple) else None)
    parts += [ticks, values]
    if isinstance(ticks, tuple) and given is None and not ascending(ticks[0]):
        parts.append(Refused(ValueError, "ticks out of order", ORDER))
    settle(parts)
    ticks, zone = ticks
    bounds = gap_bounds(ticks, gap_width(data[0])) if given is None else given
    return Model(ticks, values, ascending(ticks), frame_of(trs, zone), bounds)


# ---- building and checking ---------------------------------------------------------------------

REFUSALS = (TypeError, ValueError, OverflowError)


def build(make, data, iat, trs, refusals=REFUSALS):
    """Builds with make() and checks the outcome against the model: the collection and its model
    when both say it is built, else None. A refusal must be of the model's error when refusals
    are construction's (the loader of a pickle checks sizes first)."""
    try:
        model = expectation(data, iat, trs)
        due = True
    except KnownFault:
        return None
    except Refused as e:
        due, reason = False, e
    except Unknown:
        model, due = None, None
    try:
        c = make()
    except SystemError:
        raise
    except refusals as e:
        assert due is not True, f"refused an input the model accepts: {e!r}"
        if due is False and reason.error and refusals is REFUSALS:
            assert isinstance(e, reason.error), f"refused with {e!r}, the model has {reason.error.__name__} ({reason})"
        return None
    assert due is not False, f"accepted an input the model refuses ({reason})"
    if model is None:  # the searches must still agree with the stored ticks
        ticks = c._time_ticks.tolist()
        trs = c._trs if isinstance(c._trs, TRS) else None
        model = Model(ticks, None, ascending(ticks), frame_of(trs, False))
    else:
        check_bounds(c, model.bounds, computed=iat is None)
    check_stored(c, model)
    if c._trs is not None and not isinstance(c._trs, TRS):
        return None  # an object kept as the TRS: the calls would read what it lacks
    return c, model


def check_bounds(c, bounds, computed):
    """The gap bounds: computed from the stored ticks, or the objects given."""
    got = (c._min_iat, c._max_iat)
    if computed:
        assert got == bounds, f"gap bounds {got}, the model {bounds}"
    else:
        assert got[0] is bounds[0] and got[1] is bounds[1], f"gap bounds {got}, given {bounds}"


def same(got, want):
    """got (from Java) is want (the model's): types too, NaN equal to NaN."""
    if want is ANY:
        return True
    if isinstance(want, list):
        return isinstance(got, list) and len(got) == len(want) and all(map(same, got, want))
    if isinstance(want, dict):
        return isinstance(got, dict) and got.keys() == want.keys() and all(same(got[k], want[k]) for k in want)
    if isinstance(want, float) and math.isnan(want):
        return isinstance(got, float) and math.isnan(got)
    return type(got) is type(want) and got == want


def java(v):
    """A Java value as the plain Python object it stands for."""
    if v is None:
        return None
    if isinstance(v, jpype.JString):
        return str(v)
    if isinstance(v, jpype.JClass("java.lang.Boolean")):
        return bool(v)
    if isinstance(v, float):
        return float(v)
    if isinstance(v, int):
        return int(v)
    if isinstance(v, jpype.JClass("java.util.Map")):
        return {java(k): java(x) for k, x in v.items()}
    if isinstance(v, (jpype.JArray, jpype.JClass("java.util.List"))):
        return [java(x) for x in v]
    return str(v)  # an Instant: the model does not predict it


def check_stored(c, m):
    """What the collection holds, as Python and as Java read it."""
    assert c._time_ticks.tolist() == m.ticks, f"stored ticks {c._time_ticks.tolist()} != {m.ticks}"
    assert c.size() == len(m.ticks)
    read_in_java(c, m)


def read_in_java(c, m):
    observations = c.toList()
    assert [int(o.getTimeTick()) for o in observations] == m.ticks, "ticks Java reads"
    if m.values is not None:
        for i, o in enumerate(observations):
            got = java(o.getValue())
            assert same(got, m.values[i]), f"value {i}: Java reads {got!r}, the model {m.values[i]!r}"
    ticks = c.getTimeTickBuffer()
    assert [int(ticks.get(i)) for i in range(int(ticks.limit()))] == m.ticks, "the ticks buffer"


def check_observation(o, m, i, what):
    if i < 0:
        assert o is None, f"{what}: {o} where the model has none"
        return
    assert o is not None, f"{what}: None where the model has position {i}"
    assert int(o.getTimeTick()) == m.ticks[i], f"{what}: tick {o.getTimeTick()}, the model {m.ticks[i]}"
    if m.values is not None:
        assert same(java(o.getValue()), m.values[i]), f"{what}: value {o.getValue()}, the model {m.values[i]!r}"


# ---- the calls after construction --------------------------------------------------------------

class Tick(int):
    """A target of an int subclass whose comparisons are its own: the literal path."""

    def __lt__(self, other):
        return int(self) < other

    def __gt__(self, other):
        return int(self) > other

    def __le__(self, other):
        return int(self) <= other

    def __ge__(self, other):
        return int(self) >= other

    def __sub__(self, other):
        return int(self) - other


def pick_tick(src, m):
    """A tick to look for: one of the collection's or a neighbour, an end of int64, or beyond."""
    if m.ticks and src.flag():
        return src.pick(m.ticks) + src.int(-1, 1)
    fixed = [0, 1, -1, MIN, MAX, MIN - 1, MAX + 1, 2**70, -(2**70)]
    choice = src.int(0, len(fixed))
    return fixed[choice] if choice < len(fixed) else src.int(MIN, MAX)


def pick_target(src, m):
    """(target as given, the tick the model compares, the error due or None)."""
    t = pick_tick(src, m)
    how = src.int(0, 5)
    if how == 1 and fits(t):
        return np.int64(t), t, None
    if how == 2 and 0 <= t <= 2**64 - 1:
        return np.uint64(t), t, None
    if how == 3:
        return Tick(t), t, None
    if how == 4 and fits(t):
        return jpype.JLong(t), t, None
    if how == 5 and MIN < t <= MAX:  # a datetime at ns t since the epoch
        aware = src.flag()
        target = pd.Timestamp(t, tz="UTC") if aware else np.datetime64(t, "ns")
        if m.frame is None:
            return target, None, TypeError
        start, granularity, naive_ok = m.frame
        if not (aware or naive_ok):
            return target, None, TypeError
        return target, fractions.Fraction(t - start, granularity), None
    return t, t, None


def point(kind):
    def call(src, c, m):
        if not m.ticks:
            expect_raise(Exception, getattr(c, kind))
            return c, m
        check_observation(getattr(c, kind)(), m, 0 if kind == "first" else len(m.ticks) - 1, kind)
        return c, m
    return call


def search(kind):
    def call(src, c, m):
        target, tick, error = pick_target(src, m)
        if not m.ticks or error:  # on an empty collection, Exception whatever the target
            expect_raise(error if m.ticks else Exception, getattr(c, kind), target)
            return c, m
        got = getattr(c, kind)(target)
        if m.ordered:
            if kind == "contains":
                assert got == (tick in m.ticks), f"contains({target!r}) gave {got}"
            else:
                check_observation(got, m, models.index(kind, m.ticks, tick), f"{kind}({target!r})")
        if isinstance(target, int) and fits(target):  # the same asked through the Java interface
            answer = getattr(jpype.JObject(c, INTERFACE), kind)(jpype.JLong(target))
            if kind == "contains":
                assert bool(answer) == got, f"Java's contains({target}) gave {answer}, Python's {got}"
            elif got is None or answer is None:
                assert got is answer is None, f"Java's {kind}({target}) gave {answer}, Python's {got}"
            else:
                assert same([int(answer.getTimeTick()), java(answer.getValue())],
                            [int(got.getTimeTick()), java(got.getValue())]), f"Java's {kind}({target}) gave {answer}"
        return c, m
    return call


RANGES = {"headSet": 1, "tailSet": 1, "subSet": 2}


def range_view(kind):
    def call(src, c, m):
        bounds, errors = [], []
        for _ in range(RANGES[kind]):
            target, tick, e = pick_target(src, m)
            inclusive = src.flag()
            bounds.append((target, tick, inclusive))
            errors.append(e)
        args = [x for target, _, inclusive in bounds for x in (target, inclusive)]
        if errors[0] and m.ticks:  # a subSet whose start is past the end need not read its end
            expect_raise(errors[0], getattr(c, kind), *args)
        if any(errors):
            return c, m
        view = getattr(c, kind)(*args)
        if not m.ordered:
            return c, m
        window = models.range_bounds(m.ticks, kind, [x for _, tick, inclusive in bounds for x in (tick, inclusive)])
        sub = m.window(*window) if window else m.window(0, 0)
        check_stored(view, sub)
        return (view, sub) if src.flag() else (c, m)
    return call


def indexed_view(src, c, m):
    """The constructor's view form: a slice or range within the collection."""
    start, stop = src.int(-1, len(m.ticks) + 1), src.int(-1, len(m.ticks) + 1)
    step = src.pick([None, 1, 2])
    indexes = slice(start, stop, step) if src.flag() else range(start, stop, step or 1)
    if step == 2:
        expect_raise(ValueError, POC, c, indexes=indexes)
        return c, m
    if not (0 <= start <= len(m.ticks) and 0 <= stop <= len(m.ticks)):
        expect_raise(IndexError, POC, c, indexes=indexes)
        return c, m
    view = POC(c, indexes=indexes)
    sub = m.window(start, max(start, stop))
    check_stored(view, sub)
    return view, sub


def navigator(src, c, m):
    """The Java navigator over the same buffers answers as the collection does, views included."""
    if not m.ordered:
        return c, m
    targets = [pick_tick(src, m) for _ in range(src.int(1, 3))]
    targets = jpype.JArray(jpype.JLong)([t for t in targets if fits(t)])
    ops = [[src.int(0, 2), pick_tick(src, m), src.int(0, 1), pick_tick(src, m), src.int(0, 1)]
           for _ in range(src.int(0, 2))]
    ops = jpype.JArray(jpype.JLong, 2)([op for op in ops if all(map(fits, op))])
    difference = jpype.JClass("poctest.NavigatorCheck").difference(c, targets, ops)
    assert difference is None, str(difference)
    return c, m


def text(src, c, m):
    """The text forms and pandas: no check beyond the ticks, but every line of their code runs."""
    try:
        repr(c)
    except pd.errors.OutOfBoundsDatetime:  # pandas cannot show a local time past datetime64[ns]
        assert c._trs is not None
    try:
        str(c)
    except jpype.JException:  # reported: Java's own error for instants past java.time's range
        assert c._trs is not None
    try:
        frame = c.to_pandas()
    except OverflowError:  # an instant outside datetime64[ns]
        assert c._trs is not None
    except pd.errors.OutOfBoundsDatetime:  # pandas' own, for datetime values it cannot hold
        pass
    else:
        if c._trs is None:  # periods come back as their PeriodIndex, over the ordinals stored
            index = frame.index
            got = index.asi8.tolist() if isinstance(index, pd.PeriodIndex) else index.tolist()
            assert got == m.ticks, "to_pandas' index"
    return c, m


def copies(src, c, m):
    """copy, deepcopy and a pickle hold what the collection holds."""
    how = src.int(0, 2)
    twin = copy.copy(c) if how == 0 else copy.deepcopy(c) if how == 1 else pickle.loads(
        pickle.dumps(c, protocol=src.int(0, 5)))
    check_stored(twin, m)
    return twin, m


OPS = [point("first"), point("last"), *map(search, ("ceiling", "floor", "higher", "lower", "contains")),
       *map(range_view, RANGES), indexed_view, navigator, text, copies]


def expect_raise(error, f, *args, **kwargs):
    try:
        f(*args, **kwargs)
    except error:
        return
    raise AssertionError(f"{getattr(f, '__name__', f)}{args} did not raise {error.__name__}")


def run_calls(src, c, m):
    """A sequence of calls the bytes choose, each checked; a view taken may become the
    collection the next calls are made on."""
    for _ in range(src.int(0, 8)):
        try:
            c, m = src.pick(OPS)(src, c, m)
        except KnownFault:
            return
