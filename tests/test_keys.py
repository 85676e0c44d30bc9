"""Keys of keyed values: each kind the bridge converts keeps its Java class through every copy and
pickle, as Java callers look the values up by keys of their own; keys Java's map cannot take, or
whose Java key does not find them again, are refused before any key's storage is built."""
import copy
import decimal
import enum
import fractions
import pickle
import re

import jpype
import numpy as np
import pandas as pd
import pytest

from conftest import POC, jclass
from support.inputs import FailingRepr

TICKS = pd.Series([10, 20, 30])


def boxed(cls, value):
    return jpype.JClass(cls).valueOf(value)


class Colour(enum.IntEnum):
    RED = 4


class Word(str, enum.Enum):
    A = "w"


class Text(str):
    pass


# A Python key, and the Java key it becomes: its class and its text, as a Java caller writes it.
KINDS = {
    "str": ("k", "java.lang.String", "k"),
    "bytes": (b"raw", "java.lang.String", "raw"),
    "int": (7, "java.lang.Long", "7"),
    "float": (1.5, "java.lang.Double", "1.5"),
    "bool": (True, "java.lang.Boolean", "true"),
    "np.bool_": (np.True_, "java.lang.Boolean", "true"),
    "None": (None, "null", ""),
    "np.int8": (np.int8(3), "java.lang.Byte", "3"),
    "np.int16": (np.int16(3), "java.lang.Short", "3"),
    "np.int32": (np.int32(3), "java.lang.Integer", "3"),
    "np.int64": (np.int64(3), "java.lang.Long", "3"),
    "np.uint64": (np.uint64(2**63 - 1), "java.lang.Long", str(2**63 - 1)),
    "np.float16": (np.float16(0.5), "java.lang.Double", "0.5"),
    "np.float32": (np.float32(1.1), "java.lang.Float", "1.1"),
    "np.float64": (np.float64(2.5), "java.lang.Double", "2.5"),
    "np.str_": (np.str_("s"), "java.lang.String", "s"),
    "np.bytes_": (np.bytes_(b"b"), "java.lang.String", "b"),
    "np.uint8": (np.uint8(200), "java.lang.Long", "200"),
    "JInt": (jpype.JInt(3), "java.lang.Integer", "3"),
    "JShort": (jpype.JShort(3), "java.lang.Short", "3"),
    "JByte": (jpype.JByte(-3), "java.lang.Byte", "-3"),
    "JLong": (jpype.JLong(3), "java.lang.Long", "3"),
    "JFloat": (jpype.JFloat(1.1), "java.lang.Float", "1.1"),
    "JDouble": (jpype.JDouble(1.5), "java.lang.Double", "1.5"),
    "JBoolean": (jpype.JBoolean(False), "java.lang.Boolean", "false"),
    "JChar": (jpype.JChar("c"), "java.lang.Character", "c"),
    "JString": (jpype.JString("j"), "java.lang.String", "j"),
    "Integer": (boxed("java.lang.Integer", 3), "java.lang.Integer", "3"),
    "Short": (boxed("java.lang.Short", 3), "java.lang.Short", "3"),
    "Byte": (boxed("java.lang.Byte", 3), "java.lang.Byte", "3"),
    "Float": (boxed("java.lang.Float", 1.1), "java.lang.Float", "1.1"),
    "Character": (boxed("java.lang.Character", "c"), "java.lang.Character", "c"),
    "Long": (boxed("java.lang.Long", 3), "java.lang.Long", "3"),
    "Decimal": (decimal.Decimal("1.5"), "java.lang.Double", "1.5"),
    "Fraction": (fractions.Fraction(1, 4), "java.lang.Double", "0.25"),
    "IntEnum": (Colour.RED, "java.lang.Long", "4"),
    "str enum": (Word.A, "java.lang.String", "w"),
    "str subclass": (Text("t"), "java.lang.String", "t"),
}

WAYS = {f"pickle{p}": (lambda c, p=p: pickle.loads(pickle.dumps(c, protocol=p))) for p in range(6)}
WAYS["deepcopy"] = copy.deepcopy
WAYS["copy"] = copy.copy


@pytest.fixture(scope="module")
def probe():
    return jclass("KeyProbe")


def answer(probe, c, java_key):
    return [str(line) for line in probe.answer(c, java_key)]


def keyed(key, where):
    """A collection under one key and another, whole or a view of its last two observations."""
    c = POC((TICKS, {key: np.array([1.0, 2.0, 3.0]), "other": np.array([4, 5, 6], dtype=np.int8)}))
    return c if where == "whole" else POC(c, indexes=slice(1, 3))


