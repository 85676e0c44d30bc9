"""Sequences whose items Python code gives (a class with __len__ and __getitem__, a deque) are checked
against the size limits from len() before any item is read, and read at most one item past their
length: a length that disagrees with the items is refused, never read on or taken short. Rows that
are such sequences are read the same way. Something that gives items but has no length (a
generator) is refused. Such a sequence builds what the list of its items builds."""
import collections
import re

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import POC

TICKS_LIMIT = (2**31 - 1) // 8
MOST_READS = 50  # past this, a read is the fault: the old steps read on to the end, or for ever


class ReadTooFar(Exception):
    """More items were read than the refusal may take."""


class Lazy:
    """n items made when read: item(i), up to `ends` (IndexError there; None: never). Every read
    counts in `reads`, which rows can share with the sequence that holds them."""

    def __init__(self, n, item=float, ends="len", reads=None):
        self.n, self.item, self.ends = n, item, n if ends == "len" else ends
        self.reads = [0] if reads is None else reads

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        self.reads[0] += 1
        if self.reads[0] > MOST_READS:
            raise ReadTooFar(f"read {self.reads[0]} items")
        if self.ends is not None and i >= self.ends:
            raise IndexError(i)
        return self.item(i)


def values_limit(n, key=None):
    named = f"{n} values" if key is None else f"{n} values for key {key!r}"
    return (f"{named} do not fit: a collection holds at most {TICKS_LIMIT} observations, the time ticks a Java "
            "buffer holds")


TICKS_TEXT = f"{TICKS_LIMIT + 1} time ticks do not fit in a Java buffer: it holds at most {TICKS_LIMIT} time ticks"


def fit(n, most, per, width):
    return (f"{n} observations do not fit in a Java buffer: it holds at most {most} observations of vectors of "
            f"{per} {width}-byte values")


# name -> (data made from a shared read count, error text, most reads before the refusal)
BEFORE_READING = {
    "time ticks": (lambda r: (Lazy(TICKS_LIMIT + 1, int, reads=r), [0.0]), TICKS_TEXT, 0),
    "values": (lambda r: ([0], Lazy(TICKS_LIMIT + 1, reads=r)), values_limit(TICKS_LIMIT + 1), 0),
    "both, 300 million": (lambda r: (Lazy(300_000_000, int, reads=r), Lazy(300_000_000, reads=r)),
                          values_limit(300_000_000), 0),
    "a key's values": (lambda r: ([0], {"small": [1.0], "k": Lazy(TICKS_LIMIT + 1, reads=r)}),
                       values_limit(TICKS_LIMIT + 1, "k"), 0),
    "vectors of float64 arrays": (lambda r: ([0], Lazy(1_000_000, lambda i: np.zeros(300), reads=r)),
                                  fit(1_000_000, 894_784, 300, 8), 1),
    "vectors of lists of ints": (lambda r: ([0], Lazy(30_000, lambda i: [0] * 10_000, reads=r)),
                                 fit(30_000, 26_843, 10_000, 8), 1),
    "a key's int8 matrices": (lambda r: ([0], {"k": Lazy(1_000, lambda i: np.zeros((3, 10**6), np.int8), reads=r)}),
                              fit(1_000, 715, 3 * 10**6, 1), 1),
    "rows read item by item": (lambda r: ([0, 1], Lazy(2, lambda i: Lazy(2**31, reads=r), reads=r)),
                               "values at position 0: len() gives 2147483648: rows of that many make more elements "
                               "than a Java buffer or list holds (at most 2147483647)", 1),
    "a list of such rows": (lambda r: ([0, 1, 2], [Lazy(10**9, reads=r)] * 3),
                            "values at position 0: len() gives 1000000000: rows of that many make more elements "
                            "than a Java buffer or list holds (at most 2147483647)", 0),
    "a key's tuple of such rows": (lambda r: ([0], {"k": (Lazy(1, lambda i: Lazy(2**31, reads=r), reads=r),)}),
                                   "values for key 'k' at position 0, 0: len() gives 2147483648: rows of that many "
                                   "make more elements than a Java buffer or list holds (at most 2147483647)", 1),
    "a list of rows of float64 arrays": (lambda r: ([0], [Lazy(1000, lambda i: np.zeros(10**6), reads=r)] * 300),
                                         "values at position 0: 1000 rows of 1000000 elements make more elements "
                                         "than a Java buffer or list holds (at most 2147483647)", 1),
    "strings in rows of lists": (lambda r: ([0], Lazy(3000, lambda i: ["ab"] * 10**6, reads=r)),
                                 "values: 3000 rows of 1000000 elements make more elements than a Java buffer or list "
                                 "holds (at most 2147483647)", 1),
}


