// Calling into Python: attribute reads and writes, calls, method calls. Each
// returns a null Ref (or -1) with the Python error set on failure, and the
// caller passes the error on unchanged.
#pragma once
#include "base/ref.hpp"

namespace poc {

// A method body. a[0] is self, then the declared parameters in order (defaults
// filled in); a method declared with *args gets the tuple of extras last.
using MethodBody = PyObject*(PyObject* const* a);
using Impl = MethodBody*;

inline Ref attr(PyObject* o, PyObject* name) { return Ref::steal(PyObject_GetAttr(o, name)); }
inline int set_attr(PyObject* o, PyObject* name, PyObject* v) { return PyObject_SetAttr(o, name, v); }

// o[i], with i a Python int.
inline Ref item(PyObject* o, long i) {
    Ref key = Ref::steal(PyLong_FromLong(i));
    return key ? Ref::steal(PyObject_GetItem(o, key.get())) : Ref{};
}

// f(args...), through vectorcall.
template <class... A>
Ref call(PyObject* f, A*... a) {
    PyObject* argv[] = {nullptr, a...};
    return Ref::steal(PyObject_Vectorcall(f, argv + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// o.name(args...), looked up on the object at this moment.
template <class... A>
Ref call_method(PyObject* o, PyObject* name, A*... a) {
    PyObject* argv[] = {o, a...};
    return Ref::steal(
        PyObject_VectorcallMethod(name, argv, (1 + sizeof...(A)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// `a op b` as the comparison operator tests it: 1, 0, or -1 on error.
inline int compare(PyObject* a, PyObject* b, int op) {
    Ref r = Ref::steal(PyObject_RichCompare(a, b, op));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

// Clears the pending error when it is one of the `expected` ones (0); any other stays
// pending (-1). A probe that finds its step cannot be taken clears only the failures
// the step expects, and passes every other on.
template <class... E>
int clear_if(E... expected) {
    if (!(PyErr_ExceptionMatches(expected) || ...)) return -1;
    PyErr_Clear();
    return 0;
}

// New reference to None / True / False, for returning.
inline PyObject* none() { Py_RETURN_NONE; }
inline PyObject* boolean(bool b) { return PyBool_FromLong(b); }

}  // namespace poc
