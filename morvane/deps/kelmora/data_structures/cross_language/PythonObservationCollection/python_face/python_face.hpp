// The Python face: what a Python user of pandas expects of a collection. to_pandas
// (to_pandas.cpp), a bounded repr (repr.cpp), copy, deepcopy and pickle (copies.cpp), all
// reading the storages as the Python side holds them (storages.cpp). Java is asked only which
// utility a storage has.
#pragma once
#include "base/lookups.hpp"

namespace poc::python_face {
// The methods' bodies (MethodBody, base/calls.hpp).
MethodBody to_pandas;
MethodBody repr;         // __repr__
MethodBody copy;         // __copy__
MethodBody deepcopy;     // __deepcopy__
MethodBody reduce;       // __reduce__
MethodBody from_pickle;  // _from_pickle(cls, data, iat, trs): a pickle's loader
}  // namespace poc::python_face
