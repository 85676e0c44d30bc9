"""A class changed after its collections were searched: the next search sees the change, as the
literal steps do. (The fast path remembers the last class it found fit; a change to the class or to
a base must end that.)"""
import jpype
import numpy as np
import pandas as pd
import pytest

from conftest import POC
from support.literal_paths import Int, answers

TARGETS = range(-5, 120, 7)


# Forms of the same targets that the fast path takes: Python's, Java's, numpy's.
FAST = {"int": int, "java.lang.Long": jpype.JClass("java.lang.Long"), "np.int64": np.int64}


def window(calls, name):
    """A window method that logs its calls and answers as the class's own does."""
    own = getattr(POC, name)

    def method(self, offset):
        calls.append((name, int(offset)))
        return own(self, offset)
    return method


def method(name):
    return lambda cls, calls: setattr(cls, name, window(calls, name))


def data(name, value):
    """A property in place of an instance attribute: logs its reads and answers `value`."""
    return lambda cls, calls: setattr(cls, name, property(lambda self: calls.append(name) or value))


def getattribute(cls, calls):
    cls.__getattribute__ = lambda self, name: calls.append(name) or object.__getattribute__(self, name)


# change -> what it does to the class it is given (the searched class, or its base)
CHANGES = {
    "_get_min_index added": method("_get_min_index"),
    "_get_max_index added": method("_get_max_index"),
    "_time_ticks a property": data("_time_ticks", np.arange(0, 1000, 100)),
    "_min_time_tick a property": data("_min_time_tick", 40),
    "_max_time_tick a property": data("_max_time_tick", 30),
    "_min_iat a property": data("_min_iat", np.int64(1)),
    "_max_iat a property": data("_max_iat", "wide"),
    "__getattribute__ added": getattribute,
}


@pytest.mark.parametrize("on_base", [False, True], ids=["on the class", "on a base"])
@pytest.mark.parametrize("change", CHANGES)
def test_a_change_after_a_search_is_seen(change, on_base):
    base = type("Base", (POC,), {})
    searched = type("Searched", (base,), {})
    c = searched((pd.Series(np.arange(0, 100, 10)), np.arange(10.0)))
    unchanged = answers(c, TARGETS, int)  # the class found fit, and remembered
    assert unchanged == answers(c, TARGETS, Int)

    calls = []
    CHANGES[change](base if on_base else searched, calls)
    try:
        literal = answers(c, TARGETS, Int)
    except TypeError as e:  # a bound the literal steps cannot divide by
        literal = repr(e)
    literal_calls, calls[:] = list(calls), []
    assert literal != unchanged or literal_calls, "the change shows nothing"
    for name, wrap in FAST.items():
        try:
            fast = answers(c, TARGETS, wrap)
        except TypeError as e:
            fast = repr(e)
        assert (fast, calls) == (literal, literal_calls), name
        calls[:] = []
