"""Construction from new data: time-tick buffer, bounds, value storage of every kind."""
import itertools
import operator
import sys
import warnings

import jpype
import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import POC, build
from support import models
from support.java_reads import UTILS, java_name, java_rows, java_ticks, java_values
from support.literal_paths import LiteralSeries
from support.primitives import PRIMITIVES
from support.storage_kinds import RANDOM_KINDS, value_at
from support.storage_kinds import N as RANDOM_N

JArrayList = jpype.JClass("java.util.ArrayList")
LITTLE = jpype.JClass("java.nio.ByteOrder").LITTLE_ENDIAN
TICKS = pd.Series([10, 20, 40])

# dtype, utility prefix, Java buffer class
TYPED = [(p.dtype, p.utility, p.buffer) for p in PRIMITIVES.values()]


@pytest.mark.parametrize("dtype, prefix, buffer_class", TYPED)
def test_typed_scalar_values_share_one_little_endian_block(dtype, prefix, buffer_class):
    values = np.array([-3, 7, 100], dtype=dtype)
    c = POC((TICKS, values))
    assert java_name(c._j_util) == UTILS + prefix + "PythonObservationCollectionUtils"
    assert java_name(c._db_values) == buffer_class
    assert c._db_values.order().equals(LITTLE) and c._db_values.capacity() == 3
    assert c._vector_len == 0 and type(c._vector_len) is int
    assert c._values.dtype == np.dtype(dtype) and c._values.tolist() == values.tolist()
    assert c._values.tobytes() == values.astype(np.dtype(dtype).newbyteorder("<")).tobytes()
    assert [float(v) for v in java_values(c)] == values.tolist()
    assert not hasattr(c, "_keys")


@pytest.mark.parametrize("dtype, prefix, buffer_class", TYPED)
def test_typed_vector_values_are_flattened(dtype, prefix, buffer_class):
    values = np.arange(9, dtype=dtype).reshape(3, 3)
    c = POC((TICKS, values))
    assert java_name(c._j_util) == UTILS + prefix + "VectorPythonObservationCollectionUtils"
    assert c._vector_len == 3 and isinstance(c._vector_len, np.integer)
    assert c._values.shape == (9,) and c._values.tolist() == list(range(9))
    assert c._db_values.capacity() == 9
    assert [[float(x) for x in v] for v in java_values(c)] == values.tolist()


@pytest.mark.parametrize("shape, vector_len", [((3, 2, 2), 4), ((3, 1), 1)])
def test_vector_length_is_the_product_of_trailing_dimensions(shape, vector_len):
    c = POC((TICKS, np.ones(shape, dtype=np.int64)))
    assert c._vector_len == vector_len
    assert "Vector" in java_name(c._j_util)


@pytest.mark.parametrize("values", [
    np.array([1, 2, 3], dtype=np.uint8),
    np.array([True, False, True]),
    np.array([1, 2, 3], dtype=np.float16),
    pd.Series(["a", "b", "c"]),
])
def test_other_dtypes_use_a_java_list(values):
    c = POC((TICKS, values))
    assert java_name(c._j_util) == UTILS + "GenericPythonObservationCollectionUtils"
    assert isinstance(c._db_values, JArrayList)
    assert c._values is values and c._vector_len == 0
    assert [str(v) for v in c._db_values] == [str(v) for v in values.tolist()]


def test_list_storage_of_vectors_holds_the_flattened_values():
    values = np.arange(6, dtype=np.uint16).reshape(3, 2)
    c = POC((TICKS, values))
    assert java_name(c._j_util) == UTILS + "GenericVectorPythonObservationCollectionUtils"
    assert c._values.tolist() == list(range(6)) and c._vector_len == 2
    assert [int(x) for x in c._db_values] == list(range(6))
    assert [[int(x) for x in v] for v in java_values(c)] == [[0, 1], [2, 3], [4, 5]]


