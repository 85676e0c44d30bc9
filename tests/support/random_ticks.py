"""Random ascending ticks, targets near them, and the collection of them, for the properties of the
searches and the range views."""
import itertools
import warnings

import numpy as np
import pandas as pd
from hypothesis import strategies as st

from conftest import POC
from support.models import INT64_MAX, INT64_MIN

INT64 = st.integers(INT64_MIN, INT64_MAX)


@st.composite
def sorted_ticks(draw, max_size=30):
    """Ascending int64 ticks: clustered with repeats, evenly spaced, or spread over all of int64."""
    kind = draw(st.sampled_from(["clustered", "even", "spread"]))
    n = draw(st.integers(0, max_size))
    if kind == "spread":
        return sorted(draw(st.lists(INT64, min_size=n, max_size=n)))
    gap = st.integers(0, 3) if kind == "clustered" else st.just(draw(st.integers(1, 10**6)))
    gaps = draw(st.lists(gap, min_size=n, max_size=n))
    start = draw(st.integers(INT64_MIN, INT64_MAX - sum(gaps)))
    out, t = [], start
    for g in gaps:
        t += g
        out.append(t)
    return out


def near_targets(ticks):
    """Targets at and beside the ticks, anywhere in int64, at its ends, and outside it."""
    near = [t + d for t in ticks for d in (-1, 0, 1)]
    return st.one_of(st.sampled_from(near) if near else st.nothing(), INT64, st.sampled_from([INT64_MIN, INT64_MAX]),
                     st.integers(-2**70, 2**70))


def within_int64(ticks):
    """Gaps and distances of these ticks fit in int64, as the bounds need."""
    return not ticks or ticks[-1] - ticks[0] <= INT64_MAX


def collection_of(ticks, iat=None, cls=POC):
    """The collection of these ticks, value i * 1.5 naming position i."""
    values = np.arange(len(ticks), dtype=np.float64) * 1.5
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # gaps beyond int64 wrap, as numpy's do
        array = np.array(ticks, dtype=np.int64)
        if iat is None and any(b < a for a, b in itertools.pairwise(ticks)):
            # Unordered ticks build only with bounds given: those of their own gaps.
            gaps = np.diff(array)
            iat = (gaps.min(), gaps.max())
        return cls((pd.Series(array), values), iat=iat)
