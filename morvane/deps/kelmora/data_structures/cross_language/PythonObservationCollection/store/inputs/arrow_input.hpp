// Arrow producers (objects with __arrow_c_stream__ or __arrow_c_array__) as ticks and values.
// nanoarrow imports and validates their C data; what it reads goes on through the gate as the
// numpy arrays (or Python objects) of the same data would.
#pragma once
#include "base/lookups.hpp"

namespace poc::store {

// 1 when o gives its data through Arrow's C data interface and is none of numpy's arrays or
// pandas' objects (which keep their own forms, whatever they also give), 0 when not, -1 on error.
int is_arrow_producer(PyObject* o);

// Ticks of an Arrow producer, as the gate reads them next.
struct ArrowTicks {
    // numbers and booleans: the numpy array over the Arrow buffer (one chunk) or filled chunk
    // by chunk (several); timestamps: their int64 counts; other types: the list of their
    // Python objects.
    Ref array;
    Ref unit;   // timestamps: the unit's name ("s", "ms", "us", "ns"); null otherwise
    Ref shown;  // timestamps: (zone, unit, None, None), how they were shown; null otherwise
};

// 0, or -1 with the error set: a null (ValueError naming its position), a type the ticks
// cannot be (TypeError), more ticks than a Java buffer holds, what nanoarrow refuses.
int arrow_ticks(PyObject* o, ArrowTicks* out);

// The values of an Arrow producer as the gate stores them: numbers as the numpy array of their
// type (missing floats as NaN, missing integers and booleans as None in an object array),
// timestamps as datetime64 of their unit (missing ones NaT), a struct (a record batch, a
// table) as a dict of its fields, keyed (not within a dict: `key` set), a fixed_size_list as
// vectors, other types as an object array of their Python objects.
Ref arrow_values(PyObject* o, PyObject* key);

}  // namespace poc::store
