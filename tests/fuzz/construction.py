"""Construction: the input forms of the guide's tables (ticks of every form, values of every
storage kind, iat and trs), decoded from the fuzzer's bytes, built, then a sequence of calls,
each checked against the plain model and against Java."""
import datetime
import decimal
import fractions
import math
import zoneinfo

import nanoarrow as na
import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
from fuzz.common import MAX, MIN, POC, TRS, ArrowArray, ArrowStream, Lazy, Source, build, run_calls

# ---- ticks ---------------------------------------------------------------------------------------


def any_int64(src):
    return src.int(MIN, MAX)


STARTS = [0, 1, -5, MIN, MAX - 3, 2**53 + 1, -(2**53), 10**18, MAX + 1, MIN - 1, any_int64]
GAPS = [0, 0, 1, 1, 2, 7, 1000, 2**31, 2**40, 2**62, 2**64, -1, -3, any_int64]


def ints(src):
    """A few ticks as Python ints: mostly ascending, runs, wide gaps, the ends of int64 and beyond."""
    t = src.pick(STARTS)
    t = t(src) if callable(t) else t
    out = []
    for _ in range(src.int(0, 12)):
        out.append(t)
        gap = src.pick(GAPS)
        t += gap(src) if callable(gap) else gap
    return out


def wrap(v, dtype):
    """v brought into an integer dtype's range, as two's complement does."""
    info = np.iinfo(dtype)
    return (v - int(info.min)) % (int(info.max) - int(info.min) + 1) + int(info.min)


def as_item(v, dtype):
    """v as an item of a numeric or boolean dtype: a float, a boolean, or an integer wrapped."""
    return float(v) if dtype.kind == "f" else v % 2 == 1 if dtype.kind == "b" else wrap(v, dtype)


INTS = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", ">i8", ">u2", ">u8"]
FLOATS = ["float32", "float64", ">f8", "longdouble", "float16"]
SPOILERS = [0.5, -1.25, math.nan, math.inf, -math.inf, 2.0**63, -(2.0**63), 1e19]


def number_array(src, ticks):
    """The ticks in a numpy dtype: integers wrapped into its range, floats maybe spoilt by a
    fraction, NaN, an infinity or a value past int64, or booleans; maybe strided."""
    dtype = np.dtype(src.pick(INTS + FLOATS + ["bool"]))
    if dtype.kind == "f":
        a = np.array([float(max(min(t, 2**1000), -(2**1000))) for t in ticks], dtype)
        if len(a) and src.flag():
            a[src.int(0, len(a) - 1)] = src.pick(SPOILERS)
    else:
        a = np.array([as_item(t, dtype) for t in ticks], dtype)
    return np.repeat(a, 2)[::2] if src.flag() else a


def contained(src, a):
    """An array of ticks in one of the containers the guide lists (or none: a 0-d array)."""
    how = src.int(0, 11)
    if how == 1:
        return pd.Series(a, index=np.arange(len(a)) * 2.5 if src.flag() else None)
    if how == 2:
        return pd.Index(a)
    if how == 3:
        return a.tolist()
    if how == 4:
        return tuple(a.tolist())
    if how == 5:
        return a.astype(object)
    if how == 6:
        return memoryview(np.ascontiguousarray(a))
    if how == 7:
        return np.ma.array(a, mask=[src.int(0, 7) == 0 for _ in a])
    if how == 8 and a.dtype != np.longdouble:
        return pa.array(a.astype(a.dtype.newbyteorder("=")))
    if how == 9:
        return list(a)  # numpy scalars
    if how == 10 and len(a) and a.dtype != np.longdouble:  # with a pyarrow null
        items = a.astype(a.dtype.newbyteorder("=")).tolist()
        items[src.int(0, len(items) - 1)] = None
        return pa.chunked_array([pa.array(items, pa.from_numpy_dtype(a.dtype.newbyteorder("=")))])
    if how == 11:
        return a[:1].reshape(()) if len(a) else np.zeros((), a.dtype)  # no length
    return a


def numbers(src, ticks):
    return contained(src, number_array(src, ticks))


EXTENSIONS = ["Int8", "Int16", "Int32", "Int64", "UInt8", "UInt64", "Float32", "Float64", "int64[pyarrow]",
              "uint64[pyarrow]", "double[pyarrow]", "int16[pyarrow]", "boolean", "bool[pyarrow]"]


def nullable(src, ticks):
    """Nullable or pyarrow numbers or booleans, maybe with a missing one."""
    name = src.pick(EXTENSIONS)
    dtype = pd.Series([], dtype=name).dtype.numpy_dtype
    items = [as_item(t, dtype) for t in ticks]
    if items and src.int(0, 3) == 0:
        items[src.int(0, len(items) - 1)] = None
    a = pd.array(items, dtype=name)
    return pd.Index(a) if src.flag() else pd.Series(a)


