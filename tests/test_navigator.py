"""The Java navigator against the collection it is made from: every answer through the interface,
from Java, for every storage kind, views of views, runs of equal ticks and the ends of int64; from
many Java threads at once without Python; and what it does not see."""
import collections
import warnings

import jpype
import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

from conftest import POC, build, jclass
from scripts.runner import crashed, run_script
from support.storage_kinds import KINDS, TICKS, VIEWS, make

MIN, MAX = -2**63, 2**63 - 1
HEAD, TAIL, SUB = 0, 1, 2


@pytest.fixture(scope="module")
def navigator():
    return jpype.JClass("morvane.navigation.ObservationNavigator")


@pytest.fixture(scope="module")
def check():
    return jclass("NavigatorCheck")


def java_targets(ticks, extra=()):
    """Ticks, their neighbours and the ends of int64, as a Java long[]."""
    near = {t + d for t in ticks for d in (-1, 0, 1)} | {MIN, MAX, 0} | set(extra)
    return jpype.JArray(jpype.JLong)(sorted(t for t in near if MIN <= t <= MAX))


def java_ops(ops):
    return jpype.JArray(jpype.JLong, 2)([list(op) for op in ops])


def agree(check, c, targets, ops=()):
    difference = check.difference(c, targets, java_ops(ops))
    assert difference is None, str(difference)


def ticks_collection(ticks, values=None):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # gaps beyond int64 wrap, as numpy's do
        return build(ticks, values)


# ---- fixed cases ----------------------------------------------------------------------------

# Ranges Java takes: around the repeated tick 10 of TICKS, inside, reversed, empty, and chains.
RANGE_CHAINS = {
    "none": [],
    "head": [(HEAD, 0, 0, 10, 1)],
    "tail exclusive": [(TAIL, 10, 0, 0, 0)],
    "sub": [(SUB, 0, 1, 2**40, 0)],
    "reversed": [(SUB, 100, 1, 0, 1)],
    "past the end": [(TAIL, 2**62, 0, 0, 0)],
    "view of a view of a view": [(SUB, -5, 0, 2**62, 1), (TAIL, 10, 1, 0, 0), (HEAD, 0, 0, 41, 0)],
}


@pytest.mark.parametrize("chain", list(RANGE_CHAINS))
@pytest.mark.parametrize("view", list(VIEWS))
@pytest.mark.parametrize("kind", list(KINDS))
def test_every_storage_kind_answers_as_the_collection(check, kind, view, chain):
    c, start, stop = make(POC, kind, view)
    agree(check, c, java_targets(TICKS[start:stop].tolist()), RANGE_CHAINS[chain])


EDGES = {
    "empty": [],
    "one": [5],
    "runs": [10, 20, 20, 20, 30],
    "all equal": [7, 7, 7, 7],
    "runs at both ends": [1, 1, 1, 4, 9, 9],
    "int64 ends": [MIN, MIN, MIN + 1, -1, 0, MAX - 1, MAX, MAX],
    "only the ends": [MIN, MAX],
    "one at the minimum": [MIN],
    "one at the maximum": [MAX],
}


@pytest.mark.parametrize("ticks", list(EDGES.values()), ids=list(EDGES))
def test_edge_collections_answer_as_the_collection(check, ticks):
    c = ticks_collection(ticks)
    bounds = sorted({MIN, MAX, *ticks})
    chains = [[(HEAD, 0, 0, b, inc)] for b in bounds for inc in (0, 1)] + [
        [(TAIL, b, inc, 0, 0)] for b in bounds for inc in (0, 1)] + [
        [(SUB, a, 1, b, 0), (SUB, a, 0, b, 1)] for a in bounds for b in bounds]
    targets = java_targets(ticks)
    for chain in chains:
        agree(check, c, targets, chain)


# ---- generated collections -----------------------------------------------------------------

int64s = st.integers(MIN, MAX)


