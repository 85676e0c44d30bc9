// The storages and keys the Python face reads (storages.cpp).
#pragma once
#include "base/lookups.hpp"
#include <vector>

namespace poc::python_face {

// One value storage of a collection: unkeyed collections have one, with no key.
struct Storage {
    Ref key;     // as the collection holds it (null when unkeyed)
    Ref values;  // _values or _values[key]
    Py_ssize_t vector_len = 0;
    bool vector = false;
    bool typed = false;
};

// The collection as the Python side holds it: its n ticks, then its value storages.
struct Observations {
    Ref ticks;
    Py_ssize_t n = 0;
    std::vector<Storage> parts;
};

// Reads the ticks and every storage, each checked against the ticks' count: 0, or -1.
int read_observations(PyObject* self, Observations* out);

// The values of a vector storage as an (n, L) array over the same memory.
Ref rows_of(const Storage& s, Py_ssize_t n);

// 1 for an ndarray of a dtype that typed storage holds, 0 otherwise, -1 on error.
int typed_dtype(PyObject* values);

// A key as Python code would have written it.
Ref python_key(PyObject* key);

// The key of a copy, which the copy's construction makes the same Java key of:
// a Java key becomes the Python value it stands for (a str, int, float or bool),
// the numpy scalar of its class (int32, int16, int8, float32), or the bridge's
// JChar for a Character; a key of the bridge's type stays in a deepcopy. A
// pickle (pickled) carries the bridge's keys as values Python makes again at
// every protocol (0 and 1 cannot make the bridge's types), a Character as the
// pair ("java.lang.Character", its text), which the loader makes a JChar again:
// no collection has a pair as a key. Every other key is kept.
Ref copy_key(PyObject* key, bool pickled);

// A key as a pickle holds it, made the collection's key again (copy_key).
Ref loaded_key(PyObject* key);

}  // namespace poc::python_face
