// numpy's objects as the extension's own steps use them: numpy's ndarray and
// asarray (not the module global `np`, which a caller may replace), its
// integer types, and the layouts of its arrays and int64 scalars, read
// directly where a fast path needs the speed.
//
// The layouts come from the headers of the numpy the extension is built
// against; numpy's C API table (import_array) is not used, so importing the
// module imports nothing it did not import before. At first use a check
// against the buffer protocol confirms that the running numpy lays out its
// objects as those headers say; where it does not, the buffer protocol serves.
#pragma once
#include <Python.h>
#ifndef NPY_NO_DEPRECATED_API
#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#endif
#include <numpy/ndarraytypes.h>
#include <numpy/arrayscalars.h>
#include "base/primitive_types.hpp"
#include <cstdint>

namespace poc {

struct Numpy {
    PyTypeObject* ndarray = nullptr;
    PyObject* asarray = nullptr;
    PyTypeObject* int64 = nullptr;
    PyTypeObject* longlong = nullptr;
    PyTypeObject* integer = nullptr;      // numpy.integer
    PyTypeObject* widening[6] = {};       // numpy integers whose values int64 holds
    bool layouts = false;                 // the headers' layouts hold for this numpy
    // numpy's own dtype classes of the dtypes whose names construction compares (those of
    // typed storage, object, and int64 by its other descriptor 'q'), with the name numpy
    // gives each (checked against dtype.name once).
    struct NamedDtype {
        PyTypeObject* cls;
        int type_num;
        const char* name;
    };
    NamedDtype named[kPrimitiveTypeCount + 2] = {};
    bool names_hold = false;
};

// Fetched once (types never change); every member is null when numpy cannot
// be imported, and the error is cleared.
const Numpy& numpy();

// Elements of a one-dimensional native int64 array, strided or not.
struct Int64Elements {
    const char* base;
    Py_ssize_t stride;
    Py_ssize_t n;
};

// The buffer a read through the buffer protocol holds until the read is done.
struct HeldBuffer {
    Py_buffer view;  // filled only when held
    bool held = false;
    HeldBuffer() = default;
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() {
        if (held) PyBuffer_Release(&view);
    }
};

// Whether a buffer's view holds one dimension of native int64 elements: format 'l' or 'q',
// after '@' or this machine's byte order.
bool native_int64_view(const Py_buffer& view);

// The int64 elements of an exact ndarray; false (no error set) for any other
// dtype, byte order or dimension count.
bool int64_elements(PyObject* array, Int64Elements* e, HeldBuffer* b);

// The value of a numpy int64 scalar; false (no error set) if it cannot be read.
bool int64_scalar_value(PyObject* scalar, int64_t* v);

// dtype.name of an instance of one of numpy's own dtype classes for int8 ... float64 or
// object, read from the descriptor: numpy computes it in Python code (a third of a small
// build). Null for any other dtype, where the attribute must be read.
const char* known_dtype_name(PyObject* dtype);

// numpy writes native order as '=', or as this machine's letter when the
// dtype came from a buffer's format string (as np.asarray of a Java buffer).
bool native_order(char byteorder);

}  // namespace poc
