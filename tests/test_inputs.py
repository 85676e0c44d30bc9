"""The data a pandas user has at hand: what each form builds, and the clear error where data would be
lost or corrupted."""
import re

import numpy as np
import pandas as pd
import pytest

from conftest import POC
from support import models
from support.storage_kinds import py

UTILS = "com.veltra.research.time_series.core.utils.python."
S = pd.Series
BIG = 268_435_456  # one tick more than a Java buffer holds


def wide(n, dtype, *shape):
    """n observations without the memory: every element is the same one."""
    return np.broadcast_to(np.zeros((), dtype=dtype), (n, *shape))


def utility(c, key=None):
    u = c._j_util.getValueUtil(key) if key is not None else c._j_util
    return str(u.getClass().getSimpleName())


def java_values(c):
    return [None if o.getValue() is None else py(o.getValue()) for o in c.toList()]


NS = 1_000_000_000
DAY = 86_400 * NS
JAN_2020 = 1_577_836_800 * NS  # 2020-01-01T00:00:00Z

# input -> (utility, ticks stored, values Java reads), or the error and a fragment of its text
BUILDS = {
    "ticks as an ndarray, no iat": ((np.array([1, 2, 4]), np.ones(3)), "Double", [1, 2, 4], [1.0] * 3),
    "ticks as a list, no iat": (([1, 2, 4], np.ones(3)), "Double", [1, 2, 4], [1.0] * 3),
    "ticks as a pd.Index, no iat": ((pd.Index([1, 2, 4]), np.ones(3)), "Double", [1, 2, 4], [1.0] * 3),
    "float ticks holding whole numbers": ((S([3.0, 4.0]), np.ones(2)), "Double", [3, 4], [1.0] * 2),
    "naive datetimes": ((S(pd.date_range("2020", periods=3)), np.ones(3)), "Double",
                        [JAN_2020, JAN_2020 + DAY, JAN_2020 + 2 * DAY], [1.0] * 3),
    "aware DatetimeIndex": ((pd.date_range("2020-01-01 01:00", periods=2, tz="Europe/Paris"), np.ones(2)),
                            "Double", [JAN_2020, JAN_2020 + DAY], [1.0] * 2),
    "datetimes in seconds": ((S(np.array(["2020-01-01", "2020-01-02"], dtype="datetime64[s]")), np.ones(2)),
                             "Double", [JAN_2020, JAN_2020 + DAY], [1.0] * 2),
    "periods": ((S(pd.period_range("2020-01", periods=3, freq="M")), np.ones(3)), "Double",
                [600, 601, 602], [1.0] * 3),
    "extreme ticks ascend": ((S([-2**63, 2**63 - 1]), np.ones(2)), "Double", [-2**63, 2**63 - 1], [1.0] * 2),
    "nullable Int64": ((S([1, 2, 3]), S([1, 2, 3], dtype="Int64")), "Long", [1, 2, 3], [1, 2, 3]),
    "nullable Int8": ((S([1, 2]), S([-1, 2], dtype="Int8")), "Byte", [1, 2], [-1, 2]),
    "nullable Float32": ((S([1, 2]), S([0.5, 2], dtype="Float32")), "Float", [1, 2], [0.5, 2.0]),
    "nullable Float64 missing": ((S([1, 2, 3]), S([1.5, None, 3], dtype="Float64")), "Double", [1, 2, 3],
                                 [1.5, float("nan"), 3.0]),
    "nullable Int64 missing": ((S([1, 2, 3]), S([1, None, 3], dtype="Int64")), "Generic", [1, 2, 3],
                               [1, None, 3]),
    "nullable boolean missing": ((S([1, 2]), S([True, None], dtype="boolean")), "Generic", [1, 2], [True, None]),
    "pyarrow int32": ((S([1, 2]), S([5, 6], dtype="int32[pyarrow]")), "Int", [1, 2], [5, 6]),
    "pyarrow double": ((S([1, 2]), S([0.25, 6], dtype="double[pyarrow]")), "Double", [1, 2], [0.25, 6.0]),
    "values as a list": ((S([1, 2]), [1.5, 2.5]), "Double", [1, 2], [1.5, 2.5]),
    "values as a list of lists": ((S([1, 2]), [[1, 2], [3, 4]]), "LongVector", [1, 2], [[1, 2], [3, 4]]),
    "values as a DataFrame": ((S([1, 2]), pd.DataFrame({"b": [1.5, 2.5], "a": ["x", "y"]})), "Map", [1, 2],
                              [{"b": 1.5, "a": "x"}, {"b": 2.5, "a": "y"}]),
}