def test_series_of_arrays_becomes_typed_vectors():
    values = pd.Series([np.array([1.0, 2.0, 3.0]), np.array([4.0, 5.0, 6.0]), np.array([7.0, 8.0, 9.0])])
    c = POC((TICKS, values))
    assert java_name(c._j_util) == UTILS + "DoubleVectorPythonObservationCollectionUtils"
    assert c._vector_len == 3 and c._values.tolist() == [float(i) for i in range(1, 10)]


def test_keyed_storage_key_by_key():
    values = {"x": np.array([1.0, 2.0, 3.0]), "name": np.array(["a", "b", "c"], dtype=object)}
    c = POC((TICKS, values))
    assert [str(k) for k in c._keys] == ["x", "name"] and isinstance(c._keys, JArrayList)
    assert java_name(c._db_values["x"]) == "java.nio.DirectDoubleBufferU"
    assert isinstance(c._db_values["name"], JArrayList)
    assert c._vector_len == {"x": 0, "name": 0}
    assert c._values["x"].tolist() == [1.0, 2.0, 3.0] and c._values["name"] is values["name"]
    assert java_name(c._j_util) == UTILS + "MapPythonObservationCollectionUtils"
    assert java_name(c._j_util.getValueUtil("x")) == UTILS + "DoublePythonObservationCollectionUtils"
    assert java_name(c._j_util.getValueUtil("name")) == UTILS + "GenericPythonObservationCollectionUtils"
    third = java_values(c)[2]
    assert float(third.get("x")) == 3.0 and str(third.get("name")) == "c"


def test_keyed_storage_edge_cases():
    empty_dict = POC((TICKS, {}))
    assert empty_dict._values == {} and empty_dict._db_values == {} and empty_dict._keys.size() == 0
    assert (empty_dict._min_time_tick, empty_dict._max_time_tick) == (10, 40)
    no_ticks = POC((np.array([]), {"x": np.array([])}))
    assert (no_ticks._min_time_tick, no_ticks._max_time_tick) == (sys.maxsize, -sys.maxsize - 1)


def test_time_tick_buffer_and_bounds():
    c = POC((pd.Series([10, 20, 40]), np.array([1.0, 2.0, 3.0])))
    assert c._time_ticks.dtype == np.int64 and c._time_ticks.tolist() == [10, 20, 40]
    assert c._time_ticks.tobytes() == np.array([10, 20, 40], dtype="<i8").tobytes()
    assert java_name(c._db_time_ticks) == "java.nio.DirectLongBufferU"
    assert (c._db_time_ticks.position(), c._db_time_ticks.limit(), c._db_time_ticks.capacity()) == (0, 3, 3)
    assert (c._min_iat, c._max_iat) == (10, 20) and type(c._min_iat) is np.int64
    assert (c._min_time_tick, c._max_time_tick) == (10, 40) and type(c._min_time_tick) is np.int64
    assert c._trs is None
    assert java_ticks(c) == [10, 20, 40]


@pytest.mark.parametrize("ticks, bounds", [
    ([5, 5, 9], (0, 4)),
    ([7], (sys.maxsize, -sys.maxsize + 1)),
    ([], (sys.maxsize, -sys.maxsize + 1)),
])
def test_inter_arrival_bounds(ticks, bounds):
    c = build(ticks)
    assert (c._min_iat, c._max_iat) == bounds
    assert c._time_ticks.tolist() == ticks


def test_a_gap_beyond_int64_wraps_as_numpy_does_without_its_warning():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        c = build([-2**62, 2**62])
    assert c._min_iat == np.int64(-2**63) and c._max_iat == -sys.maxsize + 1


@pytest.mark.parametrize("seed", range(5))
def test_bounds_fast_pass_equals_literal_pass(seed):
    rng = np.random.default_rng(seed)
    ticks = np.cumsum(rng.integers(0, 1000, size=200)) + rng.integers(-2**62, 2**62)
    fast, literal = POC.__new__(POC), POC.__new__(POC)
    fast._calculate_iat(pd.Series(ticks))
    literal._calculate_iat(LiteralSeries(ticks))
    assert (fast._min_iat, fast._max_iat) == (literal._min_iat, literal._max_iat)
    assert type(fast._min_iat) is type(literal._min_iat) is np.int64


