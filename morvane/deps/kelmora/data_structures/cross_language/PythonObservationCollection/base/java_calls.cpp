/*
 * Calls a one-argument Java method through the method object its class holds when the receiver,
 * method and argument all qualify, and otherwise through the ordinary call_method.
 */
#include "base/java_calls.hpp"
#include "base/cpython_internals.hpp"
#include "base/jpype_internals.hpp"
#include "base/lookups.hpp"
#include <cstdint>

namespace poc {
namespace {

// The bridge's attribute lookup for Java objects and its method type, fetched once.
struct Bridge {
    getattrofunc getattro = nullptr;
    PyTypeObject* method = nullptr;
};

const Bridge& bridge() {
    static Bridge b;
    static bool done = false;
    if (!done) {
        // Set before the lookups, so a failed fetch is not retried and a re-entrant call during
        // the import sees a null method.
        done = true;
        PyTypeObject* object = bridge_type(jpype_internals::kJavaObject);
        PyTypeObject* method = object ? bridge_type(jpype_internals::kJavaMethod) : nullptr;
        // Stored together: a non-null method implies that getattro was read too.
        if (method) {
            b.getattro = object->tp_getattro;
            b.method = method;
        }
    }
    return b;
}

bool java_int(PyObject* i) {
    // The exact check turns away bool, an int subclass. 2147483648 fits long long but exceeds
    // INT32_MAX, so it is refused below.
    if (!PyLong_CheckExact(i)) return false;
    int overflow;
    const long long v = PyLong_AsLongLongAndOverflow(i, &overflow);
    return !overflow && v >= INT32_MIN && v <= INT32_MAX;
}

}  // namespace

PyTypeObject* bridge_type(const char* name) {
    Ref jp = Ref::steal(PyImport_ImportModule(jpype_internals::kExtension));
    Ref type = jp ? Ref::steal(PyObject_GetAttrString(jp.get(), name)) : Ref{};
    PyErr_Clear();
    // The released reference is never dropped, which keeps the type alive.
    return type && PyType_Check(type.get()) ? reinterpret_cast<PyTypeObject*>(type.release()) : nullptr;
}

Ref call_java_method(PyObject* o, PyObject* name, PyObject* i) {
    const Bridge& b = bridge();
    PyTypeObject* tp = Py_TYPE(o);
    if (b.method && tp->tp_getattro == b.getattro && java_int(i)) {
        PyObject* m = class_attr_unshadowed(o, name);
        if (m && Py_TYPE(m) == b.method) {
            Ref hold = Ref::borrow(m);  // the call may change the class's attributes
            PyObject* argv[] = {o, i};
            return Ref::steal(PyObject_Vectorcall(m, argv, 2, nullptr));
        }
    }
    return call_method(o, name, i);
}

}  // namespace poc
