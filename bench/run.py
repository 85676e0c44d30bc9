"""Runs every bench/bench_*.py and prints one table of ratios. Each module runs in a process of its
own: the memory one module's rows allocate and free (10 M arrays, polars' and DuckDB's pools) moves
the allocator's thresholds, and with them the build rows of the modules after it.

`--write docs/performance.md` also puts the table, with the machine and versions it ran on, in that
file's section for this interpreter (between its `<!-- bench X.Y -->` markers, added at the end when
missing); the other interpreters' sections stay as they are."""
import dataclasses
import datetime
import importlib
import io
import json
import os
import pathlib
import platform
import re
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from common import Row, print_table  # noqa: E402


def machine():
    import jpype
    import numpy
    import pandas

    import morvane.deps.kelmora  # noqa: F401  (starts the JVM, which the modules' own processes ran)

    java = jpype.JClass("java.lang.System").getProperty("java.version")
    return (f"{platform.machine()}, {os.cpu_count()} cores, Python {platform.python_version()}, numpy "
            f"{numpy.__version__}, pandas {pandas.__version__}, JPype1 {jpype.__version__}, Java {java}")


def write(path, rows, command):
    version = "{}.{}".format(*sys.version_info[:2])
    table = io.StringIO()
    print_table(rows, out=table)
    block = (f"<!-- bench {version} -->\n### Python {version}\n\n{machine()}; "
             f"{datetime.date.today().isoformat()}, `{command}`.\n\n{table.getvalue()}<!-- /bench {version} -->")
    text = path.read_text()
    pattern = re.compile(rf"<!-- bench {re.escape(version)} -->.*?<!-- /bench {re.escape(version)} -->", re.S)
    text = pattern.sub(lambda _: block, text) if pattern.search(text) else text.rstrip("\n") + "\n\n" + block + "\n"
    path.write_text(text)


def main(args):
    target = None
    if "--write" in args:
        at = args.index("--write")
        target = pathlib.Path(args[at + 1])
        args = args[:at] + args[at + 2:]
    if args[:1] == ["--rows-of"]:
        rows = [dataclasses.asdict(r) for r in importlib.import_module(args[1]).rows()]
        pathlib.Path(args[2]).write_text(json.dumps(rows))
        return 0
    rows = []
    for path in sorted(HERE.glob("bench_*.py")):
        if args and path.stem not in args:
            continue
        print(f"running {path.name} ...", file=sys.stderr, flush=True)
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            subprocess.run([sys.executable, __file__, "--rows-of", path.stem, out.name], check=True)
            rows.extend(Row(**r) for r in json.loads(pathlib.Path(out.name).read_text()))
    print(f"\nmachine: {machine()}\n")
    print_table(rows)
    if target:
        write(target, rows, os.environ.get("BENCH_COMMAND", "python bench/run.py " + " ".join(sys.argv[1:])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
