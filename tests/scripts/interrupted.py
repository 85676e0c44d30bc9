"""A loop of calls, Python to Java and Java to Python, until Ctrl-C; then the JVM must still answer."""
import signal
import sys

# A parent with a JVM may hand its children SIGINT blocked or ignored; start as a shell would.
print("inherited", signal.getsignal(signal.SIGINT), signal.pthread_sigmask(signal.SIG_BLOCK, []), file=sys.stderr)
signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
signal.signal(signal.SIGINT, signal.default_int_handler)

import numpy as np  # noqa: E402  (imported once SIGINT is Python's again)
import pandas as pd  # noqa: E402

import morvane.deps.kelmora  # noqa: E402,F401  (starts the JVM)
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (  # noqa: E402
    PythonObservationCollection as POC,
)

c = POC((pd.Series(np.arange(1000, dtype=np.int64)), np.arange(1000.0)))
print("looping", flush=True)
calls = 0
try:
    while True:
        c.ceiling(calls % 1000).getValue()
        c.headSet(calls % 1000, True).toList()
        calls += 1
except KeyboardInterrupt:
    print("KeyboardInterrupt", calls > 0, flush=True)
print("after", c.ceiling(5).getValue(), c.toList().size(), flush=True)
