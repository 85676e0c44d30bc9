// What to_pandas makes that repr shows too (to_pandas.cpp).
#pragma once
#include "base/lookups.hpp"

namespace poc::python_face {

// The ticks' instants under the TRS, as a DatetimeIndex in the TRS's zone.
Ref datetime_index(PyObject* ticks, PyObject* trs);

}  // namespace poc::python_face
