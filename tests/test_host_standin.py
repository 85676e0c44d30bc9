"""The host stand-in, exercised through JPype as the module uses it: buffers made the module's way,
utilities constructed with the module's argument lists, results read back from Java objects."""
import datetime
import pathlib
import shutil
import zoneinfo

import jpype
import numpy as np
import pytest

from conftest import jclass
from scripts.runner import run_python
from support.java_reads import UTILS
from support.primitives import PRIMITIVES

import morvane.deps.kelmora as kelmora
from morvane.deps.kelmora import TRS
from morvane.deps.kelmora.ts_context import packages

ROOT = pathlib.Path(__file__).resolve().parents[1]
java = packages.java
core = packages.time_series.core
utils = core.utils.python
ObservationCollection = core.utils.ObservationCollection
TimeSeries = core.timeseries.TimeSeries
IndexOutOfBounds = java.lang.IndexOutOfBoundsException
Pools = jclass("Pools")  # a pool of its own for the several-thread checks

# The dtypes the module builds typed storage of.
TYPED = list(PRIMITIVES)

INTERFACE_NAMES = {
    "getVectorLength", "contains", "containsAll", "iterator", "forEach", "parallelStream",
    "spliterator", "stream", "toArray", "ceiling", "floor", "headSet", "tailSet",
    "descendingIterator", "subSet", "first", "last", "higher", "lower", "toTimeSeries",
    "toCollection", "toList", "size", "isEmpty", "getTRS", "isPythonBacked", "isDirectBuffer",
    "bufferIsDict", "getValueBuffer", "getValueList", "getTimeTickBuffer", "getKeys",
    "getPythonUtil", "toString",
}


def shared(values, dtype):
    """A little-endian direct buffer filled through numpy, seen through its typed view."""
    values = np.asarray(values, dtype=dtype)
    raw = jpype.nio.convertToDirectBuffer(bytearray(values.nbytes))
    raw = raw.order(java.nio.ByteOrder.LITTLE_ENDIAN)
    view = getattr(raw, PRIMITIVES[dtype].view)() if PRIMITIVES[dtype].view else raw
    np.asarray(view)[:] = values.ravel()
    return view


def window(buffer, position, limit):
    w = buffer.slice()
    w.position(position)
    w.limit(limit)
    return w


def ticks(values):
    return shared(values, "int64")


def typed_util(values, dtype, tick_values=None):
    values = np.asarray(values, dtype=dtype)
    tick_values = np.arange(len(values)) * 10 if tick_values is None else tick_values
    prefix = PRIMITIVES[dtype].utility
    if values.ndim == 1:
        return getattr(utils, prefix + "PythonObservationCollectionUtils")(ticks(tick_values), shared(values, dtype))
    vector_len = int(np.prod(values.shape[1:]))
    cls = getattr(utils, prefix + "VectorPythonObservationCollectionUtils")
    return cls(ticks(tick_values), shared(values, dtype), vector_len)


def observations(iterable):
    return [(int(o.getTimeTick()), o.getValue()) for o in iterable]


def tick_list(iterable):
    return [int(o.getTimeTick()) for o in iterable]


@pytest.fixture
def ten():
    """Ticks 0, 10, ..., 90 with float64 values 0.0, 1.5, ..."""
    return typed_util(np.arange(10) * 1.5, "float64")


def make_utils():
    """One utility of each family over ticks 0, 10, 20, 30."""
    t = np.arange(4) * 10
    generic = java.util.ArrayList(["a", "b", None, "d"])
    generic_vector = java.util.ArrayList(list("abcdefgh"))
    key_map = java.util.HashMap()
    tick_buffer = ticks(t)
    key_map.put("x", utils.DoublePythonObservationCollectionUtils(tick_buffer, shared([1.0, 2.0, 3.0, 4.0], "float64")))
    key_map.put("name", utils.GenericPythonObservationCollectionUtils(tick_buffer, java.util.ArrayList(list("pqrs"))))
    return {
        "scalar": typed_util([1.0, 2.0, 3.0, 4.0], "float64"),
        "vector": typed_util(np.arange(8).reshape(4, 2), "int32"),
        "generic": utils.GenericPythonObservationCollectionUtils(ticks(t), generic),
        "generic_vector": utils.GenericVectorPythonObservationCollectionUtils(ticks(t), generic_vector, 2),
        "map": utils.MapPythonObservationCollectionUtils(tick_buffer, key_map),
    }


UTIL_KINDS = ["scalar", "vector", "generic", "generic_vector", "map"]


