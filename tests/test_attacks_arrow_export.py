"""The Arrow export, attacked: requested schemas made by hand to cost what the collection cannot
give, and what the user put in place of the collection's arrays."""
import ctypes

import numpy as np
import pyarrow as pa
import pytest

from conftest import build


class ArrowSchemaStruct(ctypes.Structure):
    pass


P = ctypes.POINTER(ArrowSchemaStruct)
ArrowSchemaStruct._fields_ = [
    ("format", ctypes.c_char_p), ("name", ctypes.c_char_p), ("metadata", ctypes.c_char_p),
    ("flags", ctypes.c_int64), ("n_children", ctypes.c_int64), ("children", ctypes.POINTER(P)),
    ("dictionary", ctypes.c_void_p), ("release", ctypes.c_void_p), ("private_data", ctypes.c_void_p)]
CAPSULE_NEW = ctypes.pythonapi.PyCapsule_New
CAPSULE_NEW.restype, CAPSULE_NEW.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]


def shared_children(width, levels):
    """A capsule 'arrow_schema' of `levels` structs, each naming `width` children that are one
    and the same struct below: width**levels fields to read in a few structs of memory."""
    keep = []
    node = ArrowSchemaStruct(format=b"g", name=b"value", release=1)
    for _ in range(levels):
        children = (P * width)(*([ctypes.pointer(node)] * width))
        keep += [node, children]
        node = ArrowSchemaStruct(format=b"+s", name=b"", n_children=width, release=1,
                                 children=ctypes.cast(children, ctypes.POINTER(P)))
    keep.append(node)
    return CAPSULE_NEW(ctypes.addressof(node), b"arrow_schema", None), keep


@pytest.mark.parametrize("width, levels", [(20, 4), (3000, 2), (2**19, 1)])
def test_a_requested_schema_of_shared_children_is_refused_at_the_batch_s_size(width, levels):
    # Read whole, (60, 4) took seconds and gigabytes, and (100, 4) more memory than the machine
    # has; the refusal comes after a few fields, however many the schema names.
    c = build([0, 1, 2])
    capsule, keep = shared_children(width, levels)
    for export in (c.__arrow_c_array__, c.__arrow_c_stream__):
        with pytest.raises(ValueError) as e:
            export(capsule)
        assert str(e.value) == ("requested_schema names more fields than the collection's batch has: a batch of "
                                "the same columns, in the same order, is what it can give")
    del keep


@pytest.mark.parametrize("keys", [1, 300])
def test_a_requested_schema_of_the_batch_s_own_fields_is_read_whole(keys):
    # The bound leaves room for every schema that could be honoured, dictionaries beside them.
    values = {f"k{i}": np.arange(3, dtype=np.float32) for i in range(keys)}
    c = build([0, 1, 2], values)
    own = pa.table(c).schema
    wide = pa.schema([own.field(0)] + [pa.field(f.name, pa.float64()) for f in own][1:])
    table = pa.RecordBatchReader._import_from_c_capsule(c.__arrow_c_stream__(wide.__arrow_c_schema__())).read_all()
    assert table.schema == wide and table.column(f"k{keys - 1}").to_pylist() == [0.0, 1.0, 2.0]
    encoded = pa.schema([own.field(0)] + [pa.field(f.name, pa.dictionary(pa.int32(), pa.float32()))
                                          for f in own][1:])
    with pytest.raises(ValueError, match=r"^requested_schema asks for column 'k0' as dictionary<"):
        c.__arrow_c_array__(encoded.__arrow_c_schema__())


# values the user put in place of the collection's -> what the column then holds (None: refused)
REPLACED = {
    "strided": (np.arange(6.0)[::2], [0.0, 2.0, 4.0]),
    "reversed": (np.arange(3.0)[::-1], [2.0, 1.0, 0.0]),
    "another dtype": (np.array([1, 2, 3], np.int8), [1, 2, 3]),
    "a list": ([1.0, 2.0, 3.0], [1.0, 2.0, 3.0]),
    "a view of a view of a view": (np.arange(12.0)[2:][::2][1:4], [4.0, 6.0, 8.0]),
    "an ndarray subclass": (np.arange(3.0).view(np.matrix).A1.view(type("Sub", (np.ndarray,), {})), [0.0, 1.0, 2.0]),
    "big-endian": (np.arange(3, dtype=">f8"), None),
    "two dimensions": (np.arange(6.0).reshape(3, 2), None),
}


@pytest.mark.parametrize("name", REPLACED)
def test_values_put_in_place_by_the_user_export_as_they_read(name):
    c = build([0, 1, 2])
    values, want = REPLACED[name]
    c._values = values
    if want is None:
        with pytest.raises(TypeError, match="which has no Arrow column here"):
            pa.table(c)
        return
    table = pa.table(c)
    del values, c
    assert table.column("value").to_pylist() == want
