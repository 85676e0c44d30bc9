"""Edits of a searched collection's instance dict, by each route Python has, and the searches'
answers after them, in a process of their own: `exhausted` takes every dict watcher id before the
first search; `silenced` stops the extension's watcher after the collections were searched once."""
import ctypes
import json
import sys

import numpy as np
import pandas as pd

KINDS = ("higher", "lower", "ceiling", "floor")
TARGETS = range(-5, 2100, 37)


class Int(int):
    """A target with a comparison of its own: the searches take the literal steps for it."""

    def __lt__(self, other):
        return int(self) < other


def answers(c, wrap=int):
    out = []
    for kind in KINDS:
        search = getattr(c, f"_get_{kind}_index")
        try:
            out.append([search(wrap(t)) for t in TARGETS])
        except Exception as e:  # noqa: BLE001  (the literal steps' error is the answer)
            out.append(f"{type(e).__name__}: {e}")
    return out


def ticks_before():
    return np.arange(0, 1000, 10)


def ticks_after():
    return np.arange(0, 2000, 20)


def set_statement(c, ticks):
    c._time_ticks = ticks


def set_in_a_loop(c, ticks):
    # Enough runs of one store for the interpreter to specialise it, the last one setting `ticks`.
    before = c._time_ticks
    for i in range(64):
        c._time_ticks = (before, ticks)[i % 2]


def delete_statement(c, ticks):
    del c._time_ticks


def replace_dict(c, ticks):
    c.__dict__ = {**c.__dict__, "_time_ticks": ticks}


# route -> (the edit, whether the dict itself stays: its memo then ends only by a watcher's event)
ROUTES = {
    "attribute set": (set_statement, True),
    "attribute set in a specialised loop": (set_in_a_loop, True),
    "setattr()": (lambda c, t: setattr(c, "_time_ticks", t), True),
    "object.__setattr__": (lambda c, t: object.__setattr__(c, "_time_ticks", t), True),
    "__dict__ item set": (lambda c, t: c.__dict__.__setitem__("_time_ticks", t), True),
    "__dict__.update": (lambda c, t: c.__dict__.update(_time_ticks=t), True),
    "__dict__ |=": (lambda c, t: c.__dict__.__ior__({"_time_ticks": t}), True),
    "del attribute": (delete_statement, True),
    "__dict__.pop": (lambda c, t: c.__dict__.pop("_time_ticks"), True),
    "__dict__.clear": (lambda c, t: c.__dict__.clear(), True),
    "__dict__ replaced": (replace_dict, False),
}


def collection():
    from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
        PythonObservationCollection,
    )

    return PythonObservationCollection((pd.Series(ticks_before()), np.arange(100.0)))


WATCH_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)


def take_every_watcher_id():
    """Adds do-nothing dict watchers until CPython has no id left; their count."""
    add = ctypes.pythonapi.PyDict_AddWatcher
    add.argtypes, add.restype = [WATCH_CALLBACK], ctypes.c_int
    callback = WATCH_CALLBACK(lambda *args: 0)
    take_every_watcher_id.keep = callback
    taken = 0
    while True:
        try:
            add(callback)
        except RuntimeError:  # "no more dict watcher IDs available"
            return taken
        taken += 1


def main(mode):
    report = {}
    if mode == "exhausted":  # before the import, whose first build reads dicts already
        report["taken"] = take_every_watcher_id()
    import jpype

    import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
    from morvane.deps.kelmora.data_structures.cross_language import PythonObservationCollection as module

    lib = ctypes.PyDLL(module.__file__)
    collections = {route: collection() for route in ROUTES}
    # The ticks each starts with, alive to the end: a memo left stale by a silenced watcher holds
    # them borrowed, and would read freed memory otherwise.
    kept = [c._time_ticks for c in collections.values()]
    for c in collections.values():
        answers(c)
    report["watcher"] = lib.poc_dict_watcher()
    if mode == "silenced":
        report["silenced"] = lib.poc_dict_watch_silence()
    results = {}
    java_long = jpype.JClass("java.lang.Long")
    for route, (edit, _) in ROUTES.items():
        c = collections[route]
        unchanged = answers(c)
        answers(c)  # remembered, if anything is
        edit(c, ticks_after())
        results[route] = {"unchanged": unchanged, "fast": answers(c), "java": answers(c, java_long),
                          "literal": answers(c, Int)}
    report["routes"] = results
    print(json.dumps(report))
    del kept


if __name__ == "__main__":
    main(sys.argv[1])
