"""Pickles and copies lose nothing: every storage kind, views up to three deep, pickle protocols
0 to 5 (5 with out-of-band buffers too), deepcopy and copy. The result is read from Java. A
subclass's own state comes along, spawned workers receive collections, tampered pickles are refused;
every reader of the values (views, copies, pickles, to_pandas, repr) reads them by position, checks
their length and takes them as they were when the call began.

Time bound: 9 ways x 80 examples, about 5 s on one core (the same cases in every run:
conftest.py)."""
import copy
import datetime
import multiprocessing
import pickle
import re

import jpype
import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import POC, build, jclass
from support.storage_kinds import KINDS, TICKS, N, make

from morvane.deps.kelmora import TRS

PROPERTY = settings(max_examples=80, deadline=None,
                    suppress_health_check=[HealthCheck.too_slow])

# Beyond storage_kinds: vectors of length 0, typed and listed.
VALUES = {k: v for k, v in KINDS.items() if k != "keyed"}
VALUES["vector-zero-float64"] = lambda: np.zeros((N, 0))
VALUES["vector-zero-uint8"] = lambda: np.zeros((N, 0), dtype=np.uint8)
ONE_DIMENSIONAL = [k for k in VALUES if not k.startswith("vector")]

# Indexes a Series of values may have: views cut it by position, whatever its labels.
INDEXES = {
    "default": lambda: None,
    "float": lambda: np.arange(N) * 10.0 + 10.0,
    "descending": lambda: np.arange(N)[::-1] * 3,
    "labels": lambda: [f"r{i}" for i in range(N)],
}

# Keys of each type the bridge converts (bytes becomes a java.lang.String).
KEYS = ["k", 7, True, 1.5, b"raw"]

WAYS = [f"pickle{p}" for p in range(6)] + ["pickle5-out-of-band", "deepcopy", "copy"]


@st.composite
def collections(draw):
    """A collection of any kind, as a Series with any index for 1-D values, keyed or not, with
    or without a TRS, and then 0 to 3 views deep."""
    def one():
        kind = draw(st.sampled_from(sorted(VALUES)))
        values = VALUES[kind]()
        if kind in ONE_DIMENSIONAL and draw(st.booleans()):
            values = pd.Series(values, index=INDEXES[draw(st.sampled_from(sorted(INDEXES)))]())
        return values

    if draw(st.booleans()):
        keys = draw(st.lists(st.sampled_from(KEYS), min_size=1, max_size=3, unique=True))
        values = {k: one() for k in keys}
    else:
        values = one()
    trs = TRS(datetime.timedelta(seconds=1)) if draw(st.booleans()) else None
    c = POC((pd.Series(TICKS), values), trs=trs)
    for _ in range(draw(st.integers(0, 3))):
        n = c.size()
        start = draw(st.integers(0, n))
        c = POC(c, indexes=slice(start, draw(st.integers(start, n))), trs=trs)
    return c


def through(way, c):
    """The collection after the way, and the buffers a pickle was read from."""
    if way == "deepcopy":
        return copy.deepcopy(c), []
    if way == "copy":
        return copy.copy(c), []
    if way == "pickle5-out-of-band":
        raw = []
        data = pickle.dumps(c, protocol=5, buffer_callback=raw.append)
        buffers = [bytearray(b.raw()) for b in raw]
        return pickle.loads(data, buffers=buffers), buffers
    return pickle.loads(pickle.dumps(c, protocol=int(way[-1]))), []


def arrays(c):
    """The numpy memory a collection holds on the Python side."""
    found = [c._time_ticks]
    parts = c._values.values() if isinstance(c._values, dict) else [c._values]
    for v in parts:
        a = v.to_numpy() if isinstance(v, pd.Series) else v
        if isinstance(a, np.ndarray) and a.dtype != object:
            found.append(a)
    return found


def java_types(keys):
    return [] if keys is None else [(str(k), jpype.JObject(k).getClass().getName()) for k in keys]


def utility_classes(c):
    util = c.getPythonUtil()
    if not c.bufferIsDict():
        return [util.getClass().getName()]
    return [util.getValueUtil(k).getClass().getName() for k in c.getKeys()]


def java_face(c):
    """What Java reads of a collection, and what it is made of."""
    mover = jclass("Mover")
    return {
        "observations": list(mover.read(c)),
        "keys": java_types(c.getKeys() if c.bufferIsDict() else None),
        "utilities": utility_classes(c),
        "vector lengths": ([int(v) for v in c._vector_len.values()] if c.bufferIsDict()
                           else int(c.getVectorLength())),
        "direct": [bool(c.isDirectBuffer(k)) for k in c.getKeys()] if c.bufferIsDict() else [bool(c.isDirectBuffer())],
        "bounds": (int(c._min_iat), int(c._max_iat)),
        "trs": repr(c._trs),
        "size": c.size(),
    }


