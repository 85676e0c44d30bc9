"""Index searches: positions against numpy.searchsorted, the window methods, both paths."""
import jpype
import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import models
from conftest import POC, build
from ticks_counter import take_ticks_read

KINDS = ("higher", "lower", "ceiling", "floor")
INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1


def expected(kind, ticks, t):
    """The answer for ascending ticks, from the plain model."""
    return models.index(kind, ticks, t)


def search(c, kind, t):
    return getattr(c, f"_get_{kind}_index")(t)


# ---- ways around the fast path, each giving the literal steps ---------------

class TickArray(np.ndarray):
    """Ticks held in an ndarray subclass; counts element reads."""
    reads = 0

    def __getitem__(self, key):
        TickArray.reads += 1
        return super().__getitem__(key)


class Int(int):
    """An int whose comparison and subtraction are its own."""

    def __lt__(self, other):
        return int(self) < other

    def __gt__(self, other):
        return int(self) > other

    def __le__(self, other):
        return int(self) <= other

    def __ge__(self, other):
        return int(self) >= other

    def __sub__(self, other):
        return int(self) - other


class Windowed(POC):
    """Window methods overridden by the ones written with double division."""
    offsets = []

    def _get_min_index(self, offset):
        Windowed.offsets.append(offset)
        return super()._get_min_index(offset)

    def _get_max_index(self, offset):
        return super()._get_max_index(offset)


def literal_twin(c):
    """The same collection, its ticks in an ndarray subclass."""
    twin = POC.__new__(POC)
    vars(twin).update(vars(c))
    twin._time_ticks = c._time_ticks.view(TickArray)
    return twin


def windowed_twin(c):
    twin = Windowed.__new__(Windowed)
    vars(twin).update(vars(c))
    return twin


def answers(c, targets, wrap=lambda t: t):
    return [[search(c, kind, wrap(t)) for t in targets] for kind in KINDS]


# ---- the edge cases ---------------------------------------------------------

@pytest.mark.parametrize("fixture, kind, target, position", [
    ("empty", "higher", 0, -1), ("empty", "lower", 0, -1), ("empty", "ceiling", 0, -1), ("empty", "floor", 0, -1),
    ("single", "higher", 5, -1), ("single", "higher", 4, 0), ("single", "lower", 5, -1), ("single", "lower", 6, 0),
    ("single", "ceiling", 5, 0), ("single", "ceiling", 6, -1), ("single", "floor", 5, 0), ("single", "floor", 4, -1),
    ("repeats", "ceiling", 20, 3), ("repeats", "floor", 20, 1), ("repeats", "higher", 20, 4),
    ("repeats", "lower", 20, 0), ("repeats", "ceiling", 15, 1), ("repeats", "floor", 25, 3),
    ("repeats", "higher", 10, 1), ("repeats", "lower", 30, 3),
    ("regular", "higher", 25, 3), ("regular", "ceiling", 30, 3), ("regular", "floor", 30, 3),
    ("regular", "lower", 30, 2), ("regular", "higher", 90, -1), ("regular", "lower", 0, -1),
    ("regular", "floor", 95, 9), ("regular", "ceiling", -5, 0),
    # far outside int64: answered by the tests against the first and last tick
    ("regular", "ceiling", 2**70, -1), ("regular", "floor", 2**70, 9), ("regular", "higher", -2**70, 0),
    ("regular", "lower", -2**70, -1),
])
def test_edge_cases(request, fixture, kind, target, position):
    c = request.getfixturevalue(fixture)
    for collection in (c, literal_twin(c)):
        result = search(collection, kind, target)
        assert result == position and type(result) is int


@pytest.mark.parametrize("ticks", [[7, 7, 7], [1, 2, 2, 2], [3, 3, 3, 4]])
@pytest.mark.parametrize("kind", KINDS)
def test_runs_reaching_the_ends(ticks, kind):
    c = build(ticks)
    for t in sorted(set(ticks)) + [min(ticks) - 1, max(ticks) + 1]:
        assert search(c, kind, t) == expected(kind, ticks, t)


def test_view_positions_count_from_its_first_tick(regular):
    view = POC(regular, indexes=slice(3, 8))  # ticks 30..70, the parent's bounds
    assert (view._min_iat, view._max_iat) == (10, 10)
    assert [search(view, k, 45) for k in KINDS] == [2, 1, 2, 1]
    assert [search(view, k, 30) for k in KINDS] == [1, -1, 0, 0]


