"""Calls every method of the class with bad input, through the class and through instances.

Run by tests/test_bad_input.py in a subprocess: a crash ends this process, which the test sees.
Before each call its description is written over the file named by argv[1], so that a crash
names the call that caused it. At the end one JSON line of counts goes to stdout.

The methods come from the class itself, so a method added later is swept too.
"""
import contextlib
import decimal
import fractions
import functools
import gc
import inspect
import json
import os
import re
import sys
import time
import warnings

import jpype
import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from conftest import POC, build, poc_module  # starts the JVM

import morvane.deps.kelmora

CLASS = POC.__mro__[1]  # the class as built, before the bridge derived its proxy class
METHODS = [name for name, f in vars(CLASS).items() if type(f) is type(vars(CLASS)["size"])]
ATTRIBUTES = ["_time_ticks", "_db_time_ticks", "_values", "_db_values", "_vector_len", "_j_util", "_keys",
              "_min_iat", "_max_iat", "_min_time_tick", "_max_time_tick", "_trs"]
JArrayList = jpype.JClass("java.util.ArrayList")
JLong = jpype.JClass("java.lang.Long")
UTILS = morvane.deps.kelmora.ts_context.packages.time_series.core.utils.python
START = time.perf_counter()
# Words of the error texts the module writes itself (in the interpreter's forms): texts holding one
# are recorded, for the test to hold each to its exact form.
OWN_WORDS = re.compile(r"unpack|positional argument|keyword argument|argument '|is not defined|must be set to"
                       r"|step must be|out of range for a collection|recursion depth")


# ---- arguments of the wrong kind -------------------------------------------------------------

class Boom(Exception):
    pass


def boom(*_):
    raise Boom()


class RaisesEverywhere:
    """Every comparison, arithmetic, conversion and container protocol raises."""
    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = boom
    __add__ = __radd__ = __sub__ = __rsub__ = __mul__ = __rmul__ = __truediv__ = __rtruediv__ = boom
    __mod__ = __rmod__ = __neg__ = boom
    __index__ = __int__ = __float__ = __bool__ = __len__ = __iter__ = __getitem__ = __hash__ = boom

    def __getattr__(self, name):
        raise Boom(name)


class IndexRaises:
    def __index__(self):
        raise Boom()


class BoolRaises:
    def __bool__(self):
        raise Boom()


class CompareGivesBadBool:
    """Comparisons answer with an object whose truth value raises."""
    def _answer(self, other):
        return BoolRaises()
    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = _answer
    __hash__ = object.__hash__


class CompareGivesArray:
    """Comparisons answer with an array, whose truth value is ambiguous."""
    def _answer(self, other):
        return np.array([True, False])
    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = _answer
    __sub__ = __rsub__ = _answer
    __hash__ = object.__hash__


class IntCompareRaises(int):
    """An int whose comparisons raise: must take the literal path."""
    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = boom
    __hash__ = int.__hash__


class IntSubRaises(int):
    __sub__ = __rsub__ = boom


class ItemsRaises(dict):
    def items(self):
        raise Boom()


class ItemsYieldsBad(dict):
    def items(self):
        return iter([RaisesEverywhere(), None, "x", 2**70])


class ItemsYield(dict):
    """A dict whose items() gives these pairs."""
    def __init__(self, *pairs):
        super().__init__()
        self.pairs = pairs

    def items(self):
        return iter(self.pairs)


class Mutator:
    """Compared or converted, it strips the receiver's state and collects garbage first."""

    def __init__(self, receiver):
        self.receiver = receiver

    def _strip(self, *_):
        d = getattr(self.receiver, "__dict__", None)
        if isinstance(d, dict):
            d.clear()
        gc.collect()
        return NotImplemented

    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = _strip
    __sub__ = __rsub__ = __add__ = __radd__ = __truediv__ = __rtruediv__ = __mod__ = __rmod__ = _strip
    __hash__ = object.__hash__

    def __index__(self):
        self._strip()
        return 0

    def __bool__(self):
        self._strip()
        return True


def numpy_scalars():
    """A zero and an extreme of every numpy scalar type."""
    out = {}
    for code in np.typecodes["All"]:
        t = np.dtype(code).type
        name = np.dtype(code).name
        out[f"np.{name}(0)"] = np.zeros(1, dtype=code)[0]
        if np.dtype(code).kind in "iu":
            out[f"np.{name}(max)"] = t(np.iinfo(t).max)
            out[f"np.{name}(min)"] = t(np.iinfo(t).min)
        elif np.dtype(code).kind in "fc":
            out[f"np.{name}(nan)"] = t(np.nan)
            out[f"np.{name}(inf)"] = t(np.inf)
    out["np.datetime64(NaT)"] = np.datetime64("NaT", "ns")
    out["np.timedelta64(5)"] = np.timedelta64(5, "ns")
    return out


