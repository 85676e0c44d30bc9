"""Runs every bench/bench_*.py and prints one table of ratios.

`--write docs/performance.md` also puts the table, with the machine and versions it ran on, in that
file's section for this interpreter (between its `<!-- bench X.Y -->` markers, added at the end when
missing); the other interpreters' sections stay as they are."""
import datetime
import importlib
import io
import os
import pathlib
import platform
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from common import print_table  # noqa: E402


def machine():
    import jpype
    import numpy
    import pandas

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
    rows = []
    for path in sorted(HERE.glob("bench_*.py")):
        if args and path.stem not in args:
            continue
        module = importlib.import_module(path.stem)
        print(f"running {path.name} ...", file=sys.stderr, flush=True)
        rows.extend(module.rows())
    print(f"\nmachine: {machine()}\n")
    print_table(rows)
    if target:
        write(target, rows, os.environ.get("BENCH_COMMAND", "python bench/run.py " + " ".join(sys.argv[1:])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
