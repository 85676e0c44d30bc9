"""The accessors through which host Java code reads what backs a collection."""
import jpype
import numpy as np
import pandas as pd
import pytest

from conftest import POC, build, jclass
from support.storage_kinds import JAVA_RANGES, KINDS, TICKS, VIEWS, java_range, make, py

from morvane.deps.kelmora import TRS

LIST_KINDS = {k for k in KINDS if "list" in k}
VECTOR_LEN = {"vector-float64": 3, "vector-int16": 4, "vector-int8-one": 1, "vector-list-uint8": 2}
KEYED_LEN = {"x": 0, "name": 0, 7: 2}


@pytest.fixture(scope="module")
def probe():
    return jclass("ProtocolProbe")


def flat(values, start, stop):
    a = np.asarray(values)
    return a[start:stop].reshape(-1).tolist()


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("kind", KINDS)
def test_answers_from_java(probe, kind, view):
    c, start, stop = make(POC, kind, view)
    answer = {name: probe.accessor(c, name) for name in
              ["size", "isEmpty", "isPythonBacked", "isDirectBuffer", "bufferIsDict", "getTRS"]}
    assert answer == {
        "size": stop - start, "isEmpty": stop == start, "isPythonBacked": True,
        # A dict of storages is no Java list.
        "isDirectBuffer": kind not in LIST_KINDS, "bufferIsDict": kind == "keyed", "getTRS": None,
    }
    assert py(probe.accessor(c, "getVectorLength")) == (KEYED_LEN if kind == "keyed" else VECTOR_LEN.get(kind, 0))
    assert list(probe.ticks(c)) == TICKS[start:stop].tolist()
    for name, own in [("getTimeTickBuffer", c._db_time_ticks), ("getPythonUtil", c._j_util)]:
        assert probe.handsOut(c, name, own), name


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("kind", sorted(set(KINDS) - {"keyed"}))
def test_value_storage_from_java(probe, kind, view):
    c, start, stop = make(POC, kind, view)
    for name in ["getValueBuffer", "getValueList"]:
        assert probe.handsOut(c, name, c._db_values), name
    # A view shares its parent's whole Java list (its utility knows the range), but only a
    # window on its parent's buffer.
    window = (0, len(TICKS)) if kind in LIST_KINDS else (start, stop)
    assert py(probe.elements(probe.accessor(c, "getValueBuffer"))) == flat(KINDS[kind](), *window)


@pytest.mark.parametrize("view", VIEWS)
def test_keyed_forms_from_java(probe, view):
    c, start, stop = make(POC, "keyed", view)
    inputs = KINDS["keyed"]()
    # The keys Java holds are Java strings (and a Long); each finds its str- or int-keyed entry.
    keys = list(probe.accessor(c, "getKeys"))
    assert [py(k) for k in keys] == ["x", "name", 7]
    assert all(isinstance(k, jpype.JObject) for k in keys)
    as_map = probe.accessor(c, "getValueBuffer")
    for key in keys:
        own = c._db_values[key]
        assert probe.handsOut(c, "getValueBuffer", key, own)
        assert probe.handsOut(c, "getValueList", key, own)
        assert probe.same(as_map.get(key), own)
        assert probe.accessor(c, "isDirectBuffer", key) == (py(key) != "name")
        assert probe.accessor(c, "getVectorLength", key) == KEYED_LEN[py(key)]
        window = (0, len(TICKS)) if py(key) == "name" else (start, stop)
        assert py(probe.elements(own)) == flat(inputs[py(key)], *window)


@pytest.mark.parametrize("how", JAVA_RANGES)
@pytest.mark.parametrize("kind", ["float64", "list-object", "vector-int16", "keyed"])
def test_views_java_takes(probe, kind, how):
    c, _, _ = make(POC, kind)
    c._trs = TRS()  # a range view has no TRS of its own
    view, start, stop = java_range(probe, c, how)
    assert list(probe.ticks(view)) == TICKS[start:stop].tolist()
    assert (probe.accessor(view, "size"), probe.accessor(view, "getTRS")) == (stop - start, None)
    assert probe.accessor(view, "isDirectBuffer") == (kind != "list-object")
    if kind == "keyed":
        assert list(probe.accessor(view, "getKeys")) == list(c._keys)
    else:
        assert probe.accessor(view, "getKeys") is None


