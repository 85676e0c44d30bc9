"""Imports the module while one thing it needs cannot be had, then again once it can.

Run by tests/test_import_faults.py in a fresh interpreter: `import_fault.py <case>`. Prints one
JSON line: how the failed import ended and whether the later import worked.
"""
import importlib
import importlib.machinery
import importlib.util
import json
import os
import sys
import traceback
import types

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODULE = "morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection"
HOST_JAR = os.path.join(ROOT, "morvane", "deps", "kelmora", "lib", "kelmora-host.jar")
INTERFACE = "com.veltra.research.time_series.core.utils.ObservationCollection"


class Blocked(ImportError):
    pass


class Blocker:
    """A finder that fails the import of one name with an error of its own."""

    def __init__(self, name):
        self.name = name
        self.error = Blocked(f"{name} is not to be had")

    def find_spec(self, name, path=None, target=None):
        if name == self.name:
            raise self.error
        return None


def load_from_file():
    """The module, created and executed from its file: no parent package is imported for it."""
    # This interpreter's build: the tree holds one per CPython version.
    name = "PythonObservationCollection" + importlib.machinery.EXTENSION_SUFFIXES[0]
    path = os.path.join(ROOT, *MODULE.split(".")[:-1], name)
    spec = importlib.util.spec_from_file_location(MODULE, path,
                                                  loader=importlib.machinery.ExtensionFileLoader(MODULE, path))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def described(e):
    """Type, text and, for an ImportError, the name and path it carries."""
    return [type(e).__name__, str(e), getattr(e, "name", None), getattr(e, "path", None)]


def outcome(e, expected):
    """expected: the very error that must arrive, or the description of an equal one."""
    frames = traceback.extract_tb(e.__traceback__)
    return {"same error": e is expected if isinstance(expected, BaseException) else described(e) == expected,
            "error": described(e),
            "init entry": any(f.name == f"init {MODULE}" for f in frames)}


def later_import_works():
    """A fresh import in the same interpreter builds the class and a collection with it."""
    sys.modules.pop(MODULE, None)
    m = importlib.import_module(MODULE)
    import numpy as np
    import pandas as pd
    c = m.PythonObservationCollection((pd.Series([1, 2, 3]), np.zeros(3)))
    return len(c._time_ticks) == 3


def blocked_import(name, first):
    """An import of `name` fails inside the module's import; what came before it is imported."""
    for done in first:
        importlib.import_module(done)
    saved = sys.modules.pop(name, None)
    blocker = Blocker(name)
    sys.meta_path.insert(0, blocker)
    try:
        load_from_file()
        result = {"imported": True}
    except BaseException as e:  # noqa: BLE001  (whatever it is, it is reported)
        result = outcome(e, blocker.error)
    sys.meta_path.remove(blocker)
    if saved is not None:
        sys.modules[name] = saved
    result["later import"] = later_import_works()
    return result


def interface_not_found():
    """The JVM runs without the host's classes: JImplements cannot resolve the interface."""
    import jpype
    jpype.startJVM(convertStrings=False)
    host = types.ModuleType("morvane.deps.kelmora")  # the host package, present; its classes, not
    import morvane.deps
    sys.modules["morvane.deps.kelmora"] = host
    morvane.deps.kelmora = host
    try:
        jpype.JImplements(INTERFACE)(type("Probe", (), {}))
    except TypeError as e:
        direct = described(e)
    try:
        load_from_file()
        result = {"imported": True}
    except BaseException as e:  # noqa: BLE001
        result = outcome(e, direct)
    del sys.modules["morvane.deps.kelmora"], morvane.deps.kelmora
    jpype.addClassPath(HOST_JAR)  # now the interface can be found
    result["later import"] = later_import_works()
    return result


def with_file():
    m = types.ModuleType("jpype")
    m.__file__ = "/nowhere/jpype/__init__.py"
    return m


def decorators_missing(stub):
    """A jpype without JImplements: the import statement's error, as Python words it."""
    sys.modules["jpype"] = stub
    try:
        exec("from jpype import JImplements, JOverride", {})
    except ImportError as e:
        direct = described(e)
    try:
        load_from_file()
        result = {"imported": True}
    except BaseException as e:  # noqa: BLE001
        result = outcome(e, direct)
    del sys.modules["jpype"]
    result["later import"] = later_import_works()
    return result


CASES = {
    "jpype": lambda: blocked_import("jpype", []),
    "pandas": lambda: blocked_import("pandas", ["jpype"]),
    "numpy": lambda: blocked_import("numpy", ["jpype", "pandas"]),
    "host package": lambda: blocked_import("morvane.deps.kelmora", ["jpype", "pandas", "numpy"]),
    "interface": interface_not_found,
    "decorators, module without a file": lambda: decorators_missing(types.ModuleType("jpype")),
    "decorators, module with a file": lambda: decorators_missing(with_file()),
    "decorators, not a module": lambda: decorators_missing(5),
}

if __name__ == "__main__":
    print(json.dumps(CASES[sys.argv[1]]()))
