"""The plain models the tests compare the collection with, written from numpy.searchsorted over
ascending ticks and nothing of the collection's own."""
import numpy as np

SEARCHES = ("higher", "lower", "ceiling", "floor")


INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1


def _sorted_ticks(ticks, t):
    """The ticks as an array searchsorted compares exactly with t: int64 when t fits in int64,
    Python integers otherwise (slower)."""
    if isinstance(ticks, (list, tuple)) and any(isinstance(x, int) and not INT64_MIN <= x <= INT64_MAX
                                                for x in ticks):
        return np.array(ticks, dtype=object)  # numpy would make floats (or uint64) of them
    a = np.asarray(ticks)
    fits = isinstance(t, (int, np.integer)) and INT64_MIN <= t <= INT64_MAX and a.dtype.kind in "iu"
    return a.astype(np.int64, copy=False) if fits else a.astype(object)


def index(kind, ticks, t):
    """Position that the search `kind` (one of SEARCHES) must give for target t, or -1."""
    a = _sorted_ticks(ticks, t)
    n = len(a)
    left, right = int(np.searchsorted(a, t, "left")), int(np.searchsorted(a, t, "right"))
    present = left < right
    if kind == "higher":
        return right if right < n else -1
    if kind == "lower":
        return left - 1
    if kind == "ceiling":
        return right - 1 if present else (left if left < n else -1)
    return left if present else left - 1  # floor


def range_bounds(ticks, method, bounds):
    """(start, stop) of what headSet, tailSet or subSet selects with these bounds, or None when
    the empty result (a new collection, no view) is due."""
    n = len(ticks)

    def start(t, inclusive):
        s = int(np.searchsorted(_sorted_ticks(ticks, t), t, "left" if inclusive else "right"))
        return s if inclusive or s < n else None

    def stop(t, inclusive):
        return int(np.searchsorted(_sorted_ticks(ticks, t), t, "right" if inclusive else "left"))

    if n == 0:
        return None
    if method == "headSet":
        return 0, stop(*bounds)
    s = start(*bounds[:2])
    if s is None:
        return None
    return (s, n) if method == "tailSet" else (s, stop(*bounds[2:]))
