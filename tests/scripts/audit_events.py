"""Prints, as JSON, the audit events each build raises, for an exact Series of int64 ticks (the
ticks copy) and for a Series subclass (the steps as they are), with and without gap bounds. An
audit hook cannot be removed, so this runs in its own interpreter."""
import json
import sys

import numpy as np
import pandas as pd

import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language import PythonObservationCollection as poc_module

POC = poc_module.PythonObservationCollection


class SeriesSubclass(pd.Series):
    @property
    def _constructor(self):
        return SeriesSubclass


events = []
listening = False


def hook(name, args):
    if listening:
        events.append(name)


sys.addaudithook(hook)
out = {}
for series in (pd.Series, SeriesSubclass):
    for iat in (None, (1, 3)):
        ticks = series(np.array([5, 6, 9], dtype=np.int64))
        POC((ticks, np.arange(3.0)), iat)  # the first build's imports and caches out of the way
        listening = True
        POC((ticks, np.arange(3.0)), iat)
        listening = False
        out[f"{series.__name__} {iat}"] = events[:]
        events.clear()
print(json.dumps(out))
