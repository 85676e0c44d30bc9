// The private CPython interfaces and object layouts the extension relies on,
// each with the reason. One place, so that a new CPython version is one file
// to check.
#pragma once
#include <Python.h>
#include <cstdint>

namespace poc::internals {

// What attribute lookup on the type finds (through the MRO and the type's
// attribute cache), without running descriptors: how a fast path proves that
// a method or attribute is still the class's own. Borrowed; no error is set.
inline PyObject* type_lookup(PyTypeObject* tp, PyObject* name) { return _PyType_Lookup(tp, name); }

// The instance's __dict__ slot, or null: read as getattr would read it, to see
// whether the instance shadows a class attribute.
inline PyObject** dict_slot(PyObject* o) { return _PyObject_GetDictPtr(o); }

// A dict's version: every change to a dict gives it a new one, unique in the
// process, so a reading of its items holds while the version stays the same.
// 3.13 no longer renews it on every change: false there, and callers read.
inline bool dict_version(PyObject* dict, uint64_t* version) {
#if PY_VERSION_HEX < 0x030D0000
    _Py_COMP_DIAG_PUSH
    _Py_COMP_DIAG_IGNORE_DEPR_DECLS
    *version = reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
    _Py_COMP_DIAG_POP
    return true;
#else
    (void)dict, (void)version;
    return false;
#endif
}

// Whether a type's attribute cache tag is valid, and the tag: it changes
// whenever the type or a base is modified, so a check made once holds while
// the tag stays the same.
inline bool version_tag(PyTypeObject* tp, unsigned int* tag) {
    if (!PyType_HasFeature(tp, Py_TPFLAGS_VALID_VERSION_TAG)) return false;
    *tag = tp->tp_version_tag;
    return true;
}

// getattr(o, name) that tells a missing attribute (0, no error set) from a
// failure (-1): `from jpype import X` falls back to a submodule only when the
// attribute is missing.
inline int lookup_attr(PyObject* o, PyObject* name, PyObject** out) { return _PyObject_LookupAttr(o, name, out); }

// A traceback entry for a C function, as the import machinery shows for a
// module whose execution failed.
inline void add_traceback(const char* function, const char* file, int line) { _PyTraceback_Add(function, file, line); }

// Makes an empty bytearray own `memory` (n bytes and a trailing byte, from
// PyObject_Calloc) without copying it: the layout of PyByteArrayObject is in
// CPython's public headers, and bytearray frees ob_bytes with PyObject_Free.
inline void adopt_bytes(PyObject* empty_bytearray, char* memory, Py_ssize_t n) {
    auto* b = reinterpret_cast<PyByteArrayObject*>(empty_bytearray);
    PyObject_Free(b->ob_bytes);  // null for an empty bytearray
    b->ob_bytes = b->ob_start = memory;
    b->ob_alloc = n + 1;
    Py_SET_SIZE(b, n);
}

}  // namespace poc::internals
