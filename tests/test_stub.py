"""The type stub beside the extension describes the class as built."""
import ast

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