@pytest.fixture(params=UTIL_KINDS)
def any_util(request):
    return make_utils()[request.param]


# ---------------------------------------------------------------- the interface


def test_interface_methods_are_exactly_the_abstract_names():
    methods = ObservationCollection.class_.getMethods()
    assert {str(m.getName()) for m in methods} == INTERFACE_NAMES
    assert all(java.lang.reflect.Modifier.isAbstract(m.getModifiers()) for m in methods)


@pytest.mark.parametrize("name, arities", [
    ("toArray", {0, 1}), ("toTimeSeries", {0, 1}), ("getVectorLength", {0, 1}),
    ("isDirectBuffer", {0, 1}), ("getValueBuffer", {0, 1}), ("getValueList", {0, 1}),
    ("subSet", {4}), ("headSet", {2}), ("forEach", {1}), ("toString", {0}),
])
def test_interface_overloads(name, arities):
    found = {m.getParameterCount() for m in ObservationCollection.class_.getMethods() if m.getName() == name}
    assert found == arities


def proxy_collection(**answers):
    """A Python implementation of the interface answering only the given names."""
    def method(name):
        def answer(self, *args):
            if name not in answers:
                raise NotImplementedError(name)
            return answers[name](*args)
        answer.__name__ = name
        return jpype.JOverride(answer)

    cls = jpype.JImplements(ObservationCollection)(type("Answers", (), {n: method(n) for n in INTERFACE_NAMES}))
    return jpype.JObject(cls(), ObservationCollection)


@pytest.mark.parametrize("answer, java_type, expected", [
    (3, "java.lang.Long", "3"),
    (np.int64(6), "java.lang.Long", "6"),
    ({"x": 0, "v": np.int64(3)}, "java.util.HashMap", "{v=3, x=0}"),
])
def test_object_returns_reach_java(answer, java_type, expected):
    # Called through the Java interface, so the bridge converts the Python answer to Object.
    result = proxy_collection(getVectorLength=lambda: answer).getVectorLength()
    assert str(result.getClass().getName()) == java_type
    assert str(java.util.TreeMap(result) if java_type.endswith("Map") else result) == expected


# ---------------------------------------------------------------- reading values


@pytest.mark.parametrize("dtype", TYPED)
def test_typed_scalar_reads_each_observation(dtype):
    values = np.array([-3, 0, 1, 7, 100], dtype=dtype)
    t = np.array([-5, 0, 0, 9, 2**40])
    u = typed_util(values, dtype, t)
    assert type(u).__name__ == f"{UTILS}{PRIMITIVES[dtype].utility}PythonObservationCollectionUtils"
    assert u.size() == 5
    assert [(o.getTimeTick(), o.getValue()) for o in map(u.getObservation, range(5))] == list(zip(t, values))


@pytest.mark.parametrize("dtype", TYPED)
@pytest.mark.parametrize("shape", [(4, 1), (4, 3), (4, 2, 2)])
def test_typed_vector_reads_each_vector(dtype, shape):
    values = np.arange(np.prod(shape)).reshape(shape).astype(dtype)
    u = typed_util(values, dtype)
    assert u.getVectorLength() == np.prod(shape[1:])
    for i in range(shape[0]):
        vector = u.getObservation(i).getValue()
        np.testing.assert_array_equal(np.asarray(vector), values[i].ravel())


@pytest.mark.parametrize("index", [-1, 4, 2**31 - 1])
def test_get_observation_is_bounds_checked(any_util, index):
    with pytest.raises(IndexOutOfBounds):
        any_util.getObservation(index)


def test_values_are_read_in_place():
    values = shared([1.0, 2.0], "float64")
    u = utils.DoublePythonObservationCollectionUtils(ticks([0, 1]), values)
    np.asarray(values)[1] = 42.0  # written after construction, as the module fills typed storage
    assert u.getObservation(1).getValue() == 42.0


# ---------------------------------------------------------------- windows (views)


