"""The collection as Arrow data: the real consumers (pyarrow, polars, DuckDB, pandas' from_arrow)
read every storage kind and view as Java reads it, over the collection's own blocks; requested
schemas; the capsules' lifetimes, on other threads and past the JVM's end."""
import copy
import ctypes
import datetime
import gc
import sys
import threading
import time
import zoneinfo

import jpype
import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest

from conftest import POC, build
from scripts.runner import crashed, run_script
from support.java_reads import observations
from support.storage_kinds import KINDS, VIEWS, expected, make

from morvane.deps.kelmora import TRS

try:
    import duckdb
except ImportError:  # not built for the newest CPython yet
    duckdb = None

HAS_FROM_ARROW = hasattr(pd.DataFrame, "from_arrow")  # pandas 3; the oldest lock has pandas 2
PARIS = zoneinfo.ZoneInfo("Europe/Paris")


def plain(v):
    """A consumer's value in the model's form."""
    if isinstance(v, np.ndarray):
        return v.tolist()
    if isinstance(v, (tuple, list)):
        return [plain(x) for x in v]
    return v.item() if isinstance(v, np.generic) else v


def pairs(records, keyed):
    """(tick, value) pairs of a consumer's rows, given as dicts by column name."""
    out = []
    for row in records:
        values = {name: plain(v) for name, v in row.items() if name != "time_tick"}
        out.append((row["time_tick"], values if keyed else values["value"]))
    return out


def duckdb_records(c):
    rel = duckdb.from_arrow(c)
    return [dict(zip(rel.columns, row)) for row in rel.fetchall()]


CONSUMERS = {
    "pa.table": lambda c: pa.table(c).to_pylist(),
    "pa.record_batch": lambda c: pa.record_batch(c).to_pylist(),
    "pa.array": lambda c: pa.array(c).to_pylist(),
    "stream reader": lambda c: pa.RecordBatchReader.from_stream(c).read_all().to_pylist(),
    "pl.DataFrame": lambda c: pl.DataFrame(c).to_dicts(),
    "duckdb": duckdb_records if duckdb else None,
    "pd.DataFrame.from_arrow": (lambda c: pd.DataFrame.from_arrow(c).to_dict("records")) if HAS_FROM_ARROW else None,
}


def model(kind, start, stop):
    """The model's pairs, keys by their text as the columns are named."""
    return [(t, {str(k): x for k, x in v.items()} if isinstance(v, dict) else v)
            for t, v in expected(kind, start, stop)]


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("kind", KINDS)
def test_consumers_read_what_java_reads(kind, view):
    c, start, stop = make(POC, kind, view)
    want = model(kind, start, stop)
    java = [(t, {str(k): x for k, x in v.items()} if isinstance(v, dict) else v)
            for t, v in observations(c.toList())]
    assert java == want
    for name, read in CONSUMERS.items():
        if read is None:
            continue
        assert pairs(read(c), kind == "keyed") == want, name


@pytest.mark.skipif(duckdb is None, reason="DuckDB is not installed for this CPython")
@pytest.mark.parametrize("kind", ["int8", "int16", "int32", "int64", "float32", "float64", "list-uint8"])
def test_duckdb_scans_the_collection_by_its_name(kind):
    c, start, stop = make(POC, kind, "inner")  # noqa: RUF059  (the query names it)
    (got,) = duckdb.sql("SELECT avg(value) FROM c").fetchone()
    assert got == pytest.approx(np.mean([float(v) for _, v in expected(kind, start, stop)]))


@pytest.mark.skipif(not HAS_FROM_ARROW, reason="pandas 2 (the oldest lock) has no DataFrame.from_arrow")
def test_pandas_from_arrow_keeps_the_zone_and_shares_the_values():
    c = POC((pd.date_range("2020-03-28", periods=3, freq="12h", tz=PARIS), np.arange(3.0)))
    frame = pd.DataFrame.from_arrow(c)
    assert frame["time_tick"].dt.tz is not None and str(frame["time_tick"].dt.tz) == "Europe/Paris"
    assert frame["time_tick"].tolist() == c.to_pandas().index.tolist()
    assert frame["value"].tolist() == [0.0, 1.0, 2.0]


@pytest.mark.parametrize("values", [np.zeros((3, 0)), {"a": np.zeros((3, 0), dtype=np.int8), "b": np.arange(3)}])
def test_vectors_of_length_0(values):
    # Their vector length reads 0 as scalars' does: the utility tells them apart. (polars has no
    # Array of width 0, nor has DuckDB 1.1, for pyarrow's own arrays either.)
    c = build([0, 1, 2], values)
    for got in (pa.table(c), pa.table(c.tailSet(1, True))):
        column = got.column(1 if isinstance(values, np.ndarray) else "a")
        assert column.type.list_size == 0 and column.to_pylist() == [[]] * got.num_rows


