"""Run by tools/test-wheels in a fresh venv that has the wheel installed (and no compiler): the
package imports from the venv, builds from pandas, Java navigates it, and it pickles."""
import pickle
import sysconfig

import jpype
import numpy as np
import pandas as pd

import morvane.deps.kelmora as kelmora
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection,
)

site = sysconfig.get_paths()["platlib"]
assert kelmora.__file__.startswith(site), f"imported {kelmora.__file__}, not the wheel's copy under {site}"
c = PythonObservationCollection((pd.Series([0, 10, 20, 30]), pd.Series([1.0, 2.5, 4.0, 8.0])))
assert c.ceiling(15).getValue() == 4.0 and str(c) == "[0 -> 1.0, 10 -> 2.5, 20 -> 4.0, 30 -> 8.0]"
fast = jpype.JClass("morvane.navigation.ObservationNavigator").of(c)  # Java reads it through the interface
assert fast.floor(25).getValue() == 4.0 and fast.headSet(20, False).size() == 2
keyed = PythonObservationCollection((pd.Series([0, 10]), pd.DataFrame({"x": [1.0, 2.0], "name": ["a", "b"]})))
back = pickle.loads(pickle.dumps(keyed))
assert back.to_pandas().equals(keyed.to_pandas()) and back.ceiling(5).getValue().get("name") == "b"
assert np.shares_memory(c.to_pandas().to_numpy(), c._values)
print(f"wheel smoke test: ok ({kelmora.__file__})")