def one_by_one(src, ticks):
    """Ticks as single objects: Python and numpy numbers, Decimal and Fraction, whole or not,
    with a missing one or a stranger now and then; in a list, a tuple, an object array, a
    sequence read item by item (whose len() may lie) or a generator."""
    makers = [int, float, np.int64, np.float64, np.float32, decimal.Decimal, lambda t: fractions.Fraction(t, 1),
              lambda t: fractions.Fraction(2 * t + 1, 2), lambda t: decimal.Decimal(t) + decimal.Decimal("0.5")]
    strangers = [None, pd.NA, "7", 1j, decimal.Decimal("NaN"), np.datetime64(0, "ns"), math.inf, True, np.False_,
                 np.float16(0.5)]
    make = src.pick(makers)
    items = []
    for t in ticks:
        if src.int(0, 15) == 0:
            items.append(src.pick(strangers))
            continue
        try:
            items.append(make(t))
        except OverflowError:  # np.int64 of a tick past int64
            items.append(t)
    return src.pick([list, tuple, lambda x: np.array(x + [None], dtype=object)[:-1], lambda x: lazy(src, x),
                     lambda x: (t for t in x)])(items)


def lazy(src, items):
    """items in a sequence read item by item, whose len() now and then says one more or one fewer."""
    return Lazy(items, max(0, len(items) + src.pick([0, 0, 0, 1, -1])))


UNITS = ["Y", "M", "W", "D", "h", "m", "s", "ms", "us", "ns", "ps", "fs", "as", "7D", "2h", "10ms", "25ns", "2000ps",
         "3M", "2Y"]
ZONES = [datetime.timezone.utc, zoneinfo.ZoneInfo("Asia/Tokyo"), pd.Timestamp(0, tz="Europe/Paris").tz,
         datetime.timezone(-datetime.timedelta(hours=3, minutes=30, seconds=15))]


def as_datetime(ns, zone):
    """The datetime.datetime at a whole number of microseconds near ns."""
    at = datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=ns // 1000)
    return at if zone is None else at.replace(tzinfo=datetime.timezone.utc).astimezone(zone)


