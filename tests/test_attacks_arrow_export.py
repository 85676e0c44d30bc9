"""The Arrow export, attacked: requested schemas made by hand to cost what the collection cannot
give, and what the user put in place of the collection's arrays."""
import ctypes

import numpy as np
import pyarrow as pa
import pytest

from conftest import build
from test_arrow_export import CAPSULE_NEW, ArrowSchemaStruct

P = ctypes.POINTER(ArrowSchemaStruct)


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
