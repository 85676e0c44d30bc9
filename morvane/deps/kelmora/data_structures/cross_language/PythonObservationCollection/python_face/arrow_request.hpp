// A consumer's requested schema, honoured where the batch can take its types without loss.
#pragma once
#include "python_face/arrow_columns.hpp"

namespace poc::python_face {

// The batch in the types of `requested` (None, or a capsule of a schema), or -1 with the error
// set where it asks for what the collection cannot give.
int honour(Batch* b, PyObject* requested);

}  // namespace poc::python_face
