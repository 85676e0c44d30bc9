"""Point queries: observations by position, from Python and from Java through the interface."""
import types

import jpype
import numpy as np
import pandas as pd
import pytest

from conftest import POC, jclass

Probe = jclass("NavigationProbe")
ArrayList = jpype.JClass("java.util.ArrayList")
HashSet = jpype.JClass("java.util.HashSet")
JLong = jpype.JClass("java.lang.Long")

EMPTY_MESSAGES = {
    "first": None,
    "last": None,
    "ceiling": "cannot get ceiling of empty collection",
    "floor": "cannot get first observation of empty collection",
    "higher": "cannot get higher of empty collection",
    "lower": "cannot get lower of empty collection",
}


def ask(c, method, tick):
    return getattr(c, method)() if method in ("first", "last") else getattr(c, method)(tick)


def described(c, position):
    """What the Java probe prints for the observation at a position (or null)."""
    if position is None:
        return "null"
    return f"{c._time_ticks[position]}={float(c._values[position])!r}"


@pytest.mark.parametrize("fixture, method, tick, position", [
    ("regular", "first", None, 0), ("regular", "last", None, 9),
    ("regular", "ceiling", 25, 3), ("regular", "floor", 25, 2), ("regular", "higher", 25, 3),
    ("regular", "lower", 25, 2), ("regular", "ceiling", 30, 3), ("regular", "floor", 30, 3),
    ("regular", "higher", 30, 4), ("regular", "lower", 30, 2),
    ("regular", "ceiling", -5, 0), ("regular", "higher", -5, 0), ("regular", "floor", -5, None),
    ("regular", "lower", -5, None), ("regular", "ceiling", 95, None), ("regular", "higher", 95, None),
    ("regular", "floor", 95, 9), ("regular", "lower", 95, 9), ("regular", "higher", 90, None),
    ("regular", "lower", 0, None),
    ("repeats", "ceiling", 20, 3), ("repeats", "floor", 20, 1), ("repeats", "higher", 20, 4),
    ("repeats", "lower", 20, 0), ("repeats", "ceiling", 5, 0), ("repeats", "floor", 35, 4),
    ("repeats", "higher", 30, None), ("repeats", "lower", 10, None),
    ("single", "first", None, 0), ("single", "last", None, 0), ("single", "ceiling", 5, 0),
    ("single", "floor", 5, 0), ("single", "higher", 5, None), ("single", "lower", 5, None),
])
def test_observations_from_python_and_java(request, fixture, method, tick, position):
    c = request.getfixturevalue(fixture)
    found = ask(c, method, tick)
    if position is None:
        assert found is None
    else:
        assert found.getTimeTick() == c._time_ticks[position]
        assert float(found.getValue()) == c._values[position]
        assert found.equals(c._j_util.getObservation(position))
    assert Probe.ask(c, method, 0 if tick is None else tick) == described(c, position)


@pytest.mark.parametrize("method", list(EMPTY_MESSAGES))
def test_empty_collection_raises(empty, method):
    with pytest.raises(Exception) as info:
        ask(empty, method, 0)
    assert type(info.value) is Exception
    message = EMPTY_MESSAGES[method]
    assert info.value.args == (() if message is None else (message,))
    # Java receives a runtime exception; a Python caller of the Java code gets the original back.
    assert Probe.failure(empty, method) == "org.jpype.PyExceptionProxy"
    with pytest.raises(Exception) as through_java:
        Probe.ask(empty, method, 0)
    assert through_java.value.args == info.value.args


@pytest.mark.parametrize("tick, present", [
    (0, True), (50, True), (90, True), (5, False), (-1, False), (91, False), (10**30, False), (-(10**30), False),
])
def test_contains(regular, tick, present):
    assert regular.contains(tick) is present
    if abs(tick) < 2**63:
        assert bool(regular.contains(np.int64(tick))) is present
        assert Probe.ask(regular, "contains", tick) == str(present).lower()


def test_contains_on_runs_and_on_an_empty_collection(repeats, empty):
    assert [repeats.contains(t) for t in (9, 10, 20, 25, 30, 31)] == [False, True, True, False, True, False]
    with pytest.raises(Exception, match=r"^cannot get ceiling of empty collection$"):
        empty.contains(1)
    assert Probe.failure(empty, "contains") == "org.jpype.PyExceptionProxy"


def java_list(*ticks):
    out = ArrayList()
    for t in ticks:
        out.add(JLong(t))
    return out


def java_set(*ticks):
    return HashSet(java_list(*ticks))


class Items:
    """Not iterable; answers items() as the interface first expected."""

    def __init__(self, ticks):
        self.ticks = ticks

    def items(self):
        return iter(self.ticks)


