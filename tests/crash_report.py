"""Names the test that was running when the process running the tests dies (an abort, a signal).

pytest's faulthandler stays off (it fights the JVM's signal handling) and a dying process runs no
Python code, so a small process of its own listens: the test process tells it each test it
starts; when the pipe closes before the run has ended, the listener prints the last one. Parallel
workers need none: pytest-xdist names the test its crashed worker was running.
"""
import subprocess
import sys

import pytest

LISTENER = r"""
import sys
last, ended = None, False
for line in sys.stdin.buffer:
    line = line.decode(errors="replace").rstrip("\n")
    ended = line == "\0end"
    last = last if ended else line
if not ended:
    where = f"while running {last}" if last else "before its first test"
    sys.stderr.write(f"\n*** the test process died {where}\n")
"""


class CrashReport:
    def __init__(self):
        self.listener = subprocess.Popen([sys.executable, "-c", LISTENER], stdin=subprocess.PIPE,
                                         start_new_session=True)

    def tell(self, line):
        self.listener.stdin.write(line.encode() + b"\n")
        self.listener.stdin.flush()

    @pytest.hookimpl(tryfirst=True)
    def pytest_runtest_logstart(self, nodeid):
        self.tell(nodeid)

    def pytest_unconfigure(self):
        self.tell("\0end")
        self.listener.stdin.close()
        self.listener.wait()


def register(config):
    """Listens where this process runs the tests itself: neither xdist's controller nor its worker."""
    if not hasattr(config, "workerinput") and not config.getoption("numprocesses", None):
        config.pluginmanager.register(CrashReport(), "crash_report")