def test_one_large_vector():
    c = build([0], np.arange(10**6, dtype=np.float64).reshape(1, 10**6))
    got = pa.table(c).column("value").chunks[0]
    assert got.type.list_size == 10**6 and got.values.buffers()[1].address == c._values.ctypes.data


# ---- zero copy -------------------------------------------------------------------------------------

# kind -> the column written, and the element of c._values written (the first of row 1)
WRITTEN = {"int8": ("value", 1), "int16": ("value", 1), "int32": ("value", 1), "int64": ("value", 1),
           "float32": ("value", 1), "float64": ("value", 1), "vector-int16": ("value", 4),
           "vector-float64": ("value", 3), "keyed": ("x", 1)}


@pytest.mark.parametrize("kind", WRITTEN)
def test_the_exported_buffers_are_the_collection_s_blocks(kind):
    c, start, _ = make(POC, kind, "nested")  # a view of a view: the offset carries its start
    column, element = WRITTEN[kind]
    values = c._values["x"] if kind == "keyed" else c._values
    length = int(c._vector_len) if kind.startswith("vector") else 1  # a row's elements
    table, batch, frame = pa.table(c), pa.record_batch(c), pl.DataFrame(c)
    values[element] = 42
    c._time_ticks[1] = 12345
    for ticks, got in [(table.column("time_tick").chunks[0], table.column(column).chunks[0]),
                       (batch.column("time_tick"), batch.column(column))]:
        assert ticks[1].as_py() == 12345
        assert (got[1].as_py()[0] if length > 1 else got[1].as_py()) == 42
        # Each buffer is its block from the block's start: the view's window is the offset.
        assert ticks.offset == start and ticks.buffers()[1].address == c._time_ticks.ctypes.data - 8 * start
        items = got.values if length > 1 else got
        assert items.offset == start * length
        assert items.buffers()[1].address == values.ctypes.data - values.itemsize * start * length
    assert frame["time_tick"][1] == 12345
    assert (frame[column][1][0] if length > 1 else frame[column][1]) == 42


def test_a_change_by_java_after_the_export_shows_in_the_consumer():
    # The blocks are shared with Java too: what Java writes, the exported arrays read.
    c = build([0, 10, 20])
    table = pa.table(c)
    c.getValueBuffer().put(1, 99.5)
    c.getTimeTickBuffer().put(2, 21)
    assert table.column("value").to_pylist() == [0.0, 99.5, 3.0]
    assert table.column("time_tick").to_pylist() == [0, 10, 21]


# ---- what is copied, and what is refused ----------------------------------------------------------

@pytest.mark.parametrize("values, arrow_type, copied", [
    (np.array([True, False, True]), pa.bool_(), True),  # bits, not bytes
    (np.array(["a", "bé", "c"], dtype=object), pa.utf8(), True),
    (np.array(["a", "bé", "c"]), pa.utf8(), True),  # numpy's own text dtype
    (np.array([1, 2, 3], dtype=np.uint16), pa.uint16(), False),  # the array list storage keeps
    (np.array([1, 2, 3], dtype=np.float16), pa.float16(), False),
    (np.array([1.5, np.nan, 3]), pa.float64(), False),  # NaN stays NaN, no null
])
def test_list_storage_and_missing_floats(values, arrow_type, copied):
    c = build([0, 1, 2], values)
    col = pa.table(c).column("value").chunks[0]
    assert col.type == arrow_type and col.null_count == 0
    got = col.to_pylist()
    assert got[0] == values.tolist()[0] and got[2] == values.tolist()[2]
    shares = col.buffers()[1].address == np.asarray(c._values).ctypes.data
    assert shares != copied


@pytest.mark.parametrize("values", [
    np.array(["a", None, np.nan, "d"], dtype=object),
    pd.Series(["a", None, None, "d"], dtype="string"),  # pandas' NA
])
def test_missing_text_is_a_null(values):
    c = build([0, 1, 2, 3], values)
    col = pa.table(c).column("value")
    assert col.to_pylist() == ["a", None, None, "d"] and col.null_count == 2
    assert pa.table(c).schema.field("value").nullable and not pa.table(c).schema.field("time_tick").nullable


