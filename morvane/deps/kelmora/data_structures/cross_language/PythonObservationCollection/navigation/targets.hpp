// Datetime targets read as ticks (targets.cpp), for the point queries and the range views.
#pragma once
#include "base/lookups.hpp"

namespace poc::navigation {

// A target as the searches read it: an int (every Java caller's Long
// included) or any other non-datetime as it is; a datetime, or text read as
// pd.Timestamp reads it (naive text in the collection's zone), as its tick under
// the collection's TRS (TypeError without one), read exactly. A datetime that
// lies between two ticks gives the tick below it, with *between set.
Ref target_tick(PyObject* self, PyObject* target, bool* between);

// target_tick, with one added when `up` and the target lies between two ticks.
Ref rounded_target(PyObject* self, PyObject* target, bool up, bool* between);

}  // namespace poc::navigation