@pytest.mark.parametrize("way", WAYS)
@PROPERTY
@given(c=collections())
def test_round_trip_loses_nothing_and_shares_nothing(way, c):
    before = java_face(c)
    d, buffers = through(way, c)
    assert type(d) is type(c)
    assert java_face(d) == before
    mine, theirs = arrays(d), arrays(c)
    if way == "copy":  # a view of the whole, by design
        assert np.shares_memory(mine[0], theirs[0]) or c.size() == 0
        return
    for a in mine:
        for b in theirs + [np.frombuffer(buf, dtype=np.uint8) for buf in buffers]:
            assert not np.shares_memory(a, b)
    python_side = [a.tolist() for a in mine]
    for buf in buffers:  # the buffers a pickle was read from are the caller's to reuse
        buf[:] = b"\xa5" * len(buf)
    assert java_face(d) == before
    assert [a.tolist() for a in arrays(d)] == python_side


# ---- copy, deepcopy, pickle of every kind, and to spawned workers ----------------------------



def same_collection(a, b, start=0, stop=None):
    """b holds a's observations, gap bounds, keys and TRS, and answers Java the same."""
    assert b._time_ticks.tolist() == a._time_ticks.tolist()
    assert (b._min_iat, b._max_iat) == (a._min_iat, a._max_iat)
    assert type(b._trs) is type(a._trs) and repr(b._trs) == repr(a._trs)
    mover = jclass("Mover")
    assert list(mover.read(b)) == list(mover.read(a))
    if a.size():
        for t in TICKS[[0, 3, 9]].tolist():
            assert list(mover.navigate(b, t)) == list(mover.navigate(a, t))


def test_copy_is_a_view_of_the_whole():
    c = build([1, 2, 3], trs=TRS())
    v = copy.copy(c)
    assert type(v) is type(c) and v is not c and v._trs is c._trs
    assert np.shares_memory(v._time_ticks, c._time_ticks) and np.shares_memory(v._values, c._values)
    same_collection(c, v)


@pytest.mark.parametrize("view", ["whole", "inner", "nested", "none"])
@pytest.mark.parametrize("kind", ["float64", "int8", "list-object", "list-series", "vector-int16",
                                  "vector-list-uint8", "keyed"])
@pytest.mark.parametrize("how", ["deepcopy", "pickle"])
def test_independent_copies(kind, view, how):
    c, _, _ = make(POC, kind, view)
    c._trs = TRS(datetime.timedelta(seconds=1))
    d = copy.deepcopy(c) if how == "deepcopy" else pickle.loads(pickle.dumps(c))
    assert type(d) is type(c)
    same_collection(c, d)
    assert not np.shares_memory(d._time_ticks, c._time_ticks)
    if kind == "keyed":
        assert list(d._values) == ["x", "name", 7] and [str(k) for k in d.getKeys()] == ["x", "name", "7"]
        assert not np.shares_memory(d._values["x"], c._values["x"])
    elif not kind.startswith(("list", "vector-list")):
        assert not np.shares_memory(d._values, c._values)


@pytest.mark.parametrize("kind", ["list-object", "list-series", "vector-list-uint8"])
def test_deepcopy_copies_what_list_storage_holds(kind):
    c, _, _ = make(POC, kind)
    d = copy.deepcopy(c)
    assert d._values is not c._values and np.asarray(d._values).tolist() == np.asarray(c._values).tolist()
    assert type(d._values) is type(c._values)


def _first_and_sum_from_java(c):
    """What a worker sends back: a view of what it was sent, read by Java."""
    view = c.tailSet(int(c._time_ticks[1]), True)
    return int(view.first().getTimeTick()), float(view.stream().mapToDouble(lambda o: float(o.getValue())).sum())


def test_collections_travel_to_spawned_workers():
    # Each spawned worker starts a JVM of its own when it unpickles its first collection.
    cs = [build(np.arange(100) * (i + 1), np.arange(100.0) + i) for i in range(4)]
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        got = pool.map_async(_first_and_sum_from_java, cs).get(timeout=240)
    assert got == [(i + 1, float(np.arange(1, 100).sum() + 99 * i)) for i in range(4)]


# ---- the state beyond the collection's own, Java's key types, refused pickles ----------------



class Tagged(POC):
    """A subclass with attributes of its own."""


class Slotted(POC):
    __slots__ = ("mark",)


