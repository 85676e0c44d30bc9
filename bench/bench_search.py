"""Index search on a million irregular ticks against bisect and numpy, and ceiling
called from Java against the bare cost of the bridge."""
import bisect
import collections
import itertools

import jpype
import numpy as np
import pandas as pd

from common import Row, print_table, ratio
from floor import load as load_floors

import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection as POC,
)

N = 1_000_000
CALLS = 20_000
INTERFACE = "com.veltra.research.time_series.core.utils.ObservationCollection"


def drain(iterator):
    collections.deque(iterator, maxlen=0)


def bridge_proxy(util, ceiling):
    """A proxy of the same interface answering ceiling only, with `ceiling(self, time_tick)`."""
    iface = jpype.JClass(INTERFACE)
    names = {str(m.getName()) for m in iface.class_.getMethods()}

    def stub(self, *args):
        raise NotImplementedError

    namespace = {name: jpype.JOverride(stub) for name in names}

    namespace["ceiling"] = jpype.JOverride(ceiling)
    cls = jpype.JImplements(INTERFACE)(type("BridgeFloor", (), namespace))
    proxy = cls()
    proxy._j_util = util
    return proxy


def equal_run_rows(rng, distinct, distinct_ticks):
    """Ceiling and floor of ticks present in runs of equal ticks, against the same on distinct ticks."""
    def both(c, these):
        def run():
            drain(map(c._get_ceiling_index, these))
            drain(map(c._get_floor_index, these))
        return run

    present = rng.choice(distinct_ticks, size=CALLS).tolist()
    one_run = POC((pd.Series(np.full(N, 7_000, dtype=np.int64)), rng.random(N)))
    yield Row("_get_ceiling_index/_get_floor_index, one run of 1 M equal ticks", "the same on 1 M distinct ticks",
              "1 M ticks, a target present",
              ratio(both(one_run, [7_000] * CALLS), both(distinct, [present[0]] * CALLS)), 2.0)
    run_ticks = np.repeat(np.cumsum(rng.integers(1, 1000, size=N // 1000)), 1000)
    runs = POC((pd.Series(run_ticks), rng.random(N)))
    run_targets = rng.choice(run_ticks, size=CALLS).tolist()
    yield Row("_get_ceiling_index/_get_floor_index, 1,000 runs of 1,000", "the same on 1 M distinct ticks",
              "1 M ticks, random present targets", ratio(both(runs, run_targets), both(distinct, present)), 2.0)


def cycling_rows(rng, ticks, target, members, floors):
    """The cache-hot search cycling over 1, 4 and 64 collections of the same ticks: the memo of an
    instance's readings holds a few dicts, so 64 read every dict each call, as with no memo. The
    calls are made alike on all three sides: each a callable of a list, in a generator."""
    values = rng.random(len(ticks))
    many = [POC((pd.Series(ticks), values)) for _ in range(64)]
    hot = [target] * CALLS

    def calls(callables):
        return lambda: drain(f(t) for f, t in zip(callables, hot))
    contains = calls([members.__contains__] * CALLS)
    floor = ratio(calls([floors.bisect] * CALLS), contains)
    for count in (1, 4, 64):
        searches = list(itertools.islice(itertools.cycle(c._get_ceiling_index for c in many[:count]), CALLS))
        yield Row(f"_get_ceiling_index(t), one target (cache-hot), cycling over {count} collections",
                  "set.__contains__(x), per call", f"{N // 1_000_000} M irregular ticks each",
                  ratio(calls(searches), contains), 3.0, floor)


def watched_set_rows(c):
    """What a dict watcher costs an attribute set: two instances of the same shape, each over its own
    copy of c's dict, one of them searched (its dict watched, from 3.13 on; 3.10 has no watcher)."""
    def twin():
        o = POC.__new__(POC)
        o.__dict__ = dict(c.__dict__)
        return o
    watched, unwatched = twin(), twin()
    for _ in range(3):
        watched._get_ceiling_index(0)

    def sets(o):
        def run():
            for i in range(CALLS):
                o.bench_counter = i
        return run
    yield Row("c.x = i in a loop, c searched (its dict watched)", "the same on a twin never searched",
              "20 k sets", ratio(sets(watched), sets(unwatched), rounds=15), None)


def rows():
    rng = np.random.default_rng(5)
    ticks = np.cumsum(rng.integers(1, 1000, size=N))
    c = POC((pd.Series(ticks), rng.random(N)))
    as_list = ticks.tolist()
    targets = rng.integers(int(ticks[0]) - 10, int(ticks[-1]) + 10, size=CALLS).tolist()
    search = c._get_ceiling_index
    sizes = f"{N // 1_000_000} M irregular ticks"

    yield Row("_get_ceiling_index(t), per call", "bisect.bisect_left on a list", sizes,
              ratio(lambda: drain(map(search, targets)),
                    lambda: drain(map(bisect.bisect_left, itertools.repeat(as_list), targets))), 1.0)
    yield Row("_get_ceiling_index(t), per call", "numpy.searchsorted(array, t)", sizes,
              ratio(lambda: drain(map(search, targets)),
                    lambda: drain(map(np.searchsorted, itertools.repeat(ticks), targets))), 0.3)
    # The floors: the same searches with no call at all, over the same memory as ours, and a call
    # that does no search; beside each, a minimal C method of the same call shape (bench/floor).
    target_array = np.array(targets)
    own = c._time_ticks
    floors = load_floors().Floor(own)
    # The floors: the same searches with no call at all, over the same memory as ours, and a call
    # that does no search; beside each, a minimal C method of the same call shape (bench/floor).
    target_array = np.array(targets)
    own = c._time_ticks
    floors = load_floors().Floor(own)
    yield Row("_get_ceiling_index(t), per call", "floor: a bound C bisect, branchless, next probes prefetched", sizes,
              ratio(lambda: drain(map(search, targets)), lambda: drain(map(floors.bisect_prefetched, targets))), 1.3)
    yield Row("floor: a bound C bisect, branchless, next probes prefetched",
              "numpy.searchsorted(array, targets), per element", sizes,
              ratio(lambda: drain(map(floors.bisect_prefetched, targets)), lambda: np.searchsorted(own, target_array)),
              None)
    hot = [targets[0]] * CALLS
    members = set(as_list[:1000])
    hot_floor = ratio(lambda: drain(map(floors.bisect, hot)), lambda: drain(map(members.__contains__, hot)))
    yield Row("_get_ceiling_index(t), one target (cache-hot)", "set.__contains__(x), per call", sizes,
              ratio(lambda: drain(map(search, hot)), lambda: drain(map(members.__contains__, hot))), 3.0, hot_floor)
    yield Row("floor: a bound C bisect returning a new int (cache-hot)", "set.__contains__(x), per call", sizes,
              hot_floor, None)
    yield from cycling_rows(rng, ticks, targets[0], members, floors)
    yield from watched_set_rows(c)

    gap = 250
    first = int(ticks[0])
    regular = POC((pd.Series(first + gap * np.arange(N)), rng.random(N)))
    regular_search = regular._get_ceiling_index
    regular_floor = load_floors().Floor(regular._time_ticks, first, gap)

    def position(t):
        return (t - first) // gap

    many = rng.integers(first - 10, first + gap * N + 10, size=N).tolist()
    regular_floor_ratio = ratio(lambda: drain(map(regular_floor.position, targets)),
                                lambda: drain(map(position, targets)))
    for count, these in (("20 k", targets), ("1 M", many)):
        yield Row(f"_get_ceiling_index(t), regular ticks, {count} targets",
                  "(t - first) // gap written in Python, per call", f"{N // 1_000_000} M regular ticks",
                  ratio(lambda these=these: drain(map(regular_search, these)),
                        lambda these=these: drain(map(position, these))), 1.0, regular_floor_ratio)
    yield Row("floor: (t - first) // gap in a bound C method, 20 k targets",
              "(t - first) // gap written in Python, per call", f"{N // 1_000_000} M regular ticks",
              regular_floor_ratio, None)

    yield from equal_run_rows(rng, c, ticks)

    # The point query from Python against the one bridge call it cannot avoid,
    # `util.getObservation(i)` as a caller writes it, at the same positions.
    util = c._j_util
    positions = [i for i in map(search, targets) if i >= 0]
    answered = [t for t, i in zip(targets, map(search, targets)) if i >= 0]
    yield Row("ceiling(t) from Python, getObservation included", "one getObservation(i) call from Python", sizes,
              ratio(lambda: drain(c.ceiling(t) for t in answered),
                    lambda: drain(util.getObservation(i) for i in positions)), 1.3)

    loop = jpype.JClass("bench.NavigationLoop").ceilingSum
    java_targets = jpype.JArray(jpype.JLong)(targets)
    # The floor of the bridge: a ceiling that only asks the utility for observation 0.
    floor = bridge_proxy(c._j_util, lambda self, t: self._j_util.getObservation(0))
    # The same search and read written in Python: what the point query adds on top.
    same_work = bridge_proxy(c._j_util, lambda self, t: self._j_util.getObservation(search(t)))
    for proxy in (c, floor, same_work):
        loop(proxy, java_targets)  # warm the JIT and the caches alike
    yield Row("ceiling(t) from a Java loop", "proxy answering getObservation(0)", sizes,
              ratio(lambda: loop(c, java_targets), lambda: loop(floor, java_targets)), 1.2)
    yield Row("ceiling(t) from a Java loop", "proxy: search, then getObservation(i)", sizes,
              ratio(lambda: loop(c, java_targets), lambda: loop(same_work, java_targets)), 1.1)
    # What the bridge costs: the same search and observation made in Java over the same buffers.
    in_java = jpype.JClass("bench.NavigationLoop").ceilingSumInJava
    buffers = (c.getTimeTickBuffer(), c.getValueBuffer())
    assert in_java(*buffers, java_targets) == loop(c, java_targets)
    yield Row("ceiling(t) from a Java loop", "the same search and Observation made in Java", sizes,
              ratio(lambda: loop(c, java_targets), lambda: in_java(*buffers, java_targets)), None)


if __name__ == "__main__":
    print_table(rows())
