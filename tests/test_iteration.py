"""Iteration, streams and bulk conversion, called from Java through the interface."""
import jpype
import numpy as np
import pytest

from conftest import POC, jclass
from support.storage_kinds import JAVA_RANGES, KINDS, VIEWS, expected, java_range, make, observations

WAYS = ["iterator", "descendingIterator", "forEach", "spliterator", "stream", "parallelStream",
        "toArray", "toArrayTyped", "toList", "toCollection"]


@pytest.fixture(scope="module")
def probe():
    return jclass("ProtocolProbe")


@pytest.mark.parametrize("view", VIEWS)
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("way", WAYS)
def test_java_reads_what_python_holds(probe, kind, view, way):
    c, start, stop = make(POC, kind, view)
    want = expected(kind, start, stop)
    if way == "descendingIterator":
        want.reverse()
    assert observations(probe.visit(c, way)) == want


@pytest.mark.parametrize("how", JAVA_RANGES)
@pytest.mark.parametrize("kind", KINDS)
def test_views_java_takes(probe, kind, how):
    c, _, _ = make(POC, kind)
    view, start, stop = java_range(probe, c, how)
    want = expected(kind, start, stop)
    for way in WAYS:
        got = observations(probe.visit(view, way))
        assert got == (want[::-1] if way == "descendingIterator" else want), way


@pytest.mark.parametrize("way", WAYS)
def test_the_utility_of_the_moment_answers(probe, regular, repeats, way):
    # Nothing is cached: a utility put in place later answers every later call.
    regular._j_util = repeats._j_util
    ticks = [t for t, _ in observations(probe.visit(regular, way))]
    assert ticks == ([30, 20, 20, 20, 10] if way == "descendingIterator" else [10, 20, 20, 20, 30])


def test_a_view_forwards_to_its_own_utility(regular):
    view = POC(regular, indexes=slice(3, 6))
    regular._j_util = None  # the parent's utility is never consulted
    assert [int(o.getTimeTick()) for o in view.toList()] == [30, 40, 50]


def test_for_each_hands_the_java_consumer_over(probe, regular):
    recorder = probe.TickRecorder()
    assert regular.forEach(recorder) is None
    assert list(recorder.ticks) == list(range(0, 100, 10))


def test_to_array_fills_the_array_it_is_given(regular):
    Observation = jpype.JClass("com.veltra.research.time_series.core.observation.Observation")
    given = jpype.JArray(Observation)(12)
    result = regular.toArray(given, "extras past the first are ignored")
    assert jpype.JObject(result).equals(given) and result[10] is None
    assert [int(o.getTimeTick()) for o in result[:10]] == list(range(0, 100, 10))


def test_utility_errors_reach_the_caller(regular, empty):
    with pytest.raises(jpype.JClass("java.lang.NullPointerException")):
        regular.forEach(None)
    with pytest.raises(jpype.JClass("java.util.NoSuchElementException")):
        empty.iterator().next()


def test_parallel_and_sequential_streams_agree_on_a_million(probe):
    n = 1_000_000
    ticks = np.arange(n, dtype=np.int64) * 3 - n
    c = POC((ticks, np.arange(n, dtype=np.float64) / 8), iat=(3, 3))
    assert list(probe.streamTotals(c)) == [n, ticks.sum()] * 2
    # Sums of eighths below 2**53 are exact in any order.
    assert list(probe.valueSums(c)) == [(np.arange(n) / 8).sum()] * 2
    assert probe.sameOrder(c)


def test_parallel_stream_is_parallel_and_splits(probe, regular):
    assert list(probe.parallelism(regular)) == [True, True, True]