@pytest.mark.parametrize("values, error, text", [
    (np.array(["a", 5, "c"], dtype=object), TypeError,
     "the values are list storage holding 5 (a int) at position 1: of objects only text exports to Arrow "
     "(str as utf8, None or NaN as a null); take to_pandas() for the values as they are"),
    ({"k": np.array([b"x", "y", "z"], dtype=object)}, TypeError,
     "the values of key 'k' are list storage holding b'x' (a bytes) at position 0"),
    (np.array(["2020-01-01"] * 3, dtype="datetime64[s]"), TypeError,
     "the values are list storage of dtype datetime64[s], which has no Arrow column here: numbers, booleans and "
     "text export; take to_pandas() for the values as they are"),
    ({1: np.zeros(3), "1": np.zeros(3)}, ValueError,
     "keys 1 and '1' have the same text '1', which names their Arrow column: give keys whose str() differ"),
    ({"time_tick": np.zeros(3)}, ValueError,
     "key 'time_tick' has the text 'time_tick', which names the ticks' Arrow column: give it another key"),
    ({"a\0b": np.zeros(3), "a": np.zeros(3)}, ValueError,  # a field's name ends at its first NUL
     "key 'a\\x00b' has the text 'a\\x00b', which holds a NUL character, where an Arrow column's name ends: give "
     "it another key"),
])
def test_what_has_no_arrow_column_is_refused(values, error, text):
    c = build([0, 1, 2], values)
    for export in (c.__arrow_c_schema__, c.__arrow_c_array__, c.__arrow_c_stream__, lambda: pa.table(c)):
        with pytest.raises(error) as e:
            export()
        assert text in str(e.value)


def test_columns_are_named_by_the_keys_text_on_views_too():
    # A view's keys are its parent's Java keys: each is named as the key Python code wrote.
    keys = ["x", 7, False, 2.5, None, np.float32(0.1), np.int16(3), 1e20]
    c = POC((pd.Series([0, 1, 2]), {k: np.zeros(3) for k in keys}))
    names = ["time_tick", "x", "7", "False", "2.5", "None", "0.1", "3", "1e+20"]
    assert pa.table(c).column_names == names
    assert pa.table(c.tailSet(1, True)).column_names == names
    assert pa.table(POC(c.tailSet(1, True), indexes=slice(1, 2))).column_names == names


def test_a_storage_that_does_not_match_its_ticks_is_refused_as_to_pandas_refuses_it():
    c = build([0, 1, 2])
    c._values = np.zeros(2)
    with pytest.raises(ValueError) as e:
        pa.table(c)
    with pytest.raises(ValueError) as same:
        c.to_pandas()
    assert str(e.value) == str(same.value) == \
        "the values hold 2 elements, where 3 observations of vector length 0 need 3"


@pytest.mark.parametrize("ticks", [
    np.arange(3.0),  # floats
    np.arange(6, dtype=np.int64).reshape(3, 2),
    np.arange(3, dtype=">i8"),  # another byte order
    [0, 1, 2],
])
def test_ticks_that_are_no_int64_array_are_refused(ticks):
    c = build([0, 1, 2])
    c._time_ticks = ticks
    with pytest.raises(TypeError, match=r"^the ticks do not read as a one-dimensional int64 array$"):
        c.__arrow_c_array__()


def test_strided_ticks_are_copied():
    c = build([0, 1, 2])
    c._time_ticks = np.arange(6, dtype=np.int64)[::2]
    assert pa.table(c).column("time_tick").to_pylist() == [0, 2, 4]


# ---- datetimes ------------------------------------------------------------------------------------

DATES = {
    "naive": (pd.date_range("2020-03-28", periods=4, freq="12h"), "timestamp[ns]", True),
    "utc": (pd.date_range("2020-03-28", periods=4, freq="12h", tz="UTC"), "timestamp[ns, tz=UTC]", True),
    "region": (pd.date_range("2020-03-28", periods=4, freq="12h", tz=PARIS), "timestamp[ns, tz=Europe/Paris]", True),
    "offset": (pd.date_range("2020-03-28", periods=4, freq="12h", tz=datetime.timezone(datetime.timedelta(hours=-5))),
               "timestamp[ns, tz=-05:00]", True),
    "in seconds": (pd.date_range("2020-03-28", periods=4, freq="12h", unit="s"), "timestamp[ns]", True),
}


