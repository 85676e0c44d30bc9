// The general pandas and dtype helpers the input gate borrows (pandas_inputs.cpp).
#pragma once
#include "base/lookups.hpp"

namespace poc::store {

// pd.<name>, the module global pd looked up now.
Ref pandas_attr(const char* name);

// isinstance(o, pd.<name>): 1, 0, or -1 on error.
int is_instance_of_pandas(PyObject* o, const char* name);

// o.dtype, or a null Ref (no error) when o has none.
Ref dtype_of(PyObject* o);

// The numpy dtype a pandas extension dtype (nullable, pyarrow) stands for, or
// a null Ref (no error) for any other dtype.
Ref numpy_dtype_of(PyObject* dtype);

// dtype.kind's letter, '\0' when it has none or it is no str; -1 on error.
int dtype_kind(PyObject* dtype);

// 1 when the dtype is one typed storage holds, 0 when not, -1 on error.
int typed_name(PyObject* dtype);

// The first position where `mask` (a numpy bool array) is true: -1 for none,
// -2 on error.
Py_ssize_t first_true(PyObject* mask);

}  // namespace poc::store