class OwnBounds(POC):
    seen = []

    def _calculate_iat(self, time_ticks):
        type(self).seen.append(time_ticks.tolist())
        self._min_iat, self._max_iat = -5, 99


def test_an_overriding_gap_pass_is_called_and_its_bounds_kept():
    c = OwnBounds((pd.Series([1, 4, 10]), np.zeros(3)))
    assert OwnBounds.seen == [[1, 4, 10]] and (c._min_iat, c._max_iat) == (-5, 99)
    assert c._time_ticks.tolist() == [1, 4, 10] and java_ticks(c) == [1, 4, 10]
    shadowed = POC.__new__(POC)
    shadowed._calculate_iat = lambda ticks: OwnBounds.seen.append("instance")
    shadowed.__init__((pd.Series([2, 3]), np.zeros(2)))
    assert OwnBounds.seen[-1] == "instance" and not hasattr(shadowed, "_min_iat")
    assert java_ticks(shadowed) == [2, 3]


@pytest.mark.parametrize("ticks", [
    pd.Series(np.array([3, 9, 27, 81], dtype=np.int32)),            # numpy's cast, not a copy of int64 bytes
    pd.Series(np.arange(0, 80, 10, dtype=np.int64)[::2]),           # strided
    pd.Series(np.frombuffer(b"\0" + np.array([5, 6, 8, 11], "<i8").tobytes(), "<i8", offset=1)),  # unaligned
    pd.Series(np.array([5, 6, 8, 11], dtype=">i8")),                # foreign byte order
])
def test_ticks_of_any_layout_are_stored_with_their_bounds(ticks):
    want = ticks.astype(np.int64).tolist()
    c = POC((ticks, np.arange(float(len(want)))))
    assert c._time_ticks.tolist() == want and java_ticks(c) == want
    gaps = np.diff(want)
    assert (c._min_iat, c._max_iat) == (gaps.min(), gaps.max())
    assert type(c._min_iat) is type(ticks.iat[1] - ticks.iat[0])
    given = POC((ticks.to_numpy(), np.zeros(len(want))), iat=(1, 2))
    assert given._time_ticks.tolist() == want and java_ticks(given) == want


def test_unordered_ticks_leave_no_attribute_set():
    c = POC.__new__(POC)
    with pytest.raises(ValueError, match="position 2 holds 3, below 9 before it"):
        c.__init__((pd.Series([1, 9, 3]), np.zeros(3)))
    assert vars(c) == {}


def test_ticks_changed_by_an_attribute_setter_are_the_ticks_stored():
    # The caller's array under the Series: pandas 3 makes the Series' own array read-only.
    array = np.array([1, 2, 3])
    ticks = pd.Series(array, copy=False)

    class Changing(POC):
        @property
        def _db_time_ticks(self):
            return self.__dict__["_db_time_ticks"]

        @_db_time_ticks.setter
        def _db_time_ticks(self, v):
            self.__dict__["_db_time_ticks"] = v
            array[:] = [7, 8, 9]

    c = Changing((ticks, np.zeros(3)))
    assert c._time_ticks.tolist() == [7, 8, 9] and java_ticks(c) == [7, 8, 9]


def test_given_bounds_skip_the_pass():
    c = POC((np.array([1, 5, 9]), np.zeros(3)), iat=(5, 7))
    assert (c._min_iat, c._max_iat) == (5, 7)
    computed = POC((np.array([1, 5, 9]), np.zeros(3)))  # any sequence of ticks has its bounds computed
    assert (computed._min_iat, computed._max_iat) == (4, 4)
    assert len(POC((np.array([], dtype=np.int64), np.zeros(0)))._time_ticks) == 0