@pytest.mark.parametrize("case", DATES)
def test_datetime_ticks_are_timestamps_in_their_zone(case):
    index, arrow_type, zero_copy = DATES[case]
    c = POC((index, np.arange(4.0)))
    ticks = pa.table(c).column("time_tick").chunks[0]
    assert str(ticks.type) == arrow_type
    assert ticks.cast(pa.int64()).to_pylist() == index.as_unit("ns").asi8.tolist()
    assert (ticks.buffers()[1].address == c._time_ticks.ctypes.data) == zero_copy
    assert pl.DataFrame(c)["time_tick"].to_list() == pd.Series(index).dt.as_unit("ns").tolist()


@pytest.mark.parametrize("trs, ticks, want", [
    # a TRS of its own granularity and start: the instants computed, a copy
    (TRS(datetime.timedelta(seconds=1), datetime.datetime(2020, 1, 1)), [0, 1, 90],
     ["2020-01-01T00:00:00", "2020-01-01T00:00:01", "2020-01-01T00:01:30"]),
    (TRS(1, datetime.datetime(2020, 1, 1, tzinfo=PARIS)), [0, 5],
     ["2019-12-31T23:00:00", "2019-12-31T23:00:00.000000005"]),
    (TRS(datetime.timedelta(days=1)), [-106751, 0, 106751], ["1677-09-22", "1970-01-01", "2262-04-11"]),
])
def test_a_trs_of_its_own_gives_the_instants(trs, ticks, want):
    c = build(ticks, trs=trs)
    col = pa.table(c).column("time_tick").chunks[0]
    assert col.cast(pa.int64()).to_pylist() == [np.datetime64(w, "ns").astype(np.int64) for w in want]
    assert col.cast(pa.int64()).to_pylist() == c.to_pandas().index.as_unit("ns").asi8.tolist()
    assert col.buffers()[1].address != c._time_ticks.ctypes.data


def test_an_instant_outside_int64_nanoseconds_is_refused():
    c = build([0, 1, 106752], trs=TRS(datetime.timedelta(days=1)))
    with pytest.raises(OverflowError, match=r"^tick 106752 under this TRS lies outside int64 nanoseconds of the epoch"):
        pa.table(c)


def test_a_zone_offset_with_seconds_gives_int64_ticks_on_request():
    start = datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone(datetime.timedelta(seconds=30)))
    c = build([0, 1], trs=TRS(1, start))
    with pytest.raises(ValueError, match=r"^the TRS's zone \+00:00:30 is an offset with seconds, which an Arrow "
                       "timestamp's zone cannot hold: request the ticks as int64"):
        pa.table(c)
    with pytest.raises(ValueError, match=r"as timestamp\[ns, tz=UTC\], where the collection gives "
                       r"timestamp\[ns, tz=\+00:00:30\]"):
        pa.table(c, schema=pa.schema([("time_tick", pa.timestamp("ns", tz="UTC")), ("value", pa.float64())]))
    got = pa.table(c, schema=pa.schema([("time_tick", pa.int64()), ("value", pa.float64())]))
    assert got.column("time_tick").to_pylist() == (c.to_pandas().index.as_unit("ns").asi8).tolist()


def test_views_have_no_trs_and_copies_keep_it():
    c = POC((pd.date_range("2020", periods=4, tz="UTC"), np.arange(4.0)))
    assert pa.table(c.headSet(2, True)).schema.field("time_tick").type == pa.int64()
    assert str(pa.table(copy.copy(c)).schema.field("time_tick").type) == "timestamp[ns, tz=UTC]"


# ---- requested schemas ----------------------------------------------------------------------------

def schema(*columns):
    return pa.schema([pa.field(n, t) for n, t in columns])


TICKS64 = ("time_tick", pa.int64())
ZONED = ("time_tick", pa.timestamp("ns", tz="UTC"))

# values, ticks' tz (None: int ticks), requested columns, the values' column the consumer gets
HONOURED = {
    "own": (np.array([1, 2, 3], dtype=np.int32), None, [TICKS64, ("value", pa.int32())], [1, 2, 3]),
    "wider int": (np.array([1, -2, 3], dtype=np.int8), None, [TICKS64, ("value", pa.int64())], [1, -2, 3]),
    "wider uint": (np.array([1, 2, 255], dtype=np.uint8), None, [TICKS64, ("value", pa.uint32())], [1, 2, 255]),
    "float64": (np.array([0.1, 2, 3], dtype=np.float32), None, [TICKS64, ("value", pa.float64())],
                [float(np.float32(0.1)), 2.0, 3.0]),
    "large_utf8": (np.array(["a", None, "c"], dtype=object), None, [TICKS64, ("value", pa.large_utf8())],
                   ["a", None, "c"]),
    "vector items": (np.arange(6, dtype=np.int16).reshape(3, 2), None,
                     [TICKS64, ("value", pa.list_(pa.field("element", pa.int32()), 2))], [[0, 1], [2, 3], [4, 5]]),
    "timestamp as int64": (np.zeros(3), "UTC", [TICKS64, ("value", pa.float64())], [0.0, 0.0, 0.0]),
    "own timestamp": (np.zeros(3), "UTC", [ZONED, ("value", pa.float64())], [0.0, 0.0, 0.0]),
}


