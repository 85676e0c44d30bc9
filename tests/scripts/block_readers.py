"""Builds collections while Python code the steps do not call reads every block it can reach.

Each route is how such code runs in a real program: a profiler, a tracer, an audit hook, a gc
callback, a signal handler, another thread. A reader finds blocks as a debugger would: the
bytearrays in the frames of the stack, the buffers of collections still under construction
and the Java buffers (found through gc). Every block it sees must hold zeros or its final data; the heap is first
filled with freed blocks of 0xff bytes of the blocks' sizes, which a block not cleared would show.

Prints one line per route: "<route> <blocks seen> <blocks holding neither>".
"""
import contextlib
import gc
import signal
import sys
import threading

import jpype
import numpy as np
import pandas as pd

import morvane.deps.kelmora  # noqa: F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection as POC,
)

N = 2048
TICKS = pd.Series(np.arange(N, dtype=np.int64) * 3)
VALUES = {
    "scalar": np.arange(1, N + 1, dtype=np.float64),
    "vector": np.arange(1, 2 * N + 1, dtype=np.int32).reshape(N, 2),
    "keyed": {"a": np.arange(1, N + 1, dtype=np.float64), "b": np.arange(1, N + 1, dtype=np.int16)},
}
ALLOWED = {TICKS.to_numpy().tobytes()} | {
    v.tobytes() for values in VALUES.values() for v in (values.values() if isinstance(values, dict) else [values])}
SIZES = {len(b) for b in ALLOWED}
BUFFER = jpype.JClass("java.nio.Buffer")


class Reader:
    def __init__(self):
        self.seen = 0
        self.bad = 0
        self.busy = False

    def check(self, raw):
        if len(raw) not in SIZES:
            return
        self.seen += 1
        if raw.count(0) != len(raw) and raw not in ALLOWED:
            self.bad += 1

    def frames(self, frame):
        while frame is not None:
            for v in list(frame.f_locals.values()):
                if isinstance(v, bytearray):
                    self.check(bytes(v))
            frame = frame.f_back

    def building(self, generation=None):
        found = gc.get_objects() if generation is None else gc.get_objects(generation)
        for o in found:
            if isinstance(o, BUFFER) and o.isDirect():
                self.check(np.asarray(o).view(np.uint8).tobytes())
            elif type(o) is POC:
                d = o.__dict__
                if "_values" in d and not isinstance(d["_values"], dict):
                    continue
                db = d.get("_db_values")
                for buffer in (list(db.values()) if isinstance(db, dict) else [db] if db is not None else []):
                    with contextlib.suppress(TypeError, ValueError):  # a Java list
                        self.check(np.asarray(buffer).view(np.uint8).tobytes())

    def read(self, frame, generation=None):
        if self.busy:
            return
        self.busy = True
        try:
            self.frames(frame)
            self.building(generation)
        finally:
            self.busy = False


def poison():
    junk = [bytearray(b"\xff") * size for size in SIZES for _ in range(4)]
    del junk


def builds(rounds):
    for _ in range(rounds):
        for values in VALUES.values():
            poison()
            POC((TICKS, values))


def profiler(reader):
    def profile(frame, event, arg):
        if event == "call":
            reader.read(frame, 0)
    sys.setprofile(profile)
    try:
        builds(2)
    finally:
        sys.setprofile(None)


def tracer(reader):
    def trace(frame, event, arg):
        reader.read(frame, 0)
        return trace
    sys.settrace(trace)
    try:
        builds(2)
    finally:
        sys.settrace(None)


def audit_hook(reader):
    active = [True]

    def hook(event, args):
        if active[0] and not reader.busy:  # sys._getframe is audited too
            reader.busy = True
            frame = sys._getframe(1)
            reader.busy = False
            reader.read(frame, 0)
    sys.addaudithook(hook)  # hooks cannot be removed: it is switched off instead
    try:
        builds(2)
    finally:
        active[0] = False


def gc_callback(reader):
    def callback(phase, info):
        if phase == "start":
            reader.read(sys._getframe(1), 0)
    old = gc.get_threshold()
    gc.callbacks.append(callback)
    gc.set_threshold(1)
    try:
        builds(2)
    finally:
        gc.set_threshold(*old)
        gc.callbacks.remove(callback)


def signal_handler(reader):
    def handler(signum, frame):
        reader.read(frame, 0)
    old = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 2e-5, 2e-5)
    try:
        builds(40)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)


def other_thread(reader):
    done = threading.Event()
    main = threading.main_thread().ident

    def scan():
        # Mostly the frames, which are cheap to read, so that the main thread is caught often.
        i = 0
        while not done.is_set():
            i += 1
            reader.frames(sys._current_frames().get(main))
            if i % 16 == 0:
                reader.building(0)
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    t = threading.Thread(target=scan)
    t.start()
    try:
        builds(150)
    finally:
        done.set()
        t.join()
        sys.setswitchinterval(old)


ROUTES = {f.__name__: f for f in (profiler, tracer, audit_hook, gc_callback, signal_handler, other_thread)}

if __name__ == "__main__":
    for name in sys.argv[1:] or ROUTES:
        reader = Reader()
        ROUTES[name](reader)
        print(name, reader.seen, reader.bad, flush=True)