REFUSED = {
    "2 ticks, 3 values": ((S([1, 2]), np.ones(3)), {}, ValueError, "2 time ticks but 3 values"),
    "3 ticks, 2 values": ((S([1, 2, 3]), np.ones(2)), {}, ValueError, "3 time ticks but 2 values"),
    "a keyed value too short": ((S([1, 2, 3]), {"x": np.ones(3), "y": np.ones(2)}), {}, ValueError,
                                "3 time ticks but 2 values for key 'y'"),
    "a DataFrame too short": ((S([1, 2, 3]), pd.DataFrame({"x": [1.0, 2.0]})), {}, ValueError,
                              "3 time ticks but 2 values for key 'x'"),
    "fractional ticks": ((S([3.5, 1.9]), np.ones(2)), {}, ValueError,
                         "time ticks must be integers: position 0 holds 3.5"),
    "a NaN tick": ((S([1.0, np.nan]), np.ones(2)), {}, ValueError, "position 1 holds nan"),
    "an infinite tick": ((np.array([1.0, np.inf]), np.ones(2)), {"iat": (1, 1)}, ValueError,
                         "position 1 holds inf"),
    "a NaT tick": ((S([pd.Timestamp("2020"), pd.NaT]), np.ones(2)), {}, ValueError,
                   "time ticks must not be NaT: position 1 is NaT"),
    "a NaT period": ((S(pd.PeriodIndex(["2020-01", None], freq="M")), np.ones(2)), {}, ValueError,
                     "position 1 is NaT"),
    "ticks out of order": ((S([1, 5, 3]), np.ones(3)), {}, ValueError,
                           "time ticks must ascend: position 2 holds 3, below 5 before it"),
    "ticks out of order, strided": ((S(np.array([1, 0, 9, 0, 4, 0])[::2]), np.ones(3)), {}, ValueError,
                                    "position 2 holds 4, below 9"),
    "ticks out of order, wide gaps": ((S([-2**63, 2**63 - 1, 0]), np.ones(3)), {}, ValueError,
                                      "position 2 holds 0"),
    "iat not a pair of numbers": ((S([1, 2]), np.ones(2)), {"iat": "auto"}, TypeError,
                                  "iat must be a pair of numbers (smallest gap, largest gap), not 'auto'"),
    "too many ticks": ((wide(BIG, np.int64), wide(BIG, np.int8)), {"iat": (0, 0)}, ValueError,
                       "268435456 time ticks do not fit in a Java buffer: it holds at most 268435455 time ticks"),
    "too many float64 vectors": ((wide(BIG // 2, np.int64), wide(BIG // 2, np.float64, 2)), {"iat": (0, 0)},
                                 ValueError, "at most 134217727 observations of vectors of 2 8-byte values"),
    "too many int32 vectors": ((wide(BIG // 2, np.int64), wide(BIG // 2, np.int32, 4)), {"iat": (0, 0)},
                               ValueError, "at most 134217727 observations of vectors of 4 4-byte values"),
}


def nan_equal(a, b):
    return a == b or (isinstance(a, float) and isinstance(b, float) and a != a and b != b)


@pytest.mark.parametrize("name", BUILDS)
def test_forms_build(name):
    data, util, ticks, values = BUILDS[name]
    c = POC(data)
    assert utility(c).startswith(util), utility(c)
    assert c._time_ticks.tolist() == ticks
    got = java_values(c)
    assert len(got) == len(values) and all(nan_equal(g, v) for g, v in zip(got, values)), got


@pytest.mark.parametrize("name", REFUSED)
def test_losses_are_refused(name):
    data, kw, error, text = REFUSED[name]
    with pytest.raises(error, match=re.escape(text)):
        POC(data, **kw)


def test_gap_bounds_from_ticks_of_any_form_are_a_series_bounds():
    ticks = [0, 10, 11, 40]
    want = POC((S(ticks), np.ones(4)))
    for form in (np.array(ticks), ticks, pd.Index(ticks)):
        c = POC((form, np.ones(4)))
        assert (c._min_iat, c._max_iat) == (want._min_iat, want._max_iat) == (1, 29)
        assert type(c._min_iat) is type(want._min_iat)


@pytest.mark.parametrize("iat", [(50, 50), (1, 1), (1000, 1000), (0, 10**9)])
def test_gap_bounds_that_do_not_hold_still_give_right_answers(iat):
    # The window is checked against its neighbouring ticks before the bisection and re-opened.
    ticks = [0, 3, 4, 90, 91, 200, 1000]
    c = POC((np.array(ticks), np.ones(len(ticks))), iat=iat)
    for t in range(-5, 1010, 7):
        for kind in models.SEARCHES:
            assert getattr(c, f"_get_{kind}_index")(t) == models.index(kind, ticks, t), (kind, t)


def test_forms_that_built_before_keep_their_storage():
    # An int64 Series and float64 values, the common case, stay on the fast paths and Java types.
    c = POC((S([1, 2, 3]), np.arange(3.0)))
    assert utility(c) == "DoublePythonObservationCollectionUtils" and c._min_iat.__class__ is np.int64
    assert utility(POC((S([1, 2]), np.array([1, 2], dtype=np.uint8)))) == "GenericPythonObservationCollectionUtils"
    assert utility(POC((S([1, 2]), S(["a", "b"])))) == "GenericPythonObservationCollectionUtils"
    v = POC((S([1, 2]), S([np.zeros(2), np.ones(2)])))
    assert utility(v) == "DoubleVectorPythonObservationCollectionUtils"
    with_iat = POC(([5, 6], np.ones(2)), iat=(1, 1))  # the caller vouches: no pass, no Series made
    assert (with_iat._min_iat, with_iat._max_iat) == (1, 1)
    assert POC((np.array([3, 1]), np.ones(2)), iat=(1, 1))._time_ticks.tolist() == [3, 1]  # not checked


@pytest.mark.parametrize("make", [
    pytest.param(lambda: __import__("pyarrow").array([1.5, 2.5]), id="pyarrow array"),
    pytest.param(lambda: __import__("pyarrow").chunked_array([[1.5], [], [2.5]]), id="pyarrow chunked array"),
    pytest.param(lambda: memoryview(np.array([1.5, 2.5])), id="memoryview"),
    pytest.param(lambda: __import__("array").array("d", [1.5, 2.5]), id="array.array"),
    pytest.param(lambda: range(2), id="range"),
])
def test_a_key_s_values_take_every_form_one_array_takes(make):
    ticks = S([1, 2])
    alone, keyed = POC((ticks, make())), POC((ticks, {"a": make()}))
    assert keyed._values["a"].dtype == alone._values.dtype
    assert keyed._values["a"].tolist() == alone._values.tolist()
    assert utility(keyed, "a") == utility(alone)
