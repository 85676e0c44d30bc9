"""The module's import contract: the class, its methods and their binding."""
import functools
import inspect
import sys
import textwrap

import numpy as np
import pytest

from conftest import JAVA_HOME, POC, ROOT, poc_module
from scripts.runner import run_python

MODULE = "morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection"

METHODS = [
    "__init__", "_calculate_iat", "_get_j_util_from_prev", "_get_j_util_generic_from_prev",
    "_get_db_j_utils", "_determine_db_values", "_j_observation", "getVectorLength", "contains",
    "containsAll", "iterator", "forEach", "parallelStream", "spliterator", "stream", "toArray",
    "ceiling", "floor", "headSet", "tailSet", "descendingIterator", "subSet", "first", "last",
    "higher", "lower", "toTimeSeriesWithoutTRS", "toTimeSeriesWithTRS", "toTimeSeries",
    "toCollection", "toList", "size", "isEmpty", "getTRS", "isPythonBacked", "isDirectBuffer",
    "bufferIsDict", "getValueBuffer", "getValueList", "getTimeTickBuffer", "getKeys",
    "getPythonUtil", "toString", "__str__", "_get_min_index", "_get_max_index",
    "_get_higher_index", "_get_lower_index", "_get_ceiling_index", "_get_floor_index",
]
# The X.Y the extension was built for: the one running the tests.
COMPILED = "{}.{}".format(*sys.version_info[:2])
NOT_JAVA = {"__init__", "__str__", "toTimeSeriesWithoutTRS", "toTimeSeriesWithTRS"}


def built_class():
    """The class as `type(...)` made it, before the bridge derived its proxy class."""
    return POC.__mro__[1]


def test_namespace_in_table_order():
    # type() consumes __qualname__ from the namespace it is given.
    names = list(built_class().__dict__)
    assert names[:2] == ["__module__", "__doc__"]
    assert names[2:52] == METHODS
    # The pandas face, after the fifty: what reads the class as it was reads the same.
    assert names[52:58] == ["to_pandas", "__repr__", "__copy__", "__deepcopy__", "__reduce__", "_from_pickle"]
    # The Arrow face, after the pandas one.
    assert names[58:61] == ["__arrow_c_schema__", "__arrow_c_array__", "__arrow_c_stream__"]
    # 3.14 keeps the annotations' function too (deferred annotations).
    assert set(names[61:]) <= {"__dict__", "__weakref__", "__annotations__", "__annotate_func__"}


def test_class_identity():
    cls = built_class()
    assert type(cls) is type and cls.__bases__ == (object,)
    assert cls.__module__ == MODULE and cls.__qualname__ == "PythonObservationCollection"
    assert POC.__doc__ == "\n    This collection assumes the data is sorted\n    "
    assert poc_module.PythonObservationCollection is POC
    assert poc_module.__doc__ is None
    assert [n for n in ("jpype", "pd", "JImplements", "JOverride", "sys", "np", "morvane")
            if n not in vars(poc_module)] == []


def test_java_methods_pass_through_joverride():
    cls = built_class()
    marked = {n for n in METHODS if hasattr(cls.__dict__[n], "__joverride__")}
    assert marked == {n for n in METHODS if not n.startswith("_") and n not in NOT_JAVA}
    assert len(marked) == 34


@pytest.mark.parametrize("name", METHODS)
def test_method_attributes(name):
    f = built_class().__dict__[name]
    assert f.__name__ == name
    assert f.__qualname__ == "PythonObservationCollection." + name
    assert f.__module__ == MODULE
    assert f.__defaults__ == ((None, None, None) if name == "__init__" else None)
    documented = {"_calculate_iat", "_get_j_util_from_prev", "_get_j_util_generic_from_prev",
                  "_get_db_j_utils", "_determine_db_values"}
    assert (f.__doc__ is not None) == (name in documented)


I8, I12 = " " * 8, " " * 12

