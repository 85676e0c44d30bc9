// Pieces shared by the searches, the point queries and the range views.
#pragma once
#include "base/function.hpp"
#include "base/ints.hpp"
#include "base/lookups.hpp"

namespace poc::navigation {

// `o == -1`, as the comparison operator tests it: 1, 0, or -1 on error.
int equals_minus_one(PyObject* o);

}  // namespace poc::navigation
