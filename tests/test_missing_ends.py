"""A missing tick is refused wherever it stands, first and last as well as in the middle, and the
error names its position: NaT in datetimes and periods, NaN and infinities in floats."""
import re

import numpy as np
import pandas as pd
import pytest

from conftest import POC

N = 5
DAYS = pd.date_range("2020-01-01", periods=N)
MONTHS = pd.period_range("2020-01", periods=N, freq="M")
NAT = "time ticks must not be NaT: position {} is NaT"


def with_missing(valid, at, missing):
    out = list(valid)
    for p in at:
        out[p] = missing
    return out


# family -> (the ticks as a list with the missing value at the positions given, forms of that
# list to build from, the error text for the first missing position)
FAMILIES = {
    "datetime64[ns]": (lambda at: with_missing(DAYS, at, pd.NaT), {
        "Series": pd.Series, "DatetimeIndex": pd.DatetimeIndex,
        "ndarray": lambda ticks: pd.DatetimeIndex(ticks).to_numpy()}, NAT),
    "datetime64[s]": (lambda at: with_missing(DAYS, at, pd.NaT), {
        "Series": lambda ticks: pd.Series(pd.DatetimeIndex(ticks).as_unit("s")),
        "ndarray": lambda ticks: pd.DatetimeIndex(ticks).to_numpy().astype("datetime64[s]")}, NAT),
    "aware datetimes": (lambda at: with_missing(DAYS.tz_localize("Europe/Paris"), at, pd.NaT), {
        "Series": pd.Series, "DatetimeIndex": pd.DatetimeIndex}, NAT),
    "periods": (lambda at: with_missing(MONTHS, at, None), {
        "Series": lambda ticks: pd.Series(pd.PeriodIndex(ticks, freq="M")),
        "PeriodIndex": lambda ticks: pd.PeriodIndex(ticks, freq="M")}, NAT),
    "NaN": (lambda at: with_missing(np.arange(N) * 10.0, at, np.nan), {
        "Series": pd.Series, "ndarray": np.array, "float32": lambda ticks: np.array(ticks, dtype=np.float32)},
        "time ticks must be finite integers: position {} holds nan"),
    # pandas' nullable floats hold a NaN given to them as missing (<NA>)
    "NaN as NA": (lambda at: with_missing(np.arange(N) * 10.0, at, np.nan), {
        "Float64": lambda ticks: pd.Series(ticks, dtype="Float64")},
        "time ticks must not be missing: position {} is <NA>"),
    "infinity": (lambda at: with_missing(np.arange(N) * 10.0, at, np.inf), {
        "Series": pd.Series, "ndarray": np.array},
        "time ticks must be finite integers: position {} holds inf"),
}

# where the missing values stand
PLACES = {"first": [0], "second": [1], "middle": [2], "last": [N - 1], "first and last": [0, N - 1]}

CASES = [(family, form) for family, (_, forms, _) in FAMILIES.items() for form in forms]


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("family, form", CASES, ids=[f"{f}-{g}" for f, g in CASES])
def test_a_missing_tick_is_refused_wherever_it_stands(family, form, place):
    ticks_with, forms, text = FAMILIES[family]
    at = PLACES[place]
    ticks = forms[form](ticks_with(at))
    for iat in (None, (1, 1)):
        with pytest.raises(ValueError, match=f"^{re.escape(text.format(at[0]))}$"):
            POC((ticks, np.ones(N)), iat=iat)


@pytest.mark.parametrize("family, form", CASES, ids=[f"{f}-{g}" for f, g in CASES])
def test_a_single_missing_tick_is_refused(family, form):
    ticks_with, forms, text = FAMILIES[family]
    ticks = forms[form](ticks_with([0])[:1])
    with pytest.raises(ValueError, match=f"^{re.escape(text.format(0))}$"):
        POC((ticks, np.ones(1)))