DOCS = {
    "_calculate_iat":
        "Calculate the min and max inter-arrival-times given the list of time-ticks\n\n"
        f"{I8}Parameters\n{I8}----------\n{I8}time_ticks : list or np.ndarray\n"
        f"{I12}the list of time-ticks\n{I8}",
    "_get_j_util_from_prev":
        "get the new java utility from the previous java utility backed by a DirectByteBuffer\n\n"
        f"{I8}Parameters\n{I8}----------\n"
        f"{I8}prev_j_util : PythonObservationCollectionUtils\n"
        f"{I12}the previous PythonObservationCollection java utility\n"
        f"{I8}db_time_ticks : DirectByteBuffer\n{I12}time-ticks in a DirectByteBuffer\n"
        f"{I8}db_values : DirectByteBuffer\n{I12}values in a DirectByteBuffer\n"
        f"{I8}vector_len : int\n{I12}the vector length if one exists\n\n"
        f"{I8}Returns\n{I8}-------\n{I8}PythonObservationCollectionUtils\n"
        f"{I12}a new java utility based on the old utility\n\n{I8}",
    "_get_j_util_generic_from_prev":
        "get the new java utility from the previous java utility backed by an ArrayList\n\n"
        f"{I8}Parameters\n{I8}----------\n"
        f"{I8}prev_j_util : PythonObservationCollectionUtils\n"
        f"{I12}the previous PythonObservationCollection java utility\n"
        f"{I8}db_time_ticks : DirectByteBuffer\n{I12}time-ticks in a DirectByteBuffer\n"
        f"{I8}db_values : ArrayList\n{I12}values in an ArrayList\n"
        f"{I8}vector_len : int\n{I12}the vector length if one exists\n"
        f"{I8}position : int\n{I12}the pointer to the start of the arraylist for this view\n"
        f"{I8}limit : int\n{I12}the pointer to the end of the arraylist for this view\n\n"
        f"{I8}Returns\n{I8}-------\n{I8}PythonObservationCollectionUtils\n"
        f"{I12}a new java utility based on the old utility\n{I8}",
    "_get_db_j_utils":
        "For a collection of values, determine the underlying storage (DirectByteBuffer/ArrayList), java utility,\n"
        f"{I8}underlying values (if flattened), and vector length\n\n"
        f"{I8}Parameters\n{I8}----------\n"
        f"{I8}pkgs : java package\n{I12}pointer to the package the holds all java/python utilities in Java\n"
        f"{I8}values : np.ndarray or pd.Series\n{I12}the underlying values\n\n"
        f"{I8}Returns\n{I8}-------\n{I8}tuple\n"
        f"{I12}the underlying storage (DirectByteBuffer/ArrayList), java utility, underlying values (if flattened),\n"
        f"{I12}and vector length\n{I8}",
    "_determine_db_values":
        "determine how the underlying values will be stored\n\n"
        f"{I8}Parameters\n{I8}----------\n{I8}values : dict or np.ndarray or pd.Series\n"
        f"{I12}the underlying values\n{I8}",
}


@pytest.mark.parametrize("name", sorted(DOCS))
def test_docstrings_to_the_character(name):
    assert built_class().__dict__[name].__doc__ == DOCS[name]


def test_binding_like_a_function(regular):
    f = built_class().__dict__["size"]
    assert f.__get__(None, POC) is f
    bound = regular.size
    assert bound.__self__ is regular and bound.__func__ is f
    assert POC.size(self=regular) == 10
    assert str(inspect.signature(POC.__init__)) == "(self, data, iat=None, indexes=None, trs=None)"
    assert str(inspect.signature(POC.toArray)) == "(self, *args)"


def test_attributes_are_settable():
    f = built_class().__dict__["lower"]
    f.anything = 42
    assert f.__dict__["anything"] == 42
    with pytest.raises(TypeError, match=r"^__name__ must be set to a string object$"):
        f.__name__ = 1
    with pytest.raises(TypeError, match=r"^__qualname__ must be set to a string object$"):
        f.__qualname__ = None