def collection(values, tz):
    ticks = pd.date_range("2020", periods=3, tz=tz) if tz else pd.Series([0, 1, 2])
    return POC((ticks, values))


@pytest.mark.parametrize("case", HONOURED)
def test_a_requested_schema_is_honoured_where_it_loses_nothing(case):
    values, tz, columns, want = HONOURED[case]
    c = collection(values, tz)
    wanted = schema(*columns)
    for got in (pa.table(c, schema=wanted), pa.RecordBatchReader.from_stream(c, schema=wanted).read_all()):
        assert got.schema == wanted
        assert got.column("value").to_pylist() == want
    requested = wanted.__arrow_c_schema__()
    c.__arrow_c_array__(requested)
    c.__arrow_c_stream__(requested)
    assert pa.Schema._import_from_c_capsule(requested) == wanted  # the consumer's capsule, still whole


def test_the_own_layout_requested_is_still_zero_copy():
    c = build([0, 1, 2])
    got = pa.table(c, schema=schema(TICKS64, ("value", pa.float64())))
    assert got.column("value").chunks[0].buffers()[1].address == c._values.ctypes.data


REFUSED = {
    "narrower": (np.zeros(3, dtype=np.int32), None, [TICKS64, ("value", pa.int16())],
                 "requested_schema asks for column 'value' as int16, where the collection gives int32"),
    "int as float": (np.zeros(3, dtype=np.int32), None, [TICKS64, ("value", pa.float64())],
                     "asks for column 'value' as float64, where the collection gives int32"),
    "signed from unsigned": (np.zeros(3, dtype=np.uint8), None, [TICKS64, ("value", pa.int16())],
                             "as int16, where the collection gives uint8"),
    "text as number": (np.array(list("abc"), dtype=object), None, [TICKS64, ("value", pa.int64())],
                       "as int64, where the collection gives utf8"),
    "another zone": (np.zeros(3), "UTC",
                     [("time_tick", pa.timestamp("ns", tz="Europe/Paris")), ("value", pa.float64())],
                     "asks for column 'time_tick' as timestamp[ns, tz=Europe/Paris], where the collection gives "
                     "timestamp[ns, tz=UTC]"),
    "naive for zoned": (np.zeros(3), "UTC", [("time_tick", pa.timestamp("ns")), ("value", pa.float64())],
                        "as timestamp[ns], where the collection gives timestamp[ns, tz=UTC]"),
    "int as timestamp": (np.zeros(3), None, [ZONED, ("value", pa.float64())],
                         "as timestamp[ns, tz=UTC], where the collection gives int64"),
    "other list size": (np.zeros((3, 2)), None, [TICKS64, ("value", pa.list_(pa.float64(), 3))],
                        "as fixed_size_list<float64>[3], where the collection gives fixed_size_list<float64>[2]"),
    "narrower items": (np.zeros((3, 2)), None, [TICKS64, ("value", pa.list_(pa.float32(), 2))],
                       "as fixed_size_list<float32>[2], where the collection gives fixed_size_list<float64>[2]"),
    "renamed": (np.zeros(3), None, [TICKS64, ("v", pa.float64())],
                "requested_schema asks for struct<time_tick: int64, v: float64>, where the collection gives "
                "struct<time_tick: int64, value: float64>: a batch of the same columns, in the same order"),
    "one column": (np.zeros(3), None, [TICKS64], "asks for struct<time_tick: int64>, where"),
    "dictionary": (np.array(list("abc"), dtype=object), None,
                   [TICKS64, ("value", pa.dictionary(pa.int32(), pa.utf8()))],
                   "as dictionary<values=utf8, indices=int32>, where the collection gives utf8"),
    "dictionary of the same indices": (np.zeros(3, dtype=np.int32), None,
                                       [TICKS64, ("value", pa.dictionary(pa.int32(), pa.utf8()))],
                                       "as dictionary<values=utf8, indices=int32>, where the collection gives int32"),
    "other unit": (np.zeros(3), "UTC", [("time_tick", pa.timestamp("us", tz="UTC")), ("value", pa.float64())],
                   "as timestamp[us, tz=UTC], where the collection gives timestamp[ns, tz=UTC]"),
    "extension": (np.zeros(3), None, [TICKS64, pa.field("value", pa.float64(),
                                                          metadata={"ARROW:extension:name": "my.unit"})],
                  "as extension<my.unit> of float64, where the collection gives float64"),
    "nulls not allowed": (np.array(["a", None, "c"], dtype=object), None,
                          [TICKS64, pa.field("value", pa.utf8(), nullable=False)],
                          "asks for column 'value' without nulls, where it holds 1 missing values"),
}