def test_dispatch_between_new_data_and_view(regular):
    from_tuple = POC((pd.Series([1, 2]), np.zeros(2)), indexes=slice(0, 1))
    assert from_tuple._time_ticks.tolist() == [1, 2]
    from_list = POC([pd.Series([1, 2]), np.zeros(2)])
    assert from_list._time_ticks.tolist() == [1, 2]


def test_attribute_assignment_order(keyed):
    plain = build([1, 2, 3])
    assert list(vars(plain)) == ["_min_iat", "_max_iat", "_db_time_ticks", "_time_ticks", "_db_values",
                                 "_j_util", "_values", "_vector_len", "_max_time_tick", "_min_time_tick", "_trs"]
    assert list(vars(keyed)) == ["_min_iat", "_max_iat", "_db_time_ticks", "_time_ticks", "_db_values",
                                 "_values", "_vector_len", "_keys", "_j_util", "_max_time_tick",
                                 "_min_time_tick", "_trs"]


def test_numbers_written_in_python_are_what_java_reads(regular):
    regular._time_ticks[0] = -7
    regular._values[1] = 42.5
    assert regular._db_time_ticks.get(0) == -7
    assert java_ticks(regular)[0] == -7 and float(java_values(regular)[1]) == 42.5


# (construction, its error, the plain Python step that fails in it): the caller gets that step's
# error itself, its type and its text.
@pytest.mark.parametrize("make, error, step", [
    # (a pair of one item, an iat that is no pair and string ticks are refused with texts of their own:
    # test_input_refusals.py)
    (lambda: POC(5), TypeError, lambda: operator.getitem(5, 0)),                      # no items
    (lambda: POC((5, np.zeros(1)), iat=(1, 2)), TypeError, lambda: len(5)),         # ticks without a length
    (lambda: POC((pd.Series([1, 2]), pd.Series([np.zeros(2), np.zeros(3)]))), ValueError,
     lambda: np.array([np.zeros(2), np.zeros(3)])),
])
def test_errors_reach_the_caller_unchanged(make, error, step):
    with pytest.raises(error) as direct:
        step()
    with pytest.raises(error) as built:
        make()
    assert (type(built.value), str(built.value)) == (type(direct.value), str(direct.value))


def test_a_failure_keeps_what_was_assigned():
    c = POC.__new__(POC)
    with pytest.raises(ValueError):
        c.__init__((pd.Series([1, 2]), pd.Series([np.zeros(2), np.zeros(3)])))
    assert c._time_ticks.tolist() == [1, 2] and not hasattr(c, "_values")


class Counting(POC):
    calls = 0

    def _determine_db_values(self, values):
        type(self).calls += 1
        return POC._determine_db_values(self, values)


def test_construction_through_the_class_runs_once_and_init_rebuilds():
    c = Counting((pd.Series([1, 2]), np.zeros(2)))
    assert Counting.calls == 1
    first_buffer = c._db_values
    c.__init__((pd.Series([3, 4, 5]), np.ones(3)))
    assert Counting.calls == 2 and c._time_ticks.tolist() == [3, 4, 5]
    assert not first_buffer.equals(c._db_values)


# ---- round trips of every storage kind, on random data ----------------------------------------

@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(kind=st.sampled_from(list(RANDOM_KINDS)), seed=st.integers(0, 2**32 - 1), n=st.integers(0, RANDOM_N),
       as_series=st.booleans())
def test_construction_round_trips_every_storage_kind(kind, seed, n, as_series):
    rng = np.random.default_rng(seed)
    full = RANDOM_KINDS[kind](rng)
    values = {k: v[:n] for k, v in full.items()} if isinstance(full, dict) else full[:n]
    if as_series and not isinstance(values, dict) and values.ndim == 1:
        values = pd.Series(values)
    ticks = np.sort(rng.integers(-10**12, 10**12, n))
    c = POC((pd.Series(ticks), values))
    assert c._time_ticks.tolist() == ticks.tolist() == java_ticks(c)
    assert java_rows(c) == [value_at(values if not isinstance(values, pd.Series) else values.to_numpy(), i)
                            for i in range(n)]
    if n >= 2:
        gaps = np.diff(ticks)
        assert (c._min_iat, c._max_iat) == (gaps.min(), gaps.max())
    for k, v in (values.items() if isinstance(values, dict) else [(None, values)]):
        stored = c._values[k] if k is not None else c._values
        assert np.array_equal(np.asarray(stored).reshape(-1), np.asarray(v).reshape(-1))
        db = c._db_values[k] if k is not None else c._db_values
        if n and v.dtype.name in PRIMITIVES:
            assert np.asarray(stored).tobytes() == np.asarray(v, dtype=v.dtype.newbyteorder("<")).tobytes()
            assert np.shares_memory(np.asarray(db), stored)


