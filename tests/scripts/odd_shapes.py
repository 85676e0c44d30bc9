"""Values whose shape cannot be allocated, built in a fresh interpreter: each prints its outcome."""
import json

import numpy as np
import pandas as pd

import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection as POC,
)


class Lazy:
    """A duck array that only says what it would hold (as a lazy dask array does)."""

    def __init__(self, shape, dtype="float64"):
        self.shape, self.dtype = shape, np.dtype(dtype)

    def __len__(self):
        return self.shape[0]


outcomes = {}
for name, shape in {"past 64 bits": (3, 2**61), "a product past 64 bits": (3, 2**32, 2**32),
                    "a negative dimension": (3, -1), "a dimension beyond ssize_t": (3, 2**70)}.items():
    try:
        POC((pd.Series([1, 2, 3]), Lazy(shape)), iat=(1, 1))
        outcomes[name] = "built"
    except Exception as e:  # noqa: BLE001
        outcomes[name] = f"{type(e).__name__}: {e}"
print(json.dumps(outcomes))
