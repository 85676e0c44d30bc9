"""The searches remember an instance's readings while its dict stays unchanged: by the dict's
version before 3.13, by the events of a dict watcher of the extension's from 3.13 on. Every route
of an edit to the dict is seen at the next search, with or without a watcher, and the watcher's
events are what the memo rests on: silenced, the same edits give stale answers."""
import ctypes
import json
import sys

import jpype
import numpy as np
import pytest

from conftest import poc_module
from scripts import dict_watch
from scripts.dict_watch import ROUTES, answers, collection, ticks_after
from scripts.runner import crashed, run_script

_lib = ctypes.PyDLL(poc_module.__file__)
WATCHED = sys.version_info >= (3, 13)
needs_watchers = pytest.mark.skipif(sys.version_info < (3, 12), reason="dict watchers came in 3.12")
needs_ours = pytest.mark.skipif(not WATCHED, reason="the dicts' own versions serve before 3.13")

FAST = {"int": int, "np.int64": np.int64, "java.lang.Long": jpype.JClass("java.lang.Long")}


def check_seen(route, result):
    assert result["literal"] != result["unchanged"], f"{route}: the edit shows nothing"
    assert result["fast"] == result["literal"], route
    assert result["java"] == result["literal"], route


@pytest.mark.parametrize("route", ROUTES)
def test_an_edit_of_a_searched_instance_s_dict_is_seen(route):
    c = collection()
    unchanged = answers(c)
    answers(c)  # from the memo
    ROUTES[route][0](c, ticks_after())
    literal = answers(c, dict_watch.Int)
    check_seen(route, {"unchanged": unchanged, "fast": answers(c), "java": answers(c, FAST["java.lang.Long"]),
                       "literal": literal})
    assert answers(c, np.int64) == literal


def test_edits_cycling_over_more_collections_than_are_remembered_are_seen():
    many = [collection() for _ in range(40)]
    for round_ in range(3):
        for i, c in enumerate(many):
            ticks = ticks_after() + 7 * ((i + round_) % 5)
            c._time_ticks = ticks
            assert answers(c) == answers(c, dict_watch.Int), (round_, i)


def run_alone(mode, tmp_path):
    proc = run_script("dict_watch.py", mode, cwd=tmp_path, timeout=120)
    assert proc.returncode == 0, crashed(proc)
    return json.loads(proc.stdout.strip().splitlines()[-1])


@needs_watchers
def test_with_every_watcher_id_taken_the_searches_read_the_dict_each_time(tmp_path):
    report = run_alone("exhausted", tmp_path)
    assert report["taken"] >= 1
    assert report["watcher"] == -1
    for route, result in report["routes"].items():
        check_seen(route, result)


@needs_ours
def test_a_silenced_watcher_leaves_the_memo_stale(tmp_path):
    """What the suite would see if the callback did nothing: each edit that keeps the dict is missed."""
    report = run_alone("silenced", tmp_path)
    assert report["watcher"] >= 0 and report["silenced"] == 0
    for route, result in report["routes"].items():
        if ROUTES[route][1]:
            assert result["fast"] == result["unchanged"] != result["literal"], route
        else:  # a new dict is not the remembered one
            check_seen(route, result)


CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)


@pytest.fixture
def later_watcher():
    """A dict watcher added after the extension's, whose callback runs the given Python code."""
    api = ctypes.pythonapi
    api.PyDict_AddWatcher.argtypes, api.PyDict_AddWatcher.restype = [CALLBACK], ctypes.c_int
    api.PyDict_Watch.argtypes = api.PyDict_Unwatch.argtypes = [ctypes.c_int, ctypes.py_object]
    api.PyDict_ClearWatcher.argtypes = [ctypes.c_int]
    hooks = []
    callback = CALLBACK(lambda *event: [hook() for hook in hooks] and 0)
    answers(collection())  # the extension's watcher first
    ours = _lib.poc_dict_watcher()
    theirs = api.PyDict_AddWatcher(callback)
    assert theirs > ours
    watched = []

    def watch(d, hook):
        api.PyDict_Watch(theirs, d)
        watched.append(d)
        hooks.append(hook)
    yield watch
    for d in watched:
        api.PyDict_Unwatch(theirs, d)
    api.PyDict_ClearWatcher(theirs)


@needs_ours
@pytest.mark.parametrize("route", [r for r, (_, keeps) in ROUTES.items() if keeps])
def test_a_search_run_between_an_event_and_its_change_is_not_remembered(later_watcher, route):
    """CPython sends the event before the change: code a later watcher runs then sees the dict as
    it was, and what it reads must not outlive the change."""
    c = collection()
    unchanged = answers(c)
    seen = []
    later_watcher(c.__dict__, lambda: seen.append(answers(c)))
    ROUTES[route][0](c, ticks_after())
    assert seen and seen[0] == unchanged
    check_seen(route, {"unchanged": unchanged, "fast": answers(c), "java": answers(c, FAST["java.lang.Long"]),
                       "literal": answers(c, dict_watch.Int)})


# method -> (a stand-in the instance's dict takes after the method ran, what ceiling(t) then gives)
SHADOWS = {
    "_get_ceiling_index": (lambda t: 5, lambda found: int(found.getTimeTick()) == 50),
    "_j_observation": (lambda i: "shadowed", lambda found: found == "shadowed"),
}


@pytest.mark.parametrize("name", SHADOWS)
def test_a_method_shadowed_by_the_instance_after_calls_is_called(name):
    c = collection()
    before = [c.ceiling(33) for _ in range(3)]  # the check that the instance leaves it to the class, remembered
    assert int(before[0].getTimeTick()) == 40
    stand_in, gives = SHADOWS[name]
    setattr(c, name, stand_in)
    assert gives(c.ceiling(33))
    delattr(c, name)
    assert int(c.ceiling(33).getTimeTick()) == 40
