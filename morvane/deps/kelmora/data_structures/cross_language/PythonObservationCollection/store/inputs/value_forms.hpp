// The forms of the values (value_forms.cpp).
#pragma once
#include "base/lookups.hpp"

namespace poc::store {

// The values to store: a DataFrame as a dict of its columns, a list (or
// anything numpy takes) as numpy's array of it, a dict's lists and tuples as
// arrays, everything else as it is.
Ref normalised_values(Ref values);

// Values of pandas' nullable or pyarrow dtypes as the numpy array of their
// width (NaN for missing floats), or, with missing integers or booleans, an
// object array with None; missing strings of pandas' str dtype as None;
// everything else as it is.
Ref storable_values(Ref values);

// The list of values for a Java list: datetimes as java.time.Instant (NaT as
// None), everything else as it is.
Ref java_convertible(PyObject* values, Ref listed);

}  // namespace poc::store