@pytest.mark.parametrize("way", sorted(WAYS))
@pytest.mark.parametrize("where", ["whole", "view"])
@pytest.mark.parametrize("kind", sorted(KINDS))
def test_copies_answer_java_s_own_keys(probe, kind, where, way):
    key, cls, text = KINDS[kind]
    c = keyed(key, where)
    java_key = probe.key(cls, text)
    before = answer(probe, c, java_key)
    assert before[0].startswith("utility true")  # the original answers the Java caller's key
    assert answer(probe, WAYS[way](c), java_key) == before


# ---- keys Java's map cannot take -------------------------------------------------------------

class Count(POC):
    """Counts the storages construction builds."""
    built = 0

    def _get_db_j_utils(self, pkgs, values):
        type(self).built += 1
        return super()._get_db_j_utils(pkgs, values)


@pytest.mark.parametrize("key", [
    (1, 2), pd.Timestamp("2020-01-01"), frozenset({1}), np.uint64(2**63 + 5), 2**63, -2**63 - 1,
    1j, complex(2, 0), np.complex128(1 + 2j), np.complex64(1), np.datetime64("2020-01-01"), range(2),
], ids=repr)
def test_keys_java_s_map_cannot_take_are_refused_before_any_storage(key):
    Count.built = 0
    values = {"first": np.zeros(3), key: np.zeros(3)}
    with pytest.raises(TypeError) as caught:
        Count((TICKS, values))
    assert str(caught.value) == (
        f"key {key!r} is no key Java's map can take: a key may be a str or bytes, an int within Java's "
        "long (-2**63 to 2**63 - 1), a float, a bool or None (numpy's scalars of these too), or a Java "
        "object")
    if not isinstance(key, (complex, np.complexfloating)):  # refused before the bridge is asked
        assert isinstance(caught.value.__cause__, (TypeError, OverflowError, ValueError))  # the bridge's
    assert Count.built == 0


@pytest.mark.parametrize("key, shown", [
    (FailingRepr(), "<FailingRepr object>"), ((0,) * 100, repr((0,) * 100)[:80] + "..."),
])
def test_a_refused_key_is_shown_briefly_and_even_without_a_repr(key, shown):
    with pytest.raises(TypeError, match="^" + re.escape(f"key {shown} is no key Java's map can take")):
        POC((TICKS, {key: np.zeros(3)}))


@pytest.mark.parametrize("key", ["\ud800", Text("\ud800")], ids=["str", "str subclass"])
def test_a_str_the_bridge_cannot_encode_keeps_the_bridge_s_error(key):
    with pytest.raises(UnicodeEncodeError):
        POC((TICKS, {key: np.zeros(3)}))


class OwnHash(str):
    def __hash__(self):
        return 1