@pytest.mark.parametrize("call, message", [
    (lambda c: c.size(1), "size() takes exactly 1 positional argument (2 given)"),
    (lambda c: POC.size(), "size() takes exactly 1 positional argument (0 given)"),
    (lambda c: c.forEach(), "forEach() takes exactly 2 positional arguments (1 given)"),
    (lambda c: c.toTimeSeriesWithTRS(), "toTimeSeriesWithTRS() takes exactly 2 positional arguments (1 given)"),
    (lambda c: POC.toArray(), "toArray() takes at least 1 positional argument (0 given)"),
    (lambda c: POC.__init__(c), "__init__() takes at least 2 positional arguments (1 given)"),
    (lambda c: c.__init__(1, 2, 3, 4, 5), "__init__() takes at most 5 positional arguments (6 given)"),
    (lambda c: c.subSet(1, True, 2), "subSet() takes exactly 5 positional arguments (4 given)"),
    (lambda c: c.ceiling(tick=3),
     "PythonObservationCollection.ceiling() got an unexpected keyword argument 'tick'"),
    (lambda c: c.ceiling(3, time_tick=3),
     "PythonObservationCollection.ceiling() got multiple values for argument 'time_tick'"),
    (lambda c: c.getKeys(key=1), "PythonObservationCollection.getKeys() got an unexpected keyword argument 'key'"),
])
def test_argument_errors(regular, call, message):
    with pytest.raises(TypeError) as info:
        call(regular)
    assert str(info.value) == message


def test_keywords_bind_by_name(regular):
    assert regular._get_ceiling_index(target=30) == 3
    assert POC.headSet(regular, to_inclusive=True, to_time_tick=30).size() == 4


def test_every_call_form_binds_alike(regular):
    f = built_class().__dict__["_get_ceiling_index"]
    forms = [lambda: regular._get_ceiling_index(35), lambda: regular._get_ceiling_index(target=35),
             lambda: f(regular, 35), lambda: f(regular, target=35), lambda: f(self=regular, target=35),
             lambda: f.__get__(regular)(35), lambda: f(*[regular, 35]), lambda: f(self=regular, target=35)]
    assert [form() for form in forms] == [4] * len(forms)


def test_replaced_defaults_fill_only_what_a_call_leaves_out():
    init = built_class().__dict__["__init__"]
    data = (np.array([1, 2]), np.array([1.0, 2.0]))
    kept = init.__defaults__
    try:
        replaced, given = object(), object()  # markers: a str is refused as a TRS
        init.__defaults__ = (None, None, replaced)
        assert POC(data)._trs is replaced
        assert POC(data, None, None, None)._trs is None  # every parameter given: no default read
        init.__defaults__ = None
        with pytest.raises(TypeError, match=r"^__init__\(\) takes exactly 5 positional arguments \(2 given\)$"):
            POC(data)
        assert POC(data, None, None, given)._trs is given
    finally:
        init.__defaults__ = kept


# A fresh interpreter with the project importable, its environment bare but for the JDK the suite
# runs on, first on PATH too.
run_bare = functools.partial(run_python, cwd=ROOT,
                             env={"JAVA_HOME": JAVA_HOME, "PATH": f"{JAVA_HOME}/bin:/usr/bin:/bin"})


def test_a_fresh_interpreter_runs_on_the_suites_jvm_and_starts_it_silently():
    # Not on the system's `java`, nor on no JVM where the suite's JDK is only on JAVA_HOME and PATH.
    # JDK 24 and later print restricted-method warnings on stderr when the bridge's native library
    # is loaded without native access for it (the bridge enables it when given no such option).
    out = run_bare(f"""
        import jpype, numpy as np
        from {MODULE} import PythonObservationCollection as POC
        c = POC((np.arange(3), np.ones(3)))
        fast = jpype.JClass("morvane.navigation.ObservationNavigator").of(c)
        print(jpype.JClass("java.lang.System").getProperty("java.home"), fast.ceiling(1).getValue(),
              c.parallelStream().count())
    """)
    assert out.stdout.split() == [JAVA_HOME, "1.0", "3"], out.stderr
    assert out.stderr == ""


