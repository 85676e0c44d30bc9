// The forms construction takes, brought to the ones it stores, and the checks
// that turn what would be lost or corrupted into a clear error.
#include "store/store_internal.hpp"
#include "base/numpy_internals.hpp"
#include <cmath>
#include <cstdint>
#include <cstring>

namespace poc::store {
namespace {

// A direct buffer holds at most 2^31 - 1 bytes.
constexpr long long kBufferBytes = 0x7fffffffLL;

Ref pandas(const char* name) {
    Ref pd = global(POC_ID("pd"));
    return pd ? attr(pd.get(), Ref::steal(PyUnicode_FromString(name)).get()) : Ref{};
}

int is_instance_of_pandas(PyObject* o, const char* name) {
    Ref cls = pandas(name);
    return cls ? PyObject_IsInstance(o, cls.get()) : -1;
}

// o.dtype, or a null Ref with no error when o has none.
Ref dtype_of(PyObject* o) {
    Ref dtype = attr(o, POC_ID("dtype"));
    if (!dtype && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return dtype;
}

char dtype_kind(PyObject* dtype) {
    Ref kind = attr(dtype, POC_ID("kind"));
    const char* k = kind && PyUnicode_Check(kind.get()) ? PyUnicode_AsUTF8(kind.get()) : nullptr;
    if (!k) PyErr_Clear();
    return k ? k[0] : '\0';
}

// The first position where `mask` (a numpy bool array) is true, or -1.
Py_ssize_t first_true(PyObject* mask) {
    Ref any = Ref::steal(PyObject_CallMethod(mask, "any", nullptr));
    const int yes = any ? PyObject_IsTrue(any.get()) : -1;
    if (yes <= 0) return yes < 0 ? -2 : -1;
    Ref at = Ref::steal(PyObject_CallMethod(mask, "argmax", nullptr));
    return at ? PyNumber_AsSsize_t(at.get(), PyExc_OverflowError) : -2;
}

// Float ticks must hold whole, finite numbers: numpy's cast would truncate
// 3.5 to 3 and turn NaN into the lowest int64.
int check_float_ticks(PyObject* ticks) {
    Ref array = call(numpy().asarray, ticks);
    Ref as_double = array ? Ref::steal(PyObject_CallMethod(array.get(), "astype", "s", "float64")) : Ref{};
    if (!as_double) return -1;
    Py_buffer view;
    if (PyObject_GetBuffer(as_double.get(), &view, PyBUF_RECORDS_RO) < 0) return -1;
    int rc = 0;
    for (Py_ssize_t i = 0; view.ndim == 1 && i < view.shape[0]; ++i) {
        double t;
        std::memcpy(&t, static_cast<const char*>(view.buf) + i * view.strides[0], sizeof t);
        if (!std::isfinite(t)) {
            PyErr_Format(PyExc_ValueError, "time ticks must be finite integers: position %zd holds %R", i,
                         Ref::steal(PyFloat_FromDouble(t)).get());
            rc = -1;
            break;
        }
        if (t != std::trunc(t)) {
            PyErr_Format(PyExc_ValueError, "time ticks must be integers: position %zd holds %R", i,
                         Ref::steal(PyFloat_FromDouble(t)).get());
            rc = -1;
            break;
        }
    }
    PyBuffer_Release(&view);
    return rc;
}

// Datetimes, naive or aware, as int64 nanoseconds since the epoch (UTC).
Ref datetime_ticks(PyObject* ticks) {
    Ref cls = pandas("DatetimeIndex");
    Ref index = cls ? call(cls.get(), ticks) : Ref{};
    Ref missing = index ? Ref::steal(PyObject_CallMethod(index.get(), "isna", nullptr)) : Ref{};
    const Py_ssize_t nat = missing ? first_true(missing.get()) : -2;
    if (nat == -2) return {};
    if (nat >= 0) {
        PyErr_Format(PyExc_ValueError, "time ticks must not be NaT: position %zd is NaT", nat);
        return {};
    }
    Ref ns = Ref::steal(PyObject_CallMethod(index.get(), "as_unit", "s", "ns"));
    return ns ? attr(ns.get(), POC_ID("asi8")) : Ref{};
}

// Periods as their ordinals, as numpy's assignment of them gives.
Ref period_ticks(PyObject* ticks) {
    Ref missing = Ref::steal(PyObject_CallMethod(ticks, "isna", nullptr));
    const Py_ssize_t nat = missing ? first_true(missing.get()) : -2;
    if (nat == -2) return {};
    if (nat >= 0) {
        PyErr_Format(PyExc_ValueError, "time ticks must not be NaT: position %zd is NaT", nat);
        return {};
    }
    Ref int64 = Ref::steal(PyUnicode_FromString("int64"));
    Ref args = int64 ? Ref::steal(PyTuple_Pack(1, ticks)) : Ref{};
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{sO}", "dtype", int64.get())) : Ref{};
    return kwargs ? Ref::steal(PyObject_Call(numpy().asarray, args.get(), kwargs.get())) : Ref{};
}

// The numpy dtype a pandas extension dtype (nullable, pyarrow) stands for, or
// a null Ref (no error) for any other dtype.
Ref numpy_dtype_of(PyObject* dtype) {
    Ref np_dtype = attr(dtype, POC_ID("numpy_dtype"));
    if (!np_dtype) PyErr_Clear();
    return np_dtype;
}

bool typed_name(PyObject* dtype) {
    const char* known = known_dtype_name(dtype);
    Ref name = known ? Ref{} : attr(dtype, POC_ID("name"));
    const char* n = known ? known : name && PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8(name.get()) : nullptr;
    if (!n) PyErr_Clear();
    if (!n) return false;
    for (const char* t : {"int8", "int16", "int32", "int64", "float32", "float64"})
        if (std::strcmp(n, t) == 0) return true;
    return false;
}

Ref to_numpy(PyObject* values, PyObject* dtype, PyObject* na_value) {
    Ref to = attr(values, POC_ID("to_numpy"));
    Ref args = to ? Ref::steal(PyTuple_New(0)) : Ref{};
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{sOsO}", "dtype", dtype, "na_value", na_value)) : Ref{};
    return kwargs ? Ref::steal(PyObject_Call(to.get(), args.get(), kwargs.get())) : Ref{};
}

}  // namespace

Ref normalised_ticks(Ref ticks, bool gaps_computed) {
    Ref dtype = dtype_of(ticks.get());
    if (PyErr_Occurred()) return {};
    if (dtype) {
        const char kind = dtype_kind(dtype.get());
        if (kind == 'M') {
            Ref ns = datetime_ticks(ticks.get());
            Ref series = ns ? pandas("Series") : Ref{};
            return series ? call(series.get(), ns.get()) : Ref{};
        }
        Ref period = pandas("PeriodDtype");
        const int is_period = period ? PyObject_IsInstance(dtype.get(), period.get()) : -1;
        if (is_period < 0) return {};
        if (is_period) {
            Ref ordinals = period_ticks(ticks.get());
            Ref series = ordinals ? pandas("Series") : Ref{};
            return series ? call(series.get(), ordinals.get()) : Ref{};
        }
        if (kind == 'f' && check_float_ticks(ticks.get()) < 0) return {};
    }
    if (!gaps_computed) return ticks;
    // The gap pass reads a Series: arrays, lists and indexes become one.
    const int is_series = is_instance_of_pandas(ticks.get(), "Series");
    if (is_series < 0) return {};
    if (is_series) return ticks;
    Ref series = pandas("Series");
    return series ? call(series.get(), ticks.get()) : Ref{};
}

Ref normalised_values(Ref values) {
    if (PyDict_Check(values.get())) return values;
    const int is_frame = is_instance_of_pandas(values.get(), "DataFrame");
    if (is_frame < 0) return {};
    if (is_frame) {  // one key per column, in column order
        Ref columns = attr(values.get(), POC_ID("columns"));
        Ref it = columns ? Ref::steal(PyObject_GetIter(columns.get())) : Ref{};
        Ref keyed = it ? Ref::steal(PyDict_New()) : Ref{};
        if (!keyed) return {};
        while (Ref key = Ref::steal(PyIter_Next(it.get()))) {
            Ref column = Ref::steal(PyObject_GetItem(values.get(), key.get()));
            if (!column || PyDict_SetItem(keyed.get(), key.get(), column.get()) < 0) return {};
        }
        return PyErr_Occurred() ? Ref{} : std::move(keyed);
    }
    Ref dtype = dtype_of(values.get());
    if (dtype || PyErr_Occurred()) return dtype ? std::move(values) : Ref{};
    return call(numpy().asarray, values.get());  // a list, or anything numpy makes an array of
}

Ref storable_values(Ref values) {
    Ref dtype = dtype_of(values.get());
    if (!dtype) return PyErr_Occurred() ? Ref{} : std::move(values);
    Ref np_dtype = numpy_dtype_of(dtype.get());
    if (!np_dtype) return values;
    Ref isna = attr(values.get(), POC_ID("isna"));
    Ref missing = isna ? call(isna.get()) : Ref{};
    const Py_ssize_t first_missing = missing ? first_true(missing.get()) : -2;
    if (first_missing == -2) return {};
    if (typed_name(np_dtype.get())) {
        const char kind = dtype_kind(np_dtype.get());
        if (first_missing < 0) return to_numpy(values.get(), np_dtype.get(), Py_None);
        if (kind == 'f') {  // NaN where a value is missing
            Ref nan = Ref::steal(PyFloat_FromDouble(NAN));
            return nan ? to_numpy(values.get(), np_dtype.get(), nan.get()) : Ref{};
        }
    }
    if (first_missing < 0) return to_numpy(values.get(), np_dtype.get(), Py_None);
    // Java's null where a value is missing, in list storage.
    Ref object = Ref::steal(PyUnicode_FromString("object"));
    return object ? to_numpy(values.get(), object.get(), Py_None) : Ref{};
}

int check_iat(PyObject* iat, PyObject* bound) {
    if (bound == Py_None || PyNumber_Check(bound)) return 0;
    PyErr_Format(PyExc_TypeError, "iat must be a pair of numbers (smallest gap, largest gap), not %R", iat);
    return -1;
}

namespace {

// len(values), or -1 with no error when it has none (a 0-d array).
Py_ssize_t length_or_none(PyObject* values) {
    const Py_ssize_t n = PyObject_Length(values);
    if (n < 0 && PyErr_ExceptionMatches(PyExc_TypeError)) PyErr_Clear();
    return n;
}

// Elements per observation and bytes per element of typed values, or 0 bytes
// when they are stored in a list.
int typed_width(PyObject* values, Py_ssize_t* per_observation, long long* width) {
    *width = 0;
    *per_observation = 1;
    Ref dtype = dtype_of(values);
    if (!dtype) return PyErr_Occurred() ? -1 : 0;
    Ref np_dtype = numpy_dtype_of(dtype.get());
    PyObject* d = np_dtype ? np_dtype.get() : dtype.get();
    if (!typed_name(d)) return 0;
    Ref itemsize = attr(d, POC_ID("itemsize"));
    *width = itemsize ? PyLong_AsLongLong(itemsize.get()) : -1;
    if (*width < 0) return -1;
    Ref shape = attr(values, POC_ID("shape"));
    if (!shape) {
        PyErr_Clear();
        return 0;
    }
    const Py_ssize_t ndim = PyObject_Length(shape.get());
    for (Py_ssize_t i = 1; i < ndim; ++i) {
        Ref dim = Ref::steal(PySequence_GetItem(shape.get(), i));
        const Py_ssize_t d = dim ? PyNumber_AsSsize_t(dim.get(), PyExc_OverflowError) : -1;
        if (d < 0) return -1;
        *per_observation *= d;
    }
    return 0;
}

int check_one(Py_ssize_t n, PyObject* values, PyObject* key) {
    const Py_ssize_t count = length_or_none(values);
    if (count < 0 && PyErr_Occurred()) return -1;
    if (count >= 0 && count != n) {
        if (key)
            PyErr_Format(PyExc_ValueError, "%zd time ticks but %zd values for key %R", n, count, key);
        else
            PyErr_Format(PyExc_ValueError, "%zd time ticks but %zd values", n, count);
        return -1;
    }
    Py_ssize_t per;
    long long width;
    if (typed_width(values, &per, &width) < 0) return -1;
    if (width > 0 && per > 0 && static_cast<long long>(n) > kBufferBytes / (width * per)) {
        const long long limit = kBufferBytes / (width * per);
        if (per > 1)
            PyErr_Format(PyExc_ValueError,
                         "%zd observations do not fit in a Java buffer: it holds at most %lld observations of "
                         "vectors of %zd %lld-byte values",
                         n, limit, per, width);
        else
            PyErr_Format(PyExc_ValueError,
                         "%zd observations do not fit in a Java buffer: it holds at most %lld observations of "
                         "%lld-byte values",
                         n, limit, width);
        return -1;
    }
    return 0;
}

}  // namespace

int check_sizes(Py_ssize_t n, PyObject* values) {
    if (static_cast<long long>(n) > kBufferBytes / 8) {
        PyErr_Format(PyExc_ValueError,
                     "%zd time ticks do not fit in a Java buffer: it holds at most %lld time ticks", n,
                     kBufferBytes / 8);
        return -1;
    }
    if (!PyDict_Check(values)) return check_one(n, values, nullptr);
    Ref items = Ref::steal(PyDict_Items(values));  // owned: the checks run Python code
    const Py_ssize_t count = items ? PyList_GET_SIZE(items.get()) : -1;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        if (check_one(n, PyTuple_GET_ITEM(pair, 1), PyTuple_GET_ITEM(pair, 0)) < 0) return -1;
    }
    return count < 0 ? -1 : 0;
}

}  // namespace poc::store
