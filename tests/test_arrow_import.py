"""Arrow producers (pyarrow, polars, DuckDB, nanoarrow: anything with __arrow_c_stream__ or
__arrow_c_array__) as time ticks and values, through the same gate as every other form: the
collection equals the one built from the same data as numpy or pandas gives it, or the refusal is
the same; Arrow's nulls are missing values, refused with their position."""
import datetime
import json

import nanoarrow as na
import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import POC
from scripts.runner import crashed, run_script
from support.java_reads import buffer_ticks as java_ticks

MIN, MAX = -2**63, 2**63 - 1
TICKS = [0, 10, 10, 25, 40, 41]
VALUES = [1.5, -2.0, 3.25, 0.0, 8.5, 9.0]


def java_values(c):
    """What Java reads, observation by observation; the typed buffer's elements too."""
    values = [o.getValue() for o in c.toList()]
    if c.isDirectBuffer() and not c.bufferIsDict() and c.getVectorLength() == 0:
        buffer = c.getValueBuffer()
        assert [buffer.get(i) for i in range(buffer.limit())] == values or np.isnan(values).any()
    return values


def same_collection(c, want):
    """c holds what `want` (built from numpy or pandas) holds, as Python and Java read them."""
    assert c._time_ticks.tolist() == want._time_ticks.tolist()
    assert java_ticks(c) == java_ticks(want)
    assert (c._min_iat, c._max_iat) == (want._min_iat, want._max_iat)
    assert repr(c) == repr(want)
    assert java_values(c) == java_values(want)
    assert str(c.getTRS()) == str(want.getTRS())


def raised(make):
    try:
        make()
    except (TypeError, ValueError, OverflowError) as e:
        return type(e), str(e)
    return None


# ---- the producers ---------------------------------------------------------------------------

CONNECTIONS = []  # a relation reads through its connection, which must outlive it


def duckdb_column(values, name="x"):
    """A one-column DuckDB relation: the ticks or values of a query."""
    duckdb = pytest.importorskip("duckdb")  # not on every Python the suite runs on
    con = duckdb.connect()
    CONNECTIONS.append(con)
    con.register("t", pa.table({name: values}))
    return con.sql(f"SELECT {name} FROM t")


PRODUCERS = {
    "pyarrow Array": lambda v: pa.array(v),
    "pyarrow ChunkedArray, chunks and empty chunks": lambda v: pa.chunked_array(
        [v[:1], [], v[1:4], [], v[4:], []], type=pa.array(v).type),
    "pyarrow Array with an offset": lambda v: pa.array([99, 98] + list(v) if isinstance(v[0], int) else
                                                       [9.5, 9.5] + list(v))[2:],
    "polars Series": lambda v: pl.Series(v),
    "polars Series of chunks": lambda v: pl.concat([pl.Series(v[:2]), pl.Series(v[2:])], rechunk=False),
    "nanoarrow Array": lambda v: na.Array(v, na.int64() if isinstance(v[0], int) else na.float64()),
    "nanoarrow stream of chunks": lambda v: na.ArrayStream(pa.chunked_array([v[:3], v[3:]])),
    "DuckDB result column": lambda v: duckdb_column(v).fetch_arrow_table()["x"],
}


@pytest.mark.parametrize("producer", PRODUCERS.values(), ids=PRODUCERS.keys())
def test_every_producer_builds_what_numpy_builds(producer):
    want = POC((np.array(TICKS), np.array(VALUES)))
    same_collection(POC((producer(TICKS), producer(VALUES))), want)


def test_a_duckdb_relation_gives_its_one_column_as_ticks_and_its_columns_as_keys():
    ticks = duckdb_column(TICKS, "t")
    values = CONNECTIONS[-1].sql("SELECT x AS a, x * 2 AS b FROM (SELECT unnest($v) AS x)", params={"v": VALUES})
    c = POC((ticks, values))
    want = POC((np.array(TICKS), pd.DataFrame({"a": VALUES, "b": [2 * v for v in VALUES]})))
    same_collection(c, want)
    same_collection(POC((duckdb_column(TICKS, "t"), duckdb_column(VALUES, "v"))),
                    POC((np.array(TICKS), pd.DataFrame({"v": VALUES}))))


