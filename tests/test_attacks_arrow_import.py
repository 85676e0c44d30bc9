"""Arrow producers at the edges: odd zones, int64's ends, offsets off a byte boundary, encodings
and view types, each compared with the numpy or pandas route of the same data, which must build
the same collection or refuse with the same text."""
import re

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from conftest import POC
from support.java_reads import buffer_ticks as java_ticks
from test_arrow_import import java_values, raised, same_collection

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
