"""The type stub beside the extension describes the class as built."""
import ast
import subprocess
import sys

from conftest import POC, ROOT

STUB = ROOT / "morvane/deps/kelmora/data_structures/cross_language/PythonObservationCollection.pyi"


def stub_class():
    tree = ast.parse(STUB.read_text())
    (cls,) = [n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "PythonObservationCollection"]
    return cls


def stub_methods():
    methods = {}
    for node in stub_class().body:
        if isinstance(node, ast.FunctionDef):
            methods.setdefault(node.name, []).append(node.args)
    return methods


def test_stub_names_every_method_in_class_order():
    built = POC.__mro__[1]  # the class before the bridge derived its proxy class
    assert list(stub_methods()) == [n for n, v in vars(built).items() if callable(v)]


def test_optional_arguments_are_positional_only():
    # The *args methods take their key or argument by position only.
    for name, forms in stub_methods().items():
        for args in forms:
            if args.vararg:
                assert not args.args[1:], name


def test_every_method_has_a_docstring():
    # Each overload has its own: editors show the one of the form in use.
    missing = [n.name for n in stub_class().body if isinstance(n, ast.FunctionDef) and not ast.get_docstring(n)]
    assert not missing


def mypy(*paths, cache):
    # As a typed user runs it (pandas-stubs installed); the bridge has no type information.
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--ignore-missing-imports", "--cache-dir",
                           str(cache), "--no-color-output", *map(str, paths)], cwd=ROOT, capture_output=True,
                          text=True, timeout=600)


def test_the_stub_accepts_every_form_the_guide_shows(tmp_path):
    checked = mypy(ROOT / "tests" / "typing" / "guide_examples.py", cache=tmp_path / "cache")
    assert checked.returncode == 0, checked.stdout + checked.stderr
    # and it still refuses what the class refuses: an array alone, a TRS as indexes, a str as trs; a
    # DataFrame taken from unkeyed values and a Series from keyed ones; a TRS of text
    wrong = tmp_path / "wrong.py"
    wrong.write_text(
        "import numpy as np\n"
        "import pandas as pd\n"
        "from morvane.deps.kelmora import TRS\n"
        "from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (\n"
        "    PythonObservationCollection as POC)\n"
        "POC(np.zeros(3))\n"
        "POC(([1], [1.0]), None, TRS())\n"
        "POC(([1], [1.0]), trs='UTC')\n"
        "frame: pd.DataFrame = POC(([1], [1.0])).to_pandas()\n"
        "series: pd.Series = POC(([1], {'x': [1.0]})).headSet(2, True).to_pandas()\n"
        "TRS('1ms')\n")
    refused = mypy(wrong, cache=tmp_path / "cache")
    assert [line.split(":")[1] for line in refused.stdout.splitlines() if ": error:" in line] == [
        "6", "7", "8", "9", "10", "11"], refused.stdout
