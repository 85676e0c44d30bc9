// The two paths of the index searches, each for the four kinds of search.
#pragma once
#include "navigation/bisect.hpp"

namespace poc::navigation {

// 1 with *out set when the fast path answers, 0 when the literal path must.
template <Kind K>
int search_fast(PyObject* self, PyObject* target, Py_ssize_t* out);

// The position found by the literal steps, or null with the error set.
template <Kind K>
PyObject* search_literal(PyObject* self, PyObject* target);

// len(self._time_ticks) as the fast path's readings of the instance give it, where they
// prove that the literal steps read the same array (an exact ndarray of our class's
// instance, read from a dict of exact str keys); -1 where the caller must take the steps.
Py_ssize_t remembered_tick_count(PyObject* self);

// Whether the type subtracts as int does (int, or a subclass that keeps int's
// subtraction): its arithmetic then means what int's does.
bool has_int_subtraction(PyTypeObject* tp);

}  // namespace poc::navigation

// The ticks the fast path has read since the last call, which starts the count again; the first
// call starts the counting (a search counts nothing before it). For the tests, which call it
// through ctypes (tests/ticks_counter.py): a C symbol of the library rather than a name in the
// module's namespace, which holds only the module's own bindings.
extern "C" __attribute__((visibility("default"))) Py_ssize_t poc_take_ticks_read();
