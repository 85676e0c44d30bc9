// The collection as one Arrow record batch, handed out through the C data interface in
// capsules. Buffers point into the collection's blocks (a view's window of them through
// `offset`) and into the arrays the Python side holds; only what Arrow lays out otherwise (text,
// booleans, instants under a TRS, a requested wider type) is copied.
#include "python_face/arrow_export.hpp"
#include "python_face/arrow_columns.hpp"
#include "python_face/arrow_request.hpp"
#include "python_face/arrow_structs.hpp"
#include <new>

namespace poc::python_face {
namespace {

Ref batch_of(PyObject* self, PyObject* requested, Batch* b) {
    if (build_batch(self, b) < 0 || honour(b, requested) < 0) return {};
    return Ref::borrow(Py_None);
}

PyObject* no_memory() {
    PyErr_NoMemory();
    return nullptr;
}

}  // namespace

PyObject* arrow_c_schema(PyObject* const* a) {
    try {
        Batch b;
        if (!batch_of(a[0], Py_None, &b)) return nullptr;
        return schema_capsule(b.root).release();
    } catch (const std::bad_alloc&) {
        return no_memory();
    }
}

PyObject* arrow_c_array(PyObject* const* a) {
    try {
        Batch b;
        if (!batch_of(a[0], a[1], &b)) return nullptr;
        Ref schema = schema_capsule(b.root);
        Ref array = schema ? array_capsule(b.root, b.hold) : Ref{};
        return array ? PyTuple_Pack(2, schema.get(), array.get()) : nullptr;
    } catch (const std::bad_alloc&) {
        return no_memory();
    }
}

PyObject* arrow_c_stream(PyObject* const* a) {
    try {
        Batch b;
        if (!batch_of(a[0], a[1], &b)) return nullptr;
        return stream_capsule(b.root, b.hold).release();
    } catch (const std::bad_alloc&) {
        return no_memory();
    }
}

}  // namespace poc::python_face
