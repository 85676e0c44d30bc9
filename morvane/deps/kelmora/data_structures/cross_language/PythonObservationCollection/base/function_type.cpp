// The function type of the class's methods: its object's lifetime, attributes and signature,
// as a Python function has them. Calls go through binding.cpp.
#include "base/function.hpp"
#include "base/binding.hpp"
#include "base/function_object.hpp"
#include "base/cpython_internals.hpp"
#include "base/host_names.hpp"
#include "base/lookups.hpp"
#include "base/module_state.hpp"
#include <structmember.h>
#include <array>
#include <cstddef>

namespace poc {
namespace {

PyObject* descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

// The references clear drops; the names stay until dealloc.
std::array<PyObject**, 4> cleared_fields(Function* f) { return {&f->module, &f->doc, &f->defaults, &f->dict}; }

int traverse(PyObject* self, visitproc visit, void* arg) {
    Function* f = as_fn(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    for (PyObject** field : cleared_fields(f)) Py_VISIT(*field);
    return 0;
}

// The two names become the empty string, never null (as a Python function's do): the getters
// and repr still read them when Python code meets a cleared method during a collection.
int clear(PyObject* self) {
    Function* f = as_fn(self);
    if (PyObject* empty = PyUnicode_FromStringAndSize(nullptr, 0)) {
        Py_XSETREF(f->qualname, Py_NewRef(empty));
        Py_XSETREF(f->name, empty);
    } else {
        // Without memory for even that (the interpreter keeps one empty string, so never in
        // practice): the names stay, and the collection frees the method with the cycle's rest.
        PyErr_Clear();
    }
    for (PyObject** field : cleared_fields(f)) Py_CLEAR(*field);
    return 0;
}

void dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (as_fn(self)->weakrefs) PyObject_ClearWeakRefs(self);
    clear(self);
    Py_CLEAR(as_fn(self)->name);
    Py_CLEAR(as_fn(self)->qualname);
    PyObject_GC_Del(self);
    Py_DECREF(tp);
}

PyObject* repr(PyObject* self) { return PyUnicode_FromFormat("<function %U at %p>", as_fn(self)->qualname, self); }

// Attribute getters and setters, as Python functions have them.
PyObject* get_field(PyObject* self, void* offset) {
    PyObject* v = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + reinterpret_cast<Py_ssize_t>(offset));
    return Py_NewRef(v ? v : Py_None);  // None once cleared, as a Python function's
}

int set_any(PyObject* self, PyObject* value, void* offset) {
    PyObject** slot = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) +
                                                   reinterpret_cast<Py_ssize_t>(offset));
    Py_XINCREF(value);
    Py_XSETREF(*slot, value ? value : Py_NewRef(Py_None));
    return 0;
}

// A name attribute, which only a str may replace (as for a Python function).
int set_text(PyObject** slot, PyObject* value, const char* attribute) {
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", attribute);
        return -1;
    }
    Py_INCREF(value);
    Py_XSETREF(*slot, value);
    return 0;
}

int set_name(PyObject* self, PyObject* value, void*) { return set_text(&as_fn(self)->name, value, "__name__"); }

int set_qualname(PyObject* self, PyObject* value, void*) {
    return set_text(&as_fn(self)->qualname, value, "__qualname__");
}

int set_defaults(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value && !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    PyObject* v = value ? Py_NewRef(value) : Py_NewRef(Py_None);
    Py_XSETREF(as_fn(self)->defaults, v);
    return 0;
}

// "($self, data, iat=None, ...)" so that inspect.signature knows the method.
PyObject* get_text_signature(PyObject* self, void*) {
    const MethodSpec& s = *as_fn(self)->spec;
    Ref parts = Ref::steal(PyList_New(0));
    if (!parts) return nullptr;
    const int first_default = s.nparams() - s.ndefaults;
    for (int i = 0; i <= s.nparams(); ++i) {
        Ref p = Ref::steal(i == 0                   ? PyUnicode_FromString("self")
                           : i - 1 >= first_default ? PyUnicode_FromFormat("%s=None", s.params[i - 1])
                                                    : PyUnicode_FromString(s.params[i - 1]));
        if (!p || PyList_Append(parts.get(), p.get()) < 0) return nullptr;
    }
    if (s.varargs) {
        Ref p = Ref::steal(PyUnicode_FromString("*args"));
        if (!p || PyList_Append(parts.get(), p.get()) < 0) return nullptr;
    }
    Ref sep = Ref::steal(PyUnicode_FromString(", "));
    if (!sep) return nullptr;
    Ref joined = Ref::steal(PyUnicode_Join(sep.get(), parts.get()));
    if (!joined) return nullptr;
    return PyUnicode_FromFormat("(%U)", joined.get());
}

