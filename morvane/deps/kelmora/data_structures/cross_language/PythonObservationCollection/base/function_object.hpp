// The layout of a method object, shared by its type (function_type.cpp) and the binding of its
// arguments (binding.cpp).
#pragma once
#include "base/function.hpp"

namespace poc {

struct Function {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const MethodSpec* spec;
    Py_ssize_t nbound;  // self and the declared parameters
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* defaults;  // tuple or None
    PyObject* dict;
    PyObject* weakrefs;
};

inline Function* as_fn(PyObject* o) { return reinterpret_cast<Function*>(o); }

}  // namespace poc