@pytest.mark.parametrize("name", BEFORE_READING)
def test_what_would_not_fit_is_refused_from_len_before_its_items_are_read(name):
    make, text, most = BEFORE_READING[name]
    reads = [0]
    with pytest.raises(ValueError, match=f"^{re.escape(text)}$"):
        POC(make(reads))
    assert reads[0] <= most


def never_ends(n, item=float, reads=None):
    return Lazy(n, item, ends=None, reads=reads)


def more(subject, n):
    return f"{subject}: len() gives {n}, but the sequence holds more items: its length and its items disagree"


def fewer(subject, n, held):
    return (f"{subject}: len() gives {n}, but the sequence holds {held} item{'' if held == 1 else 's'}: its length and "
            "its items disagree")


def deep_row(i, reads):
    """Rows of two rows; the one at position (1, 0) ends after one item of three."""
    return Lazy(2, lambda j: Lazy(3, ends=1 if (i, j) == (1, 0) else 3, reads=reads), reads=reads)


# name -> (data made from a shared read count, error text, reads before the refusal)
DISAGREEING = {
    "time ticks that never end": (lambda r: (never_ends(3, int, r), [0.0, 1.0, 2.0]), more("time ticks", 3), 4),
    "values that never end": (lambda r: ([0, 1, 2], never_ends(3, reads=r)), more("values", 3), 4),
    "a key's values that never end": (lambda r: ([0, 1, 2], {"a": [1.0] * 3, "k": never_ends(3, reads=r)}),
                                      more("values for key 'k'", 3), 4),
    "empty values that never end": (lambda r: ([], never_ends(0, reads=r)), more("values", 0), 1),
    "a row that never ends": (lambda r: ([0, 1], Lazy(2, lambda i: never_ends(2, reads=r), reads=r)),
                              more("values at position 0", 2), 1 + 3),
    "values that end early": (lambda r: ([0, 1, 2, 3, 4], Lazy(5, ends=2, reads=r)), fewer("values", 5, 2), 3),
    "time ticks that end at once": (lambda r: (Lazy(2, int, ends=0, reads=r), [0.0, 1.0]), fewer("time ticks", 2, 0),
                                    1),
    "a list of rows, one never ending": (lambda r: ([0, 1], [Lazy(1, reads=r), never_ends(1, reads=r)]),
                                         more("values at position 1", 1), 2 + 2),
    "a row of a row that ends early": (lambda r: ([0, 1], Lazy(2, lambda i: deep_row(i, r), reads=r)),
                                       fewer("values at position 1, 0", 3, 1), 1 + (1 + 4 + 1 + 4 + 1) + 1 + 1 + 2),
}


@pytest.mark.parametrize("name", DISAGREEING)
def test_a_length_that_disagrees_with_the_items_is_refused_one_item_past_it(name):
    make, text, reads_made = DISAGREEING[name]
    reads = [0]
    with pytest.raises(ValueError, match=f"^{re.escape(text)}$"):
        POC(make(reads))
    assert reads[0] == reads_made


class NoLength:
    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        return float(i)


class OnlyIter:
    def __iter__(self):
        return iter([1.0, 2.0])


# name -> (data, error text)
UNSIZED = {
    "values from a generator": (([0, 1], (float(i) for i in range(2))),
                                "values must be a sized sequence or an array, not a generator"),
    "values from an iterator": (([0, 1], iter([1.0, 2.0])),
                                "values must be a sized sequence or an array, not a list_iterator"),
    "values from map()": (([0, 1], map(float, range(2))), "values must be a sized sequence or an array, not a map"),
    "values with items but no length": (([0, 1], NoLength()),
                                        "values must be a sized sequence or an array, not a NoLength"),
    "values with only __iter__": (([0, 1], OnlyIter()), "values must be a sized sequence or an array, not a OnlyIter"),
    "a key's values from a generator": (([0, 1], {"k": (float(i) for i in range(2))}),
                                        "values for key 'k' must be a sized sequence or an array, not a generator"),
    "time ticks from a generator": (((i for i in range(2)), [1.0, 2.0]),
                                    "time ticks must be a sized sequence or an array, not a generator"),
}


