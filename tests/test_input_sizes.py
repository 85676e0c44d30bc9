"""The size check before allocation: the largest count that fits a Java buffer builds, one more is
refused, for ticks, scalars and vectors of each width, keyed or not, duck arrays and Series of
arrays; shapes past 64 bits are refused before anything is allocated.

Nothing is allocated: values are broadcast (or say their shape), and a subclass stops construction
at its first attribute set after the check."""
import json
import re

import numpy as np
import pandas as pd
import pytest

from conftest import POC
from scripts.runner import crashed, run_script
from support.inputs import wide
from support.primitives import PRIMITIVES

BUFFER = 2**31 - 1  # bytes a direct buffer holds
TICKS_LIMIT = BUFFER // 8


class Reached(Exception):
    """Construction went past the size check."""


class Stopped(POC):
    @property
    def _min_iat(self):
        raise AssertionError("never read")

    @_min_iat.setter
    def _min_iat(self, value):
        raise Reached


class Duck:
    """Values that tell their length, shape and dtype, and hold nothing."""

    def __init__(self, n, dtype, shape):
        self.dtype, self.shape, self._n = np.dtype(dtype), (n, *shape), n

    def __len__(self):
        return self._n


def build(n, values):
    Stopped((wide(n, np.int64), values), iat=(0, 0))


# (dtype, shape of one observation): the scalars of each width and vectors whose bytes per
# observation do not divide the buffer
SHAPES = [*((dtype, ()) for dtype in PRIMITIVES),
          ("float64", (2,)), ("int32", (4,)), ("float32", (3,)), ("int16", (5,)), ("int8", (9,)),
          ("int64", (3,)), ("float64", (2, 3)), ("int8", (1,))]


def limit(dtype, shape):
    return min(TICKS_LIMIT, BUFFER // (np.dtype(dtype).itemsize * int(np.prod(shape, dtype=np.int64))))


def refusal(n, dtype, shape):
    """The error text for n observations one past the limit."""
    if n > TICKS_LIMIT:
        return f"{n} time ticks do not fit in a Java buffer: it holds at most {TICKS_LIMIT} time ticks"
    width, per = np.dtype(dtype).itemsize, int(np.prod(shape, dtype=np.int64))
    what = f"vectors of {per} {width}-byte values" if shape else f"{width}-byte values"
    most = limit(dtype, shape)
    return f"{n} observations do not fit in a Java buffer: it holds at most {most} observations of {what}"


FORMS = {
    "array": lambda n, dtype, shape: wide(n, dtype, shape),
    "duck": lambda n, dtype, shape: Duck(n, dtype, shape),
    "keyed": lambda n, dtype, shape: {"small": wide(n, np.int8), "k": wide(n, dtype, shape)},
}


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("dtype, shape", SHAPES, ids=[f"{d}{list(s)}" for d, s in SHAPES])
def test_the_largest_count_that_fits_builds_and_one_more_is_refused(form, dtype, shape):
    n = limit(dtype, shape)
    with pytest.raises(Reached):
        build(n, FORMS[form](n, dtype, shape))
    with pytest.raises(ValueError, match=f"^{re.escape(refusal(n + 1, dtype, shape))}$"):
        build(n + 1, FORMS[form](n + 1, dtype, shape))


def test_list_storage_has_only_the_ticks_limit():
    for values in (wide(TICKS_LIMIT, np.uint8), wide(TICKS_LIMIT, object, (40,))):
        with pytest.raises(Reached):
            build(TICKS_LIMIT, values)
    with pytest.raises(ValueError, match="time ticks do not fit"):
        build(TICKS_LIMIT + 1, wide(TICKS_LIMIT + 1, np.uint8))


BIG = 268_435_456  # one tick more than a Java buffer holds

# input, keywords -> the error and a fragment of its text, for collections built in full
TOO_MANY = {
    "too many ticks": ((wide(BIG, np.int64), wide(BIG, np.int8)), {"iat": (0, 0)}, ValueError,
                       "268435456 time ticks do not fit in a Java buffer: it holds at most 268435455 time ticks"),
    "too many float64 vectors": ((wide(BIG // 2, np.int64), wide(BIG // 2, np.float64, (2,))), {"iat": (0, 0)},
                                 ValueError, "at most 134217727 observations of vectors of 2 8-byte values"),
    "too many int32 vectors": ((wide(BIG // 2, np.int64), wide(BIG // 2, np.int32, (4,))), {"iat": (0, 0)},
                               ValueError, "at most 134217727 observations of vectors of 4 4-byte values"),
}


@pytest.mark.parametrize("name", TOO_MANY)
def test_counts_past_a_buffer_are_refused_in_a_plain_build(name):
    data, kw, error, text = TOO_MANY[name]
    with pytest.raises(error, match=re.escape(text)):
        POC(data, **kw)


# Vectors given as a Series of arrays: each row's size counts, before the rows are joined into one
# block. Rows of many elements keep the count small enough to hold the Series itself.
ROWS = [("int8", (32769,)), ("float64", (4097,)), ("int16", (3, 5000))]


@pytest.mark.parametrize("dtype, shape", ROWS, ids=[f"{d}{list(s)}" for d, s in ROWS])
def test_a_series_of_arrays_is_checked_by_its_rows(dtype, shape):
    n = limit(dtype, shape)
    row = np.zeros(shape, dtype=dtype)
    with pytest.raises(Reached):
        build(n, pd.Series([row] * n))
    with pytest.raises(ValueError, match=f"^{re.escape(refusal(n + 1, dtype, (int(np.prod(shape)),)))}$"):
        build(n + 1, pd.Series([row] * (n + 1)))


def test_a_series_of_arrays_too_big_for_a_buffer_is_refused_before_it_is_stacked():
    one = np.zeros(32_769, dtype=np.int8)
    values = pd.Series([one] * 2**16)  # the same array 65,536 times: 2 GiB once stacked
    with pytest.raises(ValueError, match=re.escape("65536 observations do not fit in a Java buffer: it holds at most "
                                                   "65534 observations of vectors of 32769 1-byte values")):
        POC((np.arange(2**16), values), iat=(1, 1))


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
