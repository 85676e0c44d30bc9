"""A missing tick is refused wherever it stands, first and last as well as in the middle, in every
container, and the error names its position: NaT in datetimes and periods, NaN and infinities in
floats, pandas' NA, None, a masked element."""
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


def masked(ticks):
    return np.ma.masked_array([0 if t is None else t for t in ticks], mask=[t is None for t in ticks])


PARIS = DAYS.tz_localize("Europe/Paris")
MISSING = "time ticks must not be missing: position {} is {}"

# family -> (the ticks as a list with the missing value at the positions given, forms of that
# list to build from, the error text for the first missing position)
FAMILIES = {
    "datetime64[ns]": (lambda at: with_missing(DAYS, at, pd.NaT), {
        "Series": pd.Series, "DatetimeIndex": pd.DatetimeIndex,
        "ndarray": lambda ticks: pd.DatetimeIndex(ticks).to_numpy(),
        "list of Timestamps": list, "object ndarray": lambda ticks: np.array(ticks, dtype=object),
        "list of datetimes": lambda ticks: [t if t is pd.NaT else t.to_pydatetime() for t in ticks],
        "list of np.datetime64": lambda ticks: [np.datetime64("NaT", "ns") if t is pd.NaT else t.to_datetime64()
                                                for t in ticks]}, NAT),
    "datetime64[s]": (lambda at: with_missing(DAYS, at, pd.NaT), {
        "Series": lambda ticks: pd.Series(pd.DatetimeIndex(ticks).as_unit("s")),
        "ndarray": lambda ticks: pd.DatetimeIndex(ticks).to_numpy().astype("datetime64[s]")}, NAT),
    "aware datetimes": (lambda at: with_missing(PARIS, at, pd.NaT), {
        "Series": pd.Series, "DatetimeIndex": pd.DatetimeIndex, "list of Timestamps": list}, NAT),
    "periods": (lambda at: with_missing(MONTHS, at, None), {
        "Series": lambda ticks: pd.Series(pd.PeriodIndex(ticks, freq="M")),
        "PeriodIndex": lambda ticks: pd.PeriodIndex(ticks, freq="M")}, NAT),
    "NaN": (lambda at: with_missing(np.arange(N) * 10.0, at, np.nan), {
        "Series": pd.Series, "ndarray": np.array, "float32": lambda ticks: np.array(ticks, dtype=np.float32),
        "list": list, "tuple": tuple},
        "time ticks must be finite integers: position {} holds nan"),
    "NA": (lambda at: with_missing(range(0, 10 * N, 10), at, None), {
        "Int64": lambda ticks: pd.Series(ticks, dtype="Int64"),
        "Float64": lambda ticks: pd.Series(ticks, dtype="Float64"),
        "int64[pyarrow]": lambda ticks: pd.Series(ticks, dtype="int64[pyarrow]"),
        "Int64 array": lambda ticks: pd.array(ticks, dtype="Int64"),
        "list of pd.NA": lambda ticks: [pd.NA if t is None else t for t in ticks]},
        MISSING.format("{}", "<NA>")),
    "None": (lambda at: with_missing(range(0, 10 * N, 10), at, None), {
        "list": list, "tuple": tuple, "object Series": lambda ticks: pd.Series(ticks, dtype=object),
        "object ndarray": lambda ticks: np.array(ticks, dtype=object)},
        MISSING.format("{}", "None")),
    "masked": (lambda at: with_missing(range(0, 10 * N, 10), at, None), {"masked array": masked},
               MISSING.format("{}", "masked")),
    "infinity": (lambda at: with_missing(np.arange(N) * 10.0, at, np.inf), {
        "Series": pd.Series, "ndarray": np.array, "list": list},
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
