"""Builds collections in a fresh interpreter, one thread, and prints how many assignments each
kind of build left out over blocks filled in C: one line per case, "<case> <ticks> <values>
<gc enabled after>".

A plain build of exact int64 ticks and exact float64 values must take the fast path (both left
out); where Python code could run in between (a tracer, a profiler, a gc callback, another
thread alive), both assignments run.
"""
import ctypes
import gc
import sys
import threading

import numpy as np
import pandas as pd

import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection as POC,
)

_take = ctypes.PyDLL(sys.modules[POC.__module__].__file__).poc_take_assignments_left_out
_take.argtypes = [ctypes.c_int]
_take.restype = ctypes.c_int64

N = 512
TICKS = pd.Series(np.arange(N, dtype=np.int64) * 3)
VALUES = np.arange(N, dtype=np.float64)


def build(check=True):
    c = POC((TICKS, VALUES))
    if check:
        assert np.array_equal(c._values, VALUES) and np.array_equal(c._time_ticks, TICKS.to_numpy())
    return c


def counts():
    return _take(0), _take(1)


def plain():
    build()


def traced():
    sys.settrace(lambda *a: None)
    try:
        build()
    finally:
        sys.settrace(None)


def profiled():
    sys.setprofile(lambda *a: None)
    try:
        build()
    finally:
        sys.setprofile(None)


def gc_callback():
    def callback(phase, info):
        pass
    gc.callbacks.append(callback)
    try:
        build()
    finally:
        gc.callbacks.remove(callback)


def other_thread():
    stop = threading.Event()
    t = threading.Thread(target=stop.wait)
    t.start()
    try:
        build()
    finally:
        stop.set()
        t.join()


def thread_joined_before():
    # A thread that ran and ended left no state behind: the build is alone again.
    t = threading.Thread(target=build)
    t.start()
    t.join()
    counts()  # the thread's own build, beside the main thread
    build()


def on_another_thread():
    t = threading.Thread(target=build)
    t.start()
    t.join()


def monitored():
    tool = 3
    sys.monitoring.use_tool_id(tool, "attack")
    sys.monitoring.register_callback(tool, sys.monitoring.events.CALL, lambda *a: None)
    sys.monitoring.set_events(tool, sys.monitoring.events.CALL)
    try:
        build()
    finally:
        sys.monitoring.set_events(tool, 0)
        sys.monitoring.free_tool_id(tool)


def gc_off():
    # The stretch turns gc off and back as it was: off stays off.
    gc.disable()
    try:
        build()
        return int(gc.isenabled())
    finally:
        gc.enable()


AUDITED = []


def audit_hook():
    # Audit hooks cannot be removed: this case runs last. The build may stay on the fast path only
    # where no event is raised inside the stretch; the events of the whole build are counted.
    sys.addaudithook(lambda event, args: AUDITED.append(event) if AUDITING else None)
    global AUDITING
    AUDITING = True
    try:
        build()
    finally:
        AUDITING = False
    return len(AUDITED)


AUDITING = False
CASES = [plain, traced, profiled, gc_callback, other_thread, thread_joined_before, on_another_thread, gc_off, plain,
         audit_hook]
if hasattr(sys, "monitoring"):
    CASES.insert(-2, monitored)

if __name__ == "__main__":
    build(check=False)  # the first build imports what the steps find
    counts()
    for i, case in enumerate(CASES):
        extra = case()
        print(f"{case.__name__}#{i}", *counts(), int(gc.isenabled()) if extra is None else extra)