@pytest.mark.parametrize("case", REFUSED)
def test_a_requested_schema_that_would_lose_is_refused(case):
    values, tz, columns, text = REFUSED[case]
    c = collection(values, tz)
    requested = pa.schema([c if isinstance(c, pa.Field) else pa.field(*c) for c in columns]).__arrow_c_schema__()
    for export in (c.__arrow_c_array__, c.__arrow_c_stream__):
        with pytest.raises(ValueError) as e:
            export(requested)
        assert text in str(e.value)


def test_a_requested_type_that_is_no_struct_is_refused():
    c = build([0, 1, 2])
    with pytest.raises(ValueError, match=r"^requested_schema asks for int64, where the collection gives struct<"):
        c.__arrow_c_array__(pa.int64().__arrow_c_schema__())


class ArrowSchemaStruct(ctypes.Structure):
    pass


ArrowSchemaStruct._fields_ = [
    ("format", ctypes.c_char_p), ("name", ctypes.c_char_p), ("metadata", ctypes.c_char_p),
    ("flags", ctypes.c_int64), ("n_children", ctypes.c_int64),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchemaStruct))), ("dictionary", ctypes.c_void_p),
    ("release", ctypes.c_void_p), ("private_data", ctypes.c_void_p)]
CAPSULE_NEW = ctypes.pythonapi.PyCapsule_New
CAPSULE_NEW.restype, CAPSULE_NEW.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
CAPSULE_POINTER = ctypes.pythonapi.PyCapsule_GetPointer
CAPSULE_POINTER.restype, CAPSULE_POINTER.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]


def hand_made(fmt, n_children=0, children=None, released=False):
    """A capsule 'arrow_schema' over a struct made here (kept alive by the capsule's holder)."""
    s = ArrowSchemaStruct(format=fmt, name=b"", n_children=n_children, children=children,
                          release=None if released else 1)  # never called: the consumer owns it
    return CAPSULE_NEW(ctypes.addressof(s), b"arrow_schema", None), s


@pytest.mark.parametrize("requested, error, text", [
    (lambda: (5, None), TypeError,
     "requested_schema must be None or a capsule named 'arrow_schema' (as __arrow_c_schema__ gives), not int"),
    (lambda: (pa.schema([]), None), TypeError, "not pyarrow.lib.Schema"),  # the schema, not its capsule
    (lambda: (build([1]).__arrow_c_stream__(), None), TypeError,
     "requested_schema must be a capsule named 'arrow_schema', not one named 'arrow_array_stream'"),
    (lambda: (CAPSULE_NEW(8, None, None), None), TypeError, "not one named None"),
    (lambda: hand_made(b"+s", released=True), ValueError, "the requested schema was released: it describes no type"),
    (lambda: hand_made(None), ValueError, "the requested schema is malformed"),
    (lambda: hand_made(b"+s", n_children=2), ValueError, "the requested schema is malformed"),
    (lambda: hand_made(b"+s", n_children=-1), ValueError, "the requested schema is malformed"),
    (lambda: hand_made(b"+s", n_children=2**40, children=ctypes.pointer(ctypes.POINTER(ArrowSchemaStruct)())),
     ValueError, "the requested schema is malformed"),
    (lambda: hand_made(b"\xff\xfe"), ValueError, "requested_schema asks for the type of format"),
])
def test_hostile_requested_schemas_are_refused(requested, error, text):
    c = build([0, 1, 2])
    capsule, keep = requested()
    for export in (c.__arrow_c_array__, c.__arrow_c_stream__):
        with pytest.raises(error) as e:
            export(capsule)
        assert text in str(e.value)
    del keep


def test_a_consumed_schema_capsule_counts_as_released():
    requested = schema(TICKS64, ("value", pa.float64())).__arrow_c_schema__()
    pa.Schema._import_from_c_capsule(requested)  # moves the struct out, leaving it released
    with pytest.raises(ValueError, match=r"^the requested schema was released"):
        build([0, 1, 2]).__arrow_c_array__(requested)


# ---- the capsules -------------------------------------------------------------------------------