@pytest.mark.parametrize("start, stop", [(0, 10), (2, 5), (9, 10), (4, 4), (6, 3)])
@pytest.mark.parametrize("vector_len", [0, 1, 3])
def test_windows_read_the_range_they_cover(start, stop, vector_len):
    n = 10
    t = np.arange(n) * 10 + 5
    flat = np.arange(n * max(vector_len, 1), dtype=np.float64)
    scale = max(vector_len, 1)
    tick_window = window(ticks(t), start, stop)
    value_window = window(shared(flat, "float64"), start * scale, stop * scale)
    if vector_len:
        u = utils.DoubleVectorPythonObservationCollectionUtils(tick_window, value_window, vector_len)
    else:
        u = utils.DoublePythonObservationCollectionUtils(tick_window, value_window)
    expected_ticks = list(t[start:stop])
    assert u.size() == len(expected_ticks)
    assert tick_list(u) == expected_ticks
    read = [np.asarray(o.getValue()) for o in u]
    expected = flat.reshape(n, scale)[start:stop]
    np.testing.assert_array_equal(np.reshape(read, (-1, scale)) if read else np.empty((0, scale)), expected)


def test_window_of_a_window_composes():
    t = np.arange(30)
    values = shared(t * 2.0, "float64")
    outer_t, outer_v = window(ticks(t), 10, 20), window(values, 10, 20)
    inner = utils.DoublePythonObservationCollectionUtils(window(outer_t, 2, 5), window(outer_v, 2, 5))
    assert observations(inner) == [(12, 24.0), (13, 26.0), (14, 28.0)]


def test_utility_keeps_its_window_when_buffers_move():
    tick_window = window(ticks(np.arange(10)), 2, 5)
    value_window = window(shared(np.arange(10), "int16"), 2, 5)
    u = utils.ShortPythonObservationCollectionUtils(tick_window, value_window)
    tick_window.position(0)
    value_window.limit(10)
    assert observations(u) == [(2, 2), (3, 3), (4, 4)]


# ---------------------------------------------------------------- list utilities


@pytest.mark.parametrize("args, expected_pos_limit", [
    ((), (0, 6)),
    ((0, 6), (0, 6)),
    ((2, 5), (2, 5)),
    ((6, 6), (6, 6)),
    ((5, 2), (5, 2)),  # reversed range of a sub set: no observations
])
def test_generic_scalar_position_and_limit(args, expected_pos_limit):
    values = java.util.ArrayList(["a", "b", "c", "d", "e", "f"])
    position, limit = expected_pos_limit
    end = max(position, limit)
    u = utils.GenericPythonObservationCollectionUtils(window(ticks(range(6)), position, end), values, *args)
    assert (u.getPosition(), u.getLimit()) == expected_pos_limit
    assert [(int(t), str(v)) for t, v in observations(u)] == [(i, "abcdef"[i]) for i in range(position, end)]


@pytest.mark.parametrize("args, position, limit", [
    ((2,), 0, 8),
    ((2, 0, 8), 0, 8),
    ((2, 4, 8), 4, 8),
    ((1, 3, 5), 3, 5),
    ((2, 6, 2), 6, 2),
])
def test_generic_vector_position_and_limit(args, position, limit):
    values = java.util.ArrayList(list("abcdefgh"))
    vector_len = args[0]
    first, count = position // vector_len, max(0, limit - position) // vector_len
    view = window(ticks(range(8)), first, first + count)
    u = utils.GenericVectorPythonObservationCollectionUtils(view, values, *args)
    assert (u.getPosition(), u.getLimit(), u.getVectorLength()) == (position, limit, vector_len)
    got = [[str(x) for x in o.getValue()] for o in u]
    assert got == [list("abcdefgh"[position + i * vector_len: position + (i + 1) * vector_len]) for i in range(count)]


def test_numpy_integers_pass_as_int_arguments():
    # The module computes vector lengths with np.prod and window bounds from them.
    n64 = np.int64
    generic = utils.GenericVectorPythonObservationCollectionUtils(
        window(ticks(range(4)), 1, 3), java.util.ArrayList(list("abcdefgh")), n64(2), n64(2), n64(6))
    typed = utils.IntVectorPythonObservationCollectionUtils(ticks([0]), shared([4, 5], "int32"), np.prod(np.array([2])))
    assert [str(x) for x in generic.getObservation(1).getValue()] == ["e", "f"]
    assert list(typed.getObservation(0).getValue()) == [4, 5]


def test_generic_reads_none_and_python_objects():
    u = utils.GenericPythonObservationCollectionUtils(ticks([1, 2, 3]), java.util.ArrayList([None, 2.5, "x"]))
    assert [v for _, v in observations(u)] == [None, 2.5, "x"]


def test_generic_does_not_read_past_its_limit():
    # Four ticks but a list range of three elements: the fourth read must fail, not wander on.
    u = utils.GenericPythonObservationCollectionUtils(ticks(range(4)), java.util.ArrayList(list("abcdef")), 0, 3)
    assert str(u.getObservation(2).getValue()) == "c"
    with pytest.raises(IndexOutOfBounds):
        u.getObservation(3)


