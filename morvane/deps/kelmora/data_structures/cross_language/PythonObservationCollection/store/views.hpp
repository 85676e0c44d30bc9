// Views (views.cpp).
#pragma once
#include "base/lookups.hpp"

namespace poc::store {

// Construction of a view over `indexes` of the collection `data` (self is new).
int build_view(PyObject* self, PyObject* data, PyObject* indexes);

}  // namespace poc::store
