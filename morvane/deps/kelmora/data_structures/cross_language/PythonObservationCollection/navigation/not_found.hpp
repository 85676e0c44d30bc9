// A search's answer of no position (not_found.cpp).
#pragma once
#include "base/ref.hpp"

namespace poc::navigation {

// `o == -1`, as the comparison operator tests it: 1, 0, or -1 on error.
int equals_minus_one(PyObject* o);

}  // namespace poc::navigation
