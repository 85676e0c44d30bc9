#include "base/lookups.hpp"
#include "base/module_state.hpp"
#include "base/cpython_internals.hpp"
#include "base/dict_watch.hpp"
#include "base/host_names.hpp"

namespace poc {

PyObject* module_dict() { return state().globals; }

Ref global(PyObject* name) {
    if (PyObject* d = module_dict()) {
        PyObject* v = PyDict_GetItemWithError(d, name);
        if (v) return Ref::borrow(v);
        // A null result with an error set is a failed lookup, not a missing name, so the builtins
        // must not be searched.
        if (PyErr_Occurred()) return {};
    }
    PyObject* v = PyDict_GetItemWithError(PyEval_GetBuiltins(), name);
    if (v) return Ref::borrow(v);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return {};
}

Ref optional_attr(PyObject* o, PyObject* name) {
    Ref v = attr(o, name);
    if (!v && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return v;
}

int is_instance_of(PyObject* o, PyObject* module, PyObject* name) {
    Ref m = global(module);
    Ref cls = m ? attr(m.get(), name) : Ref{};
    return cls ? PyObject_IsInstance(o, cls.get()) : -1;
}

namespace {

// The dicts last found to hold exact str keys only, each while its version (dict_watch.hpp:
// renewed by every change) stays the same, with the names found missing from it meanwhile: a
// search repeated on one collection, or the module dicts a construction's guard reads, are
// scanned once, and a method's check that the instance does not shadow it is one comparison.
struct Seen {
    static constexpr int kNames = 4;
    PyObject* dict = nullptr;  // compared, never dereferenced
    uint64_t version = 0;
    PyObject* absent[kNames] = {};  // held
    int nabsent = 0;
};
Seen seen[8];
unsigned next_seen = 0, hit = 0;

// Whether every key of dict is an exact str; *entry is its memo, or null when it has no version.
bool str_keys(PyObject* dict, Seen** entry) {
    *entry = nullptr;
    uint64_t version;
    const bool versioned = dict_watch::version(dict, &version);
    if (versioned) {
        if (seen[hit].dict == dict && seen[hit].version == version) return *entry = &seen[hit], true;  // the usual case
        for (unsigned i = 0; i < 8; ++i)
            if (seen[i].dict == dict && seen[i].version == version) return hit = i, *entry = &seen[i], true;
    }
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value))
        if (!PyUnicode_CheckExact(key)) return false;
    if (versioned) {
        hit = next_seen++ % 8;
        Seen& s = seen[hit];
        for (int i = 0; i < s.nabsent; ++i) Py_DECREF(s.absent[i]);  // str: runs no code
        s = Seen{};
        s.dict = dict;
        s.version = version;
        *entry = &s;
    }
    return true;
}

bool known_absent(const Seen* s, PyObject* name) {
    for (int i = 0; i < s->nabsent; ++i)
        if (s->absent[i] == name) return true;
    return false;
}

}  // namespace

bool str_keys_only(PyObject* dict) {
    Seen* entry;
    return str_keys(dict, &entry);
}

Ref imported_attr(const char* module, const char* name) {
    Ref m = Ref::steal(PyImport_ImportModule(module));
    return m ? Ref::steal(PyObject_GetAttrString(m.get(), name)) : Ref{};
}

bool leaves_to_class(PyObject* dict, PyObject* const* names, int count) {
    if (!dict) return true;
    Seen* s;
    if (!str_keys(dict, &s)) return false;
    for (int i = 0; i < count; ++i) {
        if (s && known_absent(s, names[i])) continue;
        if (PyDict_GetItemWithError(dict, names[i])) return false;  // str keys: no error
        if (s && s->nabsent < Seen::kNames) s->absent[s->nabsent++] = Py_NewRef(names[i]);
    }
    return true;
}

PyObject* class_attr_unshadowed(PyObject* self, PyObject* name) {
    PyObject* m = internals::type_lookup(Py_TYPE(self), name);
    PyObject** dict = internals::dict_slot(self);
    return m && leaves_to_class(dict ? *dict : nullptr, &name, 1) ? m : nullptr;
}

Ref host(const char* path) {
    Ref o = global(POC_ID(host_names::kRoot));
    for (PyObject* step : {POC_ID(host_names::kDeps), POC_ID(host_names::kKelmora), POC_ID(host_names::kTsContext),
                           POC_ID(host_names::kPackages)}) {
        if (!o) return o;
        o = attr(o.get(), step);
    }
    if (!path) return o;
    const char* p = path;
    while (o && *p) {
        const char* dot = p;
        while (*dot && *dot != '.') ++dot;
        Ref name = Ref::steal(PyUnicode_FromStringAndSize(p, dot - p));
        if (!name) return {};
        o = attr(o.get(), name.get());
        p = *dot ? dot + 1 : dot;
    }
    return o;
}

int is_java_list(PyObject* o) {
    Ref cls = host("java.util.ArrayList");
    return cls ? PyObject_IsInstance(o, cls.get()) : -1;
}

}  // namespace poc
