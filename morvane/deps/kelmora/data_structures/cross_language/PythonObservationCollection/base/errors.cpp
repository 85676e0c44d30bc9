#include "base/errors.hpp"

namespace poc {

// The error now pending gets `cause` (an exception, taken) as its cause and context.
void chain_cause(PyObject* cause) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value && cause) {
        PyException_SetContext(value, Py_NewRef(cause));
        PyException_SetCause(value, cause);  // both take a reference
        cause = nullptr;
    }
    Py_XDECREF(cause);
    PyErr_Restore(type, value, tb);
}

// The pending error as an exception (null when none), its traceback kept on it.
PyObject* take_pending() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
}

// repr(o) for an error's text: cut after 80 characters, and "<type object>" where repr fails
// (a KeyboardInterrupt, or a failing allocation, stays pending: null).
Ref shown_briefly(PyObject* o) {
    constexpr Py_ssize_t kLongest = 80;
    Ref r = Ref::steal(PyObject_Repr(o));
    if (!r) {
        if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) return {};
        PyErr_Clear();
        return Ref::steal(PyUnicode_FromFormat("<%s object>", Py_TYPE(o)->tp_name));
    }
    if (PyUnicode_GET_LENGTH(r.get()) <= kLongest) return r;
    Ref head = Ref::steal(PyUnicode_Substring(r.get(), 0, kLongest));
    return head ? Ref::steal(PyUnicode_FromFormat("%U...", head.get())) : Ref{};
}

}  // namespace poc
