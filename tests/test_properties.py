"""Properties under random data: searches and range views against numpy.searchsorted, the fast
path against the literal one, views of views against slicing, construction round trips."""
import itertools
import warnings

import jpype
import numpy as np
import pandas as pd
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

import models
from conftest import POC

MIN, MAX = -2**63, 2**63 - 1
SEARCHES = ["_get_higher_index", "_get_lower_index", "_get_ceiling_index", "_get_floor_index"]
QUERIES = {"_get_higher_index": "higher", "_get_lower_index": "lower",
           "_get_ceiling_index": "ceiling", "_get_floor_index": "floor"}

FAST = settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
SLOW = settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])


# ---- the plain models ---------------------------------------------------------------------

def model_index(search, ticks, t):
    return models.index(search[len("_get_"):-len("_index")], ticks, t)


def model_range(ticks, lo=None, lo_inclusive=True, hi=None, hi_inclusive=True):
    """The ticks a head, tail or sub set selects, or None for the empty result."""
    if lo is None:
        method, bounds = "headSet", (hi, hi_inclusive)
    elif hi is None:
        method, bounds = "tailSet", (lo, lo_inclusive)
    else:
        method, bounds = "subSet", (lo, lo_inclusive, hi, hi_inclusive)
    found = models.range_bounds(ticks, method, bounds)
    return None if found is None else list(ticks[slice(*found)])


# ---- data ---------------------------------------------------------------------------------

int64s = st.integers(MIN, MAX)


@st.composite
def sorted_ticks(draw, max_size=30):
    """Ascending int64 ticks: clustered with repeats, evenly spaced, or spread over all of int64."""
    kind = draw(st.sampled_from(["clustered", "even", "spread"]))
    n = draw(st.integers(0, max_size))
    if kind == "spread":
        return sorted(draw(st.lists(int64s, min_size=n, max_size=n)))
    gap = st.integers(0, 3) if kind == "clustered" else st.just(draw(st.integers(1, 10**6)))
    gaps = draw(st.lists(gap, min_size=n, max_size=n))
    start = draw(st.integers(MIN, MAX - sum(gaps)))
    out, t = [], start
    for g in gaps:
        t += g
        out.append(t)
    return out


def targets_for(ticks):
    near = [t + d for t in ticks for d in (-1, 0, 1)]
    return st.one_of(st.sampled_from(near) if near else st.nothing(), int64s, st.sampled_from([MIN, MAX]),
                     st.integers(-2**70, 2**70))


def within_int64(ticks):
    """Gaps and distances of these ticks fit in int64, as the bounds need."""
    return not ticks or ticks[-1] - ticks[0] <= MAX


def collection(ticks, iat=None, cls=POC):
    values = np.arange(len(ticks), dtype=np.float64) * 1.5  # value i * 1.5 names position i
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # gaps beyond int64 wrap, as numpy's do
        array = np.array(ticks, dtype=np.int64)
        if iat is None and any(b < a for a, b in itertools.pairwise(ticks)):
            # Unordered ticks build only with bounds given: those of their own gaps.
            gaps = np.diff(array)
            iat = (gaps.min(), gaps.max())
        return cls((pd.Series(array), values), iat=iat)


# ---- searches and point queries against the model ------------------------------------------

