"""iat is a pair of numbers: a bound that is not a number is refused, whichever bound it is, alone or
with the other, whatever form the ticks have; so is one outside int64, NaN or infinite, which the
searches cannot compute with."""
import re
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

from conftest import POC
from support.literal_paths import Windowed  # window methods run as Python, computing with the bounds

NUMBERS = [None, 0, 7, np.int64(7), np.int8(1), 2.5]
NOT_NUMBERS = ["wide", b"7", [7], (7,), {}, object()]

PAIRS = ([(good, bad) for good in NUMBERS for bad in NOT_NUMBERS]
         + [(bad, good) for good in NUMBERS for bad in NOT_NUMBERS]
         + [(a, b) for a in NOT_NUMBERS for b in NOT_NUMBERS[::-1]])
TICKS = {"Series": lambda: pd.Series([1, 2, 4]), "ndarray": lambda: np.array([1, 2, 4]), "list": lambda: [1, 2, 4]}


def text(iat):
    return f"iat must be a pair of numbers (smallest gap, largest gap), not {iat!r}"


@pytest.mark.parametrize("form", TICKS)
@pytest.mark.parametrize("iat", PAIRS, ids=lambda p: f"{type(p[0]).__name__}-{type(p[1]).__name__}")
def test_a_bound_that_is_not_a_number_is_refused(iat, form):
    with pytest.raises(TypeError, match=f"^{re.escape(text(iat))}$"):
        POC((TICKS[form](), np.zeros(3)), iat=iat)


@pytest.mark.parametrize("iat", [(a, b) for a in NUMBERS for b in NUMBERS])
def test_bounds_that_are_numbers_are_kept(iat):
    c = POC((pd.Series([1, 2, 4]), np.zeros(3)), iat=iat)
    assert (c._min_iat, c._max_iat) == iat
    assert type(c._min_iat) is type(iat[0]) and type(c._max_iat) is type(iat[1])


OUTSIDE = [2**63, -2**63 - 1, 10**30, float("nan"), float("inf"), -float("inf"), 1e19, -1e19, np.uint64(2**63),
           np.float32("nan"), np.longdouble(2**63), Fraction(3 * 2**63, 2)]
EDGES = [2**63 - 1, -2**63, np.int64(2**63 - 1), np.uint64(2**63 - 1), 9.2e18, -2.0**63, Fraction(3, 2),
         np.float32(2.5), True]


def within_text(iat):
    return f"iat must be a pair of finite numbers within int64 (smallest gap, largest gap), not {iat!r}"


@pytest.mark.parametrize("bound", OUTSIDE, ids=repr)
@pytest.mark.parametrize("at", [0, 1])
def test_a_bound_outside_int64_is_refused(bound, at):
    iat = (bound, 1) if at == 0 else [1, bound]
    with pytest.raises(ValueError, match=f"^{re.escape(within_text(iat))}$"):
        POC((pd.Series([1, 2, 4]), np.zeros(3)), iat=iat)


def test_a_bound_that_is_no_number_is_named_before_one_outside_int64():
    with pytest.raises(TypeError, match=re.escape(text((2**63, "wide")))):
        POC((pd.Series([1, 2, 4]), np.zeros(3)), iat=(2**63, "wide"))


@pytest.mark.parametrize("bound", EDGES, ids=repr)
def test_bounds_at_the_ends_of_int64_let_python_window_methods_search(bound):
    ticks = pd.Series([1, 2, 4, 9])
    for iat in [(bound, bound), (1, bound), (bound, 1)]:
        c = Windowed((ticks, np.zeros(4)), iat=iat)
        assert [c._get_ceiling_index(t) for t in range(11)] == [0, 0, 1, 2, 2, 3, 3, 3, 3, 3, -1]
        assert [c._get_floor_index(t) for t in range(11)] == [-1, 0, 1, 1, 2, 2, 2, 2, 2, 3, 3]