def test_names_are_made_before_any_call():
    # A name first made inside a call can fail there for lack of memory; kept, it broke every
    # later call. With every allocation failing, a call that needs none still answers.
    out = run_bare(f"""
        import _testcapi, numpy as np, pandas as pd
        from morvane.deps.kelmora import TRS
        from {MODULE} import PythonObservationCollection as POC
        c = POC((pd.Series([1, 2]), np.ones(2)), trs=TRS())
        get_trs = POC.getTRS
        _testcapi.set_nomemory(0)
        try:
            first = get_trs(c)
        finally:
            _testcapi.remove_mem_hooks()
        print(first is c._trs._j_trs, get_trs(c) is c._trs._j_trs)
    """)
    assert out.stdout.split() == ["True", "True"], out.stderr


def test_the_import_warms_up_without_running_a_callers_utility_or_keeping_a_collection():
    # The import builds one small collection, to pay a process's first-use costs then, and lets
    # it go. A callable a caller put in place of a utility class before the import is not run by
    # it, nor taken for the host's class; a build afterwards still looks the class up and calls it,
    # and it reads the values block as the steps leave it, zeros.
    kept = run_bare(f"""
        import gc
        from {MODULE} import PythonObservationCollection as POC
        gc.collect()
        print(sum(isinstance(o, POC) for o in gc.get_objects()))
    """)
    assert kept.stdout.split() == ["0"], kept.stderr
    replaced = textwrap.dedent(f"""
        import numpy as np, pandas as pd
        import morvane.deps.kelmora as k
        pkgs = k.ts_context.packages.time_series.core.utils.python
        calls = []
        def wrapping(name):
            real = getattr(pkgs, name)
            def utility(*args):
                # What it can read of the values block, which numpy has not written yet: zeros.
                calls.append(int(np.count_nonzero(np.asarray(args[1]).view(np.uint8))))
                return real(*args)
            setattr(pkgs, name, utility)
        wrapping(sys.argv[1])
        from {MODULE} import PythonObservationCollection as POC
        print(len(calls))
        junk = [bytearray(b"\\xff") * 32768 for _ in range(8)]
        del junk
        c = POC((pd.Series(np.arange(4096)), np.arange(1, 4097, dtype=sys.argv[2])))
        print(calls, c._j_util.getClass().getSimpleName())
    """)
    # The warm-up's own utility (the import then builds nothing), and another, which the import
    # must not take for the host's class when it records the classes it finds.
    for name, dtype in [("DoublePythonObservationCollectionUtils", "float64"),
                        ("LongPythonObservationCollectionUtils", "int64")]:
        out = run_bare("import sys\n" + replaced, name, dtype)
        assert out.stdout.split("\n")[:2] == ["0", f"[0] {name}"], out.stderr


def test_a_conversion_replaced_before_the_import_reads_the_values_block_as_zeros():
    out = run_bare(f"""
        import jpype, jpype.nio, numpy as np, pandas as pd
        import morvane.deps.kelmora
        real = jpype.nio.convertToDirectBuffer
        seen = []
        def convert(block):
            if len(block) == 16384:  # the values block
                seen.append(sum(1 for b in block if b))
            return real(block)
        jpype.nio.convertToDirectBuffer = convert
        from {MODULE} import PythonObservationCollection as POC
        junk = [bytearray(b"\\xff") * 16384 for _ in range(8)]
        del junk
        c = POC((pd.Series(np.arange(4096)), np.arange(1, 4097, dtype=np.float32)))
        print(seen, c._values[-1])
    """)
    assert out.stdout.split("\n")[0] == "[0] 4096.0", out.stderr


def test_reimport_gives_the_same_module():
    out = run_bare(f"""
        import importlib, sys
        m = importlib.import_module("{MODULE}")
        cls = m.PythonObservationCollection
        del sys.modules["{MODULE}"]
        again = importlib.import_module("{MODULE}")
        print(again is m, again.PythonObservationCollection is cls)
    """)
    assert out.stdout.split() == ["True", "True"], out.stderr


# A second interpreter is refused by the module itself (legacy kind, on every version) and, from 3.12
# on, by the import system before the module is made (isolated kind: it checks its extensions).
SUBINTERPRETER_REFUSALS = [
    pytest.param("legacy", "ImportError: Interpreter change detected - this module can only be loaded into one "
                 "interpreter per process.", id="legacy"),
    pytest.param("isolated", f"ImportError: module {MODULE} does not support loading in subinterpreters",
                 id="isolated", marks=pytest.mark.skipif(sys.version_info < (3, 12),
                                                         reason="3.12 brought isolated sub-interpreters")),
]