def test_generic_vector_value_is_a_read_only_copy():
    values = java.util.ArrayList(list("abcd"))
    u = utils.GenericVectorPythonObservationCollectionUtils(ticks([0, 1]), values, 2)
    vector = u.getObservation(1).getValue()
    values.set(2, "z")
    assert [str(x) for x in vector] == ["c", "d"]
    with pytest.raises(java.lang.UnsupportedOperationException):
        vector.set(0, "q")


@pytest.mark.parametrize("cls, args", [
    ("GenericPythonObservationCollectionUtils", (-1, 2)),
    ("GenericVectorPythonObservationCollectionUtils", (-2,)),
    ("DoubleVectorPythonObservationCollectionUtils", (-1,)),
])
def test_negative_arguments_are_rejected(cls, args):
    values = shared([0.0, 1.0], "float64") if cls.startswith("Double") else java.util.ArrayList([1, 2])
    with pytest.raises(java.lang.IllegalArgumentException):
        getattr(utils, cls)(ticks([0, 1]), values, *args)


# ---------------------------------------------------------------- map utility


def test_map_combines_each_keys_value_in_the_maps_order():
    t = ticks([0, 10, 20])
    m = java.util.HashMap()
    for key, values in [("x", [1.0, 2.0, 3.0]), ("name", list("pqr")), ("b", [7, 8, 9]), (3, [0.5, 1.5, 2.5])]:
        if isinstance(values[0], str):
            m.put(key, utils.GenericPythonObservationCollectionUtils(t, java.util.ArrayList(values)))
        else:
            m.put(key, utils.DoublePythonObservationCollectionUtils(t, shared(values, "float64")))
    u = utils.MapPythonObservationCollectionUtils(t, m)
    order = list(m.keySet())
    for i in range(3):
        o = u.getObservation(i)
        assert o.getTimeTick() == i * 10
        value = o.getValue()
        assert list(value.keySet()) == order
        assert [value.get(k) for k in order] == [m.get(k).getObservation(i).getValue() for k in order]


def test_map_hands_back_each_keys_utility():
    t = ticks([0, 1])
    x = utils.LongPythonObservationCollectionUtils(t, shared([5, 6], "int64"))
    m = java.util.HashMap()
    m.put("x", x)
    m.put(7, utils.GenericPythonObservationCollectionUtils(t, java.util.ArrayList(["a", "b"])))
    u = utils.MapPythonObservationCollectionUtils(t, m)
    assert u.getValueUtil("x").equals(x)
    assert u.getValueUtil(7).getPosition() == 0
    assert u.getValueUtil("missing") is None
    m.clear()  # the caller's map is not read again
    assert u.getObservation(1).getValue().get("x") == 6


def test_map_rejects_a_key_of_another_length():
    m = java.util.HashMap()
    m.put("x", utils.DoublePythonObservationCollectionUtils(ticks([0, 1, 2]), shared([1, 2, 3], "float64")))
    with pytest.raises(java.lang.IllegalArgumentException):
        utils.MapPythonObservationCollectionUtils(ticks([0, 1]), m)


# ---------------------------------------------------------------- iteration and bulk conversion


def by_position(u):
    return [u.getObservation(i) for i in range(u.size())]


def test_iterations_agree_with_positions(any_util):
    expected = by_position(any_util)
    seen = []
    any_util.forEach(seen.append)
    assert list(any_util.iterator()) == expected
    assert list(any_util.descendingIterator()) == expected[::-1]
    assert seen == expected
    assert list(any_util.stream().toList()) == expected
    assert list(any_util.parallelStream().toList()) == expected
    assert list(any_util.toList()) == expected
    assert list(any_util.toCollection()) == expected
    assert list(any_util.toArray()) == expected


@pytest.mark.parametrize("method", ["iterator", "descendingIterator"])
def test_exhausted_iterators_throw(method):
    it = getattr(typed_util([1.0], "float64"), method)()
    it.next()
    assert not it.hasNext()
    with pytest.raises(java.util.NoSuchElementException):
        it.next()


def test_to_list_is_the_callers_and_to_collection_a_view(ten):
    first = ten.toList()
    first.clear()
    assert ten.toList().size() == 10
    view = ten.toCollection()
    assert view.size() == 10 and view.contains(ten.getObservation(3))
    with pytest.raises(java.lang.UnsupportedOperationException):
        view.add(ten.getObservation(0))


