"""Threads: Java threads and parallel streams navigate through the proxy while Python threads build
collections and take views; every answer equals the single-threaded one, and every wait is bounded."""
import threading

import numpy as np
import pandas as pd
import pytest

from conftest import POC, jclass

Hammer = jclass("Hammer")
NONE = int(Hammer.NONE)
TIMEOUT_S = 120
JAVA_THREADS, JAVA_ROUNDS = 8, 6
PYTHON_THREADS, PYTHON_ROUNDS = 4, 100

RNG = np.random.default_rng(7)
TICKS = np.sort(RNG.integers(0, 3000, 400))  # with repeats
TARGETS = np.concatenate([[-5, 0, 3000, 4000], RNG.choice(TICKS, 20), RNG.integers(-10, 3010, 20)])

SHARED = {
    "float64": lambda: POC((pd.Series(TICKS), np.arange(len(TICKS)) * 0.5)),
    "keyed": lambda: POC((pd.Series(TICKS), {"x": np.arange(len(TICKS), dtype=np.int32),
                                             "s": np.array([str(i) for i in range(len(TICKS))], dtype=object)})),
    "view": lambda: POC(POC((pd.Series(TICKS), np.zeros((len(TICKS), 2)))), indexes=slice(50, 350)),
}


def model(ticks, t):
    """Hammer.answers for one target, from the ticks alone."""
    def tick_at(i):
        return int(ticks[i]) if 0 <= i < len(ticks) else NONE

    left, right = np.searchsorted(ticks, t, "left"), np.searchsorted(ticks, t, "right")
    present = left < right
    above = ticks[ticks > t]
    return [
        t if present else tick_at(left),                    # ceiling
        t if present else tick_at(left - 1),                # floor
        tick_at(right),                                     # higher
        tick_at(left - 1),                                  # lower
        1 if present else 0,                                # contains
        int(right),                                         # headSet(t, true)
        len(above),                                         # tailSet(t, false)
        int(np.count_nonzero((ticks >= t) & (ticks < t + 25))),
        tick_at(left),                                      # first of tailSet(t, true)
    ]


def python_worker(shared, expected, errors):
    """Builds collections and views, and navigates the shared one, for a bounded number of rounds."""
    try:
        for r in range(PYTHON_ROUNDS):
            lo = r % 40
            own = POC((pd.Series(TICKS[lo:lo + 60]), np.arange(60, dtype=np.float32) + r))
            v = POC(POC(own, indexes=slice(5, 50)), indexes=slice(2, 30))
            if v._time_ticks.tolist() != TICKS[lo + 7:lo + 35].tolist() or v._values.tolist() != list(
                    np.arange(7, 35, dtype=np.float32) + r):
                errors.append(f"view of round {r}")
            sub = own.subSet(int(TICKS[lo + 10]), True, int(TICKS[lo + 40]), True)
            if sub._time_ticks.tolist() != [x for x in TICKS[lo:lo + 60] if TICKS[lo + 10] <= x <= TICKS[lo + 40]]:
                errors.append(f"subSet of round {r}")
            i = r % len(TARGETS)
            t = int(TARGETS[i])
            found = shared.ceiling(t)
            if (NONE if found is None else int(found.getTimeTick())) != expected[i * 9]:
                errors.append(f"ceiling({t}) in round {r}")
    except Exception as e:  # noqa: BLE001  (reported by the test, with the rest)
        errors.append(repr(e))


@pytest.mark.parametrize("kind", list(SHARED))
def test_java_and_python_threads_together_answer_as_one_thread_does(kind):
    shared = SHARED[kind]()
    ticks = shared._time_ticks
    targets = [int(t) for t in TARGETS]
    expected = [int(x) for x in Hammer.answers(shared, targets)]
    assert expected == [x for t in targets for x in model(ticks, t)]  # contains included: no target throws

    results, errors = {}, []

    def java(name, call):
        def run():
            try:
                results[name] = call()
            except Exception as e:  # noqa: BLE001
                errors.append(f"{name}: {e!r}")
        return threading.Thread(target=run, name=name, daemon=True)

    workers = [
        java("threads", lambda: list(Hammer.threads(shared, targets, expected, JAVA_THREADS, JAVA_ROUNDS,
                                                    TIMEOUT_S * 1000))),
        java("parallel", lambda: [list(Hammer.parallel(shared, targets, TIMEOUT_S * 1000)) for _ in range(5)]),
        java("parallelStream", lambda: [int(Hammer.parallelTickSum(shared, TIMEOUT_S * 1000)) for _ in range(20)]),
    ] + [threading.Thread(target=python_worker, args=(shared, expected, errors), daemon=True)
         for _ in range(PYTHON_THREADS)]
    for w in workers:
        w.start()
    for w in workers:
        w.join(TIMEOUT_S)
    assert [w.name for w in workers if w.is_alive()] == []
    assert errors == []
    assert results["threads"] == [0] * JAVA_THREADS  # no round differed
    assert all(r == expected for r in results["parallel"])
    assert results["parallelStream"] == [int(ticks.sum())] * 20
