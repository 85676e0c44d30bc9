// The collection's state as the store reads and writes it.
#pragma once
#include "base/lookups.hpp"

namespace poc::store {

// self.<name>[key], or self.<name> when key is null.
inline Ref entry(PyObject* o, PyObject* name, PyObject* key) {
    Ref v = attr(o, name);
    if (!v || !key) return v;
    return Ref::steal(PyObject_GetItem(v.get(), key));
}

// self.<name>[key] = value, or self.<name> = value when key is null.
inline int set_entry(PyObject* o, PyObject* name, PyObject* key, PyObject* value) {
    if (!key) return set_attr(o, name, value);
    Ref d = attr(o, name);
    return d ? PyObject_SetItem(d.get(), key, value) : -1;
}

}  // namespace poc::store
