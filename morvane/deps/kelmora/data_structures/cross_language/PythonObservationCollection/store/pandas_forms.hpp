// What to_pandas gives back of the pandas objects given (pandas_forms.cpp). Reading and
// keeping a collection's form is public: store.hpp.
#pragma once
#include "base/lookups.hpp"

namespace poc::store {

// What to_pandas gives back beyond the stored ticks and values (store.hpp's pandas_form)
// of the ticks and values as given, or None.
Ref given_pandas_form(PyObject* ticks, PyObject* values, bool datetimes);

}  // namespace poc::store
