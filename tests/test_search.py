"""Index searches: positions against numpy.searchsorted, the window methods, both paths, runs of
equal ticks, and the point queries at the positions found."""
import warnings

import jpype
import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

from conftest import POC, build
from support import models
from support.literal_paths import (
    Int,
    SubtractingInt,
    TickArray,
    Windowed,
    answers,
    literal_twin,
    search,
    ticks_read,
    windowed_twin,
)
from support.models import INT64_MAX, INT64_MIN, SEARCHES
from support.random_ticks import INT64, collection_of, near_targets, sorted_ticks, within_int64


def expected(kind, ticks, t):
    """The answer for ascending ticks, from the plain model."""
    return models.index(kind, ticks, t)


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
@pytest.mark.parametrize("kind", SEARCHES)
def test_runs_reaching_the_ends(ticks, kind):
    c = build(ticks)
    for t in sorted(set(ticks)) + [min(ticks) - 1, max(ticks) + 1]:
        assert search(c, kind, t) == expected(kind, ticks, t)


def test_view_positions_count_from_its_first_tick(regular):
    view = POC(regular, indexes=slice(3, 8))  # ticks 30..70, the parent's bounds
    assert (view._min_iat, view._max_iat) == (10, 10)
    assert [search(view, k, 45) for k in SEARCHES] == [2, 1, 2, 1]
    assert [search(view, k, 30) for k in SEARCHES] == [1, -1, 0, 0]


@pytest.mark.parametrize("target", [
    "a", None, 1.5j,
])
def test_uncomparable_target_raises_type_error(regular, target):
    for kind in SEARCHES:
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
        for kind in SEARCHES:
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


# Two checks of the window's edges, two probes of a window that exact edges keep to at most three
# positions, one step past a run of equal ticks. An edge that excludes the answer is opened to the
# end of the array, and the search then bisects all of it: some twenty reads here.
MOST_TICKS_READ = 5


def test_far_searches_read_only_the_window(far):
    c, ticks = far
    targets = far_targets(ticks)
    reads = {kind: [ticks_read(c, kind, t) for t in targets] for kind in SEARCHES}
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
        for kind in SEARCHES:
            assert [search(collection, kind, t) for t in targets] == [expected(kind, ticks, t) for t in targets]


@pytest.mark.parametrize("iat", [(50, 50), (1, 1), (1000, 1000), (0, 10**9)])
def test_gap_bounds_that_do_not_hold_still_give_right_answers(iat):
    # The window is checked against its neighbouring ticks before the bisection and re-opened.
    ticks = [0, 3, 4, 90, 91, 200, 1000]
    c = POC((np.array(ticks), np.ones(len(ticks))), iat=iat)
    for t in range(-5, 1010, 7):
        for kind in models.SEARCHES:
            assert getattr(c, f"_get_{kind}_index")(t) == models.index(kind, ticks, t), (kind, t)


def test_overrides_returning_any_edge_still_answer_right(regular):
    class Wild(POC):
        def _get_min_index(self, offset):
            return 10**40

        def _get_max_index(self, offset):
            return -(10**40)

    wild = Wild.__new__(Wild)
    vars(wild).update(vars(regular))
    ticks = regular._time_ticks.copy()
    for kind in SEARCHES:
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
    int, np.int64, np.int32, np.uint16, SubtractingInt, lambda t: jpype.JLong(t),
    lambda t: jpype.JClass("java.lang.Long")(t), lambda t: jpype.JInt(t), float, np.float64,
], ids=["int", "np.int64", "np.int32", "np.uint16", "int subclass", "JLong", "java.lang.Long", "JInt", "float",
        "np.float64"])
def test_target_types_agree(regular, repeats, wrap):
    for c in (regular, repeats):
        ticks = c._time_ticks.copy()
        targets = [t for t in (range(-3, 100) if c is regular else range(5, 35)) if t >= 0 or wrap is not np.uint16]
        want = [[expected(kind, ticks, t) for t in targets] for kind in SEARCHES]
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
    assert answers(c, targets) == [[expected(kind, ticks, t) for t in targets] for kind in SEARCHES]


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
    want = [[expected(kind, ticks, t) for t in targets] for kind in SEARCHES]
    assert answers(c, targets) == want
    assert answers(literal_twin(c), targets) == want
    assert answers(windowed_twin(c), targets) == want
    assert answers(c, targets, SubtractingInt) == want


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
    assert fast == answers(c, targets, SubtractingInt)
    assert all(-1 <= p < len(ticks) for row in fast for p in row)
    if ticks == sorted(ticks):
        assert fast == [[expected(kind, ticks, t) for t in targets] for kind in SEARCHES]


