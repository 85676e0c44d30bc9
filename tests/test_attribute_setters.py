"""Code of the caller's that runs while construction sets an attribute (a property setter, a data
descriptor, the finaliser of the value replaced) and rewrites the caller's ticks: the collection
stores what the literal steps store, for every attribute set between the ticks' copy and their
assignment, the gap bounds included."""
import numpy as np
import pandas as pd
import pytest

from conftest import POC
from support.java_reads import java_ticks
from support.literal_paths import LiteralSeries

BEFORE = [1, 2, 3, 5]
AFTER = [10, 20, 40, 80]  # other gaps: bounds found from these differ from BEFORE's
SET_BETWEEN = ["_min_iat", "_max_iat", "_db_time_ticks", "_time_ticks"]


def caller_ticks(literal):
    """The caller's ticks, and a function that rewrites them in place (and logs that it ran)."""
    raw = np.array(BEFORE, dtype=np.int64)
    ticks = (LiteralSeries if literal else pd.Series)(raw, copy=False)
    log = []

    def rewrite(why):
        log.append(why)
        raw[:] = AFTER
    return ticks, rewrite, log


class Settable:
    """A data descriptor of our own, in place of a property."""

    def __init__(self, name, rewrite_of):
        self.name, self.rewrite_of = name, rewrite_of

    def __get__(self, obj, cls=None):
        return self if obj is None else obj.__dict__[self.name]

    def __set__(self, obj, value):
        obj.__dict__[self.name] = value
        self.rewrite_of(obj)(f"set {self.name}")


def property_for(name, rewrite_of):
    def set_(self, value):
        self.__dict__[name] = value
        rewrite_of(self)(f"set {name}")
    return property(lambda self: self.__dict__[name], set_)


# how -> a class whose setting of `name` runs the rewrite the instance's class holds
HOW = {
    "property": lambda name, r: type("Changing", (POC,), {name: property_for(name, r)}),
    "property on a base": lambda name, r: type("Changing", (type("Base", (POC,), {name: property_for(name, r)}),), {}),
    "data descriptor": lambda name, r: type("Changing", (POC,), {name: Settable(name, r)}),
}


def built(how, name, iat, literal):
    ticks, rewrite, log = caller_ticks(literal)
    cls = HOW[how](name, lambda obj: rewrite)
    c = cls((ticks, np.zeros(len(BEFORE))), iat=iat)
    return c, log


def stored(c):
    return c._time_ticks.tolist(), java_ticks(c)


IATS = {"bounds found": None, "bounds given": (1, 1)}


@pytest.mark.parametrize("iat", IATS)
@pytest.mark.parametrize("how", HOW)
@pytest.mark.parametrize("name", SET_BETWEEN)
def test_ticks_rewritten_by_a_setter_are_the_ticks_stored(name, how, iat):
    c, log = built(how, name, IATS[iat], literal=False)
    twin, twin_log = built(how, name, IATS[iat], literal=True)
    assert log and twin_log, "the setter never ran"
    assert stored(c) == stored(twin) == (AFTER, AFTER)


@pytest.mark.parametrize("how", HOW)
@pytest.mark.parametrize("name", SET_BETWEEN)
def test_bounds_and_setter_calls_are_the_literal_steps(name, how):
    # The literal pass sets a bound at each new extreme, and reads the ticks after its first set.
    c, log = built(how, name, None, literal=False)
    twin, twin_log = built(how, name, None, literal=True)
    assert ((c._min_iat, c._max_iat), log) == ((twin._min_iat, twin._max_iat), twin_log)


class Finalised:
    """A value whose release rewrites the ticks."""

    def __init__(self, rewrite):
        self.rewrite = rewrite

    def __del__(self):
        self.rewrite("old value released")


def rebuilt(name, iat, literal):
    """A collection built again by __init__ over one whose attribute `name` holds a Finalised."""
    ticks, rewrite, log = caller_ticks(literal)
    c = POC.__new__(POC)
    c.__dict__[name] = Finalised(rewrite)
    c.__init__((ticks, np.zeros(len(BEFORE))), iat=iat)
    return c, log


@pytest.mark.parametrize("name, iat", [
    (n, k) for n in SET_BETWEEN for k in IATS])
def test_ticks_rewritten_as_an_old_value_goes_are_the_ticks_stored(name, iat):
    c, log = rebuilt(name, IATS[iat], literal=False)
    twin, twin_log = rebuilt(name, IATS[iat], literal=True)
    assert log == twin_log == ["old value released"]
    assert stored(c) == stored(twin) == (AFTER, AFTER)
    assert (c._min_iat, c._max_iat) == (twin._min_iat, twin._max_iat)
