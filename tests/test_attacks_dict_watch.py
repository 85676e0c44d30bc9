"""The searches' memo of an instance's readings, attacked: edits of the dict by routes the common
ones leave out (from C, by dict methods that reach it otherwise, by dicts exchanged between
collections), dicts and instances freed and made again at the same addresses, and class changes;
each answer is compared with the literal steps'."""
import copy
import ctypes
import os
import pickle
import sys

import numpy as np
import pytest

from scripts import dict_watch
from scripts.dict_watch import answers, collection, ticks_after


def literal(c):
    return answers(c, dict_watch.Int)


def c_set_item(c, ticks):
    api = ctypes.pythonapi
    api.PyDict_SetItem.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.py_object]
    assert api.PyDict_SetItem(c.__dict__, "_time_ticks", ticks) == 0


def popitem_and_back(c, ticks):
    d = c.__dict__
    saved = dict(d)
    while d:
        d.popitem()
    saved["_time_ticks"] = ticks
    d.update(saved)


def reinit(c, ticks):
    d = c.__dict__
    d.__init__(_time_ticks=ticks)


def setdefault_after_delete(c, ticks):
    del c.__dict__["_time_ticks"]
    c.__dict__.setdefault("_time_ticks", ticks)


def cloned_into(c, ticks):
    # An emptied dict that an update fills whole (CPython clones the other's keys into it).
    d = c.__dict__
    saved = {**d, "_time_ticks": ticks}
    d.clear()
    d.update(saved)


def dict_detached_edited_and_back(c, ticks):
    # The remembered dict leaves the instance, is edited while away, and comes back.
    d = c.__dict__
    c.__dict__ = dict(d)
    d["_time_ticks"] = ticks
    c.__dict__ = d


def minimum_tick_edited(c, ticks):
    c._min_time_tick = 500  # the window's start moved, ticks as they are


def last_tick_edited(c, ticks):
    c._max_time_tick = 100  # the window's end moved, ticks as they are


ROUTES = {
    "PyDict_SetItem from C": c_set_item,
    "popitem, then update": popitem_and_back,
    "dict.__init__ again": reinit,
    "setdefault after a deletion": setdefault_after_delete,
    "cleared, then cloned into": cloned_into,
    "dict detached, edited, put back": dict_detached_edited_and_back,
    "vars() item set": lambda c, t: vars(c).__setitem__("_time_ticks", t),
    "_min_time_tick set": minimum_tick_edited,
    "_max_time_tick set": last_tick_edited,
}


@pytest.mark.parametrize("route", ROUTES)
def test_an_edit_by_another_route_is_seen(route):
    c = collection()
    unchanged = answers(c)
    assert answers(c) == unchanged  # from the memo
    ROUTES[route](c, ticks_after())
    want = literal(c)
    assert want != unchanged, "the edit shows nothing"
    assert answers(c) == want


def test_dicts_exchanged_between_collections_answer_as_their_contents():
    a, b = collection(), collection()
    b._time_ticks = ticks_after()
    ra, rb = answers(a), answers(b)
    assert ra != rb
    a.__dict__, b.__dict__ = b.__dict__, a.__dict__
    assert (answers(a), answers(b)) == (rb, ra) == (literal(a), literal(b))


def test_collections_freed_and_made_again_at_the_same_addresses_answer_afresh():
    # Each round frees a searched collection and its dict, then at once makes an instance and a
    # dict of other ticks: nothing allocated in between, CPython hands out the addresses just freed
    # (the dict from its free list), which a memo keyed by address must not answer for.
    seen_again = 0
    c = collection()
    for i in range(60):
        other = collection()
        other._time_ticks = np.arange(0, 1000 * (2 + i % 3), 10 * (2 + i % 3))
        state, kind = other.__dict__, type(other)
        answers(c)
        before = (id(c), id(c.__dict__))
        del c
        c = kind.__new__(kind)
        c.__dict__ = {**state}  # a dict from the free list
        seen_again += (id(c), id(c.__dict__)) == before
        assert answers(c) == literal(c), i
        del other, state
    if not seen_again and "ASAN_OPTIONS" in os.environ:
        pytest.skip("the sanitizer's allocator keeps freed memory apart: no address came again")
    assert seen_again > 0, "no address came again: the case shows nothing"


@pytest.mark.parametrize("make", [copy.copy, copy.deepcopy, lambda c: pickle.loads(pickle.dumps(c))],
                         ids=["copy", "deepcopy", "pickle"])
def test_a_copy_edited_leaves_the_original_s_answers_and_gives_its_own(make):
    c = collection()
    before = answers(c)
    d = make(c)
    assert answers(d) == before
    d._time_ticks = ticks_after()
    assert answers(d) == literal(d) != before
    assert answers(c) == before == literal(c)


def clear_type_cache():
    (getattr(sys, "_clear_internal_caches", None) or sys._clear_type_cache)()


def test_a_class_changed_under_a_remembered_instance_is_seen():
    c = collection()
    base = type(c)
    answers(c)

    class Shifted(base):
        def _get_min_index(self, t):
            return 0

        def _get_max_index(self, t):
            return len(self._time_ticks) - 1

    class Plain(base):
        pass

    c.__class__ = Shifted
    assert answers(c) == literal(c)
    c.__class__ = Plain
    assert answers(c) == literal(c)  # fit, and remembered
    clear_type_cache()
    Plain._get_min_index = Shifted._get_min_index
    assert answers(c) == literal(c)
    del Plain._get_min_index
    clear_type_cache()
    Plain.__bases__ = (base,)
    assert answers(c) == literal(c)
    c.__class__ = base
    assert answers(c) == literal(c)


def test_a_thread_editing_while_another_searches_gets_answers_of_one_state_or_the_other():
    import threading

    c = collection()
    states = [c._time_ticks, ticks_after()]
    targets = range(-5, 2100, 37)
    possible = [{t: int(np.searchsorted(ticks, t, side="left")) for t in targets} for ticks in states]
    stop = threading.Event()

    def edit():
        i = 0
        while not stop.is_set():
            i += 1
            c._time_ticks = states[i % 2]

    wrong = []
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    editor = threading.Thread(target=edit)
    editor.start()
    try:
        for _ in range(30):
            for t in targets:
                got = c._get_ceiling_index(t)
                if all(got != p[t] if p[t] < len(s) else got != -1 for p, s in zip(possible, states)):
                    wrong.append((t, got))
    finally:
        stop.set()
        editor.join()
        sys.setswitchinterval(interval)
    assert not wrong