@st.composite
def ascending_ticks(draw):
    """Runs of equal ticks and small gaps, large gaps, or the ends of int64 with repeats."""
    n = draw(st.integers(0, 12))
    shape = draw(st.sampled_from(["runs", "gaps", "extremes"]))
    if shape == "extremes":
        pool = [MIN, MIN + 1, -1, 0, 1, MAX - 1, MAX]
        return sorted(draw(st.lists(st.sampled_from(pool), min_size=n, max_size=n)))
    gap = st.integers(0, 2) if shape == "runs" else st.integers(0, 2**40)
    gaps = draw(st.lists(gap, min_size=n, max_size=n))
    t = draw(st.integers(MIN, MAX - sum(gaps)))
    out = []
    for g in gaps:
        t += g
        out.append(t)
    return out


def values_of(kind, n):
    """n values of a storage kind of storage_kinds, repeating its ten."""
    def fit(v):
        if isinstance(v, pd.Series):
            return pd.Series(np.resize(v.to_numpy(), n))
        return np.resize(v, (n,) + v.shape[1:])

    made = KINDS[kind]()
    return {k: fit(v) for k, v in made.items()} if isinstance(made, dict) else fit(made)


@st.composite
def python_views(draw, n):
    """Ranges of successive Python views, each within its parent; now and then reversed."""
    out = []
    for _ in range(draw(st.integers(0, 2))):
        a, b = draw(st.integers(0, n)), draw(st.integers(0, n))
        out.append(slice(max(a, b), min(a, b)) if draw(st.integers(0, 5)) == 0 else slice(min(a, b), max(a, b)))
        n = max(0, out[-1].stop - out[-1].start)
    return out


def java_range_ops(bound):
    op = st.tuples(st.sampled_from([HEAD, TAIL, SUB]), bound, st.sampled_from([0, 1]), bound, st.sampled_from([0, 1]))
    return st.lists(op, max_size=3)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data(), ticks=ascending_ticks(), kind=st.sampled_from(list(KINDS)))
@example(data=None, ticks=[MIN, MIN, 0, MAX, MAX], kind="keyed")
def test_generated_collections_answer_as_the_collection(check, data, ticks, kind):
    c = ticks_collection(ticks, values_of(kind, len(ticks)))
    views = [slice(1, 5), slice(1, 3)] if data is None else data.draw(python_views(len(ticks)))
    for s in views:
        c = POC(c, indexes=s)
    near = sorted({min(max(t + d, MIN), MAX) for t in ticks for d in (-1, 0, 1)})
    bound = st.one_of(st.sampled_from(near), int64s) if near else int64s
    if data is None:
        targets, ops = [MIN, 0, MAX], [(SUB, MIN, 0, MAX, 1), (HEAD, 0, 0, MAX, 0)]
    else:
        targets, ops = data.draw(st.lists(bound, min_size=1, max_size=5)), data.draw(java_range_ops(bound))
    agree(check, c, jpype.JArray(jpype.JLong)(targets), ops)


# ---- threads -------------------------------------------------------------------------------

NAVIGATION = ["first", "last", "ceiling", "floor", "higher", "lower", "contains", "containsAll", "size", "isEmpty",
              "headSet", "tailSet", "subSet", "iterator", "descendingIterator", "stream", "parallelStream",
              "spliterator", "forEach", "toList", "toCollection", "toArray", "_j_observation", "_get_ceiling_index",
              "_get_floor_index", "_get_higher_index", "_get_lower_index"]


def counting_class():
    """A subclass counting each call of a navigation method, and the counter."""
    calls = collections.Counter()

    def counted(name):
        base = getattr(POC, name)

        def method(self, *args):
            calls[name] += 1
            return base(self, *args)
        return method

    return type("Counting", (POC,), {name: counted(name) for name in NAVIGATION}), calls


@pytest.mark.parametrize("kind", ["float64", "list-object", "vector-int16", "keyed"])
def test_java_threads_navigate_in_parallel_without_python(navigator, check, kind):
    counting, calls = counting_class()
    c = counting((pd.Series(TICKS), KINDS[kind]()))
    nav = navigator.of(c)
    calls.clear()  # of() reads the size
    targets = java_targets(TICKS.tolist())
    answers = check.navigateInThreads(nav, targets, 4, 3)
    assert sum(calls.values()) == 0, dict(calls)
    # The same questions asked of the collection itself, through Python.
    want = list(check.navigation(c, targets))
    assert calls["ceiling"] > 0
    assert all(list(a) == want for a in answers)


