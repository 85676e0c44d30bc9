"""The worker plugin's module where Dask cannot be imported: it imports (starting the JVM, as the
host package does), and its plugin still pickles, sets up and tears down by hand. Prints one JSON
line; the test reads it."""
import json
import pickle
import sys

sys.modules["distributed"] = None  # any import of it fails
sys.modules["dask"] = None

import jpype  # noqa: E402

from morvane.deps.kelmora.dask import JVMPlugin  # noqa: E402

result = {"JVM started": jpype.isJVMStarted()}
plugin = pickle.loads(pickle.dumps(JVMPlugin(classpath=[sys.argv[1]])))
result["a plugin"] = isinstance(plugin, JVMPlugin)
result["classpath"] = plugin.classpath
plugin.setup()
result["after setup"] = [plugin.owns_jvm,
                         jpype.JClass("poctest.ProtocolProbe") is not None]
plugin.teardown()
result["after teardown"] = jpype.isJVMStarted()
print(json.dumps(result))
