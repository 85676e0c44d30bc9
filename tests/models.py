"""The plain models the tests compare the collection with, written from numpy.searchsorted over
ascending ticks and nothing of the collection's own."""
import numpy as np

SEARCHES = ("higher", "lower", "ceiling", "floor")


def index(kind, ticks, t):
    """Position that the search `kind` (one of SEARCHES) must give for target t, or -1."""
    a = np.asarray(ticks, dtype=object)  # exact comparison, targets beyond int64 included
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
    a = np.asarray(ticks, dtype=object)
    n = len(a)

    def start(t, inclusive):
        s = int(np.searchsorted(a, t, "left" if inclusive else "right"))
        return s if inclusive or s < n else None

    def stop(t, inclusive):
        return int(np.searchsorted(a, t, "right" if inclusive else "left"))

    if n == 0:
        return None
    if method == "headSet":
        return 0, stop(*bounds)
    s = start(*bounds[:2])
    if s is None:
        return None
    return (s, n) if method == "tailSet" else (s, stop(*bounds[2:]))
