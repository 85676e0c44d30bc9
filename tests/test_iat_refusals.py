"""iat is a pair of numbers: a bound that is not a number is refused, whichever bound it is, alone or
with the other, whatever form the ticks have."""
import re

import numpy as np
import pandas as pd
import pytest

from conftest import POC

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