# ---- what it reads when made, and what it does not see -------------------------------------

def test_moved_buffers_before_it_is_made_change_no_answer(navigator, check):
    c, start, stop = make(POC, "keyed", "nested")
    targets = java_targets(TICKS[start:stop].tolist())
    ops = java_ops(RANGE_CHAINS["view of a view of a view"])
    want = list(check.chain(c, targets, ops))
    jclass("Mover").disturb(c, 1)  # leaves every buffer with position and limit at 1
    assert list(check.chain(navigator.of(c), targets, ops)) == want


class Misleading(POC):
    """Overrides a point query: the navigator does not see it."""
    def ceiling(self, time_tick):
        return None


def test_it_answers_for_the_collection_as_it_was_made(navigator):
    c = Misleading((pd.Series([10, 20, 30]), np.array([1.0, 2.0, 3.0])))
    nav = navigator.of(c)
    probe = jclass("NavigationProbe")
    assert str(probe.ask(c, "ceiling", 15)) == "null"
    assert str(probe.ask(nav, "ceiling", 15)) == "20=2.0"
    c._j_util = build([1, 2])._j_util  # rebound after the navigator was made
    assert str(probe.ask(nav, "last", 0)) == "30=3.0"
    assert str(nav.headSet(20, True)) == "[10 -> 1.0, 20 -> 2.0]"  # asks the collection's own headSet


def test_empty_collections_throw_where_the_collection_raises(navigator):
    probe = jclass("NavigationProbe")
    nav = navigator.of(POC((np.array([]), np.array([]))))
    for method in ["first", "last", "ceiling", "floor", "higher", "lower", "contains", "containsAll"]:
        assert probe.failure(nav, method) == "java.util.NoSuchElementException", method
    with pytest.raises(jpype.JException, match="cannot get ceiling of empty collection"):
        nav.ceiling(0)
    assert nav.containsAll(jpype.java.util.List.of())


def test_contains_all_takes_boxed_integers_and_exact_doubles(navigator):
    nav = navigator.of(build([10, 20, 2**62, MAX]))  # 2.0**63 converts to MAX, yet differs from it
    j = jpype.java.lang
    assert navigator.of(build([10, 20])).containsAll(jpype.java.util.List.of(j.Integer(10), j.Short(20)))
    for ticks, want in [([j.Double(10.0), j.Float(20.0)], True), ([j.Double(10.5)], False),
                        ([j.Double(2.0**62)], True), ([j.Double(2.0**63)], False), ([j.Double(float("inf"))], False)]:
        assert nav.containsAll(jpype.java.util.List.of(*ticks)) == want, ticks
    with pytest.raises(jpype.JException, match=r"a time tick is a Long, not a java.lang.String"):
        nav.containsAll(jpype.java.util.List.of("10"))
    with pytest.raises(jpype.JException, match="NaN"):
        nav.containsAll(jpype.java.util.List.of(j.Double(float("nan"))))


def test_bad_collections_are_refused_with_what_to_change(navigator):
    with pytest.raises(jpype.JException, match="collection"):
        navigator.of(None)
    c = build([1, 2, 3])
    nav = navigator.of(c)
    assert navigator.of(nav).equals(nav)
    not_python = jpype.JProxy("com.veltra.research.time_series.core.utils.ObservationCollection",
                              dict={"getPythonUtil": lambda: None})
    with pytest.raises(jpype.JException, match=r"Python-backed collection, whose getPythonUtil.. is a "
                                               "PythonObservationCollectionUtils; this one's is null"):
        navigator.of(not_python)
    c._time_ticks = c._time_ticks[:2]  # size() now says 2, the buffer and the utility 3
    with pytest.raises(jpype.JException, match=r"size \(2\), its time-tick buffer's capacity \(3\) and its "
                                               r"utility's size \(3\) differ"):
        navigator.of(c)


def test_the_process_ends_while_java_threads_navigate(tmp_path):
    proc = run_script("navigating_at_exit.py", 4, cwd=tmp_path, timeout=120)
    assert proc.returncode == 0 and proc.stdout == "exiting\n", crashed(proc)
