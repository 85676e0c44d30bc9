"""One JVM for each Dask worker: started when the worker starts, shut down when it closes.

    from distributed import Client
    from morvane.deps.kelmora.dask import JVMPlugin

    if __name__ == "__main__":  # worker processes import this script too
        client = Client(cluster)
        client.register_plugin(JVMPlugin(classpath=["my-java-code.jar"]))

Registered on a client, the plugin runs on every worker there is and every worker that joins later
(one that replaces a dead worker too). It does its work on the worker's event loop, the main thread
of a worker process, never in a task thread:

- unpickling the plugin imports the host package, which starts the JVM with the host jar if none
  runs yet; setup then adds the ``classpath`` entries. A JVM already running is kept; the import
  checks that it loads the host classes and fails the registration with ``ImportError`` if it
  doesn't.
- teardown, when the worker closes, shuts down the JVM if the host package started it in this
  process and the plugin runs on the process's main thread. A JVM that something else started
  (``jpype.startJVM`` in a preload, say) is left to its owner, and so is the one JVM of a process
  whose workers are threads (``LocalCluster(processes=False)``): the client uses it too.
  Unregistering the plugin from a worker that keeps running leaves the JVM up: this process
  could not start another.

The ``classpath`` entries are made absolute where the plugin is made (the client), against its
current directory, so that a worker finds them wherever its own directory is; an entry that does
not exist is a ``FileNotFoundError`` naming it, there and again in the worker's setup.

Importing this module imports the host package, so the process that builds the plugin (the
client) starts its JVM as well; it needs one to read the collections that come back. A worker
imports it when it unpickles the plugin, on its event loop, just before setup: setup's class path
entries then go to the running JVM's class loader, where ``jpype.JClass`` finds them. The module
imports without Dask; the plugin can only be registered where ``distributed`` is installed.
"""
import os
import threading
from collections.abc import Iterable
from typing import TYPE_CHECKING

import jpype
import jpype.config

import morvane.deps.kelmora as _host  # starts the JVM, or checks the running one

try:
    from distributed.diagnostics.plugin import WorkerPlugin as _WorkerPlugin
except ImportError:
    _WorkerPlugin = object  # type: ignore[misc,assignment]

if TYPE_CHECKING:
    from distributed import Worker

__all__ = ["JVMPlugin"]

# The plugin instance that will shut the JVM of this process down, if any: one for the process,
# even if the plugin is registered twice under different names.
_owner: "JVMPlugin | None" = None


class JVMPlugin(_WorkerPlugin):
    """A worker plugin that gives each worker process its JVM with the host jar (see the module)."""

    name = "morvane-jvm"
    # Registered again under the same name, it is not torn down and set up anew: the JVM of a
    # process cannot start a second time.
    idempotent = True

    def __init__(self, classpath: Iterable[str | os.PathLike[str]] = ()) -> None:
        # The bridge would resolve a relative entry against the folder of the module that adds it.
        self.classpath = [_existing(os.fspath(entry)) for entry in classpath]
        self.owns_jvm = False

    def setup(self, worker: "Worker | None" = None) -> None:
        global _owner
        for entry in self.classpath:
            jpype.addClassPath(_existing(entry))
        if (_owner is None and _host._STARTED_JVM
                and threading.current_thread() is threading.main_thread()):
            _owner = self
            self.owns_jvm = True

    def teardown(self, worker: "Worker | None" = None) -> None:
        global _owner
        if not self.owns_jvm:
            return
        _owner = None
        self.owns_jvm = False
        if _closing(worker) and jpype.isJVMStarted():
            jpype.shutdownJVM()
            # The bridge's exit handler would shut the JVM down a second time, and that call puts
            # back the signal handlers of the JVM that is gone (and says so on stderr).
            jpype.config.onexit = False

    def __getstate__(self) -> dict[str, list[str]]:
        # What a worker receives: the class path, not this process's ownership.
        return {"classpath": self.classpath}

    def __setstate__(self, state: dict[str, list[str]]) -> None:
        self.classpath = state["classpath"]  # absolute already; setup checks them where it runs
        self.owns_jvm = False


def _existing(entry: str) -> str:
    """The class path entry made absolute, or FileNotFoundError naming it (``dir/*`` needs dir)."""
    path = os.path.abspath(entry)
    if not os.path.exists(path[:-1] if path.endswith(os.sep + "*") else path):
        raise FileNotFoundError(f"JVMPlugin: class path entry {entry!r} not found (looked for {path!r})")
    return path


def _closing(worker: "Worker | None") -> bool:
    """Whether the worker is going away (rather than only losing the plugin)."""
    if worker is None:
        return True
    from distributed.core import Status

    return worker.status in (Status.closing, Status.closed, Status.failed)
