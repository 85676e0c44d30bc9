// The forms construction takes of the values, brought to the ones it stores: a frame as a dict
// of its columns, sequences as numpy's arrays, nullable and arrow values as numpy's, and the
// values a Java list gets. (The ticks have their own gate: ticks_gate.cpp; the sizes theirs:
// sizes.cpp.)
#include "store/inputs/value_forms.hpp"
#include "store/inputs/arrow_input.hpp"
#include "store/inputs/pandas_inputs.hpp"
#include "store/inputs/sizes.hpp"
#include "base/datetimes.hpp"
#include "base/errors.hpp"
#include "base/numpy_internals.hpp"
#include <cmath>

namespace poc::store {
namespace {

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

// A key's values as the values of one array are read: what has a dtype as it is, anything
// else (a list or tuple, a range, a buffer, one read item by item) as numpy's; Arrow data as
// arrow_values reads it;
// array of it; a generator refused.
Ref keyed_sequence(PyObject* key, PyObject* v) {
    const int arrow = is_arrow_producer(v);
    if (arrow) return arrow < 0 ? Ref{} : arrow_values(v, key);
    const bool listed = PyList_Check(v) || PyTuple_Check(v);
    if (!listed && PyObject_TypeCheck(v, numpy().ndarray)) return Ref::borrow(v);
    Ref dtype = listed ? Ref{} : dtype_of(v);
    if (dtype || PyErr_Occurred()) return dtype ? Ref::borrow(v) : Ref{};
    Ref items = sized_values(v, key);
    return items ? call(numpy().asarray, items.get()) : Ref{};
}

}  // namespace

Ref normalised_values(Ref values) {
    const int arrow = is_arrow_producer(values.get());
    if (arrow) return arrow < 0 ? Ref{} : arrow_values(values.get(), nullptr);
    if (PyDict_Check(values.get())) {
        // Each key's list, tuple or other sequence as its array; the dict itself when none is one.
        Ref items = Ref::steal(PyDict_Items(values.get()));
        // Copied before any entry's code can change the dict; kept where an entry is converted.
        Ref keyed = items ? Ref::steal(PyDict_Copy(values.get())) : Ref{};
        if (!keyed) return {};
        bool converted = false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.get(), i);
            PyObject* v = PyTuple_GET_ITEM(pair, 1);
            Ref array = keyed_sequence(PyTuple_GET_ITEM(pair, 0), v);
            if (!array) return {};
            if (array.get() == v) continue;
            converted = true;
            if (PyDict_SetItem(keyed.get(), PyTuple_GET_ITEM(pair, 0), array.get()) < 0) return {};
        }
        return converted ? std::move(keyed) : std::move(values);
    }
    const int is_frame = is_instance_of_pandas(values.get(), "DataFrame");
    if (is_frame < 0) return {};
    if (is_frame) {  // one key per column, in column order
        Ref columns = attr(values.get(), POC_ID("columns"));
        Ref it = columns ? Ref::steal(PyObject_GetIter(columns.get())) : Ref{};
        Ref keyed = it ? Ref::steal(PyDict_New()) : Ref{};
        if (!keyed) return {};
        while (Ref key = Ref::steal(PyIter_Next(it.get()))) {
            // Labels equal in Python would be one key: refused, not read as a frame of them.
            const int twice = PyDict_Contains(keyed.get(), key.get());
            if (twice < 0) return {};
            if (twice) {
                Ref shown = shown_briefly(key.get());
                if (shown)
                    PyErr_Format(PyExc_ValueError,
                                 "the DataFrame's columns are the keys of its values: column %U is the key of an "
                                 "earlier column (labels equal in Python are one key); give each column a label "
                                 "of its own",
                                 shown.get());
                return {};
            }
            Ref column = Ref::steal(PyObject_GetItem(values.get(), key.get()));
            if (!column || PyDict_SetItem(keyed.get(), key.get(), column.get()) < 0) return {};
        }
        return PyErr_Occurred() ? Ref{} : std::move(keyed);
    }
    Ref dtype = dtype_of(values.get());
    if (dtype || PyErr_Occurred()) return dtype ? std::move(values) : Ref{};
    Ref items = sized_values(values.get(), nullptr);
    return items ? call(numpy().asarray, items.get()) : Ref{};  // a list, or anything numpy makes an array of
}

Ref storable_values(Ref values) {
    Ref dtype = dtype_of(values.get());
    if (!dtype) return PyErr_Occurred() ? Ref{} : std::move(values);
    Ref np_dtype = numpy_dtype_of(dtype.get());
    if (!np_dtype && PyErr_Occurred()) return {};
    if (!np_dtype) {
        // pandas' str dtype and categoricals mark a missing value with NaN: Java gets null, as
        // for object values.
        int missing_as_nan = is_instance_of_pandas(dtype.get(), "StringDtype");
        if (!missing_as_nan) missing_as_nan = is_instance_of_pandas(dtype.get(), "CategoricalDtype");
        if (missing_as_nan <= 0) return missing_as_nan < 0 ? Ref{} : std::move(values);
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
    // as java.time.Instant; NaT, and pandas' NA in object arrays, as null.
    Ref na = kind == 'O' ? pandas_attr("NA") : Ref{};
    if (kind == 'O' && !na) return {};
    const Py_ssize_t n = PyList_GET_SIZE(listed.get());
    bool any = false;
    for (Py_ssize_t i = 0; i < n && !any; ++i) {
        PyObject* e = PyList_GET_ITEM(listed.get(), i);
        any = (na && e == na.get()) || is_datetime(e) != 0;
    }
    if (PyErr_Occurred()) return {};
    if (!any) return listed;
    Ref instant_cls = host("java.time.Instant");
    if (!instant_cls) return {};
    Ref out = Ref::steal(PyList_New(n));
    if (!out) return {};
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref e = Ref::borrow(PyList_GET_ITEM(listed.get(), i));
        if (na && e.get() == na.get()) {
            PyList_SET_ITEM(out.get(), i, Py_NewRef(Py_None));
            continue;
        }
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

}  // namespace poc::store
