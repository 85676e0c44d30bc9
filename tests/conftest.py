"""One JVM for the whole session, started by importing the host package.

The jar of Java test classes (built by `make build`) is put on the class path
first, so Java code in tests/java can call collections through the interface.
"""
import os
import pathlib

import jpype
import numpy as np
import pandas as pd
import pytest
from hypothesis import settings

# The property tests draw the same cases in every run, so that a run's outcome is the code's and not
# the draw's; `--hypothesis-profile=explore` draws new ones (a case it finds joins its test as an
# @example).
settings.register_profile("same-cases", derandomize=True, database=None)
settings.register_profile("explore", database=None)
settings.load_profile("same-cases")

ROOT = pathlib.Path(__file__).resolve().parents[1]
TEST_JAR = ROOT / "tests" / "java" / "kelmora-tests.jar"
if TEST_JAR.exists():
    jpype.addClassPath(str(TEST_JAR))

import morvane.deps.kelmora  # noqa: E402, F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language import (  # noqa: E402
    PythonObservationCollection as poc_module,
)

POC = poc_module.PythonObservationCollection

# The home of the JDK this suite runs on. Child processes inherit it as JAVA_HOME, which the bridge
# looks at before any other place: each runs on this JVM, not on whichever `java` the system has.
JAVA_HOME = str(jpype.JClass("java.lang.System").getProperty("java.home"))
os.environ["JAVA_HOME"] = JAVA_HOME


def pytest_configure(config):
    import crash_report

    crash_report.register(config)


def build(ticks, values=None, **kw):
    """A collection from ticks (a pandas Series of int64) and values (float64 by default)."""
    ticks = pd.Series(np.asarray(ticks, dtype=np.int64))
    if values is None:
        values = np.arange(len(ticks), dtype=np.float64) * 1.5
    return POC((ticks, values), **kw)


@pytest.fixture(scope="session")
def poc():
    return POC


@pytest.fixture
def regular():
    """Ticks 0, 10, ..., 90 with values 0.0, 1.5, ..."""
    return build(range(0, 100, 10))


@pytest.fixture
def repeats():
    """Ticks 10, 20, 20, 20, 30."""
    return build([10, 20, 20, 20, 30])


@pytest.fixture
def single():
    """One tick at 5."""
    return build([5])


@pytest.fixture
def empty():
    return POC((np.array([]), np.array([])))


@pytest.fixture
def keyed():
    """Ticks 0..40 step 10; a float64 key and an object (list-storage) key."""
    ticks = pd.Series(np.arange(0, 50, 10, dtype=np.int64))
    values = {
        "x": np.arange(5, dtype=np.float64),
        "name": np.array(["a", "b", "c", "d", "e"], dtype=object),
    }
    return POC((ticks, values))


@pytest.fixture
def vector():
    """Ticks 0..40 step 10; float64 vectors of length 3."""
    ticks = pd.Series(np.arange(0, 50, 10, dtype=np.int64))
    return POC((ticks, np.arange(15, dtype=np.float64).reshape(5, 3)))


def jclass(name):
    """A Java test class from tests/java (package poctest)."""
    return jpype.JClass("poctest." + name)
