"""Builds collections while Python code the steps do not call reads every block it can reach,
then while such code edits the caller's arrays.

Each route is how such code runs in a real program: a profiler, a tracer, an audit hook, a gc
callback, a signal handler, another thread. A reader finds blocks as a debugger would: the
bytearrays in the frames of the stack, the buffers of collections still under construction and
the Java buffers (found through gc). Every byte it sees must be zero or its final value; the heap
is first filled with freed blocks of 0xff bytes of the blocks' sizes, which a block not cleared
would show. An editor moves the first tick and the first value of each array on by one wherever
it runs before the collection has the array's attribute (or entry) that numpy's assignment then
fills: the stored data must hold every such edit, as the assignment copies it.

Prints one line per route: "<route> <blocks seen> <blocks holding neither>", or with --edit
"<route> <edits made inside the buffer conversion> <builds missing an edit>".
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
MAIN = threading.main_thread().ident
IAT = (3, 3)  # given, so that the caller's int64 ticks are the ones copied


class Reader:
    def __init__(self):
        self.seen = 0
        self.bad = 0
        self.busy = False

    def check(self, raw):
        if len(raw) not in SIZES:
            return
        self.seen += 1
        # Byte by byte zeros or the final data: numpy lets the lock go while it copies a large
        # array, so another thread may see an assignment half done.
        got = np.frombuffer(raw, np.uint8)
        if not any(np.all((got == 0) | (got == np.frombuffer(f, np.uint8))) for f in ALLOWED if len(f) == len(raw)):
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

    def reached(self):
        return self.seen > 0

    def read(self, frame, generation=None):
        if self.busy:
            return
        self.busy = True
        try:
            self.frames(frame)
            self.building(generation)
        finally:
            self.busy = False


    def builds(self, rounds):
        for _ in range(rounds):
            for values in VALUES.values():
                poison()
                POC((TICKS, values))


class Editor:
    """Edits the arrays of the build under way wherever it runs before their assignment."""

    def __init__(self):
        self.busy = False
        self.build = None  # (collection, arrays by key, edits sure to precede the assignment, all edits)
        self.in_conversion = 0
        self.wrong = 0

    @staticmethod
    def unassigned(c, key):
        d = c.__dict__
        if key == "ticks":
            return "_time_ticks" not in d
        stored = d.get("_values")
        return stored is None if key is None else not isinstance(stored, dict) or key not in stored

    def edit(self, frame):
        build = self.build  # read once: another thread may start the next build meanwhile
        if self.busy or build is None:
            return
        self.busy = True
        try:
            c, arrays, sure, edits = build
            for key, array in arrays.items():
                if self.unassigned(c, key):
                    array.flat[0] += -1 if key == "ticks" else 1  # the ticks stay ascending
                    edits[key] += 1
                    # Vector values are assigned from the copy flatten makes after the conversion:
                    # an edit is sure to precede it when made in this thread inside the conversion.
                    vector = array.ndim > 1
                    if self.unassigned(c, key) and (not vector or (threading.get_ident() == MAIN and
                                                                   converting(frame, array.nbytes))):
                        sure[key] += 1  # still before the assignment, whatever ran meanwhile
                    self.in_conversion += converting(frame)
        finally:
            self.busy = False

    def reached(self):
        return self.in_conversion > 0

    def read(self, frame, generation=None):
        self.edit(frame)

    def frames(self, frame):
        self.edit(frame)

    def building(self, generation=None):
        pass

    def builds(self, rounds):
        for _ in range(rounds):
            for values in VALUES.values():
                ticks = TICKS.to_numpy().copy()
                given = {k: v.copy() for k, v in values.items()} if isinstance(values, dict) else values.copy()
                arrays = {"ticks": ticks, **(given if isinstance(given, dict) else {None: given})}
                before = {k: a.copy().reshape(-1) for k, a in arrays.items()}
                sure, edits = dict.fromkeys(arrays, 0), dict.fromkeys(arrays, 0)
                c = POC.__new__(POC)
                self.build = (c, arrays, sure, edits)
                c.__init__((ticks, given), IAT)
                self.build = None
                for k in arrays:
                    stored = c._time_ticks if k == "ticks" else c._values if k is None else c._values[k]
                    moved = (before[k][0] - stored[0]) if k == "ticks" else (stored[0] - before[k][0])
                    if not sure[k] <= moved <= edits[k] or not np.array_equal(stored[1:], before[k][1:]):
                        self.wrong += 1


def converting(frame, nbytes=None):
    """Whether the frame is inside the buffer conversion (of a block of nbytes, when given)."""
    while frame is not None and frame.f_code.co_name != "convertToDirectBuffer":
        frame = frame.f_back
    return frame is not None and (nbytes is None or len(frame.f_locals.get("obj", b"")) == nbytes)


def poison():
    junk = [bytearray(b"\xff") * size for size in SIZES for _ in range(4)]
    del junk


def profiler(reader):
    def profile(frame, event, arg):
        if event == "call":
            reader.read(frame, 0)
    sys.setprofile(profile)
    try:
        reader.builds(2)
    finally:
        sys.setprofile(None)


def tracer(reader):
    def trace(frame, event, arg):
        reader.read(frame, 0)
        return trace
    sys.settrace(trace)
    try:
        reader.builds(2)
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
        reader.builds(2)
    finally:
        active[0] = False


def gc_callback(reader):
    def callback(phase, info):
        if phase == "start":
            # A Java thread that runs Python code (the bridge's) collects too, with no frame of ours.
            reader.read(sys._getframe(0).f_back, 0)
    old = gc.get_threshold()
    gc.callbacks.append(callback)
    gc.set_threshold(1)
    try:
        reader.builds(2)
        # Such a thread's allocations may take the collections of a whole build: a few more then.
        for _ in range(20):
            if reader.reached():
                break
            reader.builds(1)
    finally:
        gc.set_threshold(*old)
        gc.callbacks.remove(callback)


def signal_handler(reader):
    def handler(signum, frame):
        reader.read(frame, 0)
    old = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 2e-5, 2e-5)
    try:
        reader.builds(40)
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
        reader.builds(150)
    finally:
        done.set()
        t.join()
        sys.setswitchinterval(old)


ROUTES = {f.__name__: f for f in (profiler, tracer, audit_hook, gc_callback, signal_handler, other_thread)}

if __name__ == "__main__":
    editing = "--edit" in sys.argv
    for name in [a for a in sys.argv[1:] if a != "--edit"] or ROUTES:
        if editing:
            editor = Editor()
            ROUTES[name](editor)
            print(name, editor.in_conversion, editor.wrong, flush=True)
        else:
            reader = Reader()
            ROUTES[name](reader)
            print(name, reader.seen, reader.bad, flush=True)
