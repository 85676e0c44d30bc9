"""Zoned arrow timestamps at the low end of int64, built in a fresh interpreter: pandas 2.3.3's own
DatetimeIndex of the first kills the process. Each prints its outcome."""
import json

import numpy as np
import pandas as pd
import pyarrow as pa

import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection as POC,
)

outcomes = {}
for name, unit in {"us in Paris": "us", "ms in Paris": "ms", "ns in Paris": "ns"}.items():
    t = pa.timestamp(unit, tz="Europe/Paris")
    ticks = pd.Series(pa.array([-2**63 + 1, -2**63 + 14], type=t), dtype=pd.ArrowDtype(t))
    try:
        outcomes[name] = POC((ticks, np.zeros(2)))._time_ticks.tolist()
    except Exception as e:  # noqa: BLE001
        outcomes[name] = f"{type(e).__name__}: {e}"
print(json.dumps(outcomes))
