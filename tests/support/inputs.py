"""Inputs of construction that several test files build: data without the memory, byte-swapped,
sparse and Arrow forms, the numbers iat takes."""
import numpy as np
import pandas as pd
import pyarrow as pa

# The last microsecond within int64 nanoseconds.
NS_MAX_US = (2**63 - 1) // 1000

# Bounds that are numbers, of the forms iat takes.
NUMBERS = [None, 0, 7, np.int64(7), np.int8(1), 2.5]


def wide(n, dtype, shape=()):
    """n observations without the memory: every element is the same one."""
    return np.broadcast_to(np.zeros((), dtype=dtype), (n, *shape))


def swapped(values, dtype):
    """An array of the values in the byte order this machine does not use."""
    return np.array(values, dtype=dtype).astype(np.dtype(dtype).newbyteorder("S"))


def sparse(values):
    """A Series of the values in a sparse array."""
    return pd.Series(pd.arrays.SparseArray(values))


def arrow_series(values, unit, tz=None):
    """A Series of Arrow timestamps of that unit and zone."""
    t = pa.timestamp(unit, tz=tz)
    return pd.Series(pa.array(values, type=t), dtype=pd.ArrowDtype(t))


class FailingRepr:
    """An object whose repr raises: an error that shows it must still say what it refuses."""

    def __repr__(self):
        raise RuntimeError("no repr")


class LongRepr:
    """An object whose repr runs to a thousand characters: an error shows only its start."""

    def __repr__(self):
        return "x" * 1000
