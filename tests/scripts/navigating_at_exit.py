"""Java threads keep navigating a navigator while the interpreter exits: the process must end
cleanly, with the JVM's shutdown, whatever the threads were doing."""
import pathlib
import sys

import jpype

ROOT = pathlib.Path(__file__).resolve().parents[2]
jpype.addClassPath(str(ROOT / "tests" / "java" / "kelmora-tests.jar"))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import morvane.deps.kelmora  # noqa: E402,F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (  # noqa: E402
    PythonObservationCollection,
)

c = PythonObservationCollection((pd.Series(np.arange(0, 1000, 10)), np.arange(100, dtype=np.float64)))
navigator = jpype.JClass("morvane.navigation.ObservationNavigator").of(c)
jpype.JClass("poctest.NavigatorCheck").navigateUntilExit(navigator, int(sys.argv[1]))
print("exiting", flush=True)