class OwnState(POC):
    def __getstate__(self):
        return {"label": self.label.upper()}

    def __setstate__(self, state):
        self.label = state["label"] + "!"


@pytest.mark.parametrize("how", ["pickle0", "pickle2", "pickle5", "deepcopy", "copy"])
def test_subclasses_keep_their_own_attributes(how):
    t = Tagged((pd.Series([1, 2]), np.array([1.0, 2.0])))
    t.tag, t.notes, t.me = "x", ["a"], t
    s = Slotted((pd.Series([1, 2]), np.array([1.0, 2.0])))
    s.mark = 5
    o = OwnState((pd.Series([1, 2]), np.array([1.0, 2.0])))
    o.label = "l"
    again = {"deepcopy": copy.deepcopy, "copy": copy.copy}.get(
        how, lambda x: pickle.loads(pickle.dumps(x, protocol=int(how[-1]))))
    u, r, p = again(t), again(s), again(o)
    assert type(u) is Tagged and u.tag == "x" and u.notes == ["a"] and u.me is (t if how == "copy" else u)
    assert (u.notes is t.notes) == (how == "copy")  # copy.copy shares, as for any object
    assert type(r) is Slotted and r.mark == 5 and "mark" not in r.__dict__
    assert p.label == "L!"  # the class's own __getstate__ and __setstate__ decide
    assert str(u) == str(t) and str(r) == str(s)


@pytest.mark.parametrize("values, view", [
    ({True: np.array([1.0, 2.0]), "s": np.array([3.0, 4.0])}, slice(0, 2)),  # Boolean, not Long
    ({1.5: np.array([1.0, 2.0]), 7: np.array([1, 2])}, slice(1, 2)),  # Double keys pickle
    ({"z": np.zeros((2, 0))}, slice(1, 1)),  # an empty view of vectors of length 0
    (np.zeros((2, 0)), slice(2, 2)),
    (np.zeros((2, 0), dtype=np.uint8), slice(0, 0)),
])
@pytest.mark.parametrize("how", ["pickle", "deepcopy"])
def test_pickled_views_keep_java_key_types_and_utilities(values, view, how):
    v = POC(POC((pd.Series([1, 2]), values)), indexes=view)
    d = pickle.loads(pickle.dumps(v)) if how == "pickle" else copy.deepcopy(v)
    if v.bufferIsDict():
        assert [k.getClass().getName() for k in d.getKeys()] == [k.getClass().getName() for k in v.getKeys()]
        assert [type(d.getPythonUtil().getValueUtil(k)) for k in d.getKeys()] == \
               [type(v.getPythonUtil().getValueUtil(k)) for k in v.getKeys()]
    assert type(d.getPythonUtil()) is type(v.getPythonUtil())
    assert list(jclass("Mover").read(d)) == list(jclass("Mover").read(v))


@pytest.mark.parametrize("values", [
    np.array([1, 2, 3], dtype=np.uint8),
    np.array([True, False, True]),
    pd.Series(np.array([1, 2, 3], dtype=np.uint16), index=[5.0, 6.0, 7.0]),
    {"u": np.array([1, 2, 3], dtype=np.uint8), "f": np.array([1.0, 2.0, 3.0])},
])
def test_out_of_band_buffers_are_not_kept(values):
    c = POC((pd.Series([1, 2, 3]), values))
    raw = []
    data = pickle.dumps(c, protocol=5, buffer_callback=raw.append)
    buffers = [bytearray(b.raw()) for b in raw]
    d = pickle.loads(data, buffers=buffers)
    before = (str(d), [np.asarray(v).tolist() for v in (d._values.values() if isinstance(d._values, dict)
                                                        else [d._values])])
    assert raw  # the pickle did hand its arrays out of band
    for b in buffers:
        b[:] = b"\x07" * len(b)
    assert (str(d), [np.asarray(v).tolist() for v in (d._values.values() if isinstance(d._values, dict)
                                                      else [d._values])]) == before


@pytest.mark.parametrize("args, error", [
    ((dict, (pd.Series([1]), np.array([1.0])), (0, 0), None), "is built by"),
    (("not a class", (pd.Series([1]), np.array([1.0])), (0, 0), None), "is built by"),
    ((POC, [pd.Series([1]), np.array([1.0])], (0, 0), None), "holds a (ticks, values) pair"),
    ((POC, (pd.Series([1]),), (0, 0), None), "holds a (ticks, values) pair"),
])
def test_tampered_pickles_are_refused(args, error):
    with pytest.raises(TypeError, match=re.escape(error)):
        POC._from_pickle(*args)
    tampered = pickle.dumps(build([1, 2])).replace(b"\x88", b"\x89")  # still loads, or says why not
    try:
        pickle.loads(tampered)
    except Exception as e:  # noqa: BLE001 - any refusal is an exception, never a crash
        assert not isinstance(e, SystemError)


