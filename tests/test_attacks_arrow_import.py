"""Arrow producers at the edges: odd zones, int64's ends, offsets off a byte boundary, encodings
and view types, each compared with the numpy or pandas route of the same data, which must build
the same collection or refuse with the same text."""
import re

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest
from test_arrow_import import java_values, raised, same_collection

from conftest import POC
from support.java_reads import buffer_ticks as java_ticks

MIN, MAX = -2**63, 2**63 - 1
V3 = [1.0, 2.0, 3.0]

# (Arrow ticks, the numpy/pandas ticks of the same data)
TICKS = {
    "zone +05:45": (pa.array([1, 2, 3], pa.timestamp("s", tz="+05:45")),
                    pd.DatetimeIndex(np.array([1, 2, 3], "M8[s]")).tz_localize("UTC").tz_convert("+05:45")),
    "seconds at int64's end": (pa.array([0, 1, MAX], pa.timestamp("s")), np.array([0, 1, MAX], "M8[s]")),
    "nanoseconds near int64's start": (pa.array([MIN + 1, 0, 1], pa.timestamp("ns")),
                                       np.array([MIN + 1, 0, 1], "M8[ns]")),
    "uint64 past int64": (pa.array([0, 1, 2**63], pa.uint64()), np.array([0, 1, 2**63], np.uint64)),
    "float16": (pa.array(np.array([0, 1, 2], np.float16)), np.array([0, 1, 2], np.float16)),
    "booleans": (pa.array([True, False, True]), np.array([True, False, True])),
    "dictionary-encoded": (pa.array([1, 2, 3]).dictionary_encode(), np.array([1, 2, 3])),
    "run-end-encoded": (pa.RunEndEncodedArray.from_arrays(pa.array([1, 3], pa.int32()), pa.array([1, 2])),
                        np.array([1, 2, 2])),
    "a struct's field at an offset": (pa.StructArray.from_arrays([pa.array([7, 1, 2, 3])], ["t"])[1:],
                                      np.array([1, 2, 3])),
}


@pytest.mark.parametrize("arrow, plain", TICKS.values(), ids=TICKS.keys())
def test_ticks_as_numpy_gives_them(arrow, plain):
    want = raised(lambda: POC((plain, V3)))
    assert raised(lambda: POC((arrow, V3))) == want
    if want is None:
        same_collection(POC((arrow, V3)), POC((plain, V3)))


# (Arrow values, the numpy/pandas values of the same data); offsets at 1, 7 and 9 put the
# bitmaps off a byte boundary
VALUES = {
    "bools sliced at 7": (pa.array([True, False] * 8)[7:12], np.array([True, False] * 8)[7:12]),
    "bools with nulls sliced at 9": (pa.array([True, None, False] * 8)[9:14],
                                     pd.array([True, None, False] * 8, dtype="boolean")[9:14]),
    "floats with nulls sliced at 1": (pa.array([1.0, None, 2.5] * 8)[1:6],
                                      np.array([1.0, np.nan, 2.5] * 8)[1:6]),
    "chunks of floats with nulls at offsets": (
        pa.chunked_array([pa.array([1.0, None, 2.5, 4.0, 5.0, 6.0])[1:4], pa.array([None, 1.0])]),
        np.array([np.nan, 2.5, 4.0, np.nan, 1.0])),
}


@pytest.mark.parametrize("arrow, plain", VALUES.values(), ids=VALUES.keys())
def test_values_as_numpy_gives_them(arrow, plain):
    ticks = list(range(len(plain)))
    c, want = POC((ticks, arrow)), POC((ticks, plain))
    assert repr(c) == repr(want)
    assert java_ticks(c) == java_ticks(want)
    np.testing.assert_array_equal(np.array(java_values(c), float), np.array(java_values(want), float))


@pytest.mark.parametrize("zone", ["Not/AZone", "+25:00"])
def test_ticks_of_an_unknown_zone_are_refused_naming_it(zone):
    with pytest.raises(ValueError, match=f"zone {re.escape(repr(zone))}.*not known"):
        POC((pa.array([1, 2, 3], pa.timestamp("s", tz=zone)), V3))


# ---- hostile producers -----------------------------------------------------------------------

class Producer:
    """A producer whose __arrow_c_stream__ runs `during` (with itself) before giving `data`'s stream."""

    def __init__(self, data, during=None):
        self.data, self.during = data, during

    def __arrow_c_stream__(self, requested_schema=None):
        if self.during:
            self.during(self)
        return pa.chunked_array(self.data).__arrow_c_stream__()


class WrongCapsule:
    def __arrow_c_stream__(self, requested_schema=None):
        return pa.int64().__arrow_c_schema__()


class SwappedPair:
    def __arrow_c_array__(self, requested_schema=None):
        schema, array = pa.array([1, 2, 3]).__arrow_c_array__()
        return array, schema


def boom(_):
    raise RuntimeError("the producer failed")


def build_again(p):
    p.during = None  # once
    assert POC((p, V3))._time_ticks.tolist() == [1, 2, 3]


HOSTILE = {
    "a method that raises": (lambda: POC((Producer([[1, 2, 3]], boom), V3)), RuntimeError, "the producer failed"),
    "a capsule of another name": (lambda: POC((WrongCapsule(), V3)), TypeError,
                                  "must give a PyCapsule named 'arrow_array_stream'"),
    "the pair's capsules swapped": (lambda: POC((SwappedPair(), V3)), TypeError,
                                    "must give a PyCapsule named 'arrow_schema'"),
    "a null in a later chunk": (lambda: POC((Producer([[1, 2], [], [None]]), V3)), ValueError,
                                "position 2 is null"),
    "chunks out of order": (lambda: POC((Producer([[3, 2], [1]]), V3)), ValueError,
                            "position 1 holds 2, below 3 before it"),
}


@pytest.mark.parametrize("make, error, text", HOSTILE.values(), ids=HOSTILE.keys())
def test_hostile_producers_are_refused_clearly(make, error, text):
    with pytest.raises(error, match=re.escape(text)):
        make()


def test_a_producer_that_builds_a_collection_from_itself_while_read():
    c = POC((Producer([[1, 2], [3]], build_again), V3))
    assert c._time_ticks.tolist() == [1, 2, 3]


def test_values_edited_by_the_ticks_producer_are_seen_as_read_before_it():
    values = [1.0, 2.0, 3.0]
    c = POC((Producer([[1, 2], [3]], lambda _: values.extend([4.0, 5.0])), values))
    assert c._time_ticks.tolist() == [1, 2, 3] and [o.getValue() for o in c.toList()] == [1.0, 2.0, 3.0]


def test_threads_building_from_one_producer_of_chunks():
    import threading

    ticks = pa.chunked_array([np.arange(50_000), np.arange(50_000, 100_000)])
    values = np.arange(100_000.0)
    got = []

    def work():
        for _ in range(5):
            c = POC((ticks, values))
            got.append((np.array_equal(c._time_ticks, np.arange(100_000)), c._time_ticks[-1]))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == [(True, 99_999)] * 20