@pytest.mark.parametrize("name", UNSIZED)
def test_what_gives_items_without_a_length_is_refused(name):
    data, text = UNSIZED[name]
    with pytest.raises(TypeError, match=f"^{re.escape(text)}$"):
        POC(data)


def outcome(data, iat=None):
    """What a construction builds, or its error."""
    try:
        c = POC(data, iat=iat)
    except Exception as e:  # noqa: BLE001
        return type(e), str(e)
    values = c._values if isinstance(c._values, dict) else {None: c._values}
    return (c._time_ticks.tolist(), (c._min_iat, c._max_iat), str(c._j_util.getClass().getSimpleName()),
            {k: (str(v.dtype), v.shape, v.tolist()) for k, v in values.items()})



# ---- hostile sequences ------------------------------------------------------------------------

class Hostile(Lazy):
    """A Lazy whose __len__ gives what `length` gives (or raises it)."""

    def __init__(self, length, **kw):
        super().__init__(3, **kw)
        self.length = length

    def __len__(self):
        if isinstance(self.length, BaseException):
            raise self.length
        return self.length


def error_of(call):
    try:
        call()
    except Exception as e:  # noqa: BLE001
        return type(e), str(e)
    raise AssertionError("no error")


# Where a sequence of n items goes: the time ticks, the values, a key's values, a row of the values.
PLACES = {
    "time ticks": lambda s, n=3: (s, [0.0] * n),
    "values": lambda s, n=3: (list(range(n)), s),
    "a key's values": lambda s, n=3: (list(range(n)), {"k": s}),
    "a row": lambda s, n=3: ([0], Lazy(1, lambda i: s)),
}
SUBJECTS = {"time ticks": "time ticks", "values": "values", "a key's values": "values for key 'k'",
            "a row": "values at position 0"}


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("length", [RuntimeError("len broke"), TypeError("no len today"), 2**70, -1, 1.5, "3",
                                    None, np.float64(3.0)], ids=repr)
def test_a_len_that_raises_or_gives_no_length_fails_as_len_does_before_any_read(place, length):
    s = Hostile(length)
    expected = error_of(lambda: len(s))
    assert error_of(lambda: POC(PLACES[place](s))) == expected
    assert s.reads[0] == 0


@pytest.mark.parametrize("place", PLACES)
def test_a_len_of_another_integer_type_is_its_value(place):
    assert outcome(PLACES[place](Hostile(np.int64(3)))) == outcome(PLACES[place]([0.0, 1.0, 2.0]))


class Raising(Lazy):
    def __init__(self, at, error, **kw):
        super().__init__(3, **kw)
        self.at, self.error = at, error

    def __getitem__(self, i):
        if i == self.at:
            self.reads[0] += 1
            raise self.error
        return super().__getitem__(i)


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("at", [0, 1, 2, 3])  # 3: the read past the length
@pytest.mark.parametrize("error", [KeyError("k"), RuntimeError("item broke"), ZeroDivisionError("x"),
                                   StopAsyncIteration()], ids=repr)
def test_an_item_that_raises_passes_its_error_on_unchanged(place, at, error):
    s = Raising(at, error)
    with pytest.raises(type(error)) as info:
        POC(PLACES[place](s))
    assert info.value is error
    assert s.reads[0] == at + 1


class Growing:
    """Each read adds an item: its length grows as it is read."""

    def __init__(self, n):
        self.items, self.reads = [float(i) for i in range(n)], 0

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        self.reads += 1
        if self.reads > MOST_READS:
            raise ReadTooFar(f"read {self.reads} items")
        self.items.append(0.0)
        return self.items[i]


class Shrinking(Growing):
    """Each read takes the last item away."""

    def __getitem__(self, i):
        self.reads += 1
        self.items.pop()
        return self.items[i]


@pytest.mark.parametrize("place", PLACES)
def test_a_sequence_that_changes_as_it_is_read_is_refused(place):
    growing, shrinking = Growing(3), Shrinking(4)
    with pytest.raises(ValueError, match=f"^{re.escape(more(SUBJECTS[place], 3))}$"):
        POC(PLACES[place](growing))
    assert growing.reads == 4
    with pytest.raises(ValueError, match=f"^{re.escape(fewer(SUBJECTS[place], 4, 2))}$"):
        POC(PLACES[place](shrinking, 4))
    assert shrinking.reads == 3  # items 0 and 1, then none at 2


