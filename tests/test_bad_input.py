"""Bad input gives a result or an exception, never a crash: from Python and from Java."""
import gc
import json
import re
import subprocess
import weakref

import numpy as np
import pandas as pd
import pytest

from conftest import POC, build, jclass
from scripts.runner import crashed, run_script

MIN, MAX = -2**63, 2**63 - 1
CLASS = POC.__mro__[1]  # the class as built, before the bridge derived its proxy class


def test_sweep_of_every_method_with_bad_input(tmp_path):
    progress = tmp_path / "last-call"
    try:
        proc = run_script("sweep.py", progress, cwd=tmp_path, timeout=1200)
    except subprocess.TimeoutExpired:
        pytest.fail(f"hung in: {progress.read_text().strip()}")
    assert proc.returncode == 0, f"crashed in: {progress.read_text().strip()}\n{crashed(proc)}"
    counts = json.loads(proc.stdout.splitlines()[-1])
    assert counts["methods"] == 59
    assert counts["system_errors"] == []  # no C function returned without its error, or with one set
    # Bad input may be answered or refused, so for the outcomes surviving every call is the check;
    # the texts below are held exactly.
    print(f"\nsweep: {counts['calls']} calls, {counts['returned']} returned, raised {counts['raised']}")
    texts = counts["texts"]
    assert {text: where for text, where in texts.items() if form_of(text) is None} == {}
    assert {text: text in texts for text in REACHED} == dict.fromkeys(REACHED, True)


def interpreter_text(statement):
    """The text the interpreter itself gives for what a statement does wrong."""
    try:
        exec(statement, {})
    except Exception as e:  # noqa: BLE001
        return f"{type(e).__name__}: {e}"
    raise AssertionError(statement)


# The forms of the error texts the sweep records (sweep.OWN_WORDS): the module's own, written as the
# interpreter writes them, and a few the interpreter gives for the bad arguments themselves.
FORMS = {
    "too few to unpack": r"ValueError: not enough values to unpack \(expected \d+, got \d+\)",
    "too many to unpack": r"ValueError: too many values to unpack \(expected \d+(, got \d+)?\)",  # got: 3.14
    "nothing to unpack": r"TypeError: cannot unpack non-iterable \w+ object",
    "positional count": r"TypeError: .+\(\) takes (exactly|at least|at most) \d+ positional arguments? \(\d+ given\)",
    "unknown keyword": r"TypeError: .+\(\) got an unexpected keyword argument '\w+'",
    "argument twice": r"TypeError: .+\(\) got multiple values for argument '\w+'",
    "missing global": r"NameError: name '\w+' is not defined",
    "view range": r"IndexError: view range -?\d+:-?\d+ is out of range for a collection of size \d+",
    "view step": r"ValueError: a view takes a contiguous range of positions: step must be 1 or None, not -?\d+",
    "a Python class's count": r"TypeError: \w+\.__(init|new)__\(\) takes .+ positional arguments? but \d+ were given",
    # 3.14's complex() asks for "a real number".
    "a builtin's argument": r"TypeError: \w+\(\) argument '\w+' must be (\w+|a real number), not [\w.]+",
}

# Texts the sweep must reach, exactly: where the interpreter has the same error, its own text.
REACHED = [
    interpreter_text("a, b = ('x',)"),
    interpreter_text("a, b = ('x', 1, 2)"),
    interpreter_text("a, b = 5"),
    interpreter_text("np"),
    interpreter_text("def size(self): pass\nsize.__qualname__ = 'PythonObservationCollection.size'\nsize(1, nope=1)"),
    interpreter_text("def size(self): pass\nsize.__qualname__ = 'PythonObservationCollection.size'\nsize(1, self=1)"),
    "TypeError: size() takes exactly 1 positional argument (2 given)",
    "TypeError: __init__() takes at least 2 positional arguments (1 given)",
    "IndexError: view range 2:1 is out of range for a collection of size 1",
    "ValueError: a view takes a contiguous range of positions: step must be 1 or None, not 2",
]


def form_of(text):
    return next((name for name, form in FORMS.items() if re.fullmatch(form, text, re.S)), None)


def test_a_method_renamed_to_a_string_without_utf8_still_counts_its_arguments(regular):
    size = CLASS.__dict__["size"]
    size.__name__ = "\udc80"
    try:
        with pytest.raises(TypeError, match=r"^size\(\) takes exactly 1 positional argument \(2 given\)$"):
            regular.size(1)
    finally:
        size.__name__ = "size"


class Unheld:
    """An object only a defaults tuple holds."""


def test_a_default_replaced_during_the_call_lives_until_the_call_returns():
    init = CLASS.__dict__["__init__"]
    saved = init.__defaults__
    default_trs = Unheld()
    alive = weakref.ref(default_trs)
    init.__defaults__ = (None, None, default_trs)
    del default_trs

    class Resetting(POC):
        def _calculate_iat(self, time_ticks):
            init.__defaults__ = saved  # the only tuple holding the default goes
            gc.collect()
            return POC._calculate_iat(self, time_ticks)

    try:
        c = Resetting((pd.Series([1, 2]), np.zeros(2)))
    finally:
        init.__defaults__ = saved
    assert alive() is not None and c._trs is alive()


def test_defaults_longer_than_the_parameters_are_taken_from_their_end(regular):
    f = CLASS.__dict__["_get_min_index"]  # (self, offset)

    def python_function(self, offset):
        return offset

    try:
        f.__defaults__ = python_function.__defaults__ = (1, 2, 3, 40)
        assert regular._get_min_index() == regular._get_min_index(python_function(regular)) == 4
    finally:
        f.__defaults__ = None


