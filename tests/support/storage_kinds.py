"""Every storage kind a collection has, and the observations Java should read from each.

A kind makes its values for the ten ticks of TICKS; `expected` is the model: the ticks and the
values as plain Python objects, straight from the input, never from the collection.
"""
import numpy as np
import pandas as pd

from support.java_reads import observations, py  # noqa: F401  (the readers, as the kinds' users import them)
from support.models import INT64_MAX, INT64_MIN

# Negative, repeated and large ticks: a reader that drops bits or positions shows.
TICKS = np.array([-5, 0, 10, 10, 25, 40, 41, 100, 2**40, 2**62], dtype=np.int64)
N = len(TICKS)


def _ints(dtype):
    info = np.iinfo(dtype)
    return np.array([info.min, -1, 0, 1, 2, 3, 4, 5, info.max - 1, info.max], dtype=dtype)


KINDS = {
    "int8": lambda: _ints(np.int8),
    "int16": lambda: _ints(np.int16),
    "int32": lambda: _ints(np.int32),
    "int64": lambda: _ints(np.int64),
    "float32": lambda: np.array([-1e30, -0.1, 0.0, 0.1, 1 / 3, 2.5, 1e-7, 7.0, 1e30, np.inf], dtype=np.float32),
    "float64": lambda: np.array([-1e300, -0.1, 0.0, 0.1, 1 / 3, 2.5, 1e-300, 7.0, 2.0**53 + 2, -np.inf]),
    "list-object": lambda: np.array(list("abcdefghij"), dtype=object),
    "list-series": lambda: pd.Series([f"s{i}" for i in range(N)]),
    "list-uint8": lambda: np.arange(N, dtype=np.uint8) * 25,
    "list-bool": lambda: np.arange(N) % 3 == 0,
    "vector-float64": lambda: np.arange(N * 3, dtype=np.float64).reshape(N, 3) / 4,
    "vector-int16": lambda: (np.arange(N * 4, dtype=np.int16) - 20).reshape(N, 2, 2),
    "vector-int8-one": lambda: np.arange(N, dtype=np.int8).reshape(N, 1),
    "vector-list-uint8": lambda: np.arange(N * 2, dtype=np.uint8).reshape(N, 2),
    "keyed": lambda: {
        "x": np.linspace(0, 1, N),
        "name": np.array(list("klmnopqrst"), dtype=object),
        7: np.arange(N * 2, dtype=np.int32).reshape(N, 2),
    },
}

# Ranges of views: whole, inner, one, none, and a view of a view.
VIEWS = {"whole": [], "inner": [slice(2, 8)], "one": [slice(9, 10)], "none": [slice(4, 4)],
         "nested": [slice(1, 9), slice(2, 5)]}


def make(poc, kind, view="whole"):
    """The collection of that kind, and its (start, stop) within TICKS."""
    c = poc((pd.Series(TICKS), KINDS[kind]()))
    start, stop = 0, N
    for s in VIEWS[view]:
        c = poc(c, indexes=s)
        start, stop = start + s.start, start + s.stop
    return c, start, stop


def value_at(values, i):
    """Observation i of the values given at construction, as plain Python objects."""
    if isinstance(values, dict):
        return {k: value_at(v, i) for k, v in values.items()}
    a = np.asarray(values)
    return a[i].reshape(-1).tolist() if a.ndim > 1 else a[i : i + 1].tolist()[0]


def expected(kind, start=0, stop=N):
    values = KINDS[kind]()
    return [(int(TICKS[i]), value_at(values, i)) for i in range(start, stop)]


# Views Java takes with the range methods: method -> (start, stop) within TICKS, bounds at
# TICKS[start] (inclusive) and TICKS[stop] (exclusive). TICKS[2] repeats, so subSet and tailSet
# must start before the whole run.
JAVA_RANGES = {"subSet": (2, 8), "tailSet": (2, N), "headSet": (0, 7)}


def java_range(probe, c, how):
    """The view Java takes of c, and its (start, stop)."""
    start, stop = JAVA_RANGES[how]
    return probe.range(c, how, int(TICKS[start]), int(TICKS[stop]) if stop < N else 0), start, stop


# Random values of every storage kind, N of them, for properties: kind -> maker from a numpy Generator.
RANDOM_KINDS = {
    "int8": lambda rng: rng.integers(-128, 128, N).astype(np.int8),
    "int16": lambda rng: rng.integers(-2**15, 2**15, N).astype(np.int16),
    "int32": lambda rng: rng.integers(-2**31, 2**31, N).astype(np.int32),
    "int64": lambda rng: rng.integers(INT64_MIN, INT64_MAX, N, endpoint=True),
    "float32": lambda rng: rng.standard_normal(N).astype(np.float32),
    "float64": lambda rng: rng.standard_normal(N) * 1e300,
    "uint64 list": lambda rng: rng.integers(0, 2**63, N, dtype=np.uint64),  # what a Java long holds
    "bool list": lambda rng: rng.integers(0, 2, N).astype(bool),
    "float16 list": lambda rng: rng.standard_normal(N).astype(np.float16),
    "object list": lambda rng: np.array([f"s{x}" for x in rng.integers(0, 99, N)], dtype=object),
    "vector 1": lambda rng: rng.standard_normal((N, 1)),
    "vector 3": lambda rng: rng.integers(-9, 9, (N, 3)).astype(np.int16),
    "vector 2x2": lambda rng: rng.standard_normal((N, 2, 2)).astype(np.float32),
    "list vector": lambda rng: rng.integers(0, 255, (N, 2)).astype(np.uint8),
    "keyed": lambda rng: {"f": rng.standard_normal(N), "s": np.array([str(x) for x in range(N)], dtype=object),
                          "v": rng.integers(0, 9, (N, 2)).astype(np.int32),
                          "u": rng.integers(0, 9, (N, 3)).astype(np.uint16)},
}