class ArrowArrayStruct(ctypes.Structure):
    _fields_ = [("length", ctypes.c_int64), ("null_count", ctypes.c_int64), ("offset", ctypes.c_int64),
                ("n_buffers", ctypes.c_int64), ("n_children", ctypes.c_int64), ("buffers", ctypes.c_void_p),
                ("children", ctypes.c_void_p), ("dictionary", ctypes.c_void_p), ("release", ctypes.c_void_p),
                ("private_data", ctypes.c_void_p)]


GET_SCHEMA = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(ArrowSchemaStruct))
GET_NEXT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(ArrowArrayStruct))
GET_ERROR = ctypes.CFUNCTYPE(ctypes.c_char_p, ctypes.c_void_p)
RELEASE = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


class ArrowStreamStruct(ctypes.Structure):
    _fields_ = [("get_schema", GET_SCHEMA), ("get_next", GET_NEXT), ("get_last_error", GET_ERROR),
                ("release", ctypes.c_void_p), ("private_data", ctypes.c_void_p)]


def test_the_stream_gives_one_batch_then_its_end():
    c = build(range(5))
    capsule = c.__arrow_c_stream__()
    address = CAPSULE_POINTER(capsule, b"arrow_array_stream")
    stream = ArrowStreamStruct.from_address(address)
    schemas = [ArrowSchemaStruct(), ArrowSchemaStruct()]
    assert [stream.get_schema(address, ctypes.byref(s)) for s in schemas] == [0, 0]
    assert [s.format for s in schemas] == [b"+s", b"+s"] and schemas[0].n_children == 2
    batches = [ArrowArrayStruct() for _ in range(3)]
    assert [stream.get_next(address, ctypes.byref(b)) for b in batches] == [0, 0, 0]
    assert [(b.length, bool(b.release)) for b in batches] == [(5, True), (0, False), (0, False)]
    assert stream.get_last_error(address) == b"no call of this stream has failed"
    for s in schemas:
        RELEASE(s.release)(ctypes.addressof(s))
        assert not s.release
    RELEASE(batches[0].release)(ctypes.addressof(batches[0]))
    assert not batches[0].release
    del capsule  # the stream released by its capsule


def test_a_column_moved_out_of_its_batch_lives_on_alone():
    # A consumer may move a child out and release the parent first: the child keeps the blocks.
    c = build([0, 10, 20])
    before = held(c)
    _, capsule = c.__arrow_c_array__()
    batch = ArrowArrayStruct.from_address(CAPSULE_POINTER(capsule, b"arrow_array"))
    slot = ctypes.cast(batch.children, ctypes.POINTER(ctypes.POINTER(ArrowArrayStruct)))[1].contents
    moved = ArrowArrayStruct.from_buffer_copy(slot)
    slot.release = None
    RELEASE(batch.release)(ctypes.addressof(batch))
    assert not batch.release
    del batch, capsule
    assert held(c) != before  # the column still holds
    values = ctypes.cast(ctypes.cast(moved.buffers, ctypes.POINTER(ctypes.c_void_p))[1],
                         ctypes.POINTER(ctypes.c_double))
    assert [values[i] for i in range(3)] == [0.0, 1.5, 3.0]
    RELEASE(moved.release)(ctypes.addressof(moved))
    assert not moved.release and held(c) == before


def test_capsules_carry_the_protocol_s_names():
    c = build([0, 1])
    schema_capsule, array_capsule = c.__arrow_c_array__()
    assert [CAPSULE_POINTER(schema_capsule, b"arrow_schema") != 0, CAPSULE_POINTER(array_capsule, b"arrow_array") != 0,
            CAPSULE_POINTER(c.__arrow_c_stream__(), b"arrow_array_stream") != 0,
            CAPSULE_POINTER(c.__arrow_c_schema__(), b"arrow_schema") != 0] == [True] * 4
    assert pa.Schema._import_from_c_capsule(c.__arrow_c_schema__()) == pa.table(c).schema


def held(c):
    """Reference counts of what an export holds: the arrays and the blocks' memoryviews."""
    arrays = [c._time_ticks] + (list(c._values.values()) if isinstance(c._values, dict) else [c._values])
    return [sys.getrefcount(a) for a in arrays] + [sys.getrefcount(a.base) for a in arrays]