@FAST
@given(data=st.data(), ticks=sorted_ticks())
@example(data=None, ticks=[MIN, -1, MAX - 1])
@example(data=None, ticks=[0, 2**53, 2**53 + 1])
def test_searches_agree_with_searchsorted(data, ticks):
    if not within_int64(ticks):
        ticks = [t // 2 for t in ticks]
    c = collection(ticks)
    targets = [MIN, MAX, 0, 2**53 + 1, -2**70] if data is None else data.draw(
        st.lists(targets_for(ticks), min_size=1, max_size=8))
    for t in targets:
        for search in SEARCHES:
            assert getattr(c, search)(t) == model_index(search, ticks, t), (search, t)


@FAST
@given(data=st.data(), ticks=sorted_ticks(), loosen=st.tuples(st.integers(0, 5), st.integers(0, 5)))
def test_bounds_looser_than_the_gaps_give_the_same_answers(data, ticks, loosen):
    if not within_int64(ticks) or len(ticks) < 2:
        return
    gaps = np.diff(np.array(ticks, dtype=object))
    c = collection(ticks, iat=(int(min(gaps)) - loosen[0], int(max(gaps)) + loosen[1]))
    for t in data.draw(st.lists(targets_for(ticks), min_size=1, max_size=8)):
        for search in SEARCHES:
            assert getattr(c, search)(t) == model_index(search, ticks, t), (search, t)


@SLOW
@given(data=st.data(), ticks=sorted_ticks(max_size=12))
def test_point_queries_give_the_observation_at_the_model_position(data, ticks):
    if not within_int64(ticks) or not ticks:
        return
    c = collection(ticks)
    for t in data.draw(st.lists(targets_for(ticks), min_size=1, max_size=4)):
        for search, query in QUERIES.items():
            i = model_index(search, ticks, t)
            found = getattr(c, query)(t)
            if i == -1:
                assert found is None, (query, t)
            else:
                assert (int(found.getTimeTick()), float(found.getValue())) == (ticks[i], 1.5 * i), (query, t)


# ---- the fast path against the literal path -----------------------------------------------

class LiteralInt(int):
    """An int whose comparison is its own: outside the fast path's guard."""
    def __lt__(self, other):
        return int(self) < other

    def __gt__(self, other):
        return int(self) > other

    __hash__ = int.__hash__


class LiteralArray(np.ndarray):
    """An ndarray subclass: outside the fast path's guard."""


class Overriding(POC):
    """Overrides a method the searches call: the searches take the literal path."""
    def _get_min_index(self, offset):
        return POC._get_min_index(self, offset)


def answers(c, t):
    """Each search's answer, or its exception's type and text; and the warnings raised."""
    out = []
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        for search in SEARCHES:
            try:
                out.append(getattr(c, search)(t))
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
@given(data=st.data(), ticks=st.lists(int64s, max_size=12),
       iat=st.one_of(st.none(), st.tuples(st.integers(-3, 3), st.integers(-3, 3)),
                     st.tuples(int64s, int64s), st.tuples(st.none(), st.none())))
@example(data=None, ticks=[MIN, MAX], iat=None)
@example(data=None, ticks=[MIN, 0, MAX], iat=(1, 1))
# Out of order, the bounds their own gaps: the override's double quotient puts the lower edge at 1
# for target -1, the exact one at 0, and the bisections over the two windows part.
@example(data=None, ticks=[-18014398509481980, 0, -1, 0], iat=(-1, 18014398509481980))
def test_fast_and_literal_paths_agree_on_any_data(data, ticks, iat):
    """Unsorted ticks, bounds that do not hold, distances beyond int64: all alike. Both paths bisect
    with one template, so where the ticks ascend the answers are the model's too. An override of
    the window methods narrows the bisection by its own edges: it gives the same answers where the
    ticks ascend (the edges are checked against the ticks) or where its edges are the exact ones;
    on ticks out of order with other edges, -1 or another position."""
    fast = collection(ticks, iat)
    literal_ticks = collection(ticks, iat)
    literal_ticks._time_ticks = literal_ticks._time_ticks.view(LiteralArray)
    overriding = collection(ticks, iat, cls=Overriding)
    pool = st.one_of(targets_for(sorted(ticks)), st.sampled_from([MIN, MAX]))
    targets = [0, MIN, MAX, MIN + 1, -1] if data is None else data.draw(st.lists(pool, min_size=1, max_size=6))
    ascending = ticks == sorted(ticks)
    for t in targets:
        expected = answers(fast, t)
        if ascending:
            assert expected[0] == [model_index(search, ticks, t) for search in SEARCHES], t
        assert answers(fast, LiteralInt(t)) == expected, t
        if MIN <= t <= MAX:
            assert answers(fast, jpype.JLong(t)) == expected, t  # what a Java caller passes
        assert answers(literal_ticks, t) == expected, t
        if not ticks or MIN <= t - ticks[0] <= MAX:  # an override is given numpy's offset, which wraps
            if ascending or same_window(overriding, t):
                assert answers(overriding, t) == expected, t
            else:
                owed_on_ticks_out_of_order(answers(overriding, t), expected, len(ticks))


# ---- range views against the model --------------------------------------------------------

def java_ticks(c):
    util = c._j_util
    return [int(util.getObservation(i).getTimeTick()) for i in range(util.size())]


@SLOW
@given(data=st.data(), ticks=sorted_ticks(max_size=15))
def test_range_views_select_what_the_model_selects(data, ticks):
    if not within_int64(ticks):
        return
    c = collection(ticks)
    bound = targets_for(ticks) if ticks else int64s
    lo, hi = data.draw(bound), data.draw(bound)
    lo_inc, hi_inc = data.draw(st.booleans()), data.draw(st.booleans())
    for got, want in [
        (c.headSet(hi, hi_inc), model_range(ticks, hi=hi, hi_inclusive=hi_inc)),
        (c.tailSet(lo, lo_inc), model_range(ticks, lo=lo, lo_inclusive=lo_inc)),
        (c.subSet(lo, lo_inc, hi, hi_inc), model_range(ticks, lo, lo_inc, hi, hi_inc)),
    ]:
        assert isinstance(got, POC) and got._trs is None
        if want is None:  # the empty result: a new collection, no view
            assert got._time_ticks.tolist() == [] and got._db_time_ticks.capacity() == 0
            continue
        assert got._time_ticks.tolist() == want == java_ticks(got)
        start = (got._time_ticks.ctypes.data - c._time_ticks.ctypes.data) // 8 if want else 0
        assert [float(v) for v in got._values] == [1.5 * (start + i) for i in range(len(want))]
        if want:
            assert np.shares_memory(got._time_ticks, c._time_ticks)


# ---- views of views against slicing, for every storage kind --------------------------------

N = 10

STORAGE = {
    "int8": lambda rng: rng.integers(-128, 128, N).astype(np.int8),
    "int16": lambda rng: rng.integers(-2**15, 2**15, N).astype(np.int16),
    "int32": lambda rng: rng.integers(-2**31, 2**31, N).astype(np.int32),
    "int64": lambda rng: rng.integers(MIN, MAX, N, endpoint=True),
    "float32": lambda rng: rng.standard_normal(N).astype(np.float32),
    "float64": lambda rng: rng.standard_normal(N) * 1e300,
    "uint64 list": lambda rng: rng.integers(0, 2**63, N, dtype=np.uint64),  # what a Java long holds
    "bool list": lambda rng: rng.integers(0, 2, N).astype(bool),
    "float16 list": lambda rng: rng.standard_normal(N).astype(np.float16),
    "object list": lambda rng: np.array([f"s{x}" for x in rng.integers(0, 99, N)], dtype=object),
    "vector 1": lambda rng: rng.standard_normal((N, 1)),
    "vector 3": lambda rng: rng.integers(-9, 9, (N, 3)).astype(np.int16),
    "vector 2x2": lambda rng: rng.standard_normal((N, 2, 2)).astype(np.float32),
    "list vector": lambda rng: rng.integers(0, 255, (N, 2)).astype(np.uint8),
    "keyed": lambda rng: {"f": rng.standard_normal(N), "s": np.array([str(x) for x in range(N)], dtype=object),
                          "v": rng.integers(0, 9, (N, 2)).astype(np.int32),
                          "u": rng.integers(0, 9, (N, 3)).astype(np.uint16)},
}


def python_value(v):
    """A value as Java reads it, in Python terms."""
    if isinstance(v, jpype.JArray):
        return [python_value(x) for x in v]
    if isinstance(v, jpype.JClass("java.util.Map")):
        return {str(k): python_value(v.get(k)) for k in v.keySet()}
    if isinstance(v, jpype.JClass("java.util.List")):
        return [python_value(x) for x in v]
    if isinstance(v, (jpype.JClass("java.lang.Double"), jpype.JClass("java.lang.Float"), float)):
        return float(v)
    if isinstance(v, (jpype.JClass("java.lang.Boolean"), bool)):
        return bool(v)
    if isinstance(v, (jpype.JString, str)):
        return str(v)
    return int(v)


def model_row(values, i):
    """Observation i of the values given at construction, in Python terms."""
    if isinstance(values, dict):
        return {k: model_row(v, i) for k, v in values.items()}
    row = values[i]
    if isinstance(row, np.ndarray):
        return [x.item() for x in row.reshape(-1)]
    return row.item() if isinstance(row, np.generic) else row


def java_rows(c):
    util = c._j_util
    return [python_value(util.getObservation(i).getValue()) for i in range(util.size())]


@st.composite
def chains(draw):
    """Ranges of successive views, each within its parent; now and then reversed."""
    out, length = [], N
    for _ in range(draw(st.integers(1, 4))):
        a = draw(st.integers(0, length))
        b = draw(st.integers(0, length))
        if not draw(st.integers(0, 5)):
            out.append((max(a, b), min(a, b)))  # reversed: an empty view
            length = 0
        else:
            out.append((min(a, b), max(a, b)))
            length = abs(b - a)
    return out


@SLOW
@given(kind=st.sampled_from(list(STORAGE)), chain=chains(), seed=st.integers(0, 2**32 - 1))
@example(kind="object list", chain=[(3, 9), (2, 5), (1, 2)], seed=0)
@example(kind="keyed", chain=[(6, 2), (0, 0)], seed=0)
def test_views_of_views_read_what_slicing_gives(kind, chain, seed):
    rng = np.random.default_rng(seed)
    values = STORAGE[kind](rng)
    ticks = np.cumsum(rng.integers(0, 4, N)) - 7
    c = POC((pd.Series(ticks), values))
    lo, hi = 0, N
    for a, b in chain:
        c = POC(c, indexes=slice(a, b))
        lo, hi = lo + a, (lo + b if b >= a else lo + a)
    assert c._time_ticks.tolist() == ticks[lo:hi].tolist() == java_ticks(c)
    assert java_rows(c) == [model_row(values, i) for i in range(lo, hi)]


# ---- construction round trips --------------------------------------------------------------

@SLOW
@given(kind=st.sampled_from(list(STORAGE)), seed=st.integers(0, 2**32 - 1), n=st.integers(0, N),
       as_series=st.booleans())
def test_construction_round_trips_every_storage_kind(kind, seed, n, as_series):
    rng = np.random.default_rng(seed)
    full = STORAGE[kind](rng)
    values = {k: v[:n] for k, v in full.items()} if isinstance(full, dict) else full[:n]
    if as_series and not isinstance(values, dict) and values.ndim == 1:
        values = pd.Series(values)
    ticks = np.sort(rng.integers(-10**12, 10**12, n))
    c = POC((pd.Series(ticks), values))
    assert c._time_ticks.tolist() == ticks.tolist() == java_ticks(c)
    assert java_rows(c) == [model_row(values if not isinstance(values, pd.Series) else values.to_numpy(), i)
                            for i in range(n)]
    if n >= 2:
        gaps = np.diff(ticks)
        assert (c._min_iat, c._max_iat) == (gaps.min(), gaps.max())
    for k, v in (values.items() if isinstance(values, dict) else [(None, values)]):
        stored = c._values[k] if k is not None else c._values
        assert np.array_equal(np.asarray(stored).reshape(-1), np.asarray(v).reshape(-1))
        db = c._db_values[k] if k is not None else c._db_values
        if n and v.dtype.name in ("int8", "int16", "int32", "int64", "float32", "float64"):
            assert np.asarray(stored).tobytes() == np.asarray(v, dtype=v.dtype.newbyteorder("<")).tobytes()
            assert np.shares_memory(np.asarray(db), stored)
