"""The floors' C extension (floors.c), compiled on first use next to its source."""
import importlib.util
import pathlib
import subprocess
import sys
import sysconfig

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE / "floors.c"


def load():
    target = HERE / ("floors" + sysconfig.get_config_var("EXT_SUFFIX"))
    if not target.exists() or target.stat().st_mtime < SOURCE.stat().st_mtime:
        cc = sysconfig.get_config_var("CC").split()[0] or "cc"
        subprocess.run([cc, "-O2", "-shared", "-fPIC", "-I", sysconfig.get_paths()["include"], str(SOURCE),
                        "-o", str(target)], check=True)
    spec = importlib.util.spec_from_file_location("floors", target)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    sys.modules.setdefault("floors", module)
    return module