# ---- from Java ----------------------------------------------------------------------------

def model(ticks):
    """What NullProbe must read for each navigation call on these (sorted) ticks."""
    def obs(found):
        return f"returned tick {found[0]}" if found else "returned null"

    out = {}
    for at, t in (("MIN", MIN), ("-1", -1), ("MAX", MAX)):
        above, below = [x for x in ticks if x > t], [x for x in ticks if x < t]
        present = [t] if t in ticks else []
        out[f"ceiling({at})"] = obs(present or above)
        out[f"floor({at})"] = obs(present or below[-1:])
        out[f"higher({at})"] = obs(above)
        out[f"lower({at})"] = obs(below[-1:])
        for inclusive in (True, False):
            lit = str(inclusive).lower()
            head = [x for x in ticks if x < t or (inclusive and x == t)]
            tail = [x for x in ticks if x > t or (inclusive and x == t)]
            out[f"headSet({at}, {lit})"] = f"returned ticks {java_list(head)}"
            out[f"tailSet({at}, {lit})"] = f"returned ticks {java_list(tail)}"
    out["contains(MIN)"] = f"returned {str(MIN in ticks).lower()}"
    out["contains(-1)"] = f"returned {str(-1 in ticks).lower()}"
    out["subSet(MIN, true, MAX, true)"] = f"returned ticks {java_list(ticks)}"
    for empty in ("subSet(MAX, false, MIN, false)", "subSet(MIN, false, MIN, false)"):
        out[empty] = "returned ticks []"
    out["headSet(MAX, true).headSet(MIN, true)"] = f"returned ticks {java_list([x for x in ticks if x == MIN])}"
    return out


def java_list(ticks):
    return "[" + ", ".join(map(str, ticks)) + "]"


LEFT_TO_PYTHON = ("containsAll([MIN, null, MAX])", "containsAll([])", "contains(MAX)", "getValueBuffer(-1)",
                  "getValueList(MAX_INT)")  # answers that follow the Python steps, whatever they give
PYTHON_ERROR = "threw org.jpype.PyExceptionProxy"  # a Python exception, as Java receives it

KINDS = {
    "typed": lambda: build(range(0, 100, 10)),
    "repeats": lambda: build([10, 20, 20, 20, 30]),
    "extremes": lambda: build([MIN, -1, MAX], iat=(0, MAX)),
    "list": lambda: build([1, 2, 3], np.array(["a", "b", "c"], dtype=object)),
    "keyed": lambda: POC((pd.Series([0, 10]), {"x": np.zeros(2), "s": np.array(["a", "b"], dtype=object)})),
    "vector": lambda: build([0, 10, 20], np.arange(9.0).reshape(3, 3)),
    "view": lambda: POC(build(range(0, 100, 10)), indexes=slice(2, 7)),
    "empty": lambda: POC((np.array([]), np.array([]))),
    "empty view": lambda: POC(build(range(0, 100, 10)), indexes=slice(4, 4)),
}


@pytest.mark.parametrize("kind", list(KINDS))
def test_null_and_out_of_range_calls_from_java(kind):
    c = KINDS[kind]()
    outcomes = {str(k): str(v) for k, v in jclass("NullProbe").probe(c).items()}
    ticks = c._time_ticks.tolist()

    # Keys that name nothing, a null collection, a null action: exceptions, in Java.
    for call in ("getVectorLength(null)", "isDirectBuffer(null)", "getValueBuffer(null)", "getValueList(null)",
                 "containsAll(null)"):
        assert outcomes[call] == PYTHON_ERROR, call
    assert outcomes["forEach(null)"] == "threw java.lang.NullPointerException"  # the utility's, unchanged
    assert outcomes["toArray(null)"] == "threw java.lang.NullPointerException"
    assert outcomes["toArray(new String[0])"] == (
        "threw java.lang.ArrayStoreException" if ticks else "returned array of 0")
    assert outcomes["toTimeSeries(null)"] == f"returned {c.toTimeSeries().toString()}"  # no TRS: null is ignored
    listed = isinstance(c._values, np.ndarray) and c._values.dtype == object
    assert {call: outcomes[call] for call in LEFT_TO_PYTHON} == {
        # all() of contains: false at the first absent tick, an error at null if MIN is present
        "containsAll([MIN, null, MAX])": PYTHON_ERROR if not ticks or MIN in ticks else "returned false",
        "containsAll([])": "returned true",
        # the tick at the ceiling's position compared: an error only where there is no tick at all
        "contains(MAX)": f"returned {str(MAX in ticks).lower()}" if ticks else PYTHON_ERROR,
        # a list's values index as Python indexes them; elsewhere -1 names no key
        "getValueBuffer(-1)": f"returned {c._values[-1]}" if listed else PYTHON_ERROR,
        "getValueList(MAX_INT)": "threw java.lang.IndexOutOfBoundsException" if listed else PYTHON_ERROR,
    }

    if not ticks:
        for call in ("first()", "last()", "ceiling(MIN)", "floor(MAX)", "higher(-1)", "lower(MAX)",
                     "contains(-1)"):
            assert outcomes[call] == PYTHON_ERROR, call
        for call in ("headSet(MAX, true)", "tailSet(MIN, true)", "subSet(MIN, true, MAX, true)"):
            assert outcomes[call] == "returned ticks []", call
        return
    assert outcomes["first()"] == f"returned tick {ticks[0]}"
    assert outcomes["last()"] == f"returned tick {ticks[-1]}"
    expected = model(ticks)
    assert {call: outcomes[call] for call in expected} == expected