def arrays():
    """Arrays of odd shape, layout, order and dtype."""
    base = np.arange(12, dtype=np.int64)
    out = {f"array[{np.dtype(c).name}]": np.zeros(3, dtype=c) for c in np.typecodes["All"] if c not in "MmV"}
    out.update({
        "array[datetime64]": np.array(["2020-01-01"] * 3, dtype="datetime64[ns]"),
        "array[structured]": np.zeros(3, dtype=[("a", "i8"), ("b", "f8")]),
        "array[>f8]": np.arange(3, dtype=">f8"),
        "array 0-d": np.array(5),
        "array empty": np.array([]),
        "array (0,3)": np.zeros((0, 3)),
        "array (3,0)": np.zeros((3, 0)),
        "array (3,2,2)": np.zeros((3, 2, 2), dtype=np.int32),
        "array strided": base[::3],
        "array reversed": base[::-1],
        "array fortran": np.asfortranarray(base.reshape(3, 4)),
        "array read-only": np.frombuffer(base.tobytes(), dtype=np.int64),
        "array unaligned": np.frombuffer(b"\0" + base.tobytes(), dtype=np.int64, offset=1),
        "series int64": pd.Series([1, 2, 3]),
        "series object": pd.Series(["a", "b"]),
        "series empty object": pd.Series([], dtype=object),
        "series of arrays": pd.Series([np.zeros(2), np.zeros(3)]),
        "series of equal arrays": pd.Series([np.zeros(2), np.zeros(2)]),
        "series categorical": pd.Series(["a", "b"], dtype="category"),
        "series nullable": pd.Series([1, None], dtype="Int64"),
        "series tz": pd.Series(pd.date_range("2020", periods=2, tz="UTC")),
    })
    return out


def java_values():
    return {
        "JLong(5)": jpype.JLong(5), "JInt(-1)": jpype.JInt(-1), "JBoolean(True)": jpype.JBoolean(True),
        "JDouble(nan)": jpype.JDouble(float("nan")), "JString": jpype.JString("x"),
        "Long.MAX_VALUE": JLong(JLong.MAX_VALUE), "Long.MIN_VALUE": JLong(JLong.MIN_VALUE),
        "ArrayList": JArrayList(), "ArrayList[1,2]": JArrayList([1, 2]),
        "Object": jpype.JClass("java.lang.Object")(), "long[]": jpype.JArray(jpype.JLong)([1, 2]),
        "Java class": jpype.JClass("java.lang.String"),
        "Java package": jpype.JPackage("java").util,
    }


BAD = {
    "None": None, "''": "", "'30'": "30", "b'30'": b"30", "10.5": 10.5, "nan": float("nan"),
    "inf": float("inf"), "-inf": -float("inf"), "-0.0": -0.0, "1e300": 1e300, "5e-324": 5e-324,
    "0": 0, "-1": -1, "2**31": 2**31, "2**53+1": 2**53 + 1, "2**63-1": 2**63 - 1, "2**63": 2**63,
    "-2**63": -2**63, "-2**63-1": -2**63 - 1, "2**64": 2**64, "10**100": 10**100, "-10**100": -10**100,
    "True": True, "False": False, "1j": 1j, "[]": [], "[1, 2]": [1, 2], "()": (), "(1, 2)": (1, 2),
    "(ticks, values)": (pd.Series([1, 2]), np.zeros(2)), "{}": {}, "{1: 2}": {1: 2}, "set()": set(),
    "object()": object(), "slice(None)": slice(None), "slice(1, 2)": slice(1, 2),
    "slice(2, 1)": slice(2, 1), "slice('a', 'b')": slice("a", "b"), "slice(0, 10**30)": slice(0, 10**30),
    "slice(-5, 99)": slice(-5, 99), "slice(0, 4, 2)": slice(0, 4, 2), "slice(1.5, 2)": slice(1.5, 2),
    "bytearray(8)": bytearray(8), "memoryview": memoryview(b"12345678"),
    "pd.NA": pd.NA, "pd.NaT": pd.NaT, "Decimal(nan)": decimal.Decimal("NaN"),
    "Decimal(1e400)": decimal.Decimal("1e400"), "Fraction(1, 3)": fractions.Fraction(1, 3),
    "RaisesEverywhere": RaisesEverywhere(), "IndexRaises": IndexRaises(), "BoolRaises": BoolRaises(),
    "CompareGivesBadBool": CompareGivesBadBool(), "CompareGivesArray": CompareGivesArray(),
    "IntCompareRaises(30)": IntCompareRaises(30), "IntSubRaises(30)": IntSubRaises(30),
    "ItemsRaises": ItemsRaises(), "ItemsYieldsBad": ItemsYieldsBad(),
    "items of one": ItemsYield(("x",)), "items of three": ItemsYield(("x", 1, 2)), "items not pairs": ItemsYield(5),
    "raising function": boom,
    "print": print, "type": type, "the class": POC, "the module": poc_module, "an iterator": iter([1]),
    **numpy_scalars(), **arrays(), **java_values(),
}


