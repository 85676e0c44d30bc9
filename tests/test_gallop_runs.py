"""Runs of equal ticks long enough to gallop, with ticks out of order inside them: the fast path may
gallop only over ticks proved ascending, so wherever the ticks are out of order before its first
search it gives the literal steps' positions."""
import numpy as np
import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

from conftest import POC, build
from ticks_counter import take_ticks_read

KINDS = ("higher", "lower", "ceiling", "floor")
RUN = 100  # far past the steps a scan takes before it gallops


class LiteralArray(np.ndarray):
    """Ticks in an ndarray subclass: outside the fast path's guard, so the searches take the literal
    steps, which scan a run one tick at a time."""


def literal_twin(c):
    """The same collection over the same memory, its ticks seen through an ndarray subclass."""
    twin = POC.__new__(POC)
    vars(twin).update(vars(c))
    twin._time_ticks = c._time_ticks.view(LiteralArray)
    return twin


def answers(c, targets):
    return [[getattr(c, f"_get_{kind}_index")(t) for t in targets] for kind in KINDS]


def reads(c, kind, t):
    take_ticks_read()
    getattr(c, f"_get_{kind}_index")(t)
    return take_ticks_read()


# The run of 5s, alone or between neighbours, and two runs side by side.
LAYOUTS = {
    "one run": [5] * RUN,
    "between neighbours": [1, 2] + [5] * RUN + [8, 9],
    "two runs": [5] * RUN + [6] * RUN,
}


@pytest.mark.parametrize("hole", [3, 7], ids=["below", "above"])
@pytest.mark.parametrize("layout", LAYOUTS)
def test_a_tick_written_into_a_long_run_before_any_search_is_seen(layout, hole):
    # Built ascending (the gap pass checks the order), then one tick of the run written over in
    # the collection's own memory: the first search must find them out of order, not take the
    # order the construction saw.
    ticks = LAYOUTS[layout]
    unwritten = build(ticks)
    assert reads(unwritten, "ceiling", 5) < RUN // 4  # unwritten, the run is galloped
    start = ticks.index(5)
    for at in range(start + 1, start + RUN - 1):
        c = build(ticks)
        c._time_ticks[at] = hole
        targets = sorted(set(c._time_ticks.tolist()))
        assert answers(c, targets) == answers(literal_twin(c), targets), at


@pytest.mark.parametrize("hole", [3, 7], ids=["below", "above"])
@pytest.mark.parametrize("layout", LAYOUTS)
def test_a_long_run_built_out_of_order_under_given_bounds_is_scanned(layout, hole):
    # With the bounds given, construction takes the ticks as they come: a gallop would step over
    # the differing tick, the literal scan stops at it.
    start = LAYOUTS[layout].index(5)
    for at in range(start + 1, start + RUN - 1):
        ticks = list(LAYOUTS[layout])
        ticks[at] = hole
        c = build(ticks, iat=(0, 0))
        targets = sorted(set(ticks))
        assert answers(c, targets) == answers(literal_twin(c), targets), at


@st.composite
def long_runs(draw):
    """Ascending runs of a few distinct ticks, most of them long enough to gallop over."""
    values = sorted(draw(st.sets(st.integers(-50, 50), min_size=1, max_size=4)))
    lengths = draw(st.lists(st.one_of(st.integers(9, 300), st.integers(1, 3)), min_size=len(values),
                            max_size=len(values)))
    return [v for v, k in zip(values, lengths) for _ in range(k)]


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(ticks=long_runs(), data=st.data(), written=st.booleans())
@example(ticks=[5] * 40, data=None, written=True)
@example(ticks=[5] * 40, data=None, written=False)
def test_ticks_out_of_order_in_long_runs_give_the_literal_steps_answers(ticks, data, written):
    if data is None:
        writes = [(30, 4)]  # past the eight steps the scan takes from the middle, where a gallop strides
    else:
        writes = data.draw(st.lists(st.tuples(st.integers(0, len(ticks) - 1), st.integers(-52, 52)),
                                    min_size=1, max_size=3))
    out_of_order = list(ticks)
    for at, v in writes:
        out_of_order[at] = v
    if written:  # built ascending, then written in place before the first search
        c = build(ticks)
        c._time_ticks[:] = out_of_order
    else:  # built as they are, the bounds given
        c = build(out_of_order, iat=(0, 0))
    targets = sorted(set(ticks) | set(out_of_order))
    assert answers(c, targets) == answers(literal_twin(c), targets)
