// Whether a search's ticks are known to ascend, so that the end of a run of
// equal ticks may be found by galloping instead of one tick at a time.
#pragma once
#include "base/numpy_internals.hpp"

namespace poc::navigation {

// True when `array`'s elements `e` are an ascending sequence: they lie, in
// order, on the int64 elements of the memoryview that owns them (as
// construction makes one over each block), and that memory was found ascending
// by one pass over it, remembered for the memoryview's lifetime. It is the
// collection's shared memory, which nothing writes after construction. Any
// other owner is never known ascending.
bool known_ascending(PyObject* array, const Int64Elements& e);

}  // namespace poc::navigation
