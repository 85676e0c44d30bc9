"""Streams mapped to primitives, from Java through the interface: every bit of a tick and of a value
reaches the mapper's caller, for every storage kind and each generated utility class."""
import numpy as np
import pytest

from conftest import POC, jclass
from support.primitives import PRIMITIVES
from support.storage_kinds import KINDS, TICKS, VIEWS, make

WAYS = ["sequential", "parallel", "iterator"]
TYPED = list(PRIMITIVES)


@pytest.fixture(scope="module")
def widths():
    return jclass("StreamWidths")


def test_the_ticks_need_the_full_width():
    # What the mappers below make of TICKS, narrowed one step, loses something.
    assert (TICKS.astype(np.int32) != TICKS).any()
    assert ((TICKS + 0.5).astype(np.float32) != TICKS + 0.5).any()
    high = TICKS >> 32
    for narrow in (np.int16, np.int8, np.uint16):
        assert (high != high.astype(narrow)).any()


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("kind", KINDS)
def test_mapped_ticks_keep_their_width(widths, kind, view):
    c, start, stop = make(POC, kind, view)
    ticks = TICKS[start:stop].tolist()
    for way in WAYS:
        assert list(widths.longs(c, way, "tick")) == ticks, way
        assert list(widths.doubles(c, way, "tick")) == [t + 0.5 for t in ticks], way
        assert list(widths.ints(c, way, "tick")) == [t >> 32 for t in ticks], way


def extremes(dtype):
    """The type's extremes and its smallest steps, with ticks to match."""
    if np.dtype(dtype).kind == "i":
        info = np.iinfo(dtype)
        return np.array([info.min, info.min + 1, -1, 0, 1, info.max - 1, info.max], dtype=dtype)
    info = np.finfo(dtype)
    return np.array([-info.max, -info.tiny, -0.0, info.smallest_subnormal, info.eps, 1 + info.eps, info.max,
                     np.inf], dtype=dtype)


@pytest.mark.parametrize("view", [slice(None), slice(1, -1)])
@pytest.mark.parametrize("dtype", TYPED)
def test_mapped_values_keep_their_width(widths, dtype, view):
    values = extremes(dtype)
    c = POC((TICKS[: len(values)], values), iat=(0, 0))
    if view != slice(None):
        c = POC(c, indexes=slice(1, len(values) - 1))
        values = values[view]
    for way in WAYS:
        assert list(widths.doubles(c, way, "value")) == values.astype(np.float64).tolist(), way
        if values.dtype.kind == "i":
            assert list(widths.longs(c, way, "value")) == values.astype(np.int64).tolist(), way
            # Java's int of a long keeps the low 32 bits, as numpy's cast does.
            assert list(widths.ints(c, way, "value")) == values.astype(np.int32).tolist(), way
