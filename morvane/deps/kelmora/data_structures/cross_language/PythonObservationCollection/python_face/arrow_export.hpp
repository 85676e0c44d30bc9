// The collection as Arrow data: __arrow_c_schema__, __arrow_c_array__ and __arrow_c_stream__,
// one record batch of a `time_tick` column and the value columns, whose buffers are the
// collection's own blocks wherever their type is Arrow's.
#pragma once
#include "base/lookups.hpp"

namespace poc::python_face {
// The methods' bodies (MethodBody, base/calls.hpp): (self) and (self, requested_schema).
MethodBody arrow_c_schema, arrow_c_array, arrow_c_stream;
}  // namespace poc::python_face
