// The arguments of construction (arguments.cpp).
#pragma once
#include "base/lookups.hpp"

namespace poc::store {

// TypeError unless data is a (time ticks, values) pair.
int check_data(PyObject* data);

// TypeError unless iat is None or a pair (tuple or list) of numbers (or None), one that says to
// pass (time ticks, values) as one pair where iat is the values given after the ticks (`data`);
// ValueError for a bound outside int64, NaN or infinite.
int check_iat(PyObject* iat, PyObject* data);

// TypeError unless trs is None or a TRS, or, for new data, when a TRS was
// given as indexes.
int check_trs(PyObject* trs, PyObject* indexes, bool new_data);

}  // namespace poc::store