@pytest.mark.parametrize("length, returns_given, null_at", [(3, False, None), (10, True, None), (12, True, 10)])
def test_to_array_into_given_array(ten, length, returns_given, null_at):
    Observation = core.observation.Observation
    given = jpype.JArray(Observation)(length)
    if null_at is not None:
        given[null_at + 1] = ten.getObservation(0)
    result = ten.toArray(given)
    assert (result is given or result.equals(given)) == returns_given
    assert type(result) is type(given) and len(result) == max(length, 10)
    assert list(result[:10]) == by_position(ten)
    if null_at is not None:
        assert result[null_at] is None and result[null_at + 1] is not None


def test_to_array_into_an_unrelated_type_throws(ten):
    with pytest.raises(java.lang.ArrayStoreException):
        ten.toArray(jpype.JArray(java.lang.String)(0))


# ---------------------------------------------------------------- spliterator and parallel streams


def test_spliterator_characteristics(ten):
    s = ten.spliterator()
    Spliterator = java.util.Spliterator
    for flag in ("SIZED", "SUBSIZED", "ORDERED", "IMMUTABLE", "NONNULL"):
        assert s.hasCharacteristics(getattr(Spliterator, flag)), flag
    assert s.estimateSize() == 10 and s.getExactSizeIfKnown() == 10


def test_spliterator_halves_by_position(ten):
    s = ten.spliterator()
    prefix = s.trySplit()
    assert (prefix.estimateSize(), s.estimateSize()) == (5, 5)
    quarter = prefix.trySplit()
    assert (quarter.estimateSize(), prefix.estimateSize()) == (2, 3)
    seen = []
    assert quarter.tryAdvance(seen.append)
    quarter.forEachRemaining(seen.append)
    prefix.forEachRemaining(seen.append)
    s.forEachRemaining(seen.append)
    assert tick_list(seen) == list(range(0, 100, 10))
    assert not s.tryAdvance(seen.append)


def test_spliterator_stops_splitting_at_one():
    s = typed_util([1.0], "float64").spliterator()
    assert s.trySplit() is None
    assert s.estimateSize() == 1


def test_parallel_stream_runs_on_several_threads_and_agrees():
    n = 200_000
    u = typed_util(np.arange(n) * 0.5, "float64")
    Collectors = java.util.stream.Collectors
    assert u.parallelStream().isParallel() and not u.stream().isParallel()
    assert u.parallelStream().collect(Collectors.toList()).equals(u.stream().collect(Collectors.toList()))
    # Python callbacks serialise on the GIL, so a small prefix is enough to see the workers.
    thread_name = lambda o: java.lang.Thread.currentThread().getName()  # noqa: E731
    small = typed_util(np.arange(4000) * 1.0, "float64")
    assert Pools.inPool(4, lambda: small.parallelStream().map(thread_name).distinct().count()) > 1


# ---------------------------------------------------------------- streams mapped to primitives


def tick_of(o):
    return int(o.getTimeTick())


def stream_of(u, parallel):
    return u.parallelStream() if parallel else u.stream()


@pytest.mark.parametrize("parallel", [False, True])
@pytest.mark.parametrize("dtype", TYPED)
def test_streams_mapped_to_primitives_read_each_observation(dtype, parallel):
    values = (np.arange(300) % 17 - 8).astype(dtype)
    u = typed_util(values, dtype, np.arange(300) * 7 - 5)
    as_float = lambda o: float(o.getValue())  # noqa: E731
    assert list(stream_of(u, parallel).mapToLong(tick_of).toArray()) == list(np.arange(300) * 7 - 5)
    assert list(stream_of(u, parallel).mapToDouble(as_float).toArray()) == values.astype(float).tolist()
    assert list(stream_of(u, parallel).mapToInt(lambda o: int(o.getValue()) * 2).toArray()) == \
        (values.astype(int) * 2).tolist()


@pytest.mark.parametrize("parallel", [False, True])
@pytest.mark.parametrize("dtype", TYPED)
def test_mapped_streams_read_from_the_windows_given(dtype, parallel):
    t, values = np.arange(12) * 10, np.arange(12).astype(dtype) - 5
    cls = getattr(utils, PRIMITIVES[dtype].utility + "PythonObservationCollectionUtils")
    u = cls(window(ticks(t), 2, 8), window(shared(values, dtype), 5, 11))
    assert list(stream_of(u, parallel).mapToLong(tick_of).toArray()) == list(t[2:8])
    assert list(stream_of(u, parallel).mapToDouble(lambda o: float(o.getValue())).toArray()) == \
        values[5:11].astype(float).tolist()
    assert list(stream_of(u, parallel).mapToInt(lambda o: int(o.getValue())).toArray()) == \
        values[5:11].astype(int).tolist()