class NeverEqual(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        return self is other


class Index:
    def __index__(self):
        return 5


@pytest.mark.parametrize("key, java", [
    (float("nan"), "nan (java.lang.Double)"),
    (decimal.Decimal("1.1"), "1.1 (java.lang.Double)"),
    (fractions.Fraction(1, 3), "0.3333333333333333 (java.lang.Double)"),
    (OwnHash("h"), "'h' (java.lang.String)"),
    (NeverEqual("n"), "'n' (java.lang.String)"),
    (Index(), "5 (java.lang.Long)"),
], ids=lambda x: type(x).__name__)
def test_keys_their_java_key_does_not_find_are_refused_before_any_storage(key, java):
    Count.built = 0
    with pytest.raises(ValueError) as caught:
        Count((TICKS, {"first": np.zeros(3), key: np.zeros(3)}))
    assert str(caught.value) == (
        f"key {key!r} is the Java key {java}, which does not find it again: give a key equal to its "
        "Java form (views and Java's keyed calls look the values up by it)")
    assert Count.built == 0


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_keys_that_work_keep_their_java_class_and_are_found_by_it(probe, kind):
    key, cls, text = KINDS[kind]
    c = keyed(key, "whole")
    assert answer(probe, c, probe.key(cls, text))[1] == ("null" if cls == "null" else f"{cls} {text}")
    view = POC(c, indexes=slice(0, 2))
    java_key = c.getKeys().get(0)
    assert view._values[java_key] is not None and c.getValueBuffer(java_key) is c._db_values[key]


# ---- _from_pickle and sizes ------------------------------------------------------------------

class Huge:
    """A sequence that says it holds 2**62 items."""

    def __len__(self):
        return 2**62

    def __getitem__(self, i):
        return 1.0


@pytest.mark.parametrize("data, text", [
    ((pd.Series([1, 2]), Huge()), "2 time ticks but 4611686018427387904 values"),
    ((Huge(), np.zeros(2)), "4611686018427387904 time ticks do not fit in a Java buffer"),
    ((Huge(), Huge()), "4611686018427387904 time ticks do not fit in a Java buffer"),
    ((pd.Series([1, 2]), {"k": Huge()}), "2 time ticks but 4611686018427387904 values for key 'k'"),
])
def test_a_pickle_of_values_too_large_is_refused_as_construction_refuses_them(data, text):
    with pytest.raises(ValueError, match="^" + re.escape(text)):
        POC._from_pickle(POC, data, (0, 0), None)


def test_a_tampered_pickle_s_keys_are_refused_as_construction_refuses_them():
    for key in [("java.lang.Character", "ab"), ("java.lang.Character", 5), ("java.lang.Long", 5)]:
        with pytest.raises(TypeError, match=re.escape(f"key {key!r} is no key Java's map can take")):
            POC._from_pickle(POC, (pd.Series([1, 2]), {key: np.zeros(2)}), (0, 0), None)


# ---- hostile keys ----------------------------------------------------------------------------

class EqRaises(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        raise LookupError("compared")


class HashOnce(str):
    """Hashes once, for the dict it is put in, and raises after."""

    def __hash__(self):
        if getattr(self, "hashed", False):
            raise ArithmeticError("hashed again")
        self.hashed = True
        return str.__hash__(self)


@pytest.mark.parametrize("key, error", [(EqRaises("e"), LookupError), (HashOnce("h"), ArithmeticError)],
                         ids=["eq", "hash"])
def test_a_key_s_own_error_passes_on_before_any_storage(key, error):
    Count.built = 0
    with pytest.raises(error):
        Count((TICKS, {"first": np.zeros(3), key: np.zeros(3)}))
    assert Count.built == 0


def adding(added):
    """Values whose one key, compared, adds the key `added` to them."""
    values = {}

    class Adds(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            values.setdefault(added, np.zeros(3))
            return super().__eq__(other)

    values[Adds("a")] = np.ones(3)
    return values


@pytest.mark.parametrize("added, java", [("late", "java.lang.String late"), (np.int8(9), "java.lang.Byte 9")])
def test_a_key_added_while_the_keys_are_checked_gets_its_own_java_key(added, java):
    c = POC((TICKS, adding(added)))
    assert [f"{k.getClass().getName()} {k}" for k in c.getKeys()] == ["java.lang.String a", java]


@pytest.mark.parametrize("added, error", [((1, 2), TypeError), (float("nan"), ValueError)], ids=["tuple", "nan"])
def test_a_key_added_while_the_keys_are_checked_is_checked_too(added, error):
    with pytest.raises(error, match=re.escape(f"key {added!r} is ")):
        POC((TICKS, adding(added)))


class Narrowing(dict):
    """Values whose items() gives each key as an int8: equal to the dict's own, another Java key."""

    def items(self):
        return [(np.int8(k), v) for k, v in dict.items(self)]


def test_the_java_keys_are_those_of_the_keys_the_steps_store(probe):
    c = POC((TICKS, Narrowing({1: np.zeros(3), 2: np.ones(3)})))
    assert [f"{k.getClass().getName()} {k}" for k in c.getKeys()] == ["java.lang.Byte 1", "java.lang.Byte 2"]
    assert answer(probe, c, probe.key("java.lang.Byte", "2"))[0] == "utility true, first value 1.0"


# ---- keys Java cannot tell apart -------------------------------------------------------------



@pytest.mark.parametrize("keys, named", [
    (["ab", b"ab"], "keys 'ab' and b'ab'"),
    ([b"ab", "x", "ab"], "keys b'ab' and 'ab'"),
])
def test_keys_java_cannot_tell_apart_are_refused(keys, named):
    with pytest.raises(ValueError, match=re.escape(named) + " are the same key in Java"):
        POC((pd.Series([1, 2]), {k: np.array([1.0, 2.0]) for k in keys}))


def test_keys_java_tells_apart_are_kept():
    keys = ["1", 1, 1.5, True, "True", b"b"]  # True and 1 are one Python key already
    c = POC((pd.Series([1, 2]), {k: np.array([float(i), 0.0]) for i, k in enumerate(keys)}))
    assert c.getKeys().size() == 5
    assert [float(copy.copy(c).first().getValue().get(k)) for k in c.getKeys()] == \
           [float(c.first().getValue().get(k)) for k in c.getKeys()]
