// The forms construction takes, brought to the ones it stores, and the checks
// that turn what would be lost or corrupted into a clear error. (The ticks
// have their own gate: ticks_gate.cpp.)
#include "store/store_internal.hpp"
#include "base/datetimes.hpp"
#include "base/numpy_internals.hpp"
#include "base/primitive_types.hpp"
#include <cmath>
#include <cstdint>
#include <cstring>

namespace poc::store {

Ref pandas_attr(const char* name) {
    Ref pd = global(POC_ID("pd"));
    return pd ? Ref::steal(PyObject_GetAttrString(pd.get(), name)) : Ref{};
}

Ref optional_attr(PyObject* o, PyObject* name) {
    Ref v = attr(o, name);
    if (!v && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return v;
}

int dtype_kind(PyObject* dtype) {
    Ref kind = optional_attr(dtype, POC_ID("kind"));
    if (!kind) return PyErr_Occurred() ? -1 : 0;
    if (!PyUnicode_Check(kind.get())) return 0;
    const char* k = PyUnicode_AsUTF8(kind.get());
    return k ? k[0] : -1;
}

Py_ssize_t first_true(PyObject* mask) {
    Ref any = Ref::steal(PyObject_CallMethod(mask, "any", nullptr));
    const int yes = any ? PyObject_IsTrue(any.get()) : -1;
    if (yes <= 0) return yes < 0 ? -2 : -1;
    Ref at = Ref::steal(PyObject_CallMethod(mask, "argmax", nullptr));
    const Py_ssize_t i = at ? PyNumber_AsSsize_t(at.get(), PyExc_OverflowError) : -1;
    return i < 0 ? -2 : i;
}

namespace {

// A direct buffer holds at most 2^31 - 1 bytes.
constexpr long long kBufferBytes = 0x7fffffffLL;

int is_instance_of_pandas(PyObject* o, const char* name) {
    Ref cls = pandas_attr(name);
    return cls ? PyObject_IsInstance(o, cls.get()) : -1;
}

Ref dtype_of(PyObject* o) { return optional_attr(o, POC_ID("dtype")); }

// The numpy dtype a pandas extension dtype (nullable, pyarrow) stands for, or
// a null Ref (no error) for any other dtype.
Ref numpy_dtype_of(PyObject* dtype) { return optional_attr(dtype, POC_ID("numpy_dtype")); }

// 1 when the dtype is one typed storage holds, 0 when not, -1 on error.
int typed_name(PyObject* dtype) {
    const char* known = known_dtype_name(dtype);
    Ref name = known ? Ref{} : optional_attr(dtype, POC_ID("name"));
    if (!known && !name) return PyErr_Occurred() ? -1 : 0;
    if (!known && !PyUnicode_Check(name.get())) return 0;
    const char* n = known ? known : PyUnicode_AsUTF8(name.get());
    if (!n) return -1;
    for (const PrimitiveType& type : kPrimitiveTypes)
        if (std::strcmp(n, type.dtype) == 0) return 1;
    return 0;
}

Ref to_numpy(PyObject* values, PyObject* dtype, PyObject* na_value) {
    Ref to = attr(values, POC_ID("to_numpy"));
    Ref args = to ? Ref::steal(PyTuple_New(0)) : Ref{};
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{sOsO}", "dtype", dtype, "na_value", na_value)) : Ref{};
    return kwargs ? Ref::steal(PyObject_Call(to.get(), args.get(), kwargs.get())) : Ref{};
}

Ref object_with_none(PyObject* values) {
    Ref object = Ref::steal(PyUnicode_FromString("object"));
    return object ? to_numpy(values, object.get(), Py_None) : Ref{};
}

// A list or tuple of values as numpy's array of it.
Ref array_of_sequence(Ref values) {
    if (!PyList_Check(values.get()) && !PyTuple_Check(values.get())) return values;
    return call(numpy().asarray, values.get());
}

}  // namespace

Ref normalised_values(Ref values) {
    if (PyDict_Check(values.get())) {
        // Each key's list or tuple as its array; the dict itself when none is one.
        Ref items = Ref::steal(PyDict_Items(values.get()));
        if (!items) return {};
        Ref keyed;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.get(), i);
            PyObject* v = PyTuple_GET_ITEM(pair, 1);
            if (!PyList_Check(v) && !PyTuple_Check(v)) continue;
            if (!keyed && !(keyed = Ref::steal(PyDict_Copy(values.get())))) return {};
            Ref array = array_of_sequence(Ref::borrow(v));
            if (!array || PyDict_SetItem(keyed.get(), PyTuple_GET_ITEM(pair, 0), array.get()) < 0) return {};
        }
        return keyed ? std::move(keyed) : std::move(values);
    }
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
    if (!np_dtype && PyErr_Occurred()) return {};
    if (!np_dtype) {
        // pandas' str dtype marks a missing string with NaN: Java gets null, as for object strings.
        const int is_string = is_instance_of_pandas(dtype.get(), "StringDtype");
        if (is_string <= 0) return is_string < 0 ? Ref{} : std::move(values);
        Ref missing = call_method(values.get(), POC_ID("isna"));
        const Py_ssize_t first_missing = missing ? first_true(missing.get()) : -2;
        if (first_missing == -2) return {};
        return first_missing < 0 ? std::move(values) : object_with_none(values.get());
    }
    Ref isna = attr(values.get(), POC_ID("isna"));
    Ref missing = isna ? call(isna.get()) : Ref{};
    const Py_ssize_t first_missing = missing ? first_true(missing.get()) : -2;
    if (first_missing == -2) return {};
    const int typed = typed_name(np_dtype.get());
    if (typed < 0) return {};
    if (typed) {
        const int kind = dtype_kind(np_dtype.get());
        if (kind < 0) return {};
        if (first_missing < 0) return to_numpy(values.get(), np_dtype.get(), Py_None);
        if (kind == 'f') {  // NaN where a value is missing
            Ref nan = Ref::steal(PyFloat_FromDouble(NAN));
            return nan ? to_numpy(values.get(), np_dtype.get(), nan.get()) : Ref{};
        }
    }
    if (first_missing < 0) return to_numpy(values.get(), np_dtype.get(), Py_None);
    return object_with_none(values.get());  // Java's null where a value is missing, in list storage
}

