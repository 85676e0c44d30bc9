"""Every storage kind a collection has, and the observations Java should read from each.

A kind makes its values for the ten ticks of TICKS; `expected` is the model: the ticks and the
values as plain Python objects, straight from the input, never from the collection.
"""
import jpype
import numpy as np
import pandas as pd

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


def _value(values, i):
    if isinstance(values, dict):
        return {k: _value(v, i) for k, v in values.items()}
    a = np.asarray(values)
    return a[i].reshape(-1).tolist() if a.ndim > 1 else a[i : i + 1].tolist()[0]


def expected(kind, start=0, stop=N):
    values = KINDS[kind]()
    return [(int(TICKS[i]), _value(values, i)) for i in range(start, stop)]


def py(v):
    """A Java value as the Python object it stands for."""
    if isinstance(v, jpype.JString):
        return str(v)
    if isinstance(v, jpype.JClass("java.lang.Boolean")):
        return bool(v)
    if isinstance(v, float):
        return float(v)
    if isinstance(v, int):
        return int(v)
    if isinstance(v, jpype.JClass("java.util.Map")):
        return {py(k): py(x) for k, x in v.items()}
    if isinstance(v, (jpype.JArray, jpype.JClass("java.util.List"))):
        return [py(x) for x in v]
    raise TypeError(f"no Python form for {type(v)}")


def observations(obs):
    """(tick, value) pairs of Java observations."""
    return [(int(o.getTimeTick()), py(o.getValue())) for o in obs]


# Views Java takes with the range methods: method -> (start, stop) within TICKS, bounds at
# TICKS[start] (inclusive) and TICKS[stop] (exclusive). TICKS[2] repeats, so subSet and tailSet
# must start before the whole run.
JAVA_RANGES = {"subSet": (2, 8), "tailSet": (2, N), "headSet": (0, 7)}


def java_range(probe, c, how):
    """The view Java takes of c, and its (start, stop)."""
    start, stop = JAVA_RANGES[how]
    return probe.range(c, how, int(TICKS[start]), int(TICKS[stop]) if stop < N else 0), start, stop