@pytest.mark.parametrize("parallel", [False, True])
def test_streams_of_every_family_map_to_primitives(any_util, parallel):
    expected = [int(o.getTimeTick()) for o in by_position(any_util)]
    assert list(stream_of(any_util, parallel).mapToLong(tick_of).toArray()) == expected
    assert list(stream_of(any_util, parallel).mapToDouble(tick_of).toArray()) == expected
    assert list(stream_of(any_util, parallel).mapToInt(tick_of).toArray()) == expected
    assert stream_of(any_util, parallel).mapToInt(lambda o: 1).sum() == any_util.size()


def test_mapped_streams_stop_early_and_skip(ten):
    assert ten.stream().mapToLong(tick_of).limit(3).sum() == 30
    assert list(ten.stream().mapToDouble(lambda o: o.getValue()).skip(8).toArray()) == [12.0, 13.5]
    assert ten.stream().mapToInt(tick_of).filter(lambda t: t > 40).findFirst().getAsInt() == 50
    for mapped in (ten.stream().mapToLong(tick_of), ten.stream().mapToDouble(tick_of), ten.stream().mapToInt(tick_of)):
        it = mapped.iterator()  # one tryAdvance at a time, past the end too
        assert list(it) == list(range(0, 100, 10)) and not it.hasNext()


def test_a_stream_mapped_to_primitives_is_used_up(ten):
    Illegal = java.lang.IllegalStateException
    s = ten.stream()
    d = s.mapToDouble(lambda o: o.getValue())
    for again in (lambda: s.mapToDouble(lambda o: 0.0), lambda: s.mapToLong(tick_of), lambda: s.count(),
                  lambda: s.onClose(lambda: None), lambda: s.spliterator()):
        with pytest.raises(Illegal):
            again()
    assert d.sum() == 67.5
    linked = ten.stream()
    linked.filter(lambda o: True)
    with pytest.raises(Illegal):
        linked.mapToLong(tick_of)
    closed = ten.stream()
    closed.close()
    with pytest.raises(Illegal):
        closed.mapToInt(tick_of)
    with pytest.raises(java.lang.NullPointerException):
        ten.stream().mapToDouble(None)


@pytest.mark.parametrize("to", ["mapToLong", "mapToDouble", "mapToInt"])
def test_closing_a_mapped_stream_runs_the_handlers_once(ten, to):
    ran = []
    s = ten.stream().onClose(lambda: ran.append(1)).onClose(lambda: ran.append(2))
    d = getattr(s, to)(tick_of)
    assert d.sum() == 450 and ran == []
    d.close()
    assert ran == [1, 2]
    s.close()
    d.close()
    assert ran == [1, 2]


def test_mapped_streams_take_the_parallel_flag_of_the_moment(ten):
    s = ten.stream()
    assert s.parallel().equals(s) and s.isParallel() and s.mapToDouble(tick_of).isParallel()
    p = ten.parallelStream()
    assert p.sequential().equals(p) and not p.mapToLong(tick_of).isParallel()
    assert ten.parallelStream().mapToInt(tick_of).isParallel()
    assert not ten.stream().mapToInt(tick_of).isParallel()


def test_mapped_spliterator_is_sized_and_halves_by_position(ten):
    s = ten.stream().mapToLong(tick_of).spliterator()
    Spliterator = java.util.Spliterator
    for flag in ("SIZED", "SUBSIZED", "ORDERED", "IMMUTABLE"):
        assert s.hasCharacteristics(getattr(Spliterator, flag)), flag
    assert s.getExactSizeIfKnown() == 10
    prefix = s.trySplit()
    assert (prefix.estimateSize(), s.estimateSize()) == (5, 5)
    iterate = java.util.Spliterators.iterator
    assert list(iterate(prefix)) + list(iterate(s)) == list(range(0, 100, 10))
    single = typed_util([1.0], "float64").stream().mapToDouble(tick_of).spliterator()
    assert single.trySplit() is None and single.estimateSize() == 1


def test_mapped_parallel_stream_runs_on_several_threads():
    n = 4000
    u = typed_util(np.arange(n) * 0.5, "float64")
    threads = set()

    def value(o):
        threads.add(str(java.lang.Thread.currentThread().getName()))
        return o.getValue()

    assert Pools.inPool(4, lambda: u.parallelStream().mapToDouble(value).sum()) == (np.arange(n) * 0.5).sum()
    assert len(threads) > 1


