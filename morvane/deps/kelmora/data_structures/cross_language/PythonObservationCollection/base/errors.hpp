// Errors that name what they refuse: the value shown briefly, the error it replaces kept as its
// cause.
#pragma once
#include "base/ref.hpp"

namespace poc {

// The pending error as an exception (null when none), its traceback kept on it.
PyObject* take_pending();

// The error now pending gets `cause` (an exception, taken) as its cause and context.
void chain_cause(PyObject* cause);

// repr(o) for an error's text: cut after 80 characters, and "<type object>" where repr fails
// (a KeyboardInterrupt, or a failing allocation, stays pending: null).
Ref shown_briefly(PyObject* o);

}  // namespace poc
