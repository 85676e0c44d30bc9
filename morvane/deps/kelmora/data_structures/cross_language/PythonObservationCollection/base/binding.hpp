// The vectorcalls of the method objects (binding.cpp).
#pragma once
#include <Python.h>

namespace poc {

// Binds the arguments by the method's row (defaults, keywords, *args) and runs its body.
PyObject* bind_and_run(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames);

// For methods without *args: a call with every parameter by position runs the body on the
// arguments as they are; any other call is bound by bind_and_run.
PyObject* bind_and_run_fixed(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames);

}  // namespace poc
