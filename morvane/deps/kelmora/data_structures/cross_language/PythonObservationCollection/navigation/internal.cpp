/*
 * Runs a method's C++ body directly when attribute lookup on the instance would reach that same
 * body, and otherwise calls it by name through Python; also tests results against -1.
 */
#include "navigation/internal.hpp"
#include "base/cpython_internals.hpp"
#include "base/function.hpp"

namespace poc::navigation {

bool own_method(PyObject* self, PyObject* name, Impl impl) {
    PyTypeObject* tp = Py_TYPE(self);
    if (tp->tp_getattro != PyObject_GenericGetAttr) return false;
    PyObject* m = internals::type_lookup(tp, name);
    if (!m || method_body(m) != impl) return false;
    PyObject** dict = internals::dict_slot(self);
    // An entry under this name in the instance's own dict would shadow the class's method, so it
    // rules out the direct call.
    return !dict || !*dict || !PyDict_GetItemWithError(*dict, name);  // str keys: no error
}

Ref call_self(PyObject* self, PyObject* name, Impl impl, PyObject* arg) {
    if (!own_method(self, name, impl)) return call_method(self, name, arg);
    PyObject* args[] = {self, arg};
    return Ref::steal(impl(args));
}

int equals_minus_one(PyObject* o) {
    Py_ssize_t v;
    if (small_int(o, &v)) return v == -1;
    Ref minus_one = Ref::steal(PyLong_FromLong(-1));
    Ref r = minus_one ? Ref::steal(PyObject_RichCompare(o, minus_one.get(), Py_EQ)) : Ref{};
    return r ? PyObject_IsTrue(r.get()) : -1;
}

}  // namespace poc::navigation
