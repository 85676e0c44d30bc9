"""Staged beside a sanitized build: an interpreter started with a bare environment (as some tests
start theirs) starts itself again with the sanitizer runtime preloaded, which the instrumented
extension needs before anything else is loaded."""
import json
import os
import sys

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sanitizer-env.json")) as _f:
    _env = json.load(_f)
if os.environ.get("LD_PRELOAD") != _env["LD_PRELOAD"]:
    os.execve(sys.executable, sys.orig_argv, {**os.environ, **_env})
