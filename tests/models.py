"""The plain models the tests compare the collection with, written from numpy.searchsorted over
ascending ticks and nothing of the collection's own."""
import numpy as np

SEARCHES = ("higher", "lower", "ceiling", "floor")
MIN, MAX = -2**63, 2**63 - 1


def _ascending(ticks):
    """The ticks as an array searchsorted compares exactly: int64 as they are (converting a long
    array to objects at every call would make the model the slow part of a test), else objects."""
    a = np.asarray(ticks)
    return a if a.dtype == np.int64 else np.asarray(ticks, dtype=object)


def _searchsorted(a, t, side):
    if a.dtype != np.int64 or not isinstance(t, (int, np.integer)):
        return int(np.searchsorted(a if a.dtype == object else a.astype(object), t, side))
    if t < MIN or t > MAX:  # beyond int64: before or after every tick
        return 0 if t < MIN else len(a)
    return int(np.searchsorted(a, np.int64(t), side))


def index(kind, ticks, t):
    """Position that the search `kind` (one of SEARCHES) must give for target t, or -1."""
    a = _ascending(ticks)
    n = len(a)
    left, right = _searchsorted(a, t, "left"), _searchsorted(a, t, "right")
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
    a = _ascending(ticks)
    n = len(a)

    def start(t, inclusive):
        s = _searchsorted(a, t, "left" if inclusive else "right")
        return s if inclusive or s < n else None

    def stop(t, inclusive):
        return _searchsorted(a, t, "right" if inclusive else "left")

    if n == 0:
        return None
    if method == "headSet":
        return 0, stop(*bounds)
    s = start(*bounds[:2])
    if s is None:
        return None
    return (s, n) if method == "tailSet" else (s, stop(*bounds[2:]))