// Pickled by reference, as Python's functions are: the module and the
// qualified name that find it again (a pickle's loader is one of these).
PyObject* reduce(PyObject* self, PyObject*) { return Py_NewRef(as_fn(self)->qualname); }

PyMethodDef methods[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr},
};

// A getset closure: the offset of the Function field it reads.
void* field(std::size_t offset) noexcept { return reinterpret_cast<void*>(offset); }

PyGetSetDef getset[] = {
    {"__name__", get_field, set_name, nullptr, field(offsetof(Function, name))},
    {"__qualname__", get_field, set_qualname, nullptr, field(offsetof(Function, qualname))},
    {"__module__", get_field, set_any, nullptr, field(offsetof(Function, module))},
    {"__doc__", get_field, set_any, nullptr, field(offsetof(Function, doc))},
    {"__defaults__", get_field, set_defaults, nullptr, field(offsetof(Function, defaults))},
    {"__text_signature__", get_text_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr},
};

PyMemberDef members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(Function, vectorcall), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(Function, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(Function, weakrefs), READONLY, nullptr},
    {nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(clear)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(descr_get)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_getset, getset},
    {Py_tp_methods, methods},
    {Py_tp_members, members},
    {0, nullptr},
};

PyType_Spec spec = {
    host_names::kMethodTypeName,
    sizeof(Function),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    slots,
};

}  // namespace

Impl method_body(PyObject* o) { return Py_IS_TYPE(o, state().function_type) ? as_fn(o)->spec->impl : nullptr; }

PyTypeObject* make_function_type(PyObject* module) {
    return reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &spec, nullptr));
}

PyObject* make_function(PyTypeObject* type, const MethodSpec& s) {
    Function* f = PyObject_GC_New(Function, type);  // holds a reference to its heap type
    if (!f) return nullptr;
    f->vectorcall = s.varargs ? bind_and_run : bind_and_run_fixed;
    f->spec = &s;
    f->nbound = 1 + s.nparams();
    f->name = f->qualname = f->module = f->doc = f->defaults = f->dict = f->weakrefs = nullptr;
    Ref self = Ref::steal(reinterpret_cast<PyObject*>(f));
    f->name = PyUnicode_FromString(s.name);
    f->qualname = PyUnicode_FromFormat("%s.%s", host_names::kClassName, s.name);
    f->module = PyUnicode_FromString(host_names::kModuleName);
    f->doc = s.doc ? PyUnicode_FromString(s.doc) : Py_NewRef(Py_None);
    if (s.ndefaults > 0) {
        f->defaults = PyTuple_New(s.ndefaults);
        if (f->defaults)
            for (int i = 0; i < s.ndefaults; ++i) PyTuple_SET_ITEM(f->defaults, i, Py_NewRef(Py_None));
    } else {
        f->defaults = Py_NewRef(Py_None);
    }
    if (!f->name || !f->qualname || !f->module || !f->doc || !f->defaults) return nullptr;
    PyObject_GC_Track(self.get());
    return self.release();
}

bool own_method(PyObject* self, PyObject* name, Impl impl) {
    if (Py_TYPE(self)->tp_getattro != PyObject_GenericGetAttr) return false;
    PyObject* m = class_attr_unshadowed(self, name);
    return m && method_body(m) == impl;
}

Ref call_self(PyObject* self, PyObject* name, Impl impl, PyObject* arg) {
    if (!own_method(self, name, impl)) return call_method(self, name, arg);
    PyObject* args[] = {self, arg};
    return Ref::steal(impl(args));
}

}  // namespace poc