Ref java_convertible(PyObject* values, Ref listed) {
    Ref dtype = dtype_of(values);
    if (!dtype) return PyErr_Occurred() ? Ref{} : std::move(listed);
    const int kind = dtype_kind(dtype.get());
    if (kind < 0) return {};
    if ((kind != 'M' && kind != 'O') || !PyList_Check(listed.get())) return listed;
    // Datetimes the bridge cannot convert (numpy gives seconds and coarser as
    // datetime.datetime, pandas gives Timestamps, object arrays hold either)
    // as java.time.Instant; NaT as null.
    const Py_ssize_t n = PyList_GET_SIZE(listed.get());
    bool any = false;
    for (Py_ssize_t i = 0; i < n && !any; ++i) any = is_datetime(PyList_GET_ITEM(listed.get(), i)) != 0;
    if (PyErr_Occurred()) return {};
    if (!any) return listed;
    Ref instant_cls = host("java.time.Instant");
    if (!instant_cls) return {};
    Ref out = Ref::steal(PyList_New(n));
    if (!out) return {};
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref e = Ref::borrow(PyList_GET_ITEM(listed.get(), i));
        const int datetime = is_datetime(e.get());
        if (datetime < 0) return {};
        if (datetime && is_nat(e.get())) {
            e = Ref::borrow(Py_None);
        } else if (datetime) {
            Instant at;
            if (instant_of(e.get(), &at) < 0) return {};
            __int128 seconds = at.ns / 1000000000, nanos = at.ns % 1000000000;
            if (nanos < 0) nanos += 1000000000, --seconds;
            Ref s = int128_object(seconds);
            Ref ns = s ? Ref::steal(PyLong_FromLongLong(static_cast<long long>(nanos))) : Ref{};
            e = ns ? call_method(instant_cls.get(), POC_ID("ofEpochSecond"), s.get(), ns.get()) : Ref{};
            if (!e) return {};
        }
        PyList_SET_ITEM(out.get(), i, e.release());
    }
    return out;
}

// ---- the arguments of construction -------------------------------------------