@pytest.mark.parametrize("target", [
    "a", None, 1.5j,
])
def test_uncomparable_target_raises_type_error(regular, target):
    for kind in KINDS:
        with pytest.raises(TypeError):
            search(regular, kind, target)


# ---- the window methods, dividing in double precision ----------------------

@pytest.mark.parametrize("min_iat, max_iat, method, offset, result", [
    (2, None, "_get_max_index", 7, 4), (2, None, "_get_max_index", 6, 3),
    (None, 2, "_get_min_index", 7, 3),
    (None, 0, "_get_min_index", 7, 0), (None, None, "_get_min_index", 7, 0), (None, -3, "_get_min_index", 7, 0),
    (0, None, "_get_max_index", 7, 9), (None, None, "_get_max_index", 7, 9), (-1, None, "_get_max_index", 7, 9),
])
def test_window_methods(min_iat, max_iat, method, offset, result):
    c = build(range(10), iat=(min_iat, max_iat))
    assert getattr(c, method)(offset) == result


def test_window_methods_keep_double_division():
    # The quotient is a double; callers of the window methods get exactly that.
    offset, bound = np.int64(2**53 + 1), np.int64(3)
    c = build([0, 1], iat=(bound, bound))
    assert c._get_min_index(offset) == int(offset / bound) != int(offset) // 3
    # 2^53 + 1 divides by 3, yet the double quotient falls one short
    assert c._get_max_index(offset) == int(offset / bound) == int(offset) // 3 - 1


# ---- distances beyond double precision --------------------------------------

MINUTE = 60 * 10**9
START = 1_600_000_000 * 10**9  # ns since the epoch, September 2020


def minute_ticks(gap, n=200_000):
    """int64 ns ticks `gap` apart (about a minute): the distance from the first passes 2^53 near tick 150,000."""
    if gap == "irregular":
        gaps = np.random.default_rng(7).integers(MINUTE - 999, MINUTE + 1000, n - 1)
        return START + np.concatenate([[0], np.cumsum(gaps)])
    return START + np.arange(n, dtype=np.int64) * gap


@pytest.fixture(scope="module", params=[MINUTE, MINUTE + 1, "irregular"], ids=["even gap", "odd gap", "irregular"])
def far(request):
    ticks = minute_ticks(request.param)
    return build(ticks), ticks