@pytest.mark.parametrize("kind, refusal", SUBINTERPRETER_REFUSALS)
def test_second_interpreter_is_refused(kind, refusal):
    out = run_bare(f"""
        import importlib, sys
        code = ("import importlib.util\\n"
                "spec = importlib.util.spec_from_file_location('{MODULE}', {poc_module.__file__!r})\\n"
                "importlib.util.module_from_spec(spec)\\n")
        m = importlib.import_module("{MODULE}")
        if sys.version_info >= (3, 13):
            import _interpreters
            failure = _interpreters.run_string(_interpreters.create("{kind}"), code)
            print(f"{{failure.type.__name__}}: {{failure.msg}}" if failure else "imported")
        else:
            import _xxsubinterpreters as interpreters
            isolated = {{"isolated": {kind == "isolated"}}} if sys.version_info >= (3, 12) else {{}}
            sub = interpreters.create(**isolated)
            try:
                interpreters.run_string(sub, code)
                print("imported")
            except interpreters.RunFailedError as e:
                print(str(e).replace("<class 'ImportError'>", "ImportError"))
    """)
    assert out.stdout.splitlines() == [refusal], out.stderr


def test_version_warning_as_error_fails_the_import_and_a_later_import_starts_again():
    out = run_bare(f"""
        import importlib, importlib.util, sys, traceback, warnings
        import jpype, numpy, pandas, morvane.deps.kelmora
        real = sys.version
        sys.version = "3.99.2 (main) [GCC]"  # no version the module is built for
        spec = importlib.util.find_spec("{MODULE}")
        failed = importlib.util.module_from_spec(spec)
        with warnings.catch_warnings():
            warnings.simplefilter("error", RuntimeWarning)
            try:
                spec.loader.exec_module(failed)
            except RuntimeWarning as e:
                print("WARNING", e)
                entry = traceback.extract_tb(e.__traceback__)[-1]
                print("ENTRY", entry.name == "init {MODULE}", entry.filename.endswith("init.cpp"), entry.lineno > 0)
        sys.version = real
        sys.modules.pop("{MODULE}", None)
        m = importlib.import_module("{MODULE}")
        print("IMPORTED", hasattr(m, "PythonObservationCollection"), m is not failed)
    """)
    lines = out.stdout.splitlines()
    assert lines == [
        f"WARNING compiletime version {COMPILED} of module '{MODULE}' does not match runtime version 3.99",
        "ENTRY True True True",
        "IMPORTED True True",
    ], out.stderr


def test_version_mismatch_only_warns():
    out = run_bare(f"""
        import sys, warnings
        import jpype, numpy, pandas, morvane.deps.kelmora
        sys.version = "3.9.18 (main)"
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            import {MODULE} as m
        print([str(w.message) for w in seen if w.category is RuntimeWarning])
        print(hasattr(m, "PythonObservationCollection"))
    """)
    assert out.stdout.splitlines() == [
        f'["compiletime version {COMPILED} of module \'{MODULE}\' does not match runtime version 3.9"]', "True"
    ], out.stderr


def test_the_module_namespace_holds_its_eight_bindings_in_order():
    # In a fresh interpreter: tests here replace globals and put them back, which moves them.
    out = run_bare(f"""
        import morvane.deps.kelmora
        import {MODULE} as m
        print([n for n in vars(m) if not (n.startswith("__") and n.endswith("__"))])
    """)
    assert out.stdout.splitlines() == [
        "['jpype', 'pd', 'JImplements', 'JOverride', 'sys', 'np', 'morvane', 'PythonObservationCollection']"
    ], out.stderr


def test_collections_keep_their_truth_and_have_no_sequence_protocol(empty):
    assert empty and not hasattr(POC, "__len__") and not hasattr(POC, "__iter__")
    assert not hasattr(POC, "__bool__")
