"""Arrow exports of collections read after the JVM has shut down, released on a thread then, and
left to the interpreter's end (arrays and capsules never consumed). Prints one line per check;
tests/test_arrow_export.py reads them."""
import ctypes
import datetime
import gc
import sys
import threading

import jpype
import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa

from morvane.deps.kelmora import TRS
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection as POC,
)

N = 50_000
ticks = pd.Series(np.arange(N, dtype=np.int64) * 3)
collections = {
    "float64": POC((ticks, np.arange(N, dtype=np.float64))),
    "keyed": POC((ticks, {"a": np.arange(N, dtype=np.float32), "b": np.arange(2 * N, dtype=np.int16).reshape(N, 2)})),
    "trs": POC((ticks, np.zeros(N)), trs=TRS(datetime.timedelta(seconds=1))),
    "text": POC((ticks, np.array(["x", "yz"] * (N // 2), dtype=object))),
}
collections["view"] = collections["float64"].subSet(30, True, 3 * N - 30, False)
tables = {k: pa.table(c) for k, c in collections.items()}
frames = {k: pl.DataFrame(c) for k, c in collections.items()}
before = {k: t.to_pydict() for k, t in tables.items()}
late = [pa.table(collections["keyed"]), collections["float64"].__arrow_c_array__(),
        collections["text"].__arrow_c_stream__(), pa.record_batch(collections["view"]).column(1)]


class ArrowArray(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int64) for name in ("length", "null_count", "offset", "n_buffers", "n_children")] + \
        [(name, ctypes.c_void_p) for name in ("buffers", "children", "dictionary", "release", "private_data")]


# A consumer's thread that holds no interpreter lock releases an array it moved out of its capsule
# (ctypes lets the lock go for the call): the release takes the lock itself.
pointer = ctypes.pythonapi.PyCapsule_GetPointer
pointer.restype, pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
values = collections["float64"]._values
count = sys.getrefcount(values)
_, capsule = collections["float64"].__arrow_c_array__()
moved = ArrowArray.from_buffer_copy(ArrowArray.from_address(pointer(capsule, b"arrow_array")))
ArrowArray.from_address(pointer(capsule, b"arrow_array")).release = None  # moved: the capsule's is released
del capsule
release = ctypes.CFUNCTYPE(None, ctypes.c_void_p)(moved.release)
thread = threading.Thread(target=release, args=(ctypes.addressof(moved),))
thread.start()
thread.join()
print("released without the lock", moved.release is None and sys.getrefcount(values) == count, flush=True)
kept, kept_trs = collections["keyed"], collections["trs"]
del collections, ticks, values
jpype.shutdownJVM()
print("jvm down", flush=True)
gc.collect()
junk = [bytearray(b"\xa5" * 65536) for _ in range(2000)]  # takes back what was freed
for k, t in tables.items():
    print(k, t.to_pydict() == before[k] and frames[k].to_arrow().to_pydict() == before[k], flush=True)
print("export after", pa.table(kept).to_pydict() == before["keyed"], flush=True)
try:
    pa.table(kept_trs)
except Exception as e:  # noqa: BLE001  (the TRS is read from Java, which is gone: an exception, not a crash)
    print("trs export after", type(e).__name__, flush=True)
holder = [tables, frames]
thread = threading.Thread(target=holder.clear)
thread.start()
thread.join()
print("released on a thread", flush=True)
print("exit", flush=True)  # `late` goes with the interpreter