# Arrays of 2**56 and 2**62 elements over one element: no storage for them can be had. Only
# construction sees them; a Java call given one would have the bridge convert every element.
HUGE56 = np.lib.stride_tricks.as_strided(np.zeros(1), shape=(2**28, 2**28), strides=(0, 0))
HUGE62 = np.lib.stride_tricks.as_strided(np.zeros(1, np.int8), shape=(2**62,), strides=(0,))
HUGE_CASES = {
    "__init__": [("2**62 ticks", ((HUGE62, np.zeros(3)), (1, 1))), ("2**62 values", ((pd.Series([1, 2]), HUGE62),)),
                 ("2**56 vector values", ((pd.Series([1, 2]), HUGE56),))],
    "_get_db_j_utils": [("2**62 values", (UTILS, HUGE62)), ("2**56 vector values", (UTILS, HUGE56))],
    "_determine_db_values": [("2**62 values", (HUGE62,)), ("2**56 vector values", (HUGE56,))],
}


# ---- receivers of every kind ------------------------------------------------------------------

def keyed():
    return POC((pd.Series(np.arange(0, 50, 10)), {"x": np.arange(5.0), "name": np.array(list("abcde"), dtype=object),
                                                  "v": np.arange(10, dtype=np.int16).reshape(5, 2)}))


def half_built():
    c = POC.__new__(POC)
    with contextlib.suppress(AttributeError):
        c.__init__((pd.Series([1, 2]), [1.0, 2.0]))  # fails at the values, after the time ticks
    return c


def receivers():
    typed = build(range(0, 100, 10))
    made = {
        "empty": POC((np.array([]), np.array([]))),
        "one tick": build([5]),
        "typed": typed,
        "int8": build([1, 2, 3], np.array([1, -2, 3], dtype=np.int8)),
        "repeats": build([10, 20, 20, 20, 30]),
        "list": build([1, 2, 3], np.array(["a", "b", "c"], dtype=object)),
        "keyed": keyed(),
        "keyed no ticks": POC((np.array([]), {"x": np.array([])})),
        "vector": build([0, 10, 20], np.arange(9.0).reshape(3, 3)),
        "list vector": build([0, 10, 20], np.arange(6, dtype=np.uint16).reshape(3, 2)),
        "view": POC(typed, indexes=slice(2, 8)),
        "view of view": POC(POC(typed, indexes=slice(2, 8)), indexes=slice(1, 4)),
        "empty view": POC(typed, indexes=slice(3, 3)),
        "reversed view": POC(typed, indexes=slice(6, 3)),
        "keyed view": POC(keyed(), indexes=slice(1, 4)),
        "list view": POC(build([1, 2, 3, 4], np.array(list("abcd"), dtype=object)), indexes=slice(1, 3)),
        "bare": POC.__new__(POC),
        "half built": half_built(),
    }
    return made


# Selves of the wrong kind, for calls through the class.
STRANGERS = {"None": None, "5": 5, "'x'": "x", "object()": object(), "the class": POC, "{}": {},
             "ArrayList": JArrayList(), "RaisesEverywhere": RaisesEverywhere()}

# Values put in place of one attribute of a good collection.
REPLACEMENTS = {
    "None": None, "'x'": "x", "2**70": 2**70, "-1": -1, "nan": float("nan"), "0.5": 0.5, "1e-300": 1e-300,
    "np.uint64(max)": np.uint64(2**64 - 1), "np.float64(nan)": np.float64("nan"), "[10, 20]": [10, 20],
    "float array": np.arange(5.0), "int32 array": np.arange(5, dtype=np.int32),
    "2-D int64": np.arange(10, dtype=np.int64).reshape(5, 2), "0-d int64": np.array(5, dtype=np.int64),
    "strided int64": np.arange(20, dtype=np.int64)[::2], "reversed int64": np.arange(10, dtype=np.int64)[::-1],
    "long int64": np.arange(10**5, dtype=np.int64), "empty int64": np.array([], dtype=np.int64),
    "big-endian int64": np.arange(5, dtype=">i8"), "unaligned int64": BAD["array unaligned"],
    "{}": {}, "{'x': 1}": {"x": 1}, "ArrayList": JArrayList(), "Object": jpype.JClass("java.lang.Object")(),
    "LongBuffer(4)": jpype.JClass("java.nio.LongBuffer").allocate(4), "RaisesEverywhere": RaisesEverywhere(),
}


