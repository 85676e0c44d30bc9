// Observation store: construction from new data, value storage, views. What the layers above
// call of it, each with the file that defines it; the collection's state they read is in
// state.hpp.
#pragma once
#include "base/lookups.hpp"

namespace poc::store {
// The methods' bodies.
PyObject* init(PyObject* const* a);                          // __init__ (construction.cpp)
PyObject* calculate_iat(PyObject* const* a);                 // _calculate_iat (gap_pass.cpp)
PyObject* get_j_util_from_prev(PyObject* const* a);          // _get_j_util_from_prev (views.cpp)
PyObject* get_j_util_generic_from_prev(PyObject* const* a);  // _get_j_util_generic_from_prev (views.cpp)
PyObject* get_db_j_utils(PyObject* const* a);                // _get_db_j_utils (values.cpp)
PyObject* determine_db_values(PyObject* const* a);           // _determine_db_values (values.cpp)

// Records, when the module executes (construction.cpp), the callables and containers the construction's ticks
// copy relies on (0, or -1 with the error set): the copy is taken only while each is found
// again, so a replaced one sees the steps as they are.
int remember_copy_callables();

// A bytearray block wrapped as a little-endian Java direct byte buffer, as every
// build wraps its blocks: jpype.nio.convertToDirectBuffer, then order(LITTLE_ENDIAN).
// Returns the byte buffer; *ordered gets the result of the order() call (blocks.cpp).
Ref direct_buffer(PyObject* block, Ref* ordered);

// ValueError unless the values (each key's) match the n ticks in number and the ticks and typed
// values fit in Java buffers; a shape with a negative dimension or a size past 64 bits is named.
// Construction checks so before it allocates, and a pickle's loader before it copies
// (inputs/sizes.cpp): 0, or -1 with the error set.
int check_sizes(Py_ssize_t n, PyObject* values);

// What to_pandas gives back of the pandas objects a collection was built from beyond its
// attributes (pandas_forms.cpp): (index name, index dtype, Series name, value dtypes, a frame's
// columns), or None. Kept beside the collection for its life; None forgets it (0, or -1).
Ref pandas_form(PyObject* self);
int keep_pandas_form(PyObject* self, PyObject* form);
}  // namespace poc::store
