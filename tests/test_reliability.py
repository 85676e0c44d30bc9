"""Faults that end or poison the process: each case runs in a fresh interpreter, so that a crash is
an assertion here and not a lost run."""

import numpy as np
import pytest

from conftest import build
from scripts.runner import crashed, run_python, run_script

MODULE = "morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection"


# ---- sub-interpreters --------------------------------------------------------------------------

SUB_INTERPRETER = """
    import sys
    if sys.version_info >= (3, 13):
        import _interpreters as interpreters
        sub = interpreters.create("legacy")
        def run(code):
            failure = interpreters.run_string(sub, code)
            return f"{failure.type.__name__}: {failure.msg}" if failure else "ran"
    else:
        import _xxsubinterpreters as interpreters
        sub = interpreters.create()
        def run(code):
            try:
                interpreters.run_string(sub, code)
                return "ran"
            except interpreters.RunFailedError as e:
                return str(e).replace("<class 'ImportError'>", "ImportError")
"""


def test_a_sub_interpreter_cannot_load_the_host_package_nor_end_the_jvm(tmp_path):
    out = run_python(SUB_INTERPRETER + """
    import morvane.deps.kelmora, jpype
    print(run("import morvane.deps.kelmora"))
    print(run("import sys; assert 'jpype' not in sys.modules, 'the bridge was imported'"))
    interpreters.destroy(sub)
    print("JVM", jpype.isJVMStarted(), jpype.JClass("java.lang.Integer").valueOf(5))
    """, cwd=tmp_path)
    lines = out.stdout.splitlines()
    assert len(lines) == 3, crashed(out)
    assert lines[0].startswith("ImportError: morvane.deps.kelmora can only be imported in the main interpreter")
    assert lines[1:] == ["ran", "JVM True 5"], crashed(out)


def test_a_sub_interpreter_importing_first_leaves_the_module_to_the_main_one(tmp_path):
    # The first import claimed the module for its interpreter: a sub-interpreter's try made the main
    # interpreter's import fail for good.
    out = run_python(SUB_INTERPRETER + f"""
    code = ("import importlib.util\\n"
            "spec = importlib.util.find_spec('{MODULE}')\\n"
            "importlib.util.module_from_spec(spec)\\n")
    print(run(code).split(":")[0])
    import importlib
    m = importlib.import_module("{MODULE}")
    print("main", hasattr(m, "PythonObservationCollection"))
    """, cwd=tmp_path)
    assert out.stdout.splitlines() == ["ImportError", "main True"], crashed(out)


# ---- Ctrl-C ------------------------------------------------------------------------------------

def test_the_first_construction_after_a_caught_ctrl_c_works(tmp_path):
    p = run_script("ctrl_c_then_build.py", cwd=tmp_path, timeout=240)
    assert p.returncode == 0, crashed(p)
    assert p.stdout.splitlines() == [f"{when} {line}" for when in ("sleeping", "building") for line in (
        "KeyboardInterrupt", "Java interrupt pending False", "after 5.0")], crashed(p)


# ---- the method type's clear -------------------------------------------------------------------

def test_a_cleared_method_still_answers_its_attributes(tmp_path):
    # The collector clears a method in a cycle while Python code may still reach it (a finalizer, a
    # weak reference's callback): its attributes read as a cleared Python function's do.
    out = run_python(f"""
    import ctypes
    from {MODULE} import PythonObservationCollection as POC
    f = next(vars(k)["ceiling"] for k in POC.__mro__ if "ceiling" in vars(k))
    get_slot = ctypes.pythonapi.PyType_GetSlot
    get_slot.restype, get_slot.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_int]
    tp_clear = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)(get_slot(type(f), 51))  # Py_tp_clear, lock held
    tp_clear(f)
    print(repr(f.__name__), repr(f.__qualname__), f.__module__, f.__doc__, f.__defaults__, repr(f)[:11], flush=True)
    try:
        f()
    except TypeError as e:
        print(e, flush=True)
    """, cwd=tmp_path)
    assert out.stdout.splitlines() == ["'' '' None None None <function  ",
                                       "ceiling() takes exactly 2 positional arguments (0 given)"], crashed(out)


# ---- shapes ------------------------------------------------------------------------------------

class DuckValues:
    """Values that say they have a shape; float64 elements."""

    def __init__(self, shape, size):
        self.shape, self.size, self.dtype = shape, size, np.dtype("float64")

    def __len__(self):
        return self.shape[0]

    def flatten(self):
        return np.zeros(0)


SHAPES = [
    pytest.param((3, 2**62, 4), 3 * 2**64, id="elements-past-64-bits"),
    pytest.param((3, 2**61), 3 * 2**61, id="bytes-past-64-bits"),
    pytest.param((3, -1), -3, id="negative-dimension"),
]


@pytest.mark.parametrize("shape, size", SHAPES)
def test_values_of_a_shape_that_overflows_are_refused_naming_the_shape(shape, size):
    c = build([0, 10, 20])
    with pytest.raises(ValueError, match=rf"values of shape \({shape[0]}, "):
        c._determine_db_values(DuckValues(shape, size))
    assert c._values.tolist() == [0.0, 1.5, 3.0]  # the collection is as it was


def test_a_shape_with_an_empty_dimension_is_not_an_overflow():
    c = build([0, 10, 20])
    c._determine_db_values(DuckValues((3, 2**62, 0), 0))
    assert c._vector_len == 0


# ---- a wrapping replaced before the import -----------------------------------------------------

WRAPPING_REPLACED_FIRST = """
    import numpy as np, pandas as pd
    import morvane.deps.kelmora
    import jpype.nio
    real, seen = jpype.nio.convertToDirectBuffer, []

    def convert(block):
        seen.append(bytes(block))
        return real(block)

    jpype.nio.convertToDirectBuffer = convert
    from {module} import PythonObservationCollection as POC
    del seen[:]
    POC((pd.Series(np.array([5, 6, 9], dtype=np.int64)), np.arange(3.0)))
    print(seen[0] == bytes(24))
"""


def test_a_wrapping_replaced_before_the_import_sees_the_ticks_block_as_the_steps_leave_it(tmp_path):
    # The import records what it finds: what a caller put there first is not the bridge's own, and
    # the steps hand it a zeroed block, never one that already holds the ticks.
    proc = run_python(WRAPPING_REPLACED_FIRST.format(module=MODULE), cwd=tmp_path)
    assert proc.returncode == 0, crashed(proc)
    assert proc.stdout.split()[-1:] == ["True"], crashed(proc)