# ---- the searches and the point queries against the model, on random ticks --------------------

SEARCH_METHODS = ["_get_higher_index", "_get_lower_index", "_get_ceiling_index", "_get_floor_index"]
QUERIES = {"_get_higher_index": "higher", "_get_lower_index": "lower",
           "_get_ceiling_index": "ceiling", "_get_floor_index": "floor"}

FAST = settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
SLOW = settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])


def model_index(search, ticks, t):
    return models.index(search[len("_get_"):-len("_index")], ticks, t)


@FAST
@given(data=st.data(), ticks=sorted_ticks())
@example(data=None, ticks=[INT64_MIN, -1, INT64_MAX - 1])
@example(data=None, ticks=[0, 2**53, 2**53 + 1])
def test_searches_agree_with_searchsorted(data, ticks):
    if not within_int64(ticks):
        ticks = [t // 2 for t in ticks]
    c = collection_of(ticks)
    targets = [INT64_MIN, INT64_MAX, 0, 2**53 + 1, -2**70] if data is None else data.draw(
        st.lists(near_targets(ticks), min_size=1, max_size=8))
    for t in targets:
        for method in SEARCH_METHODS:
            assert getattr(c, method)(t) == model_index(method, ticks, t), (method, t)


@FAST
@given(data=st.data(), ticks=sorted_ticks(), loosen=st.tuples(st.integers(0, 5), st.integers(0, 5)))
def test_bounds_looser_than_the_gaps_give_the_same_answers(data, ticks, loosen):
    if not within_int64(ticks) or len(ticks) < 2:
        return
    gaps = np.diff(np.array(ticks, dtype=object))
    c = collection_of(ticks, iat=(int(min(gaps)) - loosen[0], int(max(gaps)) + loosen[1]))
    for t in data.draw(st.lists(near_targets(ticks), min_size=1, max_size=8)):
        for method in SEARCH_METHODS:
            assert getattr(c, method)(t) == model_index(method, ticks, t), (method, t)


@SLOW
@given(data=st.data(), ticks=sorted_ticks(max_size=12))
def test_point_queries_give_the_observation_at_the_model_position(data, ticks):
    if not within_int64(ticks) or not ticks:
        return
    c = collection_of(ticks)
    for t in data.draw(st.lists(near_targets(ticks), min_size=1, max_size=4)):
        for method, query in QUERIES.items():
            i = model_index(method, ticks, t)
            found = getattr(c, query)(t)
            if i == -1:
                assert found is None, (query, t)
            else:
                assert (int(found.getTimeTick()), float(found.getValue())) == (ticks[i], 1.5 * i), (query, t)


# ---- the fast path against the literal path, on any data ---------------------------------------

def outcomes(c, t):
    """Each search's answer, or its exception's type and text; and the warnings raised."""
    out = []
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        for method in SEARCH_METHODS:
            try:
                out.append(getattr(c, method)(t))
            except Exception as e:  # noqa: BLE001  (the paths must fail alike, too)
                out.append((type(e).__name__, str(e)))
    return out, [(w.category.__name__, str(w.message)) for w in seen]


def exact_window(c, offset):
    """The window edges the class's own steps take for an offset: floor(offset / _max_iat) and
    ceil(offset / _min_iat), exactly, each edge open where its bound is None or not positive."""
    lo_bound, hi_bound = c._max_iat, c._min_iat
    lo = offset // int(lo_bound) if lo_bound is not None and lo_bound > 0 else 0
    hi = -(-offset // int(hi_bound)) if hi_bound is not None and hi_bound > 0 else len(c._time_ticks) - 1
    return lo, hi


def same_window(c, t):
    """Whether an override of the window methods returning the class's own (double-precision)
    edges gives the searches for target t the window the exact edges give: always where no window
    is taken, the target lying outside the ticks' first and last."""
    first, last = int(c._min_time_tick), int(c._max_time_tick)
    if not first <= t <= last:
        return True
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        offset = t - c._min_time_tick  # what the override is given
        edges = POC._get_min_index(c, offset), POC._get_max_index(c, offset)
    return edges == exact_window(c, t - first)


def owed_on_ticks_out_of_order(got, expected, n):
    """On ticks out of order a search owes -1 or another position, the same errors, the same
    warnings: each path's position depends on its window where nothing orders the ticks."""
    (positions, warned), (want, want_warned) = got, expected
    assert warned == want_warned
    for p, w in zip(positions, want, strict=True):
        if isinstance(w, tuple):
            assert p == w
        else:
            assert type(p) is int and -1 <= p < n, p


@FAST
@given(data=st.data(), ticks=st.lists(INT64, max_size=12),
       iat=st.one_of(st.none(), st.tuples(st.integers(-3, 3), st.integers(-3, 3)),
                     st.tuples(INT64, INT64), st.tuples(st.none(), st.none())))
@example(data=None, ticks=[INT64_MIN, INT64_MAX], iat=None)
@example(data=None, ticks=[INT64_MIN, 0, INT64_MAX], iat=(1, 1))
# Out of order, the bounds their own gaps: the override's double quotient puts the lower edge at 1
# for target -1, the exact one at 0, and the bisections over the two windows part.
@example(data=None, ticks=[-18014398509481980, 0, -1, 0], iat=(-1, 18014398509481980))
def test_fast_and_literal_paths_agree_on_any_data(data, ticks, iat):
    """Unsorted ticks, bounds that do not hold, distances beyond int64: all alike. Both paths bisect
    with one template, so where the ticks ascend the answers are the model's too. An override of
    the window methods narrows the bisection by its own edges: it gives the same answers where the
    ticks ascend (the edges are checked against the ticks) or where its edges are the exact ones;
    on ticks out of order with other edges, -1 or another position."""
    fast = collection_of(ticks, iat)
    literal_ticks = collection_of(ticks, iat)
    literal_ticks._time_ticks = literal_ticks._time_ticks.view(TickArray)
    overriding = collection_of(ticks, iat, cls=Windowed)
    pool = st.one_of(near_targets(sorted(ticks)), st.sampled_from([INT64_MIN, INT64_MAX]))
    targets = ([0, INT64_MIN, INT64_MAX, INT64_MIN + 1, -1] if data is None
               else data.draw(st.lists(pool, min_size=1, max_size=6)))
    ascending = ticks == sorted(ticks)
    for t in targets:
        expected = outcomes(fast, t)
        if ascending:
            assert expected[0] == [model_index(method, ticks, t) for method in SEARCH_METHODS], t
        assert outcomes(fast, Int(t)) == expected, t
        if INT64_MIN <= t <= INT64_MAX:
            assert outcomes(fast, jpype.JLong(t)) == expected, t  # what a Java caller passes
        assert outcomes(literal_ticks, t) == expected, t
        if not ticks or INT64_MIN <= t - ticks[0] <= INT64_MAX:  # an override is given numpy's offset, which wraps
            if ascending or same_window(overriding, t):
                assert outcomes(overriding, t) == expected, t
            else:
                owed_on_ticks_out_of_order(outcomes(overriding, t), expected, len(ticks))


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
    want = [[expected(kind, ticks, t) for t in targets] for kind in SEARCHES]
    assert answers(c, targets) == want
    assert answers(literal_twin(c), targets) == want
    assert answers(c, targets, SubtractingInt) == want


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
    want = [[expected(kind, ticks, t) for t in targets] for kind in SEARCHES]
    assert answers(c, targets) == want
    assert answers(literal_twin(c), targets) == want


# A run long enough to gallop, with ticks out of order inside it: the fast path may gallop only over
# ticks proved ascending, so wherever the ticks are out of order before its first search it gives
# the literal steps' positions.
RUN = 100  # far past the steps a scan takes before it gallops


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
    assert ticks_read(unwritten, "ceiling", 5) < RUN // 4  # unwritten, the run is galloped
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
    assert answers(c, targets) == [[expected(kind, ticks, t) for t in targets] for kind in SEARCHES]
    # Without a run long enough to gallop, the fast path reads the ticks the literal steps read.
    if max(ticks.count(t) for t in set(ticks)) <= 8:
        twin = literal_twin(c)
        for kind in SEARCHES:
            assert [probes(c, kind, t) for t in targets] == [probes(twin, kind, t) for t in targets]


@pytest.mark.filterwarnings("ignore:overflow encountered")
@settings(max_examples=300, deadline=None)
@given(ticks=st.lists(st.one_of(SMALL, INT64, st.sampled_from(EDGES)), min_size=1, max_size=40), data=st.data())
def test_ticks_written_out_of_order_after_construction_give_the_literal_steps_answers(ticks, data):
    c = collection(sorted(ticks), data.draw(BOUNDS))
    c._time_ticks[:] = ticks  # the collection's own memory, written in place before any search
    targets = data.draw(targets_around(sorted(ticks)))
    twin = literal_twin(c)
    for kind in SEARCHES:
        assert [probes(c, kind, t) for t in targets] == [probes(twin, kind, t) for t in targets]