def test_mapper_errors_reach_the_caller(ten):
    def fail(o):
        raise java.lang.ArithmeticException("at " + str(o.getTimeTick()))

    with pytest.raises(java.lang.ArithmeticException, match="at 0"):
        ten.stream().mapToLong(fail).sum()


# ---------------------------------------------------------------- observations and text


def test_observation_equality_looks_into_vectors():
    u = typed_util(np.arange(6).reshape(3, 2), "int64")
    a, b = u.getObservation(1), u.getObservation(1)
    assert a is not b and a.equals(b) and a.hashCode() == b.hashCode()
    assert not a.equals(u.getObservation(2))
    other = typed_util(np.arange(6).reshape(3, 2), "int64", [0, 11, 20]).getObservation(1)
    assert not a.equals(other)


@pytest.mark.parametrize("dtype", TYPED)
def test_scalar_observations_are_those_of_the_boxed_values(dtype):
    # Typed storage hands out observations holding the value unboxed; nothing else may tell.
    special = [np.nan, -0.0] if dtype.startswith("float") else [np.iinfo(dtype).min, np.iinfo(dtype).max]
    values = np.array([-3, 0, 7] + special, dtype=dtype)
    u = typed_util(values, dtype, [5, 6, 7, 8, 9])
    Observation = core.observation.Observation
    for i in range(len(values)):
        o = u.getObservation(i)
        assert str(o.getValue().getClass().getName()) == "java.lang." + PRIMITIVES[dtype].box
        boxed = Observation(jpype.JLong(o.getTimeTick()), o.getValue())
        assert o.equals(boxed) and boxed.equals(o) and o.equals(u.getObservation(i))
        assert o.hashCode() == boxed.hashCode() and str(o.toString()) == str(boxed.toString())
        assert not o.equals(Observation(jpype.JLong(o.getTimeTick() + 1), o.getValue()))
        assert not o.equals(u.getObservation((i + 1) % len(values)))


UTC = datetime.timezone.utc


@pytest.mark.parametrize("kind, trs, expected", [
    ("scalar", None, "[0 -> 1.0, 10 -> 2.0, 20 -> 3.0, 30 -> 4.0]"),
    ("vector", None, "[0 -> [0, 1], 10 -> [2, 3], 20 -> [4, 5], 30 -> [6, 7]]"),
    ("generic", None, "[0 -> a, 10 -> b, 20 -> null, 30 -> d]"),
    ("generic_vector", None, "[0 -> [a, b], 10 -> [c, d], 20 -> [e, f], 30 -> [g, h]]"),
    ("scalar", TRS(datetime.timedelta(seconds=1), datetime.datetime(2024, 1, 1, tzinfo=UTC)),
     "[2024-01-01T00:00Z -> 1.0, 2024-01-01T00:00:10Z -> 2.0, 2024-01-01T00:00:20Z -> 3.0, "
     "2024-01-01T00:00:30Z -> 4.0]"),
])
def test_to_string(kind, trs, expected):
    u = make_utils()[kind]
    assert str(u.toString(None if trs is None else trs._j_trs)) == expected


def test_to_string_of_map_and_empty():
    assert str(make_utils()["map"].toString(None)).startswith("[0 -> {")
    empty = utils.DoublePythonObservationCollectionUtils(ticks([]), shared([], "float64"))
    assert (str(empty.toString(None)), empty.size(), empty.isEmpty()) == ("[]", 0, True)


# ---------------------------------------------------------------- TRS


@pytest.mark.parametrize("granularity, start, tick, expected", [
    (datetime.timedelta(seconds=1), datetime.datetime(2024, 1, 1), 90061, "2024-01-02T01:01:01Z"),
    (1, datetime.datetime(2024, 1, 1, 0, 0, 0, 5, tzinfo=UTC), 3, "2024-01-01T00:00:00.000005003Z"),
    (datetime.timedelta(hours=1), datetime.datetime(2024, 3, 31, 1, tzinfo=zoneinfo.ZoneInfo("Europe/Paris")), 1,
     "2024-03-31T03:00+02:00[Europe/Paris]"),
    (datetime.timedelta(minutes=1),
     datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone(datetime.timedelta(hours=-5, minutes=-30))),
     -1, "2023-12-31T23:59-05:30"),
])
def test_trs_maps_ticks_to_date_times(granularity, start, tick, expected):
    trs = TRS(granularity, start)
    assert str(trs._j_trs.toDateTime(tick)) == expected
    assert trs._j_trs.equals(TRS(granularity, start)._j_trs)