def attr_of(r, name):
    try:
        return getattr(r, name)
    except Exception:  # noqa: BLE001  (whatever the attribute raises, the sweep goes on without it)
        return None


def stored(r):
    return tuple(attr_of(r, a) for a in ("_j_util", "_db_time_ticks", "_db_values", "_vector_len"))


# A valid call of each method on receiver r (with what r holds, when it has it).
GOOD = {
    "__init__": lambda r: ((pd.Series([1, 2, 4]), np.zeros(3)), None, None, None),
    "_calculate_iat": lambda r: (pd.Series([1, 2, 4]),),
    "_get_j_util_from_prev": stored,
    "_get_j_util_generic_from_prev": lambda r: stored(r) + (0, 1),
    "_get_db_j_utils": lambda r: (UTILS, np.zeros(3)),
    "_determine_db_values": lambda r: (np.zeros(3),),
    "_j_observation": lambda r: (0,),
    "containsAll": lambda r: ({},),
    "forEach": lambda r: (lambda o: None,),
    "headSet": lambda r: (30, True),
    "tailSet": lambda r: (30, True),
    "subSet": lambda r: (10, True, 50, False),
    "toTimeSeriesWithTRS": lambda r: (None,),
    "_get_min_index": lambda r: (5,),
    "_get_max_index": lambda r: (5,),
    "__arrow_c_array__": lambda r: (None,),
    "__arrow_c_stream__": lambda r: (None,),
}


@functools.cache
def signature(name):
    """Names of the positional-or-keyword parameters after self, and whether *args follows."""
    params = list(inspect.signature(vars(CLASS)[name]).parameters.values())[1:]
    names = tuple(p.name for p in params if p.kind is p.POSITIONAL_OR_KEYWORD)
    return names, any(p.kind is p.VAR_POSITIONAL for p in params)


def good_args(name, r):
    names, _ = signature(name)
    return GOOD[name](r) if name in GOOD else (30,) * len(names)


def cases(name, r, bad):
    """(label, args, kwargs) for one method on one receiver; args exclude self."""
    names, varargs = signature(name)
    good = good_args(name, r)
    for n in range(len(names) + 3):  # too few and too many
        yield f"{n} args", (tuple(good) + (0,) * n)[:n], {}
    yield "unknown keyword", tuple(good), {"nope": 1}
    yield "self as keyword too", tuple(good), {"self": r}
    yield "all by keyword", (), dict(zip(names, good))
    if names:
        yield "position and keyword", tuple(good), {names[0]: good[0]}
    for label, b in bad.items():
        for i in range(len(names)):
            args = list(good)
            args[i] = b
            yield f"arg {i} = {label}", tuple(args), {}
        if len(names) > 1:
            yield f"all = {label}", (b,) * len(names), {}
        if varargs:
            yield f"extra {label}", tuple(good) + (b,), {}
            yield f"extras {label}", tuple(good) + (b, b, b), {}
    for label, args in HUGE_CASES.get(name, []):
        yield label, args, {}
    if name == "__init__":  # the view branch
        for label, b in bad.items():
            yield f"view of {label}", (b,), {"indexes": slice(0, 2)}
            yield f"view indexes {label}", (r,), {"indexes": b}


def describe(e):
    try:
        return str(e)
    except Exception:  # noqa: BLE001  (bad input reaches the exception's arguments too)
        return "<str() failed>"


# ---- the sweep --------------------------------------------------------------------------------

