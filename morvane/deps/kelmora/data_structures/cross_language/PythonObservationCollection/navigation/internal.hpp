// Pieces shared by the searches, the point queries and the range views.
#pragma once
#include "base/ints.hpp"
#include "base/lookups.hpp"

namespace poc::navigation {

// True when `self.name` finds, through the type and unshadowed by the
// instance, our method object whose body is `impl`: calling the body directly
// is then the same as the method call, minus the call machinery.
bool own_method(PyObject* self, PyObject* name, Impl impl);

// self.name(arg), calling `impl` directly when the method is the class's own.
Ref call_self(PyObject* self, PyObject* name, Impl impl, PyObject* arg);

// `o == -1`, as the comparison operator tests it: 1, 0, or -1 on error.
int equals_minus_one(PyObject* o);

}  // namespace poc::navigation