def test_a_chunked_array_whose_chunks_are_offsets_of_one_buffer_reads_each_at_its_offset():
    base = pa.array(np.arange(100, dtype=np.int64) * 3)
    chunked = pa.chunked_array([base[5:9], base[40:41], base[0:0], base[70:75]])
    c = POC((chunked, pa.chunked_array([pa.array(np.arange(10.0))[3:7], pa.array([7.0, 8, 9, 10, 11, 12])])))
    assert c._time_ticks.tolist() == chunked.to_pylist()
    assert java_values(c) == [3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0]


def test_one_producer_given_as_both_ticks_and_values_is_read_twice():
    ticks = pa.chunked_array([[1, 2], [3]])
    c = POC((ticks, ticks))
    assert c._time_ticks.tolist() == [1, 2, 3] and java_values(c) == [1, 2, 3]


def test_the_collection_owns_its_blocks_whatever_becomes_of_the_producer():
    ticks, values = pa.array(np.arange(5) * 10), pa.chunked_array([[0.5, 1.5], [2.5, 3.5, 4.5]])
    c = POC((ticks, values))
    del ticks, values
    import gc
    gc.collect()
    assert java_ticks(c) == [0, 10, 20, 30, 40] and java_values(c) == [0.5, 1.5, 2.5, 3.5, 4.5]
    c._values[0] = 7.0  # the collection's own memory, which Java reads
    assert c.getValueBuffer().get(0) == 7.0


@pytest.fixture
def quiet():
    """No gc callback of the caller's while the test runs (one keeps the ticks copy on its literal
    steps): the construction's copy of the ticks runs, which takes a block the Arrow reader filled."""
    import gc
    saved = list(gc.callbacks)
    gc.callbacks.clear()
    yield
    gc.callbacks[:] = saved


# The construction's copies take the reader's block only in the interpreter's only thread (alone).
@pytest.mark.alone
@pytest.mark.parametrize("ticks, iat", [
    ([0, 5, 5, 9, 20, 21, 40], None), ([0, 5, 5, 9, 20, 21, 40], (1, 2)), ([0, 5, 4, 9], None), ([MIN, MAX], None),
    ([7], None),
], ids=["computed", "given", "unordered", "gaps past int64", "one tick"])
def test_chunked_ticks_copied_once_build_as_numpy_ticks_do(quiet, ticks, iat):
    chunked = pa.chunked_array([ticks[:2], [], ticks[2:]], pa.int64())
    values = pa.chunked_array([np.arange(float(min(2, len(ticks)))), np.arange(2.0, max(2.0, len(ticks)))])
    want = raised(lambda: POC((np.array(ticks), np.arange(float(len(ticks)))), iat=iat))
    assert raised(lambda: POC((chunked, values), iat=iat)) == want
    if want is None:
        c = POC((chunked, values), iat=iat)
        same_collection(c, POC((np.array(ticks), np.arange(float(len(ticks)))), iat=iat))
        assert c._time_ticks.flags.writeable and c._time_ticks.base is not None


@pytest.mark.alone
def test_values_a_subclass_s_steps_saw_keep_no_block_of_the_reader_s():
    seen = []

    class Keeping(POC):
        def _determine_db_values(self, values):
            seen.append(values)  # what the steps hand on, kept past the construction
            return super()._determine_db_values(values)

    c = Keeping((np.arange(4), pa.chunked_array([[0.5, 1.5], [2.5, 3.5]])))
    seen[0][0] = 99.0  # the steps' own array, not the collection's memory
    assert c.getValueBuffer().get(0) == 0.5 and c._values[0] == 0.5
    plain = POC((np.arange(4), pa.chunked_array([[0.5, 1.5], [2.5, 3.5]])))
    assert java_values(plain) == [0.5, 1.5, 2.5, 3.5]


# ---- numbers: the dtypes and refusals of numpy's arrays of the same data ----------------------

