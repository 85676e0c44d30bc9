#include "navigation/ascending.hpp"
#include "base/ref.hpp"
#include <cstring>
#include <unordered_map>

namespace poc::navigation {
namespace {

struct Owner {
    Ref weakref;  // its callback forgets the owner
    bool ascending;
};

// Keyed by the owner; `by_weakref` finds the owner again when its weakref's callback runs.
std::unordered_map<PyObject*, Owner>& owners() {
    static auto* m = new std::unordered_map<PyObject*, Owner>;  // never destroyed: callbacks may run late
    return *m;
}
std::unordered_map<PyObject*, PyObject*>& by_weakref() {
    static auto* m = new std::unordered_map<PyObject*, PyObject*>;
    return *m;
}

PyObject* forget(PyObject*, PyObject* weakref) {
    auto w = by_weakref().find(weakref);
    if (w != by_weakref().end()) {
        PyObject* owner = w->second;
        by_weakref().erase(w);
        auto o = owners().find(owner);
        if (o != owners().end()) {
            Ref gone = std::move(o->second.weakref);  // released after the entry
            owners().erase(o);
        }
    }
    Py_RETURN_NONE;
}

PyMethodDef forget_def = {"forget_ticks_owner", forget, METH_O, nullptr};

// The int64 elements of the memory an owner exposes: a one-dimensional
// contiguous buffer of 8-byte integers (as construction casts it, to 'q').
bool owner_elements(PyObject* owner, Int64Elements* out) {
    Py_buffer v;
    if (PyObject_GetBuffer(owner, &v, PyBUF_RECORDS_RO) < 0) {
        PyErr_Clear();
        return false;
    }
    const bool ok = native_int64_view(v) && v.strides[0] == 8;
    if (ok) *out = {static_cast<const char*>(v.buf), 8, v.shape[0]};
    PyBuffer_Release(&v);  // the owner keeps the memory; only the address is kept
    return ok;
}

bool ascends(const char* base, Py_ssize_t n) {
    int64_t prev, cur;
    int unordered = 0;
    if (n < 2) return true;
    std::memcpy(&prev, base, 8);
    for (Py_ssize_t i = 1; i < n; ++i, prev = cur) {
        std::memcpy(&cur, base + i * 8, 8);
        unordered |= cur < prev;
    }
    return !unordered;
}

// The memoryview that owns the array's memory: the one construction makes
// over each block, whose memory cannot move or be resized while it lives.
PyObject* owner_of(PyObject* array) {
    if (!numpy().layouts) return nullptr;
    PyObject* base = reinterpret_cast<const PyArrayObject_fields*>(array)->base;
    return base && PyMemoryView_Check(base) ? base : nullptr;
}

}  // namespace

bool known_ascending(PyObject* array, const Int64Elements& e) {
    PyObject* owner = owner_of(array);
    if (!owner || e.stride <= 0 || e.stride % 8 != 0) return false;
    Int64Elements whole;
    if (!owner_elements(owner, &whole)) return false;
    // Elements on the owner's, in order: positions whole[j + i * stride / 8].
    const Py_ssize_t offset = e.base - whole.base;
    if (offset < 0 || offset % 8 != 0 || e.n < 1) return false;
    if (offset / 8 + (e.n - 1) * (e.stride / 8) >= whole.n) return false;

    auto found = owners().find(owner);
    if (found != owners().end()) return found->second.ascending;
    static PyObject* callback = PyCFunction_New(&forget_def, nullptr);
    if (!callback) {
        PyErr_Clear();
        return false;
    }
    Ref weakref = Ref::steal(PyWeakref_NewRef(owner, callback));
    if (!weakref) {
        PyErr_Clear();
        return false;
    }
    const bool ascending = ascends(whole.base, whole.n);
    by_weakref()[weakref.get()] = owner;
    owners()[owner] = Owner{std::move(weakref), ascending};
    return ascending;
}

}  // namespace poc::navigation
