"""Builds collections from a polars Series and a nanoarrow array with pyarrow blocked: the import
reads Arrow data through nanoarrow alone. Prints one JSON line of what it saw."""
import json
import sys

sys.modules["pyarrow"] = None  # `import pyarrow` raises ImportError from here on

import nanoarrow as na  # noqa: E402
import numpy as np  # noqa: E402
import polars as pl  # noqa: E402

import morvane.deps.kelmora  # noqa: E402, F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (  # noqa: E402
    PythonObservationCollection as POC,
)

out = {}
c = POC((pl.Series([0, 10, 20]), pl.Series([1.5, 2.5, 3.5])))
out["polars"] = [c._time_ticks.tolist(), [float(o.getValue()) for o in c.toList()]]
d = POC((na.Array([5, 6, 7], na.int64()), na.Array([1, 2, 3], na.int32())))
out["nanoarrow"] = [d._time_ticks.tolist(), [int(o.getValue()) for o in d.toList()], str(d._values.dtype)]
# Forms numpy reads as a sequence, which the gate once checked for pyarrow's nulls.
out["range"] = POC((range(0, 30, 10), memoryview(np.ones(3)))).to_pandas().index.tolist()
try:
    POC((na.Array([1, None, 3], na.int64()), np.ones(3)))
except ValueError as e:
    out["null"] = str(e)
try:
    import pyarrow  # noqa: F401
    out["pyarrow"] = "imported"
except ImportError:
    out["pyarrow"] = "blocked"
print(json.dumps(out))