def datetimes(src, ticks):
    """Datetimes of any unit and multiple, naive or in a zone, as numpy, pandas (which may drop
    the multiple), pyarrow or single objects, with a NaT (or arrow's null) now and then."""
    unit = src.pick(UNITS)
    span = {"Y": 600, "M": 7200}.get(np.datetime_data(f"M8[{unit}]")[0])
    counts = [t % span - span // 2 if span else wrap(t, np.int64) for t in ticks]
    if counts and src.int(0, 7) == 0:
        counts[src.int(0, len(counts) - 1)] = MIN  # NaT
    a = np.array(counts, np.int64).view(f"M8[{unit}]")
    zone = src.pick([None, *ZONES])
    how = src.int(0, 7)
    if how == 0:
        return a
    if how in (1, 2):
        index = pd.DatetimeIndex(a)
        index = index if zone is None else index.tz_localize("UTC").tz_convert(zone)
        return index if how == 2 else pd.Series(index)
    if how == 3:
        return [pd.Timestamp(c, tz=zone) for c in counts]  # nanoseconds
    if how == 4:
        return [as_datetime(c, zone if src.int(0, 7) else None) for c in counts]  # now and then one naive
    if how == 6:
        return list(a)  # np.datetime64 scalars
    unit = src.pick(["s", "ms", "us", "ns"])
    counts = [None if how == 7 and c == MIN else c for c in counts]
    arrow = pa.array(counts, pa.timestamp(unit, tz=None if zone is None else "Asia/Tokyo"))
    return pd.Series(arrow, dtype=pd.ArrowDtype(arrow.type)) if src.flag() else arrow


def periods(src, ticks):
    ordinals = [wrap(t, np.int64) for t in ticks]
    if ordinals and src.int(0, 7) == 0:
        ordinals[src.int(0, len(ordinals) - 1)] = MIN  # NaT
    index = pd.PeriodIndex.from_ordinals(ordinals, freq=src.pick(["D", "M", "h", "s", "Y"]))
    return index if src.flag() else pd.Series(index)


def ranged(src, ticks):
    start = ticks[0] if ticks else 0
    step = src.pick([1, 2, 10**9, -1, 2**62])
    return range(start, start + step * len(ticks), step)


ARROW_TYPES = [pa.int64(), pa.int32(), pa.int8(), pa.uint64(), pa.float64(), pa.float16(), pa.bool_(), pa.string(),
               *[pa.timestamp(u, tz=z) for u in ("s", "ms", "us", "ns") for z in (None, "UTC", "Asia/Tokyo")]]


def arrow_item(src, t, arrow_type):
    if pa.types.is_timestamp(arrow_type) or pa.types.is_integer(arrow_type):
        return wrap(t, arrow_type.to_pandas_dtype() if pa.types.is_integer(arrow_type) else np.int64)
    if pa.types.is_floating(arrow_type):
        return float(max(min(t, 2**60), -(2**60))) if src.int(0, 7) else src.pick([0.5, math.nan, math.inf, 2.0**63])
    return t % 2 == 1 if pa.types.is_boolean(arrow_type) else str(t)


def arrow_form(src, items, arrow_type):
    """items as an Arrow producer of that type: a pyarrow ChunkedArray or a slice of an Array, a
    nanoarrow stream, a polars Series; chunked where the bytes say, maybe with a null."""
    items = list(items)
    if items and src.int(0, 5) == 0:
        items[src.int(0, len(items) - 1)] = None
    cuts = sorted(src.int(0, len(items)) for _ in range(src.int(0, 3)))
    chunked = pa.chunked_array([pa.array(items[a:b], arrow_type) for a, b in zip([0, *cuts], [*cuts, len(items)])],
                               arrow_type)
    how = src.pick(["chunked", "sliced", "nanoarrow", "polars"])
    if how == "polars" and pa.types.is_timestamp(arrow_type):
        how = "chunked"  # polars' own datetimes differ by version (units, its stream on 1.3)
    makers = {
        "chunked": lambda: chunked,
        "sliced": lambda: pa.array([None, *items, None], arrow_type)[1:1 + len(items)],
        "nanoarrow": lambda: na.ArrayStream(chunked),
        "polars": lambda: pl.concat([pl.Series(c) for c in chunked.chunks], rechunk=False) if chunked.num_chunks
        else pl.Series(chunked),
    }
    return (ArrowArray if how == "sliced" else ArrowStream)(chunked, makers[how], how)


def arrow(src, ticks):
    """The ticks as Arrow data of some type."""
    arrow_type = src.pick(ARROW_TYPES)
    return arrow_form(src, [arrow_item(src, t, arrow_type) for t in ticks], arrow_type)


def arrow_values(src, n):
    """Values for n ticks (now and then one too many or too few) as Arrow data of some type."""
    n = max(0, n + src.pick([0] * 6 + [1, -1]))
    arrow_type = src.pick(ARROW_TYPES)
    return arrow_form(src, [arrow_item(src, src.int(MIN, MAX), arrow_type) for _ in range(n)], arrow_type)


TICK_FORMS = [numbers, numbers, nullable, one_by_one, datetimes, periods, ranged]
ARROW_MARK = ord("A")  # the last byte of an input whose ticks or values are Arrow forms too

# ---- values ------------------------------------------------------------------------------------

TYPED = ["int8", "int16", "int32", "int64", "float32", "float64", ">i4", ">f8"]
LISTED = ["uint8", "uint16", "uint32", "uint64", "bool", "float16", "complex64", "U3", "M8[s]", "M8[ns]", "M8[D]",
          "object"]
OBJECTS = [1, -2, 2**63, 1.5, math.nan, "a", "", "ü\n", None, pd.NA, True, 1j, np.int8(3)]
STRINGS = ["a", "", "bc", "名", "x\ny"]


def array_of(src, dtype, shape):
    """An array of that dtype and shape from the fuzzer's bytes, every bit pattern possible."""
    dtype = np.dtype(dtype)
    count = math.prod(shape)
    if dtype.kind == "O":
        return np.array([src.pick(OBJECTS) for _ in range(count)] + [None], dtype=object)[:-1].reshape(shape)
    if dtype.kind == "U":
        return np.array([src.pick(STRINGS) for _ in range(count)], dtype=dtype).reshape(shape)
    if dtype.kind == "b":
        return (np.frombuffer(src.raw(count), np.uint8) % 2).astype(bool).reshape(shape)
    return np.frombuffer(src.raw(count * dtype.itemsize), dtype).copy().reshape(shape)


NULLABLE = ["Int8", "Int32", "Int64", "UInt16", "UInt64", "Float32", "Float64", "boolean", "string", "str",
            "int32[pyarrow]", "double[pyarrow]", "bool[pyarrow]", "string[pyarrow]", "uint64[pyarrow]"]


def nullable_values(src, n):
    name = src.pick(NULLABLE)
    base = pd.Series([], dtype=name).dtype
    kind = getattr(getattr(base, "numpy_dtype", None), "kind", "O")
    items = []
    for _ in range(n):
        if src.int(0, 4) == 0:
            items.append(None)
        elif kind in "iu":
            items.append(wrap(src.int(MIN, 2**64), base.numpy_dtype))
        elif kind == "f":
            items.append(src.pick([0.5, -2.0, math.nan, math.inf, 1e300]))
        elif kind == "b":
            items.append(src.flag())
        else:
            items.append(src.pick(STRINGS))
    return pd.Series(items, dtype=name)


KEYS = ["x", "y", "", "名", 0, 7, -1, 2**40, b"x", b"y", 1.5, None, True, np.int8(3), np.float32(0.5),
        fractions.Fraction(1, 4), 2**63, (1, 2), 1j, math.nan, decimal.Decimal("1.1")]


def values(src, n, keyed=True):
    """Values for n ticks (now and then one too many or too few) in any form the guide lists."""
    n = max(0, n + src.pick([0] * 6 + [1, -1]))
    how = src.int(0, 8 if keyed else 6)
    if how == 1:
        return pd.Series(array_of(src, src.pick(TYPED + LISTED), (n,)),
                         index=np.arange(n) * -1.5 if src.flag() else None)
    if how == 2:
        return nullable_values(src, n)
    if how in (3, 4):  # vectors
        shape = (n, *[src.int(0, 3) for _ in range(src.int(1, 2))])
        a = array_of(src, src.pick(TYPED + LISTED), shape)
        return a if how == 3 else pd.Series(list(a) + [None])[:-1]
    if how == 5:
        a = array_of(src, src.pick(TYPED + ["uint8", "bool", "object"]), (n, src.int(1, 2)) if src.flag() else (n,))
        return src.pick([list, tuple, lambda x: lazy(src, x), iter])(a.tolist())
    if how == 6:
        a = array_of(src, src.pick(["int64", "float64"]), (n,))
        return pa.array([None if src.int(0, 4) == 0 else x for x in a.tolist()])
    if how == 7:
        return {src.pick(KEYS): values(src, n, keyed=False) for _ in range(src.int(1, 3))}
    if how == 8:
        return pd.DataFrame({src.pick(KEYS[:4]): array_of(src, src.pick(TYPED + LISTED), (n,))
                             for _ in range(src.int(1, 3))})
    return array_of(src, src.pick(TYPED + LISTED), (n,))


# ---- the other arguments -----------------------------------------------------------------------

IATS = [None] * 6 + [(0, 0), (1, 1), (0, 10**9), (-5, 5), [3, 2], (1.5, 2.5), (MIN, MAX), (np.int64(1), np.int64(2)),
                     "auto", (1,), (1, 2, 3), (None, None), (MAX + 1, 1), [0, math.nan], (-math.inf, 2), (True, None),
                     (np.float32(2.5), fractions.Fraction(7, 2)), (MIN - 1, "x"), (decimal.Decimal(1), 2)]
TRSES = [None] * 4 + [TRS(datetime.timedelta(seconds=1)), TRS(7, datetime.datetime(2000, 1, 1)),
                      TRS(1, datetime.datetime(1970, 1, 1, tzinfo=zoneinfo.ZoneInfo("UTC"))),
                      TRS(datetime.timedelta(days=1), datetime.datetime(1999, 12, 31, 23, tzinfo=ZONES[3]))]


def count(ticks):
    try:
        return len(ticks)
    except TypeError:  # a generator, a 0-d array
        return 0


def one_input(data):
    src = Source(data)
    try:
        plain = ints(src)
        ticks = src.pick(TICK_FORMS)(src, plain)
        vals = values(src, count(ticks))
    # pandas cannot make that form of them (pandas 2 asserts on datetime64[10ms], has no float16 Index)
    except (ValueError, OverflowError, TypeError, pa.ArrowInvalid, NotImplementedError, AssertionError):
        return
    iat, trs = src.pick(IATS), src.pick(TRSES)
    if data and data[-1] == ARROW_MARK:
        # The ticks, the values or both as Arrow data, chosen by the 32 bytes before the mark: the inputs
        # kept before these forms (none ends with the mark) decode as they did.
        tail = Source(data[-33:-1])
        which = tail.int(1, 7)
        try:
            if which & 1:
                ticks = arrow(tail, plain)
            if which & 2:
                vals = arrow_values(tail, count(ticks))
            if which & 4:  # keyed: Arrow data as a key's values, beside other forms
                vals = {tail.pick(KEYS[:4]): arrow_values(tail, count(ticks)), tail.pick(KEYS[4:8]): vals}
        except (ValueError, OverflowError, TypeError, pa.ArrowInvalid):  # pyarrow makes no such array
            return
    pair = src.pick([(ticks, vals)] * 13 + [[ticks, vals], (ticks,), (ticks, vals, vals)])
    built = build(lambda: POC(pair, iat=iat, trs=trs), pair, iat, trs)
    if built:
        run_calls(src, *built)
