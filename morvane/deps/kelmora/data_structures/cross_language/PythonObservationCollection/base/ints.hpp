// Python integers read as C integers by the fast paths. Each returns false
// (with no error set) when the value does not fit, so the caller can take the
// literal path instead.
#pragma once
#include <Python.h>
#include <cstdint>

namespace poc {

// An int (or int subclass) within int64.
inline bool int64_of_long(PyObject* o, int64_t* v) {
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow) return false;
    if (x == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    *v = x;
    return true;
}

// operator.index(o) within int64.
inline bool int64_of_index(PyObject* o, int64_t* v) {
    PyObject* i = PyNumber_Index(o);
    if (!i) {
        PyErr_Clear();
        return false;
    }
    const bool fits = int64_of_long(i, v);
    Py_DECREF(i);
    return fits;
}

// An index result: an exact int that fits.
inline bool small_int(PyObject* o, Py_ssize_t* v) {
    int64_t x;
    if (!PyLong_CheckExact(o) || !int64_of_long(o, &x)) return false;
    *v = static_cast<Py_ssize_t>(x);
    return true;
}

}  // namespace poc