@pytest.mark.parametrize("kind", ["float64", "keyed", "list-object", "vector-int16"])
def test_every_export_gives_back_what_it_holds(kind):
    c, _, _ = make(POC, kind, "inner")
    before = held(c)
    for _ in range(300):
        c.__arrow_c_schema__()
        c.__arrow_c_array__()  # never consumed: the capsules release
        c.__arrow_c_stream__()
        pa.table(c)
        pa.record_batch(c).column(1)  # one column outliving its batch
        pl.DataFrame(c)
        s, a = c.__arrow_c_array__()
        pa.Array._import_from_c_capsule(s, a)
    gc.collect()
    assert held(c) == before


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def test_copies_are_freed_with_their_arrays():
    # Each export computes 8 MB of instants and widens 4 MB of values to 8 MB: held past its release,
    # 100 exports would take 1.6 GB.
    n = 1_000_000
    c = POC((pd.Series(np.arange(n)), np.zeros(n, dtype=np.float32)), trs=TRS(datetime.timedelta(seconds=1)))
    wider = schema(("time_tick", pa.timestamp("ns", tz="UTC")), ("value", pa.float64()))
    pa.table(c, schema=wider)
    start = rss()
    for _ in range(100):
        pa.table(c, schema=wider)
    # Far below the 1.6 GB; above what AddressSanitizer's quarantine of freed memory (256 MB) keeps.
    assert rss() - start < 600 * 2**20


def test_the_arrays_keep_the_blocks_after_the_collection_is_gone():
    n = 100_000  # blocks past malloc's threshold go back to the system when freed
    c = build(np.arange(n) * 3, np.arange(n, dtype=np.float64) / 2)
    keyed = POC((pd.Series(np.arange(4)), {"a": np.arange(4, dtype=np.int16)})).tailSet(1, True)
    table, frame, batch = pa.table(c), pl.DataFrame(c), pa.record_batch(keyed)
    del c, keyed
    for _ in range(3):  # Java's buffers over the blocks go with Java's collection
        gc.collect()
        jpype.java.lang.System.gc()
        time.sleep(0.02)
    junk = [bytearray(b"\xa5" * size) for size in (8 * n, 8 * 4) for _ in range(64)]  # takes back what was freed
    assert table.column("value").to_pylist() == (np.arange(n) / 2).tolist()
    assert frame["time_tick"].to_list() == (np.arange(n) * 3).tolist()
    assert batch.column("a").to_pylist() == [1, 2, 3]
    del junk


def test_java_s_buffers_stay_as_they_were_after_a_release():
    c = build(np.arange(1000) * 3, np.arange(1000, dtype=np.float64) / 2)
    ticks, values = c.getTimeTickBuffer(), c.getValueBuffer()
    for _ in range(20):
        pa.table(c), pl.DataFrame(c), c.__arrow_c_array__()
    gc.collect()
    assert [ticks.get(999), values.get(999), ticks.limit(), values.limit()] == [2997, 499.5, 1000, 1000]


def test_a_release_on_another_thread():
    c = build(range(1000))
    before = held(c)
    holders = [[pa.table(c), pl.DataFrame(c), pa.record_batch(c).column(0)] for _ in range(8)]
    threads = [threading.Thread(target=h.clear) for h in holders]  # each drops its last references there
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert held(c) == before


def test_exports_from_many_threads_at_once():
    c, start, stop = make(POC, "keyed", "inner")
    want = model("keyed", start, stop)
    got = []

    def export():
        for _ in range(50):
            got.append(pairs(pa.table(c).to_pylist(), True) == want)

    threads = [threading.Thread(target=export) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == [True] * 200


@pytest.mark.parametrize("kind", ["float64", "keyed", "vector-float64", "list-object"])
def test_empty_collections_and_views(kind):
    c, _, _ = make(POC, kind, "none")
    for table in (pa.table(c), pa.RecordBatchReader.from_stream(c).read_all()):
        assert table.num_rows == 0 and table.column_names[0] == "time_tick"
    assert pl.DataFrame(c).height == 0
    empty = POC((np.array([]), {}))
    assert pa.table(empty).column_names == ["time_tick"]


def test_the_end_of_the_jvm_and_of_the_interpreter(tmp_path):
    # In a fresh interpreter: tables read after jpype.shutdownJVM(), released on a thread then, and
    # arrays and unconsumed capsules left to the interpreter's end.
    proc = run_script("arrow_lifetimes.py", cwd=tmp_path, timeout=120)
    assert proc.returncode == 0, crashed(proc)
    lines = proc.stdout.splitlines()
    assert lines == ["released without the lock True", "jvm down", "float64 True", "keyed True", "trs True",
                     "text True", "view True", "export after True", "trs export after JVMNotRunning",
                     "released on a thread", "exit"], crashed(proc)