namespace {

// 1 when o is a real number (int, float, numpy's, Fraction...), 0 when not, -1 on error.
int is_real(PyObject* o) {
    if (PyLong_Check(o) || PyFloat_Check(o)) return 1;
    if (PyComplex_Check(o)) return 0;
    Ref real = imported_attr("numbers", "Real");
    return real ? PyObject_IsInstance(o, real.get()) : -1;
}

int iat_error(PyObject* iat) {
    if (PyTuple_Check(iat) || PyList_Check(iat) || PyUnicode_Check(iat) || PyLong_Check(iat) || PyFloat_Check(iat))
        PyErr_Format(PyExc_TypeError, "iat must be a pair of numbers (smallest gap, largest gap), not %R", iat);
    else
        PyErr_Format(PyExc_TypeError, "iat must be a pair of numbers (smallest gap, largest gap), not a %.200s",
                     Py_TYPE(iat)->tp_name);
    return -1;
}

}  // namespace

int check_iat(PyObject* iat) {
    if (iat == Py_None) return 0;
    if (!PyTuple_Check(iat) && !PyList_Check(iat)) return iat_error(iat);
    Ref pair = Ref::steal(PySequence_Tuple(iat));  // our own: the checks below may run code
    if (!pair) return -1;
    if (PyTuple_GET_SIZE(pair.get()) != 2) return iat_error(iat);
    for (Py_ssize_t i = 0; i < 2; ++i) {
        PyObject* bound = PyTuple_GET_ITEM(pair.get(), i);
        const int real = bound == Py_None ? 1 : is_real(bound);
        if (real < 0) return -1;
        if (!real) return iat_error(iat);
    }
    return 0;
}

int check_data(PyObject* data) {
    if (PyTuple_Check(data) || PyList_Check(data)) {
        const Py_ssize_t n = PyObject_Length(data);
        if (n == 2) return 0;
        PyErr_Format(PyExc_TypeError, "data must be a (time ticks, values) pair, not a %.200s of %zd item%s",
                     Py_TYPE(data)->tp_name, n, n == 1 ? "" : "s");
        return -1;
    }
    // Arrays and pandas objects hold observations, not the pair.
    int holds_data = PyObject_TypeCheck(data, numpy().ndarray);
    for (const char* cls : {"Series", "DataFrame", "Index"}) {
        if (holds_data) break;
        holds_data = is_instance_of_pandas(data, cls);
        if (holds_data < 0) return -1;
    }
    if (!holds_data) return 0;
    PyErr_Format(PyExc_TypeError, "data must be a (time ticks, values) pair, not a %.200s: pass (time_ticks, values)",
                 Py_TYPE(data)->tp_name);
    return -1;
}

namespace {

// 1 when o is a TRS (it has the Java TRS the methods read), 0 when not, -1 on error.
int is_trs(PyObject* o) {
    Ref j = optional_attr(o, POC_ID("_j_trs"));
    return j ? 1 : PyErr_Occurred() ? -1 : 0;
}

}  // namespace

namespace {

// What is mistaken for a TRS: a zone's name or object, a number, a granularity
// or a start. (Other objects are kept as given: only _j_trs is ever read.)
int mistaken_for_trs(PyObject* trs) {
    if (PyUnicode_Check(trs) || PyBytes_Check(trs) || PyLong_Check(trs) || PyFloat_Check(trs)) return 1;
    Ref datetime = Ref::steal(PyImport_ImportModule("datetime"));
    if (!datetime) return -1;
    for (const char* cls : {"tzinfo", "timedelta", "date"}) {
        Ref type = Ref::steal(PyObject_GetAttrString(datetime.get(), cls));
        const int is = type ? PyObject_IsInstance(trs, type.get()) : -1;
        if (is) return is;
    }
    return 0;
}

}  // namespace

int check_trs(PyObject* trs, PyObject* indexes, bool new_data) {
    if (trs != Py_None) {
        const int mistaken = mistaken_for_trs(trs);
        if (mistaken < 0) return -1;
        if (mistaken) {
            PyErr_Format(PyExc_TypeError, "trs must be a TRS (morvane.deps.kelmora.TRS) or None, not %R", trs);
            return -1;
        }
    }
    if (!new_data || indexes == Py_None) return 0;
    const int misplaced = is_trs(indexes);
    if (misplaced <= 0) return misplaced;
    PyErr_SetString(PyExc_TypeError,
                    "a TRS was given as indexes: the arguments are (data, iat, indexes, trs); "
                    "pass it as trs=");
    return -1;
}