def far_targets(ticks):
    # Ticks whose distance from the first is at least 2^53, and their close neighbours.
    beyond = np.flatnonzero(ticks - ticks[0] >= 2**53)
    picks = ticks[np.random.default_rng(3).choice(beyond, 400, replace=False)]
    return sorted({int(t) + d for t in picks for d in (-2, -1, 0, 1, 2, MINUTE // 2)})


def test_far_distances_answer_right(far):
    c, ticks = far
    targets = far_targets(ticks)
    for collection in (c, literal_twin(c), windowed_twin(c)):
        for kind in KINDS:
            assert [search(collection, kind, t) for t in targets] == [expected(kind, ticks, t) for t in targets]
    present = set(ticks.tolist())
    assert [c.contains(t) for t in targets] == [t in present for t in targets]


@pytest.mark.parametrize("gap", [MINUTE, MINUTE + 1], ids=["even gap", "odd gap"])
def test_far_data_defeats_the_double_windows(gap):
    # Such data is no corner: the double-precision window methods exclude the answer for many targets.
    ticks = minute_ticks(gap)
    c = build(ticks[:2], iat=(np.int64(gap), np.int64(gap)))
    first = np.int64(ticks[0])
    targets = far_targets(ticks)
    misses = [t for t in targets
              if c._get_min_index(t - first) > expected("floor", ticks, t)
              or c._get_max_index(t - first) < expected("ceiling", ticks, t)]
    assert len(misses) > len(targets) // 20


def ticks_read(collection, kind, t):
    """Ticks the fast path read for one search (the module counts its loads)."""
    take_ticks_read()
    search(collection, kind, t)
    return take_ticks_read()


# Two checks of the window's edges, two probes of a window that exact edges keep to at most three
# positions, one step past a run of equal ticks. An edge that excludes the answer is opened to the
# end of the array, and the search then bisects all of it: some twenty reads here.
MOST_TICKS_READ = 5


def test_far_searches_read_only_the_window(far):
    c, ticks = far
    targets = far_targets(ticks)
    reads = {kind: [ticks_read(c, kind, t) for t in targets] for kind in KINDS}
    assert min(min(r) for r in reads.values()) > 0  # the fast path answered them
    assert {kind: max(r) for kind, r in reads.items() if max(r) > MOST_TICKS_READ} == {}
    assert ticks_read(literal_twin(c), "ceiling", targets[0]) == 0  # the count is the fast path's alone


# ---- bounds that do not hold, ticks out of order ----------------------------

@pytest.mark.parametrize("iat", [(50, 50), (1, 1), (0, 0), (-5, -5), (None, None), (INT64_MAX, 1), (1, INT64_MAX),
                                 (np.int64(25), np.int64(5))])
def test_bounds_that_do_not_hold_still_answer_right(iat):
    ticks = np.array([0, 10, 10, 40, 45, 46, 90, 200], dtype=np.int64)
    c = build(ticks, iat=iat)
    targets = range(-5, 210, 3)
    for collection in (c, literal_twin(c)):
        for kind in KINDS:
            assert [search(collection, kind, t) for t in targets] == [expected(kind, ticks, t) for t in targets]


def test_overrides_returning_any_edge_still_answer_right(regular):
    class Wild(POC):
        def _get_min_index(self, offset):
            return 10**40

        def _get_max_index(self, offset):
            return -(10**40)

    wild = Wild.__new__(Wild)
    vars(wild).update(vars(regular))
    ticks = regular._time_ticks.copy()
    for kind in KINDS:
        assert [search(wild, kind, t) for t in range(-5, 100, 5)] == [expected(kind, ticks, t)
                                                                      for t in range(-5, 100, 5)]


def test_an_override_gets_the_offset_of_the_subtraction(regular):
    Windowed.offsets.clear()
    twin = windowed_twin(regular)
    assert twin._get_ceiling_index(35) == 4
    assert Windowed.offsets == [35] and type(Windowed.offsets[0]) is np.int64


def test_unsorted_ticks_give_positions_and_both_paths_agree():
    ticks = np.array([50, 10, 40, 40, -7, 90, 3, 20], dtype=np.int64)
    c = build(ticks, iat=(3, 11))
    twin = literal_twin(c)
    targets = range(-10, 100, 3)
    fast = answers(c, targets)
    assert fast == answers(twin, targets)
    assert all(-1 <= p < len(ticks) for row in fast for p in row)


# ---- targets of every kind --------------------------------------------------

@pytest.mark.parametrize("wrap", [
    int, np.int64, np.int32, np.uint16, Int, lambda t: jpype.JLong(t),
    lambda t: jpype.JClass("java.lang.Long")(t), lambda t: jpype.JInt(t), float, np.float64,
], ids=["int", "np.int64", "np.int32", "np.uint16", "int subclass", "JLong", "java.lang.Long", "JInt", "float",
        "np.float64"])
def test_target_types_agree(regular, repeats, wrap):
    for c in (regular, repeats):
        ticks = c._time_ticks.copy()
        targets = [t for t in (range(-3, 100) if c is regular else range(5, 35)) if t >= 0 or wrap is not np.uint16]
        want = [[expected(kind, ticks, t) for t in targets] for kind in KINDS]
        assert answers(c, targets, wrap) == want
        assert answers(literal_twin(c), targets, wrap) == want


def test_null_java_long_takes_the_literal_steps(regular):
    null = jpype.JObject(None, jpype.JClass("java.lang.Long"))
    with pytest.raises(TypeError, match="null pointer"):
        regular._get_ceiling_index(null)


def test_literal_twin_reads_through_indexing(regular):
    TickArray.reads = 0
    literal_twin(regular)._get_ceiling_index(35)
    assert TickArray.reads > 0


@pytest.mark.parametrize("attrs", [
    dict(_min_time_tick=0, _max_time_tick=90),                       # Python ints
    dict(_min_iat=10, _max_iat=10),
    dict(_min_iat=None, _max_iat=None),
    dict(_min_iat=np.int32(10), _max_iat=np.int32(10)),               # not a plain bound
    dict(_time_ticks=np.repeat(np.arange(0, 100, 10), 2)[::2]),         # strided view
    dict(_time_ticks=np.arange(90, -10, -10)[::-1]),                     # negative stride
    dict(_time_ticks=np.arange(0, 100, 10).astype(">i8")),              # not native order
    dict(_time_ticks=list(range(0, 100, 10))),                          # not an array
    dict(_time_ticks=pd.array(range(0, 100, 10), dtype="Int64")),
])
def test_attribute_forms_agree(regular, attrs):
    c = POC.__new__(POC)
    vars(c).update(vars(regular))
    vars(c).update(attrs)
    targets = range(-3, 100, 2)
    ticks = np.arange(0, 100, 10)
    assert answers(c, targets) == [[expected(kind, ticks, t) for t in targets] for kind in KINDS]


def _assign(name, value):
    return lambda c: setattr(c, name, value)


@pytest.mark.parametrize("change, ceiling_35", [
    (_assign("_time_ticks", np.arange(0, 200, 20)), 2),
    (lambda c: c._time_ticks.__setitem__(3, 36), 3),            # the same array, written in place
    (_assign("_min_time_tick", 40), 0),
    (_assign("_max_time_tick", 30), -1),
    (_assign("_get_min_index", lambda offset: 8), 4),            # shadowed, and its edge reopened
    (lambda c: delattr(c, "_min_iat"), AttributeError),
], ids=["new ticks", "ticks written", "first", "last", "window method", "bound removed"])
def test_a_search_reads_the_attributes_as_they_are_now(regular, change, ceiling_35):
    for _ in range(3):  # answered more than once, as a loop of calls on one collection is
        assert regular._get_ceiling_index(35) == 4
    change(regular)
    if ceiling_35 is AttributeError:
        with pytest.raises(AttributeError):
            regular._get_ceiling_index(35)
    else:
        assert regular._get_ceiling_index(35) == ceiling_35


def test_instance_attribute_shadowing_a_window_method_is_called(regular):
    c = POC.__new__(POC)
    vars(c).update(vars(regular))
    calls = []
    c._get_max_index = lambda offset: calls.append(offset) or 9
    assert c._get_floor_index(55) == 5 and calls == [55]


# ---- properties against numpy.searchsorted ----------------------------------

INT64 = st.integers(INT64_MIN, INT64_MAX)


@st.composite
def ascending_ticks(draw):
    shape = draw(st.sampled_from(["regular", "irregular", "repeats", "extreme"]))
    n = draw(st.integers(1, 40))
    if shape == "regular":
        step = draw(st.integers(0, 2**40))
        start = draw(st.integers(INT64_MIN, INT64_MAX - step * (n - 1)))
        ticks = [start + i * step for i in range(n)]
    elif shape == "irregular":
        start = draw(st.integers(-(2**62), 2**62))
        gaps = draw(st.lists(st.integers(0, 2**30), min_size=n - 1, max_size=n - 1))
        ticks = list(np.cumsum([start] + gaps))
    elif shape == "repeats":
        pool = draw(st.lists(st.integers(-50, 50), min_size=1, max_size=6))
        ticks = sorted(draw(st.lists(st.sampled_from(pool), min_size=n, max_size=n)))
    else:
        ticks = sorted(draw(st.lists(st.one_of(INT64, st.sampled_from([INT64_MIN, INT64_MAX, 0])),
                                     min_size=n, max_size=n)))
    return [int(t) for t in ticks]


@st.composite
def targets_for(draw, ticks):
    near = st.sampled_from(ticks).flatmap(lambda t: st.integers(max(t - 2, INT64_MIN), min(t + 2, INT64_MAX)))
    between = st.integers(ticks[0], ticks[-1])
    return draw(st.lists(st.one_of(near, between, INT64), min_size=1, max_size=12))


BOUNDS = st.one_of(
    st.just("computed"),
    st.just("tight"),
    st.tuples(st.one_of(st.none(), st.integers(-(2**40), 2**40)), st.one_of(st.none(), st.integers(-(2**40), 2**40))),
)


def collection(ticks, bounds):
    if bounds == "computed":
        return build(ticks)
    if bounds == "tight":
        gaps = np.diff(np.array(ticks, dtype=object)) if len(ticks) > 1 else [0]
        # a gap of 2^63 or more has no int64; the largest int64 then understates it
        return build(ticks, iat=(min(int(min(gaps)), INT64_MAX), min(int(max(gaps)), INT64_MAX)))
    return build(ticks, iat=bounds)


@pytest.mark.filterwarnings("ignore:overflow encountered")
@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data())
def test_searches_match_searchsorted(data):
    ticks = data.draw(ascending_ticks())
    targets = data.draw(targets_for(ticks))
    c = collection(ticks, data.draw(BOUNDS))
    want = [[expected(kind, ticks, t) for t in targets] for kind in KINDS]
    assert answers(c, targets) == want
    assert answers(literal_twin(c), targets) == want
    assert answers(windowed_twin(c), targets) == want
    assert answers(c, targets, Int) == want


SMALL = st.integers(-100, 100)


@pytest.mark.filterwarnings("ignore:overflow encountered")
@settings(max_examples=300, deadline=None)
@given(ticks=st.one_of(st.lists(SMALL, min_size=1, max_size=30),
                       st.lists(st.one_of(SMALL, INT64), min_size=1, max_size=30)),
       targets=st.lists(st.one_of(st.integers(-110, 110), INT64), min_size=1, max_size=10),
       iat=st.tuples(st.one_of(st.none(), st.integers(-5, 30), st.integers(1, 2**40)),
                     st.one_of(st.none(), st.integers(-5, 30), st.integers(1, 2**40))))
def test_fast_and_literal_paths_agree_on_any_ticks(ticks, targets, iat):
    # Out of order, with any bounds: no error, and the same position on both paths. Both paths
    # bisect with one template, so where the ticks ascend the model has the last word.
    c = build(ticks, iat=iat)
    fast = answers(c, targets)
    assert fast == answers(literal_twin(c), targets)
    assert fast == answers(c, targets, Int)
    assert all(-1 <= p < len(ticks) for row in fast for p in row)
    if ticks == sorted(ticks):
        assert fast == [[expected(kind, ticks, t) for t in targets] for kind in KINDS]


# ---- runs of equal ticks ----------------------------------------------------

# Runs longer than the few ticks a scan steps before galloping, reaching either end or neither.
LONG_RUNS = [
    [7] * 300,
    [1] + [5] * 200 + [9],
    [3] * 150 + [4] * 151,
    list(range(40)) + [40] * 1000 + list(range(41, 60)),
    [0, 0] + [2] * 33 + [3] * 9 + [4] * 64,
]


@pytest.mark.parametrize("ticks", LONG_RUNS, ids=lambda t: f"{len(t)}-ticks")
def test_long_runs_give_the_run_ends_on_both_paths(ticks):
    c = build(ticks)
    targets = sorted(set(ticks)) + [min(ticks) - 1, max(ticks) + 1]
    want = [[expected(kind, ticks, t) for t in targets] for kind in KINDS]
    assert answers(c, targets) == want
    assert answers(literal_twin(c), targets) == want
    assert answers(c, targets, Int) == want


def test_a_long_run_is_measured_in_logarithmic_reads():
    c = build([-3] + [11] * 100_000 + [12])
    search(c, "ceiling", 11)  # the first search of the ticks reads them once to see them ascend
    # Some 17 probes to reach the run, a few steps, then 17 to gallop and 17 to bisect: a scan one
    # tick at a time reads 50,000.
    assert ticks_read(c, "ceiling", 11) <= 70 and search(c, "ceiling", 11) == 100_000
    assert ticks_read(c, "floor", 11) <= 70 and search(c, "floor", 11) == 1


@pytest.mark.parametrize("hole", [3, 8], ids=["below", "above"])
def test_runs_of_ticks_out_of_order_are_scanned_tick_by_tick(hole):
    # A run of equal ticks with one differing tick at any place, which construction does not check
    # when the bounds are given: a gallop would step over it, the literal scan stops at it.
    for at in range(1, 99):
        ticks = [5] * 100
        ticks[at] = hole
        c = build(ticks, iat=(0, 0))
        assert answers(c, [5, hole]) == answers(literal_twin(c), [5, hole]), at


@st.composite
def runs_of_ticks(draw):
    starts = draw(st.lists(st.integers(-(2**62), 2**62), min_size=1, max_size=6, unique=True))
    lengths = draw(st.lists(st.integers(1, 80), min_size=len(starts), max_size=len(starts)))
    return [t for t, k in zip(sorted(starts), lengths) for _ in range(k)]


@settings(max_examples=150, deadline=None)
@given(ticks=runs_of_ticks(), data=st.data())
def test_runs_of_any_length_match_the_model(ticks, data):
    c = collection(ticks, data.draw(BOUNDS))
    targets = data.draw(st.lists(st.sampled_from(ticks), min_size=1, max_size=6)) + [ticks[0] - 1, ticks[-1] + 1]
    want = [[expected(kind, ticks, t) for t in targets] for kind in KINDS]
    assert answers(c, targets) == want
    assert answers(literal_twin(c), targets) == want


# ---- the fast path's bisection against the model and the literal probes ------

EDGES = [INT64_MIN, INT64_MIN + 1, -1, 0, 1, INT64_MAX - 1, INT64_MAX]


@st.composite
def ascending_runs(draw):
    """Distinct ticks with regular or irregular gaps, or at the int64 edges, each repeated in a run
    short enough to be scanned or long enough to be galloped."""
    k = draw(st.integers(1, 12))
    shape = draw(st.sampled_from(["regular", "irregular", "edges"]))
    if shape == "regular":
        step = draw(st.integers(1, 2**40))
        start = draw(st.integers(INT64_MIN, INT64_MAX - step * (k - 1)))
        values = [start + i * step for i in range(k)]
    elif shape == "irregular":
        start = draw(st.integers(INT64_MIN, 0))
        gaps = draw(st.lists(st.integers(1, 2**59), min_size=k - 1, max_size=k - 1))
        values = [start + sum(gaps[:i]) for i in range(k)]
    else:
        values = sorted(set(draw(st.lists(st.one_of(INT64, st.sampled_from(EDGES)), min_size=k, max_size=k))))
    lengths = draw(st.lists(st.one_of(st.integers(1, 3), st.integers(9, 300)), min_size=len(values),
                            max_size=len(values)))
    return [v for v, n in zip(values, lengths) for _ in range(n)]


@st.composite
def targets_around(draw, ticks):
    """targets_for's, and targets just outside the ticks and outside int64."""
    return draw(targets_for(ticks)) + [ticks[0] - 1, ticks[-1] + 1, -(2**70), 2**70]


def probes(c, kind, t):
    """The answer and the ticks read for it: the fast path's count, or the literal steps' reads of
    a twin's ticks through indexing."""
    if isinstance(c._time_ticks, TickArray):
        TickArray.reads = 0
        return search(c, kind, t), TickArray.reads
    return search(c, kind, t), ticks_read(c, kind, t)


@pytest.mark.filterwarnings("ignore:overflow encountered")
@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data())
def test_ascending_ticks_with_runs_give_the_model_s_answers(data):
    ticks = data.draw(ascending_runs())
    targets = data.draw(targets_around(ticks))
    c = collection(ticks, data.draw(BOUNDS))
    assert answers(c, targets) == [[expected(kind, ticks, t) for t in targets] for kind in KINDS]
    # Without a run long enough to gallop, the fast path reads the ticks the literal steps read.
    if max(ticks.count(t) for t in set(ticks)) <= 8:
        twin = literal_twin(c)
        for kind in KINDS:
            assert [probes(c, kind, t) for t in targets] == [probes(twin, kind, t) for t in targets]


@pytest.mark.filterwarnings("ignore:overflow encountered")
@settings(max_examples=300, deadline=None)
@given(ticks=st.lists(st.one_of(SMALL, INT64, st.sampled_from(EDGES)), min_size=1, max_size=40), data=st.data())
def test_ticks_written_out_of_order_after_construction_give_the_literal_steps_answers(ticks, data):
    c = collection(sorted(ticks), data.draw(BOUNDS))
    c._time_ticks[:] = ticks  # the collection's own memory, written in place before any search
    targets = data.draw(targets_around(sorted(ticks)))
    twin = literal_twin(c)
    for kind in KINDS:
        assert [probes(c, kind, t) for t in targets] == [probes(twin, kind, t) for t in targets]