@pytest.mark.parametrize("make", [
    list, tuple, set, frozenset, lambda ts: (t for t in ts), lambda ts: np.array(ts, dtype=np.int64),
    lambda ts: pd.Series(ts, dtype="int64"), lambda ts: dict.fromkeys(ts, "value"),
    lambda ts: java_list(*ts), lambda ts: java_set(*ts), Items,
], ids=["list", "tuple", "set", "frozenset", "generator", "ndarray", "Series", "dict keys", "Java list",
        "Java set", "items()"])
@pytest.mark.parametrize("ticks, held", [
    ([0, 10, 90], True), ([0, 15], False), ([95], False), ([], True), ([40, 40], True), ([-10, 0], False),
])
def test_contains_all_argument_forms(regular, make, ticks, held):
    assert regular.containsAll(make(ticks)) is held


def test_contains_all_from_java(regular, empty):
    assert Probe.containsAll(regular, 0, 10, 90) is True
    assert Probe.containsAll(regular, 0, 15) is False
    assert Probe.containsAll(regular) is True
    assert Probe.containsAll(empty) is True
    assert Probe.failure(empty, "containsAll") == "org.jpype.PyExceptionProxy"
    assert Probe.containsAllOf(regular, jpype.JClass("java.util.List").of(JLong(20), JLong(30)))


def test_contains_all_stops_at_the_first_missing_tick(regular):
    read = []

    def ticks():
        for t in (10, 11, 20):
            read.append(t)
            yield t
        raise AssertionError("read past the first missing tick")

    assert regular.containsAll(ticks()) is False
    assert read == [10, 11]


@pytest.mark.parametrize("argument, error, message", [
    (None, AttributeError, "'NoneType' object has no attribute 'items'"),
    (5, AttributeError, "'int' object has no attribute 'items'"),
    (["a"], TypeError, None),
])
def test_contains_all_errors(regular, argument, error, message):
    with pytest.raises(error) as info:
        regular.containsAll(argument)
    if message:
        assert str(info.value) == message


def test_an_empty_argument_holds_on_an_empty_collection(empty):
    assert empty.containsAll([]) is True
    assert empty.containsAll(Items([])) is True


def test_view_answers_for_its_own_range(regular):
    view = POC(regular, indexes=slice(3, 7))  # ticks 30..60
    assert view.first().getTimeTick() == 30 and view.last().getTimeTick() == 60
    assert view.ceiling(5).getTimeTick() == 30 and view.higher(60) is None
    assert float(view.floor(45).getValue()) == regular._values[4]
    assert Probe.ask(view, "first", 0) == described(regular, 3)
    assert view.contains(70) is False and regular.contains(70) is True


@pytest.mark.parametrize("override, call, result", [
    ("_get_ceiling_index", lambda c: c.ceiling(25).getTimeTick(), 70),
    ("_get_floor_index", lambda c: c.floor(25).getTimeTick(), 70),
    ("_get_higher_index", lambda c: c.higher(25).getTimeTick(), 70),
    ("_get_lower_index", lambda c: c.lower(25).getTimeTick(), 70),
    ("_j_observation", lambda c: c.first(), "observation 0"),
    ("_j_observation", lambda c: c.last(), "observation 9"),
    ("ceiling", lambda c: c.contains(25), True),   # 25 is no tick; the override says it is
    ("contains", lambda c: c.containsAll([1, 2]), True),
])
def test_methods_are_called_through_the_instance(regular, override, call, result):
    answers = {
        "_j_observation": lambda self, index: f"observation {index}",
        "ceiling": lambda self, t: types.SimpleNamespace(getTimeTick=lambda: t),
        "contains": lambda self, t: True,
    }
    sub = type("Sub", (POC,), {override: answers.get(override, lambda self, t: 7)})
    c = sub.__new__(sub)
    vars(c).update(vars(regular))
    assert call(c) == result


def test_uncomparable_ticks_raise_type_error(regular):
    for method in ("ceiling", "floor", "higher", "lower", "contains"):
        with pytest.raises(TypeError):
            getattr(regular, method)("a")


def outcome(call):
    try:
        return "returned", str(call())
    except Exception as e:  # noqa: BLE001  (the outcome itself is compared, whatever it is)
        return type(e).__name__, str(e)


@pytest.mark.parametrize("position", [2, 0, -1, 10, 2**31, 2**40, "2", 3.0, None, np.int64(2), True, JLong(2)])
def test_java_observation_is_the_utility_call_exactly(regular, position):
    assert outcome(lambda: regular._j_observation(position)) == \
        outcome(lambda: regular._j_util.getObservation(position))


def test_point_queries_ask_the_utility_held_now(regular):
    asked = []
    regular._j_util = types.SimpleNamespace(getObservation=lambda i: asked.append(i) or "observation")
    assert regular.ceiling(35) == "observation" and asked == [4]