def test_a_key_s_values_that_change_the_dict_as_they_are_read_leave_the_keys_given():
    values = {"a": [1.0, 2.0], "b": None, "c": np.array([5.0, 6.0])}

    def item(i):
        values.pop("a", None)
        values["late"] = "no"
        return float(i)

    values["b"] = Lazy(2, item)
    c = POC(([0, 1], values))
    assert list(c._values) == ["a", "b", "c"]
    assert [c._values[k].tolist() for k in "abc"] == [[1.0, 2.0], [0.0, 1.0], [5.0, 6.0]]


class IterMore(Lazy):
    """__getitem__ ends at the length, __iter__ (what list() and numpy read) does not."""

    def __iter__(self):
        i = 0
        while True:
            yield self[i % self.n]
            i += 1


def test_a_sequence_is_read_through_its_iterator_as_numpy_reads_it():
    s = IterMore(3)
    with pytest.raises(ValueError, match=f"^{re.escape(more('values', 3))}$"):
        POC(([0, 1, 2], s))
    assert s.reads[0] == 4
    deque = collections.deque([2.0, 1.0, 0.5])
    assert POC(([0, 1, 2], deque))._values.tolist() == [2.0, 1.0, 0.5]


def test_ticks_read_item_by_item_pass_the_exact_gate_a_list_passes():
    # numpy's array of ints among floats is one of floats: 2**53 + 1 would be stored as 2**53.
    ticks = [2**53 + 1, 2.0**54]
    for given_ticks in (collections.deque(ticks), Lazy(2, ticks.__getitem__)):
        assert POC((given_ticks, [1.0, 2.0]))._time_ticks.tolist() == [2**53 + 1, 2**54]


@pytest.mark.parametrize("rows", [[[[1.0], [1.0, 2.0]], [[1.0], [2.0]]], [[1.0, [2.0]], [1.0, 2.0]],
                                  [["a", [1.0]], ["b", [2.0]]]], ids=["ragged", "mixed depth", "objects"])
def test_a_first_row_numpy_cannot_take_alone_fails_as_the_list_of_rows_does(rows):
    assert outcome(([0, 1], lazy(rows, True))) == outcome(([0, 1], rows))


# ---- a lazy sequence builds what the list of its items builds --------------------------------

def lazy(items, deep, outer=True):
    """items as a Lazy (a list when not `outer`), their rows as Lazy ones when `deep`."""
    rows = [lazy(r, deep) if deep and isinstance(r, list) else r for r in items]
    return Lazy(len(rows), rows.__getitem__) if outer else rows


TICK = st.one_of(st.integers(-2**63, 2**63 - 1), st.integers(-2**65, 2**65),
                 st.floats(allow_nan=True, allow_infinity=True), st.sampled_from([2**53 + 1, 2**63 - 1, 0.5]))
SCALAR = st.one_of(st.floats(allow_nan=False), st.integers(-2**63, 2**63 - 1), st.integers(-2**70, 2**70),
                   st.booleans(), st.text(max_size=2))


@st.composite
def inputs(draw):
    n = draw(st.integers(0, 5))
    ticks = draw(st.lists(TICK, min_size=n, max_size=n))
    if draw(st.booleans()):
        ticks.sort(key=float)

    def column():
        m = draw(st.sampled_from([n] * 4 + [n + 1]))  # now and then a count the ticks' does not match
        width = draw(st.sampled_from([None, 0, 1, 3]))
        if width is None:
            return draw(st.lists(SCALAR, min_size=m, max_size=m))
        rows = draw(st.lists(st.lists(st.floats(allow_nan=False), min_size=width, max_size=width),
                             min_size=m, max_size=m))
        if rows and draw(st.integers(0, 4)) == 0:
            rows[-1] = rows[-1] + [1.0]  # ragged
        return rows

    keyed = draw(st.booleans())
    values = {"a": column(), "b": column()} if keyed else column()
    iat = draw(st.sampled_from([None, (1, 10)]))
    # lazy ticks; then lazy values, rows (a list of lazy rows where the values are not lazy)
    return ticks, values, iat, draw(st.booleans()), draw(st.sampled_from([(True, False), (True, True), (False, True)]))


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(inputs())
def test_a_lazy_sequence_builds_what_the_list_of_its_items_builds(case):
    ticks, values, iat, lazy_ticks, (outer, deep) = case
    as_lazy = (lambda v: {k: lazy(c, deep, outer) for k, c in v.items()}) if isinstance(values, dict) else \
        (lambda v: lazy(v, deep, outer))
    given_ticks = lazy(ticks, False) if lazy_ticks else ticks
    assert outcome((given_ticks, as_lazy(values)), iat) == outcome((ticks, values), iat)