@pytest.mark.parametrize("granularity, start, error", [
    (0, datetime.datetime(2024, 1, 1), ValueError),
    (datetime.timedelta(seconds=-1), datetime.datetime(2024, 1, 1), ValueError),
    (1.5, datetime.datetime(2024, 1, 1), TypeError),
    (1, "2024-01-01", TypeError),
])
def test_trs_rejects_bad_arguments(granularity, start, error):
    with pytest.raises(error):
        TRS(granularity, start)


def test_trs_repr_and_package_export():
    assert kelmora.TRS is TRS
    assert repr(TRS(1000, datetime.datetime(2024, 1, 1))) == "TRS(granularity_ns=1000, start=2024-01-01T00:00:00+00:00)"


# ---------------------------------------------------------------- TimeSeries


def backed_by(util, trs=None):
    """A Python collection over a utility, enough for a time series to read it from Java."""
    return proxy_collection(
        size=util.size, isEmpty=util.isEmpty, iterator=util.iterator, getTRS=lambda: trs,
        toString=lambda: util.toString(trs),
    )


@pytest.mark.parametrize("trs", [None, TRS(datetime.timedelta(seconds=1), datetime.datetime(2024, 1, 1))])
def test_time_series_reads_through_its_collection(trs):
    u = make_utils()["scalar"]
    collection = backed_by(u)
    ts = TimeSeries.fromObservations(collection, False, None if trs is None else trs._j_trs)
    assert ts.getObservations().equals(collection)
    assert ts.size() == 4 and not ts.isEmpty()
    assert list(ts.iterator()) == by_position(u)
    assert ts.getTRS() == (None if trs is None else trs._j_trs)
    first = "0" if trs is None else "2024-01-01T00:00Z"
    assert str(ts.toString()).startswith(f"TimeSeries[{first} -> 1.0, ")


def test_time_series_two_argument_form_has_no_trs():
    ts = TimeSeries.fromObservations(backed_by(make_utils()["generic"]), False)
    assert ts.getTRS() is None
    assert str(ts) == "TimeSeries[0 -> a, 10 -> b, 20 -> null, 30 -> d]"


@pytest.mark.parametrize("tick_values, sorted_", [([0, 5, 5, 9], True), ([0, 5, 4, 9], False)])
def test_time_series_checks_order_when_asked(tick_values, sorted_):
    collection = backed_by(typed_util([1.0, 2.0, 3.0, 4.0], "float64", tick_values))
    if sorted_:
        assert TimeSeries.fromObservations(collection, True).size() == 4
    else:
        with pytest.raises(java.lang.IllegalArgumentException):
            TimeSeries.fromObservations(collection, True)
        assert TimeSeries.fromObservations(collection, False).size() == 4


# ---------------------------------------------------------------- importing the package


def test_import_into_a_jvm_without_the_jar_names_the_jar(tmp_path):
    result = run_python("""
        import jpype
        jpype.startJVM()
        import morvane.deps.kelmora
    """, cwd=tmp_path)
    assert "ImportError" in result.stderr
    assert kelmora.HOST_JAR in result.stderr and "class path" in result.stderr


def test_import_without_a_built_jar_says_how_to_build(tmp_path):
    shutil.copytree(ROOT / "morvane", tmp_path / "morvane",
                    ignore=shutil.ignore_patterns("lib", "*.so", "__pycache__", "PythonObservationCollection"))
    result = run_python("import morvane.deps.kelmora", cwd=tmp_path, path=tmp_path)
    assert "ImportError" in result.stderr and "make build" in result.stderr
    assert str(tmp_path / "morvane" / "deps" / "kelmora" / "lib" / "kelmora-host.jar") in result.stderr


def test_import_keeps_class_path_entries_added_before(tmp_path):
    result = run_python(f"""
        import jpype
        jpype.addClassPath({str(tmp_path)!r})
        import morvane.deps.kelmora as k
        print(jpype.JClass("java.lang.System").getProperty("java.class.path"))
        print(isinstance(k.ts_context.packages.java.lang.System.getProperty("java.version"), str))
    """, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    class_path, converts = result.stdout.split()
    assert str(tmp_path) in class_path.split(":") and kelmora.HOST_JAR in class_path.split(":")
    assert converts == "False"  # strings from Java stay Java strings