# ---- gap bounds of ticks of any form and type ------------------------------------------------

def test_gap_bounds_from_ticks_of_any_form_are_a_series_bounds():
    ticks = [0, 10, 11, 40]
    want = POC((pd.Series(ticks), np.ones(4)))
    for form in (np.array(ticks), ticks, pd.Index(ticks)):
        c = POC((form, np.ones(4)))
        assert (c._min_iat, c._max_iat) == (want._min_iat, want._max_iat) == (1, 29)
        assert type(c._min_iat) is type(want._min_iat)


@pytest.mark.parametrize("form", [pd.Series, list, np.array, pd.Index])
@pytest.mark.parametrize("ticks", [[-10, 2**63 - 1], [-2**63, 0, 2**63 - 1], [-2**62, 2**62]])
def test_a_gap_past_int64_wraps_without_a_warning(form, ticks):
    wrapped = [(b - a + 2**63) % 2**64 - 2**63 for a, b in itertools.pairwise(ticks)]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        c = POC((form(ticks), np.zeros(len(ticks))))
    # The loop's bounds: from sys.maxsize down and -sys.maxsize + 1 up, each gap as numpy wraps it.
    assert (c._min_iat, c._max_iat) == (min([sys.maxsize, *wrapped]), max([-sys.maxsize + 1, *wrapped]))
    assert type(c._min_iat) is np.int64


@pytest.mark.parametrize("dtype, ticks", [
    (np.int8, [-100, 100]), (np.int16, [-30000, 30000]), (np.int32, [-2**31, 2**31 - 1]),
    (np.uint8, [200, 5, 6]), (np.uint32, [7, 2**32 - 1]),
])
def test_a_gap_past_a_narrow_integer_wraps_in_its_type_without_a_warning(dtype, ticks):
    # The loop's steps take each gap in the ticks' own type, as numpy's arithmetic of them gives it.
    series = pd.Series(np.array(ticks, dtype=dtype))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        want = [series.iat[i] - series.iat[i - 1] for i in range(1, len(ticks))]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        c = POC((series, np.zeros(len(ticks))), None if dtype != np.uint8 else (1, 2))
        if dtype != np.uint8:
            assert (c._min_iat, c._max_iat) == (min(want), max(want))
            assert type(c._min_iat) is dtype
        else:  # descending: the order check refuses them, naming the position, without a warning
            with pytest.raises(ValueError, match="ascend"):
                POC((series, np.zeros(len(ticks))))


@pytest.mark.parametrize("dtype", [np.float16, np.float32, np.float64, np.longdouble])
@pytest.mark.parametrize("form", [np.array, pd.Series])
def test_float_ticks_give_the_exact_int64_bounds(dtype, form):
    ticks = [-60000, -60000, -2048, 60000]
    c = POC((form(np.array(ticks, dtype=dtype)), np.zeros(4)))
    assert (c._min_iat, c._max_iat) == (0, 62048)
    assert type(c._min_iat) is type(c._max_iat) is np.int64
    for t in (-60001, -60000, -2049, 0, 59999, 60000, 60001):
        for kind in models.SEARCHES:
            assert getattr(c, f"_get_{kind}_index")(t) == models.index(kind, ticks, t), (kind, t)
    assert int(c.floor(59999).getTimeTick()) == -2048