def test_a_pickle_of_mismatched_values_is_refused_by_construction():
    loader, args = build([1, 2]).__reduce__()
    cls, (ticks, _), iat, trs = args
    with pytest.raises(ValueError, match="values"):
        loader(cls, (ticks, np.array(["a"], dtype=object)), iat, trs)


# ---- every reader of the values (views, copies, pickles, to_pandas, repr): positions, lengths, one moment ----



def _float_indexed_series():
    return POC((pd.Series([10, 20, 30, 40]), pd.Series(list("abcd"), index=[10.0, 20.0, 30.0, 40.0])))


def _float_indexed_frame():
    frame = pd.DataFrame({"s": list("abcd"), "v": [1.0, 2.0, 3.0, 4.0]}, index=[10.0, 20.0, 30.0, 40.0])
    return POC((pd.Series([10, 20, 30, 40]), frame))


@pytest.mark.parametrize("make_it", [_float_indexed_series, _float_indexed_frame])
@pytest.mark.parametrize("how", ["view", "pickle", "deepcopy", "to_pandas", "repr"])
def test_views_of_series_values_keep_them_by_position(make_it, how):
    c = make_it()
    keyed = isinstance(c._values, dict)
    v = c.tailSet(20, True)
    want = ["b", "c", "d"]
    if how == "to_pandas":
        got = v.to_pandas()
        assert (got["s"] if keyed else got).tolist() == want
        return
    if how == "repr":
        assert [line.split("-> ")[1] for line in repr(v).split("\n")[1:]] == (
            [f"'s'={x} 'v'={f}" for x, f in zip(want, (2.0, 3.0, 4.0))] if keyed else want)
        return
    make = {"view": lambda: v, "pickle": lambda: pickle.loads(pickle.dumps(v)), "deepcopy": lambda: copy.deepcopy(v)}
    d = make[how]()
    got = [o.getValue() for o in d.toList()]
    assert [str(g.get("s")) if keyed else str(g) for g in got] == want


@pytest.mark.parametrize("replace, text", [
    (lambda c: setattr(c, "_values", c._values[:2]), "the values hold 2 elements, where 3 observations"),
    (lambda c: setattr(c, "_vector_len", 2),
     "the values hold 3 elements, where 3 observations of vector length 2 need 6"),
    # The count needed stays exact past Py_ssize_t (it was shown wrapped), and a negative length is named.
    (lambda c: setattr(c, "_vector_len", 2**62),
     "the values hold 3 elements, where 3 observations of vector length 4611686018427387904 need 13835058055282163712"),
    (lambda c: setattr(c, "_vector_len", -3),
     "the values hold 3 elements, where 3 observations of vector length -3 need a vector length of 0 or more "
     "in its place"),
    (lambda c: c._values.__setitem__("x", c._values["x"][:1]) if isinstance(c._values, dict) else None,
     "the values of key 'x' hold 1 elements"),
])
@pytest.mark.parametrize("how", ["to_pandas", "repr", "deepcopy", "pickle"])
def test_values_of_the_wrong_length_are_an_error(replace, text, how):
    c = POC((pd.Series([0, 10, 20]), {"x": np.array(["a", "b", "c"], dtype=object)}
             if "key" in text else np.array(["a", "b", "c"], dtype=object)))
    replace(c)
    act = {"to_pandas": lambda: c.to_pandas(), "repr": lambda: repr(c), "deepcopy": lambda: copy.deepcopy(c),
           "pickle": lambda: pickle.dumps(c)}[how]
    with pytest.raises(ValueError, match=re.escape(text)):
        act()


class Meddler(dict):
    """Vector lengths whose lookup adds keys to the collection's values, resizing that dict."""

    def __init__(self, c):
        super().__init__((k, 0) for k in c._values)
        self.c = c

    def __getitem__(self, k):
        for i in range(32):
            self.c._values.setdefault(f"added{i}", np.zeros(3))
        return 0


@pytest.mark.parametrize("how", [lambda c: list(c.to_pandas().columns), lambda c: repr(c).split("\n")[0]])
def test_values_are_read_as_they_were_when_the_call_began(how):
    c = POC((pd.Series([0, 10, 20]), {"a": np.zeros(3), "b": np.ones(3)}))
    c._vector_len = Meddler(c)
    got = how(c)
    assert got == ["a", "b"] or ("('a', 'b')" in got and "added" not in got)
