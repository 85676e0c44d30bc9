// Pieces shared by the searches, the point queries and the range views.
#pragma once
#include "module/api.hpp"

namespace poc::navigation {

// True when `self.name` finds, through the type and unshadowed by the
// instance, our method object whose body is `impl`: calling the body directly
// is then the same as the method call, minus the call machinery.
bool own_method(PyObject* self, PyObject* name, Impl impl);

// self.name(arg), calling `impl` directly when the method is the class's own.
Ref call_self(PyObject* self, PyObject* name, Impl impl, PyObject* arg);

// The value of an index result; false when it is not an exact int that fits.
inline bool small_int(PyObject* o, Py_ssize_t* v) {
    if (!PyLong_CheckExact(o)) return false;
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow || (x == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    *v = static_cast<Py_ssize_t>(x);
    return true;
}

// `o == -1`, as the comparison operator tests it: 1, 0, or -1 on error.
int equals_minus_one(PyObject* o);

}  // namespace poc::navigation