class Sweep:
    def __init__(self, progress_path):
        self.fd = os.open(progress_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        self.calls = 0
        self.returned = 0
        self.raised = {}
        self.system_errors = []
        self.texts = {}  # "Type: text" -> the first call that raised it

    def call(self, where, fn, args, kwargs):
        text = where.encode("utf-8", "replace")
        os.pwrite(self.fd, text.ljust(512), 0)
        self.calls += 1
        try:
            fn(*args, **kwargs)
        except (Exception, Warning) as e:  # noqa: BLE001  (every outcome is counted by its kind, a warning turned error too)
            kind = type(e).__name__
            self.raised[kind] = self.raised.get(kind, 0) + 1
            if isinstance(e, SystemError):  # a C function broke the error protocol
                self.system_errors.append(f"{where}: {e}")
            text = describe(e)
            if OWN_WORDS.search(text):
                self.texts.setdefault(f"{kind}: {text}", where)
        else:
            self.returned += 1

    def methods_on_receivers(self):
        for name in METHODS:
            for rname, r in receivers().items():
                bad = dict(BAD, Mutator=Mutator(r))
                for label, args, kwargs in cases(name, r, bad):
                    self.call(f"{name} on {rname}: {label}", getattr(r, name), args, kwargs)
                if rname in ("typed", "keyed", "empty", "bare"):
                    for label, args, kwargs in cases(name, r, {}):
                        self.call(f"class.{name}({rname}): {label}", vars(CLASS)[name], (r,) + args, kwargs)
            gc.collect()

    def methods_on_strangers(self):
        for name in METHODS:
            for sname, s in STRANGERS.items():
                for label, args, kwargs in cases(name, s, {}):
                    self.call(f"class.{name}({sname}): {label}", vars(CLASS)[name], (s,) + args, kwargs)
            gc.collect()

    def replaced_attributes(self):
        kinds = ["typed", "list", "keyed", "vector", "view", "empty"]
        for attr in ATTRIBUTES:
            for vname, value in list(REPLACEMENTS.items()) + [("nothing", None)]:
                made = receivers()
                for kind in kinds:
                    r = made[kind]
                    if vname == "nothing":
                        vars(r).pop(attr, None)
                    else:
                        setattr(r, attr, value)
                    for name in METHODS:
                        if name != "__init__":
                            self.call(f"{name} on {kind} with {attr} = {vname}", getattr(r, name),
                                      good_args(name, made["typed"]), {})
            gc.collect()

    def replaced_globals(self):
        namespace = vars(poc_module)
        missing = object()
        for gname in ["np", "pd", "jpype", "sys", "morvane", "PythonObservationCollection"]:
            saved = namespace[gname]
            replacements = {"deleted": missing, "None": None, "5": 5, "RaisesEverywhere": RaisesEverywhere()}
            for vname, value in replacements.items():
                made = receivers()
                if value is missing:
                    del namespace[gname]
                else:
                    namespace[gname] = value
                try:
                    for kind in ["typed", "list", "keyed", "vector", "view", "empty"]:
                        for name in METHODS:
                            self.call(f"{name} on {kind} with global {gname} = {vname}", getattr(made[kind], name),
                                      good_args(name, made["typed"]), {})
                    self.call(f"construction with global {gname} = {vname}", POC,
                              ((pd.Series([1, 2]), np.zeros(2)),), {})
                finally:
                    namespace[gname] = saved
            gc.collect()

    def replaced_method_attributes(self):
        """Names, qualnames and defaults of the method objects set to strange values."""
        for name in METHODS:
            f = vars(CLASS)[name]
            saved = (f.__name__, f.__qualname__, f.__defaults__)
            r = build([1, 2, 3])
            try:
                f.__name__ = "\udc80 surrogate"
                f.__qualname__ = "x" * 10000
                f.__defaults__ = tuple(range(10))
                for label, args, kwargs in cases(name, r, {}):
                    self.call(f"{name} with strange attributes: {label}", getattr(r, name), args, kwargs)
                f.__defaults__ = None
                for label, args, kwargs in cases(name, r, {}):
                    self.call(f"{name} without defaults: {label}", getattr(r, name), args, kwargs)
            finally:
                f.__name__, f.__qualname__, f.__defaults__ = saved

    def run(self):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for part in (self.methods_on_receivers, self.methods_on_strangers, self.replaced_attributes,
                         self.replaced_globals, self.replaced_method_attributes):
                part()
                print(f"{part.__name__}: {self.calls} calls by {time.perf_counter() - START:.0f} s", file=sys.stderr)
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # warnings raised inside the methods become errors
            self.methods_on_receivers()
        gc.collect()
        jpype.java.lang.System.gc()


if __name__ == "__main__":
    sweep = Sweep(sys.argv[1])
    with open(os.devnull, "w") as quiet, contextlib.redirect_stdout(quiet):  # print is one of the actions
        sweep.run()
    print(json.dumps({"methods": len(METHODS), "calls": sweep.calls, "returned": sweep.returned,
                      "raised": sweep.raised, "system_errors": sweep.system_errors[:50], "texts": sweep.texts}))
