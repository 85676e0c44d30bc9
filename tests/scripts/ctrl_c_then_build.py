"""Ctrl-C (sent by the process to itself) while Python code runs, then in a loop of constructions:
each time the KeyboardInterrupt is caught, no Java interrupt may be left pending on the thread, and
the first construction after it must work."""
import os
import signal
import sys
import threading
import time

# A parent with a JVM may hand its children SIGINT blocked or ignored; start as a shell would.
signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
signal.signal(signal.SIGINT, signal.default_int_handler)

import jpype  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import morvane.deps.kelmora  # noqa: E402,F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (  # noqa: E402
    PythonObservationCollection as POC,
)


def build():
    return POC((pd.Series(np.arange(10, dtype=np.int64)), np.arange(10.0)))


def seen_from_another_thread(java_thread):
    """Whether the Java thread has an interrupt pending, asked from another thread: a call on the
    interrupted thread itself would let the bridge take the interrupt (or raise it)."""
    answer = []
    worker = threading.Thread(target=lambda: answer.append(bool(java_thread.isInterrupted())))
    worker.start()
    worker.join()
    return answer[0]


this_java_thread = jpype.JClass("java.lang.Thread").currentThread()
# Ctrl-C while Python code runs (a sleep), then while constructions run.
for while_ in ("sleeping", "building"):
    threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
    built = 0
    try:
        if while_ == "sleeping":
            time.sleep(30)
        while True:
            build()
            built += 1
    except KeyboardInterrupt:
        print(while_, "KeyboardInterrupt", flush=True)
    print(while_, "Java interrupt pending", seen_from_another_thread(this_java_thread), flush=True)
    try:
        print(while_, "after", build().ceiling(5).getValue(), flush=True)
    except Exception as e:  # noqa: BLE001  (the line says what went wrong)
        print(while_, "after", f"{type(e).__name__}: {e}", flush=True)
sys.exit(0)