// ---- sizes, checked before anything is allocated -----------------------------

// ValueError naming the shape unless its integer dimensions are not negative
// and their product, the element count, fits in a size: checked before
// numpy's product of the dimensions (which wraps) and before any allocation.
// Dimensions of other types are left to the steps that read them.
int check_shape(PyObject* shape) {
    if (!PyTuple_Check(shape) && !PyList_Check(shape)) return 0;
    Ref items = Ref::steal(PySequence_Fast(shape, "shape"));
    if (!items) return -1;
    Py_ssize_t count = 1;
    bool overflow = false, empty = false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
        PyObject* dim = PySequence_Fast_GET_ITEM(items.get(), i);
        if (!PyLong_Check(dim)) return 0;
        int over = 0;
        const long long d = PyLong_AsLongLongAndOverflow(dim, &over);
        if (over < 0 || (over == 0 && d < 0)) {  // d is -1 for any overflow
            PyErr_Format(PyExc_ValueError, "values of shape %R: a dimension is negative", shape);
            return -1;
        }
        empty |= d == 0;
        if (over > 0 || d > PY_SSIZE_T_MAX || __builtin_mul_overflow(count, static_cast<Py_ssize_t>(d), &count))
            overflow = true;  // a later dimension of 0 or a negative one still decides
    }
    if (overflow && !empty) {
        PyErr_Format(PyExc_ValueError, "values of shape %R hold more elements than a buffer can", shape);
        return -1;
    }
    return 0;
}

// ValueError naming the shape when the byte count of typed storage is
// negative or does not fit in a size.
int check_byte_count(PyObject* nbytes, PyObject* shape) {
    if (!PyLong_Check(nbytes)) return 0;  // left to the allocation's own check
    int over = 0;
    const long long n = PyLong_AsLongLongAndOverflow(nbytes, &over);
    if (over || n < 0 || n > PY_SSIZE_T_MAX) {
        PyErr_Format(PyExc_ValueError, "values of shape %R need %S bytes, which no buffer holds", shape, nbytes);
        return -1;
    }
    return 0;
}

namespace {

// Elements per observation (the product of the dimensions after the first),
// once check_shape has passed: dimensions of other integer types (numpy's) are
// checked here, and no product wraps.
int elements_per_observation(PyObject* shape, Py_ssize_t* per) {
    if (check_shape(shape) < 0) return -1;
    Ref dims = Ref::steal(PySequence_Tuple(shape));
    if (!dims) return -1;
    *per = 1;
    bool overflow = false, empty = false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(dims.get()); ++i) {
        const Py_ssize_t d = PyNumber_AsSsize_t(PyTuple_GET_ITEM(dims.get(), i), nullptr);  // clamped, never wraps
        if (d == -1 && PyErr_Occurred()) return -1;
        if (d < 0) {
            PyErr_Format(PyExc_ValueError, "values of shape %R: a dimension is negative", shape);
            return -1;
        }
        empty |= d == 0;
        if (i > 0) overflow = overflow || d == PY_SSIZE_T_MAX || __builtin_mul_overflow(*per, d, per);
    }
    if (empty) *per = 0;
    if (overflow && !empty) {
        PyErr_Format(PyExc_ValueError, "values of shape %R hold more elements than a buffer can", shape);
        return -1;
    }
    return 0;
}

// The dtype and elements per observation of typed values, or a null dtype
// (no error) when they are stored in a list.
int typed_layout(PyObject* values, Ref* typed_dtype, Py_ssize_t* per) {
    *per = 1;
    Ref dtype = dtype_of(values);
    if (!dtype) return PyErr_Occurred() ? -1 : 0;
    Ref np_dtype = numpy_dtype_of(dtype.get());
    if (!np_dtype && PyErr_Occurred()) return -1;
    PyObject* d = np_dtype ? np_dtype.get() : dtype.get();
    Ref shape = optional_attr(values, POC_ID("shape"));
    if (!shape && PyErr_Occurred()) return -1;
    if (shape && elements_per_observation(shape.get(), per) < 0) return -1;
    const int typed = typed_name(d);
    if (typed <= 0) return typed;
    *typed_dtype = Ref::borrow(d);
    return 0;
}

