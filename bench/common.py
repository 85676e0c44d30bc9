"""Side-by-side measurement: each row is the median time of a subject over the
median time of what it is measured against, both taken in the same run with
their rounds interleaved."""
import gc
import pathlib
import statistics
import sys
import time
from dataclasses import dataclass

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

import jpype  # noqa: E402

# Java halves of the benchmarks (bench/java), on the class path before the JVM starts.
jpype.addClassPath(str(ROOT / "bench" / "java" / "kelmora-bench.jar"))


@dataclass
class Row:
    name: str
    against: str
    sizes: str
    ratio: float
    goal: float | None  # the ratio must not exceed it; None: reported only
    floor: float | None = None  # the cheapest C function of the same call shape, against the same baseline

    @property
    def verdict(self):
        if self.goal is None:
            return "report"
        return "ok" if self.ratio <= self.goal else "MISSED"


def collect():
    """Free what earlier rounds built: Java keeps a collection's memory until it
    collects the direct buffers over it."""
    gc.collect()
    jpype.java.lang.System.gc()
    time.sleep(0.02)


def seconds(fn, number=1):
    start = time.perf_counter()
    for _ in range(number):
        fn()
    return (time.perf_counter() - start) / number


def ratio(subject, baseline, rounds=7, number=1, setup=None):
    """Median of subject over median of baseline, rounds interleaved."""
    a, b = [], []
    for _ in range(rounds):
        if setup:
            setup()
        a.append(seconds(subject, number))
        if setup:
            setup()
        b.append(seconds(baseline, number))
    return statistics.median(a) / statistics.median(b)


def print_table(rows, out=sys.stdout):
    rows = list(rows)
    header = ("row", "measured against", "sizes", "ratio", "floor", "goal", "")
    cells = [header] + [(r.name, r.against, r.sizes, f"{r.ratio:.3f}", "-" if r.floor is None else f"{r.floor:.3f}",
                         "-" if r.goal is None else f"<= {r.goal}", r.verdict) for r in rows]
    widths = [max(len(c[i]) for c in cells) for i in range(len(header))]
    for i, c in enumerate(cells):
        print("| " + " | ".join(x.ljust(w) for x, w in zip(c, widths)) + " |", file=out)
        if i == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|", file=out)
    return rows