NUMBERS = [  # arrow type, ticks
    (pa.int8(), [-3, 0, 5]), (pa.int16(), [-300, 0, 500]), (pa.int32(), [-3, 2**30, 2**31 - 1]),
    (pa.int64(), [MIN + 1, 0, MAX]), (pa.uint8(), [0, 7, 255]), (pa.uint32(), [0, 2**32 - 1, 2**32 - 1]),
    (pa.uint64(), [0, 2**40, MAX]), (pa.uint64(), [0, 2**63]), (pa.float16(), [0.0, 2.0, 2048.0]),
    (pa.float32(), [-1.0, 0.0, 2.0**24]), (pa.float64(), [0.0, 2.0**53, 2.0**62]),
    (pa.float64(), [0.0, 1.5]), (pa.float64(), [0.0, float("nan")]), (pa.float64(), [0.0, float("inf")]),
    (pa.float64(), [0.0, 2.0**63]), (pa.int64(), [5, 3]),
]


@pytest.mark.parametrize("arrow_type, items", NUMBERS, ids=lambda x: str(x))
def test_number_ticks_give_what_numpy_s_array_of_them_gives(arrow_type, items):
    arrow = pa.array(items, arrow_type)
    numpy = np.array(items, dtype=arrow_type.to_pandas_dtype())
    values = np.arange(len(items), dtype=np.float64)
    want = raised(lambda: POC((numpy, values)))
    assert raised(lambda: POC((arrow, values))) == want
    assert raised(lambda: POC((pl.Series(arrow), values))) == want
    if want is None:
        same_collection(POC((arrow, values)), POC((numpy, values)))
        same_collection(POC((na.Array(arrow), values), iat=(0, 1)), POC((numpy, values), iat=(0, 1)))


@pytest.mark.parametrize("arrow_type", [pa.int8(), pa.int16(), pa.int32(), pa.int64(), pa.float32(), pa.float64(),
                                        pa.uint16(), pa.float16(), pa.bool_()], ids=str)
def test_number_values_are_stored_as_numpy_s_array_of_them_is(arrow_type):
    items = [True, False, True] if arrow_type == pa.bool_() else [1, 2, 3]
    arrow = pa.chunked_array([pa.array(items[:1], arrow_type), pa.array(items[1:], arrow_type)])
    numpy = np.array(items, dtype=arrow_type.to_pandas_dtype())
    c, want = POC((np.arange(3), arrow)), POC((np.arange(3), numpy))
    same_collection(c, want)
    assert c._values.dtype == want._values.dtype
    assert str(c.getValueBuffer().getClass().getName()) == str(want.getValueBuffer().getClass().getName())


def test_the_ticks_and_values_of_a_long_chunked_array_are_read_chunk_by_chunk():
    rng = np.random.default_rng(5)
    ticks = np.cumsum(rng.integers(0, 50, size=100_000))
    values = rng.random(100_000)
    cuts = np.sort(rng.choice(np.arange(1, 100_000), size=40, replace=False))
    c = POC((pa.chunked_array(np.split(ticks, cuts)), pa.chunked_array(np.split(values, cuts))))
    want = POC((ticks, values))
    assert np.array_equal(c._time_ticks, want._time_ticks) and np.array_equal(c._values, want._values)
    assert (c._min_iat, c._max_iat) == (want._min_iat, want._max_iat)
    assert c.getValueBuffer().get(99_999) == values[-1] and c.getTimeTickBuffer().get(99_999) == ticks[-1]


# ---- nulls -----------------------------------------------------------------------------------

NULL_TICKS = [
    (pa.array([0, None, 20]), "time ticks must not be missing: position 1 is null"),
    (pa.chunked_array([[0, 10], [], [20, None]], pa.int64()), "time ticks must not be missing: position 3 is null"),
    (pa.array([None, 0, 10, None])[1:], "time ticks must not be missing: position 2 is null"),
    (pa.array([0.0, None]), "time ticks must not be missing: position 1 is null"),
    (pa.array([0, 1, None], pa.timestamp("us", tz="Europe/Paris")), "time ticks must not be NaT: position 2 is NaT"),
    (pa.chunked_array([[0], [None]], pa.timestamp("ns")), "time ticks must not be NaT: position 1 is NaT"),
    (pl.Series([1, None, 3]), "time ticks must not be missing: position 1 is null"),
    (na.Array([1, 2, None], na.int32()), "time ticks must not be missing: position 2 is null"),
    (pa.array([None, None], pa.null()), "time ticks must not be missing: position 0 is null"),
    (pa.array([True, None]), "time ticks must not be missing: position 1 is null"),
    (pa.array(["a", None]), "time ticks must not be missing: position 1 is null"),
    (pa.table({"t": pa.array([1, None])}), "time ticks must not be missing: position 1 is null"),
]