// A Series of arrays (object dtype, first element an ndarray): its first
// element, which gives the vectors' shape and dtype; else a null Ref.
Ref first_array_of_series(PyObject* values, Py_ssize_t n) {
    if (n == 0) return {};
    Ref dtype = dtype_of(values);
    if (!dtype) return {};
    const int kind = dtype_kind(dtype.get());
    if (kind != 'O') return {};
    const int series = is_instance_of_pandas(values, "Series");
    if (series <= 0) return {};
    Ref iat = attr(values, POC_ID("iat"));
    Ref zero = iat ? Ref::steal(PyLong_FromLong(0)) : Ref{};
    Ref first = zero ? Ref::steal(PyObject_GetItem(iat.get(), zero.get())) : Ref{};
    if (!first || !PyObject_TypeCheck(first.get(), numpy().ndarray)) return {};
    return first;
}

int width_of(PyObject* dtype, long long* width) {
    Ref itemsize = attr(dtype, POC_ID("itemsize"));
    *width = itemsize ? PyLong_AsLongLong(itemsize.get()) : -1;
    if (*width == -1 && PyErr_Occurred()) return -1;
    if (*width <= 0) {
        PyErr_Format(PyExc_ValueError, "values of dtype %R: itemsize %lld is not positive", dtype, *width);
        return -1;
    }
    return 0;
}

int fit_error(Py_ssize_t n, long long per, long long width) {
    const long long limit = kBufferBytes / width / per;
    if (per > 1)
        PyErr_Format(PyExc_ValueError,
                     "%zd observations do not fit in a Java buffer: it holds at most %lld observations of "
                     "vectors of %lld %lld-byte values",
                     n, limit, per, width);
    else
        PyErr_Format(PyExc_ValueError,
                     "%zd observations do not fit in a Java buffer: it holds at most %lld observations of "
                     "%lld-byte values",
                     n, limit, width);
    return -1;
}

int check_one(Py_ssize_t n, PyObject* values, PyObject* key) {
    const Py_ssize_t count = PyObject_Length(values);  // values without a length fail as len() does
    if (count < 0) return -1;
    if (count != n) {
        if (key) PyErr_Format(PyExc_ValueError, "%zd time ticks but %zd values for key %R", n, count, key);
        else PyErr_Format(PyExc_ValueError, "%zd time ticks but %zd values", n, count);
        return -1;
    }
    Ref dtype;
    Py_ssize_t per;
    if (typed_layout(values, &dtype, &per) < 0) return -1;
    if (!dtype) {
        Ref first = first_array_of_series(values, n);
        if (!first && PyErr_Occurred()) return -1;
        if (!first) return 0;
        Ref shape = attr(first.get(), POC_ID("shape"));
        Ref elem_dtype = shape ? attr(first.get(), POC_ID("dtype")) : Ref{};
        if (!elem_dtype) return -1;
        // The vectors' elements, and their bytes when typed: the array built of them holds these.
        Ref size = attr(first.get(), POC_ID("size"));
        const Py_ssize_t s = size ? PyNumber_AsSsize_t(size.get(), nullptr) : -1;
        if (s < 0) return -1;
        const int typed = typed_name(elem_dtype.get());
        if (typed <= 0) return typed;  // a Java list: no buffer to fit
        long long width;
        if (width_of(elem_dtype.get(), &width) < 0) return -1;
        if (s > 0 && static_cast<long long>(n) > kBufferBytes / width / s) return fit_error(n, s, width);
        return 0;
    }
    long long width, bytes;
    if (width_of(dtype.get(), &width) < 0) return -1;
    if (__builtin_mul_overflow(static_cast<long long>(per), width, &bytes)) {
        Ref shape = attr(values, POC_ID("shape"));
        if (shape) PyErr_Format(PyExc_ValueError, "values of shape %R hold more bytes than a buffer can", shape.get());
        return -1;
    }
    if (per > 0 && (static_cast<long long>(n) > kBufferBytes / width / per)) return fit_error(n, per, width);
    return 0;
}

}  // namespace

int check_sizes(Py_ssize_t n, PyObject* values) {
    if (static_cast<long long>(n) > kBufferBytes / 8) {
        PyErr_Format(PyExc_ValueError, "%zd time ticks do not fit in a Java buffer: it holds at most %lld time ticks",
                     n, kBufferBytes / 8);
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