def test_keys(probe, keyed, regular):
    # The keys, behind a list that refuses edits: views take their keys from _keys.
    keys = probe.accessor(keyed, "getKeys")
    assert list(keys) == list(keyed._keys) == ["x", "name"]
    assert keys.equals(keyed.getKeys()) and not probe.same(keys, keyed._keys)
    with pytest.raises(jpype.JClass("java.lang.UnsupportedOperationException")):
        keys.remove(0)
    assert list(keyed._keys) == ["x", "name"] and list(keyed.headSet(30, True)._values) == ["x", "name"]
    # A view of an unkeyed collection has None for keys, the collection itself none at all.
    assert POC(regular, indexes=slice(1, 3)).getKeys() is None
    with pytest.raises(AttributeError, match="'PythonObservationCollection' object has no attribute '_keys'"):
        regular.getKeys()


@pytest.mark.parametrize("kind", ["float64", "list-object", "vector-int16", "keyed"])
@pytest.mark.parametrize("name, attribute", [
    ("getValueBuffer", "_db_values"), ("getValueList", "_db_values"), ("getVectorLength", "_vector_len"),
    ("getTimeTickBuffer", "_db_time_ticks"), ("getPythonUtil", "_j_util"),
])
def test_python_gets_the_very_attribute(kind, name, attribute):
    c, _, _ = make(POC, kind)
    own = getattr(c, attribute)
    assert getattr(c, name)() is own and getattr(c, name)() is own


def test_keyed_forms_subscribe_plainly():
    none_key = np.arange(3.0)
    c = POC((pd.Series([1, 2, 3]), {None: none_key, "s": np.array(["a", "b", "c"], dtype=object)}))
    # An explicit None is a key; extras past the first are ignored.
    assert c.getValueBuffer(None) is c._db_values[None]
    assert c.getValueList(None, "ignored") is c._db_values[None]
    assert c.isDirectBuffer(None) is True and c.isDirectBuffer("s") is False
    assert c.getVectorLength(None) == 0
    with pytest.raises(KeyError) as missing:
        c.getValueBuffer("absent")
    assert missing.value.args == ("absent",)
    # Unkeyed storage is subscribed all the same: the Java buffer answers.
    plain = build([1, 2, 3])
    with pytest.raises(type(_error(lambda: plain._db_values["x"]))):
        plain.getValueBuffer("x")


def _error(f):
    try:
        f()
    except Exception as e:  # noqa: BLE001
        return e
    raise AssertionError("no error")


@pytest.mark.parametrize("python_key, java_key", [
    (None, None),  # null is a key like any other
    ("x", jpype.JString("x")),
    (7, jpype.JClass("java.lang.Integer").valueOf(7)),
    (7, jpype.JClass("java.lang.Long").valueOf(7)),
])
def test_keys_java_passes_find_python_keys(probe, python_key, java_key):
    c = POC((pd.Series([1, 2]), {"other": np.arange(2.0), python_key: np.arange(2.0)}))
    assert probe.handsOut(c, "getValueBuffer", java_key, c._db_values[python_key])


def test_trs(probe, regular):
    trs = TRS()
    c = build([1, 2, 3], trs=trs)
    assert c.getTRS() is trs._j_trs
    assert probe.handsOut(c, "getTRS", trs._j_trs)
    assert regular.getTRS() is None and probe.accessor(regular, "getTRS") is None


def test_empty(probe, empty):
    assert (empty.size(), empty.isEmpty()) == (0, True)
    assert empty.getTimeTickBuffer().capacity() == 0 and empty.getValueBuffer().capacity() == 0
    assert (probe.accessor(empty, "size"), probe.accessor(empty, "isEmpty")) == (0, True)


def test_java_reads_the_memory_python_holds(probe):
    # Buffers are handed out, not copies: a write through numpy shows in what Java got earlier.
    c = build([1, 2, 3])
    ticks, values = probe.accessor(c, "getTimeTickBuffer"), probe.accessor(c, "getValueBuffer")
    c._time_ticks[1] = -77
    c._values[2] = 0.25
    assert list(probe.elements(ticks)) == [1, -77, 3]
    assert list(probe.elements(values)) == [0.0, 1.5, 0.25]


@pytest.mark.parametrize("name, key, python_error", [
    ("getKeys", (), AttributeError),
    ("getValueBuffer", ("absent",), KeyError),
])
def test_python_errors_reach_java_as_runtime_exceptions(probe, keyed, regular, name, key, python_error):
    c = regular if name == "getKeys" else keyed
    # Java sees the bridge's RuntimeException, without the Python message ...
    assert list(probe.failure(c, name, *key)) == ["org.jpype.PyExceptionProxy", "null"]
    # ... and a Java caller that lets it pass hands the Python exception back to Python.
    with pytest.raises(python_error):
        probe.accessor(c, name, *key)


def test_java_threads_call_in(probe, regular):
    assert list(probe.sizesFromThreads(regular, 8)) == [10] * 8
