"""Java package roots of the host library, walked attribute by attribute."""
import types

import jpype

packages = types.SimpleNamespace(
    java=jpype.JPackage("java"),
    time_series=jpype.JPackage("com").veltra.research.time_series,
)
