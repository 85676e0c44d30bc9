#include "base/java_calls.hpp"
#include "base/cpython_internals.hpp"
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
        done = true;
        Ref jp = Ref::steal(PyImport_ImportModule("_jpype"));
        Ref object = jp ? Ref::steal(PyObject_GetAttrString(jp.get(), "_JObject")) : Ref{};
        Ref method = object ? Ref::steal(PyObject_GetAttrString(jp.get(), "_JMethod")) : Ref{};
        if (method && PyType_Check(object.get()) && PyType_Check(method.get())) {
            b.getattro = reinterpret_cast<PyTypeObject*>(object.get())->tp_getattro;
            b.method = reinterpret_cast<PyTypeObject*>(method.get());
        }
        PyErr_Clear();
    }
    return b;
}

bool java_int(PyObject* i) {
    if (!PyLong_CheckExact(i)) return false;
    int overflow;
    const long long v = PyLong_AsLongLongAndOverflow(i, &overflow);
    return !overflow && v >= INT32_MIN && v <= INT32_MAX;
}

}  // namespace

Ref call_java_method(PyObject* o, PyObject* name, PyObject* i) {
    const Bridge& b = bridge();
    PyTypeObject* tp = Py_TYPE(o);
    if (b.method && tp->tp_getattro == b.getattro && java_int(i)) {
        PyObject* m = internals::type_lookup(tp, name);
        PyObject** dict = internals::dict_slot(o);
        if (m && Py_TYPE(m) == b.method && (!dict || !*dict || !PyDict_GetItemWithError(*dict, name))) {
            Ref hold = Ref::borrow(m);  // the call may change the class's attributes
            PyObject* argv[] = {o, i};
            return Ref::steal(PyObject_Vectorcall(m, argv, 2, nullptr));
        }
        if (PyErr_Occurred()) return {};
    }
    return call_method(o, name, i);
}

}  // namespace poc
