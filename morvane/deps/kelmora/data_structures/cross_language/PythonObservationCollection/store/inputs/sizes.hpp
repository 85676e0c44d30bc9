// The size checks of the input gate (sizes.cpp). check_sizes, which a pickle's loader makes
// too, is declared in store.hpp.
#pragma once
#include "base/lookups.hpp"

namespace poc::store {

// How numpy's asarray reads an object: `items` for a sequence it reads as list() does, item by
// item, to the end the items give (the one form whose len() may disagree with its items);
// `exact` for a buffer or a range, whose length is exact; `whole` for a list or tuple (exact
// too, read by the steps that follow) and for an array or what makes one (__array__,
// __array_interface__, __array_struct__); `scalar` for what it takes as one object.
enum class Form { scalar, whole, exact, items };

Form form_of(PyObject* o);

// len(ticks), or -1 with len()'s error; ticks that give items without a length (a
// generator) are refused as unsized.
Py_ssize_t ticks_length(PyObject* ticks);

// Ticks with no dtype that are not a list or tuple, as numpy's asarray is to read them:
// refused from their len() when more than a buffer holds; a sequence numpy would read item
// by item (one of Python code's) as the list of its items, read at most one item past its
// length and refused when its length and its items disagree.
Ref sized_ticks(PyObject* ticks);

// Values without a dtype as numpy's asarray is to read them (the values of `key`, or of no key
// when null): a sequence it would read item by item (or a list or tuple of such rows) as the
// list of its items, a range refused from its len() when more than a collection holds, an
// object that gives items but has no length (a generator) refused; anything else as it is.
Ref sized_values(PyObject* values, PyObject* key);

// ValueError naming the shape unless its integer dimensions are not negative
// and their product fits in a size; dimensions of other types are left to the
// steps that read them.
int check_shape(PyObject* shape);

// ValueError naming the shape when the byte count of typed storage is
// negative or does not fit in a size.
int check_byte_count(PyObject* nbytes, PyObject* shape);

}  // namespace poc::store