@pytest.mark.parametrize("ticks, message", NULL_TICKS, ids=lambda x: str(x)[:40])
def test_a_null_tick_is_refused_with_its_position(ticks, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        POC((ticks, np.ones(len(ticks))))


# Missing values as pandas' nullable dtypes keep them: NaN for floats, null in a Java list otherwise.
NULL_VALUES = [
    (pa.array([1.5, None, 3.0]), pd.Series([1.5, None, 3.0], dtype="Float64")),
    (pa.chunked_array([[1.5], [None, 3.0]], pa.float32()), pd.Series([1.5, None, 3.0], dtype="Float32")),
    (pa.array([1, None, 3], pa.int32()), pd.Series([1, None, 3], dtype="Int32")),
    (pl.Series([1, None, 3]), pd.Series([1, None, 3], dtype="Int64")),
    (pa.array([True, None, False]), pd.Series([True, None, False], dtype="boolean")),
    (pa.array(["a", None, "c"]), pd.Series(["a", None, "c"], dtype=object)),
]


@pytest.mark.parametrize("values, nullable", NULL_VALUES, ids=lambda x: str(getattr(x, "type", "")))
def test_null_values_are_stored_as_pandas_nullable_ones_are(values, nullable):
    c, want = POC((np.arange(3), values)), POC((np.arange(3), nullable))
    assert repr(c) == repr(want)
    got, wanted = java_values(c), java_values(want)
    assert [None if v != v else v for v in got] == [None if v != v else v for v in wanted]


def test_null_timestamp_values_are_nat():
    c = POC((np.arange(3), pa.array([0, None, 86_400], pa.timestamp("s"))))
    want = POC((np.arange(3), np.array([0, "NaT", 86_400], dtype="datetime64[s]")))
    assert repr(c) == repr(want)
    assert [str(v) for v in java_values(c)] == [str(v) for v in java_values(want)]


# ---- timestamps ------------------------------------------------------------------------------

ZONES = [None, "UTC", "Europe/Paris", "+05:30", "America/New_York"]
UNITS = {"s": 1, "ms": 10**3, "us": 10**6, "ns": 10**9}


@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize("zone", ZONES)
def test_timestamps_build_what_their_pandas_datetimes_build(unit, zone):
    counts = [UNITS[unit] * s for s in (1_577_836_800, 1_577_840_400, 1_593_561_600)]
    arrow = pa.array(counts, pa.timestamp(unit, tz=zone))
    index = pd.DatetimeIndex(np.array(counts, dtype=f"datetime64[{unit}]"))
    index = index if zone is None else index.tz_localize("UTC").tz_convert(zone)
    values = np.array([1.0, 2.0, 3.0])
    want = POC((index, values))
    givens = [lambda: arrow, lambda: pa.chunked_array([arrow[:1], arrow[1:]]), lambda: na.Array(arrow)]
    if unit != "s":  # polars holds seconds as milliseconds
        givens.append(lambda: pl.Series(arrow))
    for make in givens:
        try:
            c = POC((make(), values))
        except Exception as e:  # polars reads no offset as a zone; before 1.4 its stream refuses its own datetimes
            if "unable to parse time zone" in str(e) or "expects data type Timestamp" in str(e):
                continue
            raise
        same_collection(c, want)
        pd.testing.assert_series_equal(c.to_pandas(), want.to_pandas())
        assert c.to_pandas().index.tz == want.to_pandas().index.tz
        assert c.ceiling(index[1]).getTimeTick() == want._time_ticks[1]


def test_an_arrow_backed_series_keeps_its_own_form():
    arrow = pa.array([0, 3_600_000_000], pa.timestamp("us", tz="Asia/Tokyo"))
    series = pd.Series(arrow, dtype=pd.ArrowDtype(arrow.type))
    c = POC((series, [1, 2]))
    assert c.to_pandas().index.dtype == pd.ArrowDtype(arrow.type)  # pandas' object: today's path
    assert POC((arrow, [1, 2])).to_pandas().index.dtype == pd.DatetimeTZDtype("us", "Asia/Tokyo")


@pytest.mark.parametrize("unit, count, message", [
    ("s", 10**10, "time ticks must lie within int64 nanoseconds of the epoch: position 1 holds "
                  "np.datetime64('2286-11-20T17:46:40') (UTC)"),
    ("ns", MIN, "time ticks must not be NaT: position 1 is NaT"),
])
def test_timestamps_outside_int64_nanoseconds_are_refused_as_pandas_ones_are(unit, count, message):
    arrow = pa.array([0, count], pa.timestamp(unit, tz="UTC"))
    with pytest.raises(ValueError, match=f"^{message.replace('(', '[(]').replace(')', '[)]')}$"):
        POC((arrow, [1, 2]))


def test_timestamp_values_reach_java_as_instants():
    c = POC((np.arange(2), pa.array([0, 1_500], pa.timestamp("ms", tz="Europe/Paris"))))
    assert [str(v) for v in java_values(c)] == ["1970-01-01T00:00:00Z", "1970-01-01T00:00:01.500Z"]


# ---- other types: as the gate takes the same Python objects ------------------------------------

@pytest.mark.parametrize("arrow", [
    pa.array(["a", "b"]), pa.array([datetime.date(2020, 1, 1), datetime.date(2020, 1, 2)]),
    pa.array([datetime.timedelta(1), datetime.timedelta(2)]), pa.array([1, 2], pa.decimal128(5, 0)),
    pa.array([b"x", b"y"]), pa.array(["a", "b"]).dictionary_encode(),
], ids=lambda a: str(a.type))
def test_other_types_as_ticks_are_read_as_the_list_of_their_objects_is(arrow):
    assert raised(lambda: POC((arrow, [1, 2]))) == raised(lambda: POC((arrow.to_pylist(), [1, 2])))


def test_nested_types_are_refused_as_ticks_naming_the_type():
    with pytest.raises(TypeError, match=r"^time ticks must be numbers or datetimes, not Arrow values of type "):
        POC((pa.array([[1], [2]]), [1, 2]))
    with pytest.raises(TypeError, match=r"must have one field, not 2: give the column of the ticks$"):
        POC((pa.table({"a": [1, 2], "b": [3, 4]}), [1, 2]))


def test_a_one_column_table_or_relation_as_ticks_is_its_column():
    want = POC((np.array([1, 5, 9]), np.ones(3)))
    same_collection(POC((pa.table({"t": [1, 5, 9]}), np.ones(3))), want)
    same_collection(POC((pl.DataFrame({"t": [1, 5, 9]}), np.ones(3))), want)
    same_collection(POC((pa.record_batch({"t": [1, 5, 9]}).slice(0), np.ones(3))), want)


def test_string_values_are_stored_as_an_object_array_of_them_is():
    c = POC((np.arange(3), pa.chunked_array([["a"], ["", "名"]])))
    same_collection(c, POC((np.arange(3), np.array(["a", "", "名"], dtype=object))))


# ---- keyed values and vectors ----------------------------------------------------------------

def test_a_struct_table_or_frame_gives_keyed_values_as_a_dataframe_does():
    frame = pd.DataFrame({"a": [1, 2, 3], "b": [0.5, 1.5, 2.5], "c": ["x", "y", "z"]})
    want = POC((np.arange(3), frame))
    for keyed in (pa.table(frame), pa.record_batch(frame), pl.DataFrame(frame), pa.table(frame).to_struct_array(),
                  na.ArrayStream(pa.table(frame))):
        c = POC((np.arange(3), keyed))
        assert repr(c) == repr(want)
        assert [dict(v) for v in java_values(c)] == [dict(v) for v in java_values(want)]
        assert [str(k) for k in c.getKeys()] == ["a", "b", "c"]


def test_a_struct_with_two_fields_of_one_name_is_refused():
    batch = pa.RecordBatch.from_arrays([pa.array([1, 2]), pa.array([3, 4])], names=["a", "a"])
    with pytest.raises(ValueError, match=r"^values of an Arrow struct hold two fields named 'a': give each field"):
        POC((np.arange(2), batch))


def test_arrow_values_within_a_dict_are_read_as_their_own_values():
    c = POC((np.arange(2), {"p": pl.Series([1.5, 2.5]), "q": pa.chunked_array([[1], [None]])}))
    assert [(float(v.get("p")), v.get("q")) for v in java_values(c)] == [(1.5, 1), (2.5, None)]
    with pytest.raises(TypeError, match=r"^values for key 'r' must not be an Arrow struct: give one column$"):
        POC((np.arange(2), {"r": pa.table({"x": [1, 2]})}))


def test_a_fixed_size_list_gives_vectors_as_a_2d_array_does():
    rows = [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]
    arrow = pa.chunked_array([pa.array(rows[:1], pa.list_(pa.float64(), 2)),
                              pa.array(rows, pa.list_(pa.float64(), 2))[1:]])
    c, want = POC((np.arange(3), arrow)), POC((np.arange(3), np.array(rows)))
    assert repr(c) == repr(want)
    assert [list(v) for v in java_values(c)] == [list(v) for v in java_values(want)]


@pytest.mark.parametrize("values, message", [
    (pa.array([[1.0, 2.0], None], pa.list_(pa.float64(), 2)), "vector values must not be missing: position 1 is null"),
    (pa.array([[1.0, 2.0], [3.0, None]], pa.list_(pa.float64(), 2)),
     "vector values must not be missing: position 1 holds a null"),
    (pa.array([["a"], ["b"]], pa.list_(pa.string(), 1)), "vector values from an Arrow fixed_size_list must hold"),
    (pa.array([[1], [2, 3]]), "values must not be Arrow lists of varying length"),
])
def test_vectors_that_cannot_be_stored_are_refused(values, message):
    with pytest.raises((ValueError, TypeError), match=f"^{message}"):
        POC((np.arange(2), values))


# ---- sizes and hostile producers -------------------------------------------------------------

class Producer:
    """An Arrow producer whose protocol methods give what it is made with."""

    def __init__(self, stream=None, array=None):
        self.stream, self.array = stream, array

    def __len__(self):
        return 3

    def __arrow_c_stream__(self, requested_schema=None):
        return self.stream()


class ArrayProducer:
    def __init__(self, array):
        self.array = array

    def __arrow_c_array__(self, requested_schema=None):
        return self.array()


def boom():
    raise RuntimeError("the producer failed")


def mismatched_stream():
    arrays = list(na.c_array_stream(pa.array([1, 2, 3])))
    return na.c_array_stream.__globals__["CArrayStream"].from_c_arrays(
        arrays, na.c_schema(pa.string()), validate=False).__arrow_c_stream__()


def declared(length, offset=0):
    buffer = np.arange(4, dtype=np.int64)
    made = na.c_array_from_buffers(na.int64(), length, [None, buffer], offset=offset, validation_level="none")
    return lambda: made.__arrow_c_array__()


HOSTILE = [
    (Producer(boom), RuntimeError, "^the producer failed$"),
    (Producer(lambda: 42), TypeError, r"^Producer.__arrow_c_stream__\(\) must give a PyCapsule named "
                                      r"'arrow_array_stream', not 42$"),
    (Producer(lambda: pa.array([1]).__arrow_c_array__()[1]), TypeError, "must give a PyCapsule named "
                                                                       "'arrow_array_stream', not <capsule"),
    (Producer(mismatched_stream), RuntimeError, "Expected .*string.* but got|Expected array with 3 buffer"),
    (ArrayProducer(lambda: (pa.string().__arrow_c_schema__(), pa.array([1, 2, 3]).__arrow_c_array__()[1])),
     RuntimeError, "Expected array with 3 buffer"),
    (ArrayProducer(lambda: pa.array([1]).__arrow_c_array__()[::-1]), TypeError, "named 'arrow_schema', not <capsule"),
    (ArrayProducer(lambda: (1, 2, 3)), TypeError, r"must give a pair of PyCapsules \(arrow_schema, arrow_array\)"),
    (ArrayProducer(declared(2**40)), ValueError, "^1099511627776 time ticks do not fit in a Java buffer"),
    (ArrayProducer(declared(2**62)), RuntimeError, "Offset \\+ length of 4611686018427387904 is too large"),
    (ArrayProducer(declared(-5)), RuntimeError, "Expected length >= 0 but found length -5"),
    (ArrayProducer(declared(4, offset=-1)), RuntimeError, "Expected offset >= 0 but found offset -1"),
    (ArrayProducer(declared(MAX, offset=MAX)), RuntimeError, "Offset \\+ length is > INT64_MAX"),
]


@pytest.mark.parametrize("producer, error, message", HOSTILE, ids=range(len(HOSTILE)))
def test_a_hostile_producer_is_refused_before_anything_is_read(producer, error, message):
    with pytest.raises(error, match=message):
        POC((producer, np.ones(3)))
    with pytest.raises(error, match=message.replace("time ticks do not fit in a Java buffer", "values do not fit")):
        POC((np.arange(3), producer))


@pytest.mark.parametrize("data", [pl.DataFrame({"t": [1, 2], "v": [0.5, 1.5]}), pa.table({"t": [1, 2]}),
                                  pa.chunked_array([[1, 2]])], ids=type)
def test_arrow_data_given_alone_is_refused_as_a_dataframe_is(data):
    name = type(data).__name__
    with pytest.raises(TypeError, match=rf"^data must be a \(time ticks, values\) pair, not a ([a-z.]+\.)?{name}: "
                                        r"pass \(time_ticks, values\)$"):
        POC(data)
    with pytest.raises(TypeError, match=r"^the time ticks and the values were given as two arguments"):
        POC(pl.Series([1, 2]), data)


def test_a_numpy_array_or_pandas_object_with_the_protocol_keeps_its_own_path():
    class Tagged(np.ndarray):
        def __arrow_c_stream__(self, requested_schema=None):
            raise AssertionError("read as Arrow")

    class TaggedSeries(pd.Series):
        def __arrow_c_stream__(self, requested_schema=None):
            raise AssertionError("read as Arrow")

    c = POC((np.arange(3).view(Tagged), TaggedSeries([1.0, 2.0, 3.0], name="v")))
    assert c.to_pandas().name == "v" and c._time_ticks.tolist() == [0, 1, 2]


# ---- round trips and the world without pyarrow -----------------------------------------------

def to_polars(c):
    """The collection as a polars DataFrame: through its own Arrow export where the class has one,
    else through to_pandas."""
    if hasattr(type(c), "__arrow_c_stream__"):
        return pl.DataFrame(c)
    return pl.from_pandas(c.to_pandas().rename("value").rename_axis("time_tick").reset_index()) \
        if not c.bufferIsDict() else pl.from_pandas(c.to_pandas().rename_axis("time_tick").reset_index())


def test_a_collection_goes_to_polars_and_back_unchanged():
    idx = pd.date_range("2024-03-30", periods=4, freq="12h", tz="Europe/Paris", unit="ns")
    c = POC((idx, np.array([1.0, 2.0, 4.0, 8.0])))
    frame = to_polars(c)
    back = POC((frame["time_tick"].to_arrow(), frame["value"]))  # polars 1.3 streams no zoned datetimes
    same_collection(back, c)
    pd.testing.assert_series_equal(back.to_pandas(), c.to_pandas(), check_names=False, check_freq=False)
    keyed = POC((np.array([0, 5]), {"a": np.array([1, 2], dtype=np.int32), "b": np.array([0.5, 0.25])}))
    frame = to_polars(keyed)
    back = POC((frame["time_tick"], frame.drop("time_tick")))
    same_collection(back, keyed)


def test_without_pyarrow_polars_and_nanoarrow_still_build(tmp_path):
    proc = run_script("arrow_without_pyarrow.py", cwd=tmp_path, timeout=120)
    assert proc.returncode == 0, crashed(proc)
    assert json.loads(proc.stdout.splitlines()[-1]) == {
        "polars": [[0, 10, 20], [1.5, 2.5, 3.5]], "nanoarrow": [[5, 6, 7], [1, 2, 3], "int32"],
        "range": [0, 10, 20], "null": "time ticks must not be missing: position 1 is null", "pyarrow": "blocked"}


# ---- against the plain model -------------------------------------------------------------------

KINDS = ["int64", "float64", "timestamp"]


@st.composite
def arrow_column(draw):
    """(items, their arrow type, the producer made of them chunked somehow): int64, float64 or
    timestamps of any unit and zone, with nulls now and then."""
    kind = draw(st.sampled_from(KINDS))
    if kind == "float64":
        item = st.one_of(st.integers(-2**60, 2**60).map(float), st.floats(allow_nan=True, allow_infinity=True))
        arrow_type = pa.float64()
    else:
        item = st.integers(MIN + 1, MAX)
        arrow_type = pa.int64() if kind == "int64" else pa.timestamp(
            draw(st.sampled_from(["s", "ms", "us", "ns"])), tz=draw(st.sampled_from([None, "UTC", "Asia/Tokyo"])))
    items = draw(st.lists(st.one_of(item, st.none()) if draw(st.booleans()) else item, max_size=12))
    cuts = sorted(draw(st.lists(st.integers(0, len(items)), max_size=4)))
    chunks = [items[a:b] for a, b in zip([0, *cuts], [*cuts, len(items)])]
    how = draw(st.sampled_from(["chunked", "sliced", "nanoarrow", "polars"]))

    def producer():  # a stream reads once: a new producer for each build
        chunked = pa.chunked_array([pa.array(c, arrow_type) for c in chunks], arrow_type)
        if how == "sliced":
            return pa.array([None, 0, *items, 1], arrow_type)[2:2 + len(items)]
        if how == "nanoarrow":
            return na.ArrayStream(chunked)
        if how == "polars" and kind != "timestamp":
            return pl.concat([pl.Series(c) for c in chunked.chunks], rechunk=False) if chunked.num_chunks else \
                pl.Series([], dtype=pl.from_arrow(pa.array([], arrow_type)).dtype)
        return chunked
    return items, arrow_type, producer


def model_ticks(items, arrow_type):
    """What the ticks build from, as numpy or pandas gives the same data, or the refusal."""
    if None in items:
        at = items.index(None)
        if pa.types.is_timestamp(arrow_type):
            return ValueError, f"time ticks must not be NaT: position {at} is NaT"
        return ValueError, f"time ticks must not be missing: position {at} is null"
    if not pa.types.is_timestamp(arrow_type):
        return np.array(items, dtype=arrow_type.to_pandas_dtype())
    index = pd.DatetimeIndex(np.array(items, dtype=f"datetime64[{arrow_type.unit}]"))
    return index if arrow_type.tz is None else index.tz_localize("UTC").tz_convert(arrow_type.tz)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(arrow_column(), st.booleans())
def test_arrow_ticks_build_as_the_model_s_input_does(column, iat_given):
    items, arrow_type, producer = column
    iat = (0, 0) if iat_given else None
    values = np.arange(len(items), dtype=np.float64)
    model = model_ticks(items, arrow_type)
    if isinstance(model, tuple):
        assert raised(lambda: POC((producer(), values), iat=iat)) == model
        return
    want = raised(lambda: POC((model, values), iat=iat))
    assert raised(lambda: POC((producer(), values), iat=iat)) == want
    if want is None:
        same_collection(POC((producer(), values), iat=iat), POC((model, values), iat=iat))


@settings(max_examples=100, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(arrow_column())
def test_arrow_values_are_stored_as_the_model_s_values_are(column):
    items, arrow_type, producer = column
    if pa.types.is_timestamp(arrow_type):
        model = np.array([MIN if v is None else v for v in items], dtype=np.int64).view(
            f"datetime64[{arrow_type.unit}]")
    elif None not in items:
        model = np.array(items, dtype=arrow_type.to_pandas_dtype())
    else:  # pandas' nullable dtypes of the same: NaN for floats, null in a Java list for integers
        model = pd.Series(items, dtype="Float64" if pa.types.is_floating(arrow_type) else "Int64")
    ticks = np.arange(len(items))
    c, want = POC((ticks, producer())), POC((ticks, model))
    assert repr(c) == repr(want)
    got, wanted = java_values(c), java_values(want)
    assert [str(v) for v in got] == [str(v) for v in wanted]
