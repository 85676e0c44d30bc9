"""Host time-series library: the JVM context, the time reference system, the data structures.

Importing it starts the JVM with the host jar when no JVM runs yet. Class path entries added with
``jpype.addClassPath`` before the import are kept.
"""
import os
import signal
import threading


def _in_main_interpreter() -> bool:
    """Whether this is the process's main interpreter (True where sub-interpreters cannot be told)."""
    try:
        import _interpreters as interpreters  # 3.13 and later
    except ImportError:
        try:
            import _xxsubinterpreters as interpreters  # type: ignore[no-redef, unused-ignore]
        except ImportError:
            return True
    current, main = interpreters.get_current(), interpreters.get_main()
    # 3.13 names an interpreter by (id, how it was made); the ids tell.
    current_id = current[0] if isinstance(current, tuple) else current
    return bool(current_id == (main[0] if isinstance(main, tuple) else main))


# Before the bridge is imported: a sub-interpreter that imported it would shut the process's JVM
# down when it ends, under the main interpreter still using it.
if not _in_main_interpreter():
    raise ImportError(f"{__name__} can only be imported in the main interpreter: the JVM it starts belongs "
                      "to the process, and a sub-interpreter that ends would shut it down")

import jpype  # noqa: E402
import jpype.nio  # noqa: E402  (buffer conversion used by the data structures)

HOST_JAR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib", "kelmora-host.jar")
# Our Java navigation over the collections' buffers (morvane.navigation.ObservationNavigator).
NAVIGATOR_JAR = os.path.join(os.path.dirname(HOST_JAR), "morvane-navigator.jar")
_PROBE_CLASS = "com.veltra.research.time_series.core.utils.ObservationCollection"


def _start_jvm() -> bool:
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
        # Started so, the bridge's SIGINT handler interrupts the Java thread that started the JVM
        # and then raises KeyboardInterrupt in Python. Caught while Python code runs, the Java
        # interrupt stays pending, and the next call that wraps a Java object on that thread raises
        # InterruptedException. Python's own handler takes SIGINT back: Ctrl-C is a
        # KeyboardInterrupt as in any Python program, and no Java thread is left interrupted.
        if threading.current_thread() is threading.main_thread():
            handler = signal.getsignal(signal.SIGINT)
            if handler is not None:  # None: a handler Python did not install, left as it is
                signal.signal(signal.SIGINT, handler)
        # Started so, the bridge still routes SIGTERM to a Python interrupt it never set up: the
        # process would crash (SIGSEGV) instead of ending. SIGTERM then ends it as it ends any
        # Python process that has no handler of its own.
        java_signal = jpype.JClass("sun.misc.Signal")
        java_signal.handle(java_signal("TERM"), jpype.JClass("sun.misc.SignalHandler").SIG_DFL)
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


def _register_conversions() -> None:
    # Keyed collections answer some Object-typed Java calls with a Python dict; the bridge has
    # no conversion from dict to Object, so give it one: a HashMap of the same entries.
    @jpype.JConversion("java.lang.Object", instanceof=dict)  # type: ignore[untyped-decorator]
    def _dict_to_map(jcls: object, obj: dict[object, object]) -> object:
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
