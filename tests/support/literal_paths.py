"""Stand-ins that keep a search off the fast path, so that the literal steps answer, and the ways to
ask both paths the same question.

Each is a form the fast path's guard must refuse: ticks in an ndarray subclass (or, for
construction, a Series subclass), a target whose comparisons are its own, a class overriding the
window methods.
"""
import numpy as np
import pandas as pd

from conftest import POC
from support.models import SEARCHES
from ticks_counter import take_ticks_read


class TickArray(np.ndarray):
    """Ticks held in an ndarray subclass; counts element reads."""
    reads = 0

    def __getitem__(self, key):
        TickArray.reads += 1
        return super().__getitem__(key)


class LiteralSeries(pd.Series):
    """Ticks in a Series subclass: construction takes its literal steps (the gap pass's loop, numpy's
    assignment), and what pandas makes of it stays a LiteralSeries."""
    @property
    def _constructor(self):
        return LiteralSeries


class Int(int):
    """An int whose comparisons are its own."""

    def __lt__(self, other):
        return int(self) < other

    def __gt__(self, other):
        return int(self) > other

    def __le__(self, other):
        return int(self) <= other

    def __ge__(self, other):
        return int(self) >= other

    __hash__ = int.__hash__


class SubtractingInt(Int):
    """An Int whose subtraction is its own too: the offset from the first tick is its int's, which
    numpy then computes with."""

    def __sub__(self, other):
        return int(self) - other


class Windowed(POC):
    """Window methods run as Python, each the class's own (double division); the minimum's offsets
    are logged."""
    offsets = []

    def _get_min_index(self, offset):
        Windowed.offsets.append(offset)
        return super()._get_min_index(offset)

    def _get_max_index(self, offset):
        return super()._get_max_index(offset)


def literal_twin(c):
    """The same collection over the same memory, its ticks seen through an ndarray subclass."""
    twin = POC.__new__(POC)
    vars(twin).update(vars(c))
    twin._time_ticks = c._time_ticks.view(TickArray)
    return twin


def windowed_twin(c):
    """The same collection as a Windowed."""
    twin = Windowed.__new__(Windowed)
    vars(twin).update(vars(c))
    return twin


def search(c, kind, t):
    """The position the search `kind` (one of SEARCHES) gives for target t."""
    return getattr(c, f"_get_{kind}_index")(t)


def answers(c, targets, wrap=lambda t: t):
    """Every search's positions for the targets, each target wrapped: one row per kind of search."""
    return [[search(c, kind, wrap(t)) for t in targets] for kind in SEARCHES]


def ticks_read(c, kind, t):
    """Ticks the fast path read for one search (the module counts its loads)."""
    take_ticks_read()
    search(c, kind, t)
    return take_ticks_read()
