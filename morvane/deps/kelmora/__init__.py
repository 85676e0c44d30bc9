"""Host time-series library: the JVM context, the time reference system, the data structures.

Importing it starts the JVM with the host jar when no JVM runs yet. Class path entries added with
``jpype.addClassPath`` before the import are kept.
"""
import os
import threading

import jpype
import jpype.nio  # noqa: F401  (buffer conversion used by the data structures)

HOST_JAR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib", "kelmora-host.jar")
# Our Java navigation over the collections' buffers (morvane.navigation.ObservationNavigator).
NAVIGATOR_JAR = os.path.join(os.path.dirname(HOST_JAR), "morvane-navigator.jar")
_PROBE_CLASS = "com.veltra.research.time_series.core.utils.ObservationCollection"


def _start_jvm():
    """Starts the JVM if none runs yet; tells whether it did."""
    started = False
    if not jpype.isJVMStarted():
        if not os.path.isfile(HOST_JAR):
            raise ImportError(f"the host jar {HOST_JAR} is missing; build it with `make build`")
        jpype.addClassPath(HOST_JAR)
        if os.path.isfile(NAVIGATOR_JAR):
            jpype.addClassPath(NAVIGATOR_JAR)
        # No classpath argument: it would replace what the user added with addClassPath.
        # interrupt=False: Ctrl-C stays a KeyboardInterrupt of Python; the bridge's handler
        # would shut the JVM down instead, and the next call would abort the process.
        jpype.startJVM(convertStrings=False, interrupt=False)
        started = True
        # Started so, the bridge still routes SIGTERM to a Python interrupt it never set up: the
        # process would crash (SIGSEGV) instead of ending. SIGTERM then ends it as it ends any
        # Python process that has no handler of its own.
        signal = jpype.JClass("sun.misc.Signal")
        signal.handle(signal("TERM"), jpype.JClass("sun.misc.SignalHandler").SIG_DFL)
        if threading.current_thread() is not threading.main_thread():
            # The starting thread is the JVM's non-daemon "main" thread. The bridge calls
            # DestroyJavaVM at exit from Python's main thread, and it waits until its caller is the
            # last non-daemon thread: forever, since nothing detaches this one. As a daemon, like
            # every thread the bridge attaches on its own, it is not waited for.
            java_thread = jpype.JClass("java.lang.Thread")
            java_thread.detach()
            java_thread.attachAsDaemon()
    try:
        jpype.JClass(_PROBE_CLASS)
    except TypeError:
        raise ImportError(
            f"the running JVM cannot load {_PROBE_CLASS}: put {HOST_JAR} on its class path "
            "(jpype.addClassPath before jpype.startJVM)"
        ) from None
    return started


def _register_conversions():
    # Keyed collections answer some Object-typed Java calls with a Python dict; the bridge has
    # no conversion from dict to Object, so give it one: a HashMap of the same entries.
    @jpype.JConversion("java.lang.Object", instanceof=dict)
    def _dict_to_map(jcls, obj):
        result = jpype.JClass("java.util.HashMap")()
        for key, value in obj.items():
            result.put(key, value)
        return result


# Whether importing this package started the JVM of this process (the worker plugin shuts down only
# such a JVM).
_STARTED_JVM = _start_jvm()
_register_conversions()

from . import ts_context  # noqa: E402
from .trs import TRS  # noqa: E402

__all__ = ["HOST_JAR", "NAVIGATOR_JAR", "TRS", "ts_context"]
