// The one gate every form of time ticks goes through: each tick becomes an
// exact int64, or the construction is refused with the position and the value.
// numpy's assignment would truncate fractions, wrap what int64 cannot hold and
// turn missing values into the lowest int64.
#include "store/inputs/ticks_gate.hpp"
#include "store/inputs/arrow_input.hpp"
#include "store/inputs/pandas_inputs.hpp"
#include "store/inputs/sizes.hpp"
#include "base/datetimes.hpp"
#include "base/host_names.hpp"
#include "base/numpy_internals.hpp"
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace poc::store {
namespace {

Ref element(PyObject* array, Py_ssize_t i) { return Ref::steal(PySequence_GetItem(array, i)); }

void position_error(PyObject* type, const char* what, Py_ssize_t i, PyObject* value) {
    PyErr_Format(type, "time ticks must %s: position %zd holds %R", what, i, value);
}

void not_nat_error(Py_ssize_t i) {
    PyErr_Format(PyExc_ValueError, "time ticks must not be NaT: position %zd is NaT", i);
}

void missing_error(Py_ssize_t i, PyObject* value) {
    PyErr_Format(PyExc_ValueError, "time ticks must not be missing: position %zd is %R", i, value);
}

// True and False are ints to Python, but no tick: refused in every form.
void bool_error(Py_ssize_t i, PyObject* value) {
    PyErr_Format(PyExc_TypeError, "time ticks must be integers or datetimes, not booleans: position %zd holds %R", i,
                 value);
}

// A new int64 array holding `ticks`.
Ref int64_array(const std::vector<int64_t>& ticks) {
    Ref empty = imported_attr("numpy", "empty");
    Ref array = empty ? Ref::steal(
                            PyObject_CallFunction(empty.get(), "ns", static_cast<Py_ssize_t>(ticks.size()), "int64"))
                      : Ref{};
    if (!array) return {};
    Py_buffer view;
    if (PyObject_GetBuffer(array.get(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) return {};
    if (!ticks.empty()) std::memcpy(view.buf, ticks.data(), ticks.size() * sizeof(int64_t));
    PyBuffer_Release(&view);
    return array;
}

// ---- one tick at a time: lists, tuples, object arrays ------------------------

enum class Kind { unknown, number, datetime };

bool fits_int64(long double d) { return d >= -9223372036854775808.0L && d < 9223372036854775808.0L; }

// A float tick: whole, finite and within int64.
int float_tick(double d, Py_ssize_t i, PyObject* e, int64_t* out) {
    if (!std::isfinite(d)) return position_error(PyExc_ValueError, "be finite integers", i, e), -1;
    if (d != std::trunc(d)) return position_error(PyExc_ValueError, "be integers", i, e), -1;
    if (!fits_int64(d)) return position_error(PyExc_ValueError, "fit in int64", i, e), -1;
    *out = static_cast<int64_t>(d);
    return 0;
}

int int_tick(PyObject* value, Py_ssize_t i, PyObject* e, int64_t* out) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow) return position_error(PyExc_ValueError, "fit in int64", i, e), -1;
    if (v == -1 && PyErr_Occurred()) return -1;
    *out = v;
    return 0;
}

// Any other number, by its exact ratio (Decimal, Fraction, numpy floats).
int ratio_tick(PyObject* e, Py_ssize_t i, int64_t* out) {
    Ref ratio = Ref::steal(PyObject_CallMethod(e, "as_integer_ratio", nullptr));
    if (!ratio) {
        // NaN and the infinities have no ratio.
        if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_OverflowError)) return -1;
        PyErr_Clear();
        return position_error(PyExc_ValueError, "be finite integers", i, e), -1;
    }
    if (!PyTuple_Check(ratio.get()) || PyTuple_GET_SIZE(ratio.get()) != 2 ||
        !PyLong_Check(PyTuple_GET_ITEM(ratio.get(), 0)) || !PyLong_Check(PyTuple_GET_ITEM(ratio.get(), 1))) {
        PyErr_Format(PyExc_TypeError,
                     "time ticks must be numbers or datetimes: position %zd holds %R, whose "
                     "as_integer_ratio() gave %R",
                     i, e, ratio.get());
        return -1;
    }
    int overflow = 0;  // the denominator's own value, not what its __eq__ says
    const long long denominator = PyLong_AsLongLongAndOverflow(PyTuple_GET_ITEM(ratio.get(), 1), &overflow);
    if (denominator == -1 && PyErr_Occurred()) return -1;
    if (overflow || denominator != 1) return position_error(PyExc_ValueError, "be integers", i, e), -1;
    return int_tick(PyTuple_GET_ITEM(ratio.get(), 0), i, e, out);
}

int number_tick(PyObject* e, Py_ssize_t i, int64_t* out) {
    if (PyLong_Check(e)) return int_tick(e, i, e, out);  // the int's own value, not its __index__
    if (PyFloat_Check(e)) return float_tick(PyFloat_AS_DOUBLE(e), i, e, out);
    if (PyIndex_Check(e)) {
        Ref index = Ref::steal(PyNumber_Index(e));
        return index ? int_tick(index.get(), i, e, out) : -1;
    }
    return ratio_tick(e, i, out);
}

// 1 when e is a number this gate reads, 0 when not, -1 on error.
int is_number(PyObject* e) {
    if (PyLong_Check(e) || PyFloat_Check(e) || PyIndex_Check(e)) return 1;
    if (PyComplex_Check(e) || PyUnicode_Check(e) || PyBytes_Check(e)) return 0;
    Ref method = Ref::steal(PyObject_GetAttrString(e, "as_integer_ratio"));
    if (method) return 1;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
}

int datetime_tick(PyObject* e, Py_ssize_t i, int64_t* out, bool* aware) {
    if (is_nat(e)) return not_nat_error(i), -1;
    Instant at;
    if (instant_of(e, &at) < 0) return -1;
    if (!at.whole) return position_error(PyExc_ValueError, "be whole nanoseconds", i, e), -1;
    if (at.ns < INT64_MIN || at.ns > INT64_MAX || at.ns == INT64_MIN)
        return position_error(PyExc_ValueError, "lie within int64 nanoseconds of the epoch", i, e), -1;
    *out = static_cast<int64_t>(at.ns);
    *aware = at.aware;
    return 0;
}

// Ticks given one by one. *zone gets the zone of datetimes (None when naive).
Ref object_ticks(PyObject* seq, Ref* zone) {
    // Our own list (or the tuple itself): code the elements run cannot change it.
    Ref items = PyList_Check(seq) ? Ref::steal(PyList_GetSlice(seq, 0, PY_SSIZE_T_MAX))
                                  : Ref::steal(PySequence_Fast(seq, "time ticks must be a sequence"));
    if (!items) return {};
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    PyObject** elements = PySequence_Fast_ITEMS(items.get());
    Ref na = pandas_attr("NA");
    Ref np_bool = na ? imported_attr("numpy", "bool_") : Ref{};
    if (!np_bool) return {};
    std::vector<int64_t> ticks(static_cast<size_t>(n));
    Kind kind = Kind::unknown;
    Py_ssize_t first_aware = -1, first_naive = -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* e = elements[i];
        if (e == Py_None || e == na.get()) return missing_error(i, e), Ref{};
        if (PyBool_Check(e) || PyObject_TypeCheck(e, reinterpret_cast<PyTypeObject*>(np_bool.get())))
            return bool_error(i, e), Ref{};
        const int number = is_number(e);
        const int datetime = number == 0 ? is_datetime(e) : 0;
        if (number < 0 || datetime < 0) return {};
        if (!number && !datetime) {
            PyErr_Format(PyExc_TypeError, "time ticks must be numbers or datetimes: position %zd holds %R", i, e);
            return {};
        }
        const Kind here = number ? Kind::number : Kind::datetime;
        if (kind != Kind::unknown && here != kind) {
            PyErr_Format(PyExc_TypeError,
                         "time ticks must be all numbers or all datetimes: position 0 holds %R, "
                         "position %zd holds %R",
                         elements[0], i, e);
            return {};
        }
        kind = here;
        if (number) {
            if (number_tick(e, i, &ticks[static_cast<size_t>(i)]) < 0) return {};
            continue;
        }
        bool aware = false;
        if (datetime_tick(e, i, &ticks[static_cast<size_t>(i)], &aware) < 0) return {};
        if (aware && first_aware < 0) first_aware = i;
        if (!aware && first_naive < 0) first_naive = i;
        if (first_aware >= 0 && first_naive >= 0) {
            const Py_ssize_t later = first_aware > first_naive ? first_aware : first_naive;
            PyErr_Format(PyExc_TypeError,
                         "time ticks must be all naive or all tz-aware datetimes: position %zd "
                         "holds %R",
                         later, elements[later]);
            return {};
        }
    }
    if (kind == Kind::datetime) {
        *zone = first_aware >= 0 ? Ref::steal(PyObject_GetAttrString(elements[first_aware], "tzinfo"))
                                 : Ref::borrow(Py_None);
        if (!*zone) return {};
    }
    return int64_array(ticks);
}

// ---- arrays: one check over the whole buffer ---------------------------------

// The first element of a one-dimensional array (read as T) that `bad` flags,
// or -1; -2 when the array cannot be read.
// Item i of a one-dimensional buffer of T, in this machine's byte order (in_native_order).
template <class T>
T item_at(const Py_buffer& view, Py_ssize_t i) {
    T t;
    std::memcpy(&t, static_cast<const char*>(view.buf) + i * view.strides[0], sizeof t);
    return t;
}

template <class T, class Bad>
Py_ssize_t first_bad(PyObject* array, Bad bad) {
    Py_buffer view;
    if (PyObject_GetBuffer(array, &view, PyBUF_RECORDS_RO) < 0) return -2;
    Py_ssize_t found = -1;
    if (view.ndim == 1 && view.itemsize == sizeof(T)) {
        for (Py_ssize_t i = 0; i < view.shape[0]; ++i) {
            if (bad(item_at<T>(view, i))) {
                found = i;
                break;
            }
        }
    }
    PyBuffer_Release(&view);
    return found;
}

// Float ticks: whole, finite, within int64; numpy's assignment of them is then exact.
template <class T>
int check_floats(PyObject* array) {
    const Py_ssize_t at = first_bad<T>(array,
                                       [](T t) { return !std::isfinite(t) || t != std::trunc(t) || !fits_int64(t); });
    if (at == -2) return -1;
    if (at < 0) return 0;
    Ref e = element(array, at);
    if (!e) return -1;
    Py_buffer view;
    if (PyObject_GetBuffer(array, &view, PyBUF_RECORDS_RO) < 0) return -1;
    const T t = item_at<T>(view, at);
    PyBuffer_Release(&view);
    Ref shown = Ref::steal(PyObject_Str(e.get()));
    if (!shown) return -1;
    const char* what = !std::isfinite(t) ? "be finite integers" : t != std::trunc(t) ? "be integers" : "fit in int64";
    PyErr_Format(PyExc_ValueError, "time ticks must %s: position %zd holds %U", what, at, shown.get());
    return -1;
}

int check_float_array(PyObject* array, PyObject* dtype) {
    Ref size = Ref::steal(PyObject_GetAttrString(dtype, "itemsize"));
    const long itemsize = size ? PyLong_AsLong(size.get()) : -1;
    if (itemsize < 0) return PyErr_Occurred() ? -1 : 0;
    if (itemsize == static_cast<long>(sizeof(long double)) && itemsize > 8) return check_floats<long double>(array);
    Ref wide = itemsize == 8 ? Ref::borrow(array) : Ref::steal(PyObject_CallMethod(array, "astype", "s", "float64"));
    return wide ? check_floats<double>(wide.get()) : -1;
}

// The array in this machine's byte order: the checks read its buffer as native numbers, so a
// byte-swapped one would pass values past int64 and refuse good ones.
Ref in_native_order(Ref array) {
    Ref dtype = array ? attr(array.get(), POC_ID("dtype")) : Ref{};
    Ref order = dtype ? Ref::steal(PyObject_GetAttrString(dtype.get(), "byteorder")) : Ref{};
    const char* o = order ? PyUnicode_AsUTF8(order.get()) : nullptr;
    if (!o) return {};
    if (o[0] == '|' || native_order(o[0])) return array;  // "|": one byte, no order
    Ref native = Ref::steal(PyObject_CallMethod(dtype.get(), "newbyteorder", "s", "="));
    return native ? Ref::steal(PyObject_CallMethod(array.get(), "astype", "O", native.get())) : Ref{};
}

int check_uint64_array(PyObject* array) {
    const Py_ssize_t at = first_bad<uint64_t>(array, [](uint64_t v) { return v > uint64_t{INT64_MAX}; });
    if (at == -2) return -1;
    if (at < 0) return 0;
    Ref e = element(array, at);
    Ref shown = e ? Ref::steal(PyObject_Str(e.get())) : Ref{};
    if (!shown) return -1;
    PyErr_Format(PyExc_ValueError, "time ticks must fit in int64: position %zd holds %U", at, shown.get());
    return -1;
}

// ---- datetimes: int64 counts of a unit, read exactly ---------------------------

// repr(numpy.datetime64(raw, unit)), as an error shows a tick: for tz-aware ticks the
// instant in UTC. None of pandas' code runs: it cannot show every instant. Where numpy
// cannot show it either (raw times the unit's multiple passes int64: numpy wraps or
// raises, by version), the call that makes it.
Ref shown_datetime(int64_t raw, long long count, PyObject* unit_text) {
    long long counted;
    if (!__builtin_mul_overflow(static_cast<long long>(raw), count, &counted)) {
        Ref datetime64 = imported_attr("numpy", "datetime64");
        Ref value = datetime64 ? Ref::steal(PyLong_FromLongLong(raw)) : Ref{};
        Ref tick = value ? call(datetime64.get(), value.get(), unit_text) : Ref{};
        return tick ? Ref::steal(PyObject_Repr(tick.get())) : Ref{};
    }
    return Ref::steal(PyUnicode_FromFormat("np.datetime64(%lld, %R)", static_cast<long long>(raw), unit_text));
}

// Datetimes held as int64 counts of `unit` since the epoch, the lowest count NaT
// (`raw`, a one-dimensional int64 array), as int64 nanoseconds: each whole and
// within int64, or refused with its position. Nanoseconds come as `raw` itself.
Ref counted_ticks(PyObject* raw, const DatetimeUnit& unit, PyObject* unit_text, bool aware) {
    Py_buffer view;
    if (PyObject_GetBuffer(raw, &view, PyBUF_RECORDS_RO) < 0) return {};
    if (view.ndim != 1 || view.itemsize != 8) {
        PyErr_Format(PyExc_ValueError, "time ticks must be one-dimensional, not of %d dimensions", view.ndim);
        PyBuffer_Release(&view);
        return {};
    }
    const bool as_they_are = unit.ns_per == 1 && unit.count == 1;
    std::vector<int64_t> ticks(as_they_are ? 0 : static_cast<size_t>(view.shape[0]));
    Py_ssize_t bad = -1;
    int64_t bad_raw = 0;
    const char* what = nullptr;  // null for NaT
    for (Py_ssize_t i = 0; i < view.shape[0] && bad < 0; ++i) {
        int64_t r;
        std::memcpy(&r, static_cast<const char*>(view.buf) + i * view.strides[0], sizeof r);
        if (r == INT64_MIN) {
            bad = i;
        } else if (!as_they_are) {
            bool whole;
            const __int128 ns = unit_instant(r, unit, &whole);
            if (!whole) what = "be whole nanoseconds";
            else if (ns <= INT64_MIN || ns > INT64_MAX) what = "lie within int64 nanoseconds of the epoch";
            if (what) bad = i, bad_raw = r;
            else ticks[static_cast<size_t>(i)] = static_cast<int64_t>(ns);
        }
    }
    PyBuffer_Release(&view);
    if (bad >= 0 && !what) return not_nat_error(bad), Ref{};
    if (bad >= 0) {
        Ref shown = shown_datetime(bad_raw, unit.count, unit_text);
        if (shown)
            PyErr_Format(PyExc_ValueError, "time ticks must %s: position %zd holds %U%s", what, bad, shown.get(),
                         aware ? " (UTC)" : "");
        return {};
    }
    return as_they_are ? Ref::borrow(raw) : int64_array(ticks);
}

// counted_ticks of a unit given by its name ("s"), once.
Ref ticks_in_unit(PyObject* raw, PyObject* unit_name, bool aware) {
    const char* name = PyUnicode_AsUTF8(unit_name);
    DatetimeUnit unit;
    if (!name || !datetime_unit(name, 1, &unit)) return {};
    return counted_ticks(raw, unit, unit_name, aware);
}

// numpy's datetime64, of any unit and count ("7D", "10ms", "3M"), naive.
Ref numpy_datetime_ticks(PyObject* ticks, PyObject* dtype, Ref* zone) {
    Ref data = imported_attr("numpy", "datetime_data");
    Ref unit_count = data ? call(data.get(), dtype) : Ref{};
    if (!unit_count) return {};
    const char* name = PyUnicode_AsUTF8(PyTuple_GetItem(unit_count.get(), 0));
    const long long count = name ? PyLong_AsLongLong(PyTuple_GetItem(unit_count.get(), 1)) : -1;
    if (!name || (count == -1 && PyErr_Occurred())) return {};
    DatetimeUnit unit;
    if (!datetime_unit(name, count, &unit)) return {};
    Ref unit_text = Ref::steal(count == 1 ? PyUnicode_FromString(name) : PyUnicode_FromFormat("%lld%s", count, name));
    // numpy's array of them in the dtype they give, which the unit was read from.
    Ref args = unit_text ? Ref::steal(PyTuple_Pack(1, ticks)) : Ref{};
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{sO}", "dtype", dtype)) : Ref{};
    Ref array = kwargs ? Ref::steal(PyObject_Call(numpy().asarray, args.get(), kwargs.get())) : Ref{};
    Ref order = array ? Ref::steal(PyObject_GetAttrString(dtype, "byteorder")) : Ref{};
    const char* o = order ? PyUnicode_AsUTF8(order.get()) : nullptr;
    if (!o) return {};
    // The counts as they lie where the order is this machine's, else numpy's cast of them.
    Ref raw = Ref::steal(PyObject_CallMethod(array.get(), native_order(o[0]) ? "view" : "astype", "s", "int64"));
    *zone = Ref::borrow(Py_None);
    return raw ? counted_ticks(raw.get(), unit, unit_text.get(), false) : Ref{};
}

// Arrow timestamps, from their own int64 storage: pandas' conversion of them wraps
// instants beyond datetime64[ns] (and pandas 2.3.3 crashes on some, zoned).
Ref arrow_datetime_ticks(PyObject* ticks, PyObject* dtype, Ref* zone) {
    Ref type = attr(dtype, POC_ID("pyarrow_dtype"));
    Ref unit = type ? attr(type.get(), POC_ID("unit")) : Ref{};
    Ref tz = unit ? attr(type.get(), POC_ID("tz")) : Ref{};
    if (!tz) return {};
    Ref holder = optional_attr(ticks, POC_ID("array"));  // a Series' or an Index's; the array itself
    if (!holder && PyErr_Occurred()) return {};
    Ref chunked = Ref::steal(PyObject_CallMethod(holder ? holder.get() : ticks, "__arrow_array__", nullptr));
    Ref nulls = chunked ? attr(chunked.get(), POC_ID("null_count")) : Ref{};
    const int any_null = nulls ? PyObject_IsTrue(nulls.get()) : -1;
    if (any_null < 0) return {};
    if (any_null) {
        Ref is_null = call_method(chunked.get(), POC_ID("is_null"));
        Ref mask = is_null ? call(numpy().asarray, is_null.get()) : Ref{};
        const Py_ssize_t at = mask ? first_true(mask.get()) : -2;
        if (at == -2) return {};
        if (at >= 0) return not_nat_error(at), Ref{};
    }
    Ref int64 = imported_attr("pyarrow", "int64");
    Ref int64_type = int64 ? call(int64.get()) : Ref{};
    Ref counts = int64_type ? call_method(chunked.get(), POC_ID("cast"), int64_type.get()) : Ref{};
    Ref raw = counts ? call(numpy().asarray, counts.get()) : Ref{};
    if (!raw) return {};
    if (tz.get() == Py_None) {
        *zone = Ref::borrow(Py_None);
    } else {  // the zone pandas gives the same timestamps
        Ref cls = pandas_attr("DatetimeTZDtype");
        Ref ns = cls ? Ref::steal(PyUnicode_FromString("ns")) : Ref{};
        Ref tz_dtype = ns ? call(cls.get(), ns.get(), tz.get()) : Ref{};
        *zone = tz_dtype ? attr(tz_dtype.get(), POC_ID("tz")) : Ref{};
        if (!*zone) return {};
    }
    return ticks_in_unit(raw.get(), unit.get(), tz.get() != Py_None);
}

// Datetimes, naive or aware, as int64 nanoseconds since the epoch (UTC).
Ref datetime_ticks(PyObject* ticks, PyObject* dtype, Ref* zone) {
    Ref np_dtype = imported_attr("numpy", "dtype");
    const int numpy_own = np_dtype ? PyObject_IsInstance(dtype, np_dtype.get()) : -1;
    if (numpy_own < 0) return {};
    if (numpy_own) return numpy_datetime_ticks(ticks, dtype, zone);
    Ref arrow = pandas_attr("ArrowDtype");
    const int is_arrow = arrow ? PyObject_IsInstance(dtype, arrow.get()) : -1;
    if (is_arrow < 0) return {};
    if (is_arrow) return arrow_datetime_ticks(ticks, dtype, zone);
    // pandas' own tz-aware datetimes: their counts and unit, as a DatetimeIndex holds them.
    Ref cls = pandas_attr("DatetimeIndex");
    Ref index = cls ? call(cls.get(), ticks) : Ref{};
    *zone = index ? attr(index.get(), POC_ID("tz")) : Ref{};
    Ref unit = *zone ? attr(index.get(), POC_ID("unit")) : Ref{};
    Ref raw = unit ? attr(index.get(), POC_ID("asi8")) : Ref{};
    return raw ? ticks_in_unit(raw.get(), unit.get(), zone->get() != Py_None) : Ref{};
}

// Periods as their ordinals, as numpy's assignment of them gives.
Ref period_ticks(PyObject* ticks) {
    Ref missing = Ref::steal(PyObject_CallMethod(ticks, "isna", nullptr));
    const Py_ssize_t nat = missing ? first_true(missing.get()) : -2;
    if (nat == -2) return {};
    if (nat >= 0) return not_nat_error(nat), Ref{};
    Ref args = Ref::steal(PyTuple_Pack(1, ticks));
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{ss}", "dtype", "int64")) : Ref{};
    return kwargs ? Ref::steal(PyObject_Call(numpy().asarray, args.get(), kwargs.get())) : Ref{};
}

Ref gate(Ref ticks, Ref* zone, int depth);

// Ticks of a boolean dtype, refused at the first boolean (a missing one is none).
void bool_array_error(PyObject* ticks, PyObject* dtype) {
    Ref args = Ref::steal(PyTuple_Pack(1, ticks));
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{ss}", "dtype", "object")) : Ref{};
    Ref objects = kwargs ? Ref::steal(PyObject_Call(numpy().asarray, args.get(), kwargs.get())) : Ref{};
    Ref items = objects ? Ref::steal(PySequence_List(objects.get())) : Ref{};
    if (!items) return;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i)
        if (PyBool_Check(PyList_GET_ITEM(items.get(), i))) return bool_error(i, PyList_GET_ITEM(items.get(), i));
    PyErr_Format(PyExc_TypeError, "time ticks must be integers or datetimes, not values of dtype %S", dtype);
}

// Masked elements are missing ticks.
int check_unmasked(PyObject* ticks) {
    if (Py_TYPE(ticks) == numpy().ndarray || !PyObject_TypeCheck(ticks, numpy().ndarray)) return 0;
    Ref ma = imported_attr("numpy", "ma");
    Ref masked = ma ? Ref::steal(PyObject_GetAttrString(ma.get(), "MaskedArray")) : Ref{};
    const int is_masked = masked ? PyObject_IsInstance(ticks, masked.get()) : -1;
    if (is_masked <= 0) return is_masked;
    Ref mask = Ref::steal(PyObject_CallMethod(ma.get(), "getmaskarray", "O", ticks));
    const Py_ssize_t at = mask ? first_true(mask.get()) : -2;
    if (at == -2) return -1;
    if (at >= 0) {
        PyErr_Format(PyExc_ValueError, "time ticks must not be missing: position %zd is masked", at);
        return -1;
    }
    return 0;
}

// Ticks of a pandas extension dtype (nullable, pyarrow): missing ones refused,
// the rest as the numpy array of their dtype.
Ref extension_ticks(PyObject* ticks, PyObject* np_dtype) {
    Ref missing = Ref::steal(PyObject_CallMethod(ticks, "isna", nullptr));
    const Py_ssize_t at = missing ? first_true(missing.get()) : -2;
    if (at == -2) return {};
    if (at >= 0) {
        PyErr_Format(PyExc_ValueError, "time ticks must not be missing: position %zd is <NA>", at);
        return {};
    }
    Ref to = Ref::steal(PyObject_GetAttrString(ticks, "to_numpy"));
    Ref args = to ? Ref::steal(PyTuple_New(0)) : Ref{};
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{sO}", "dtype", np_dtype)) : Ref{};
    return kwargs ? Ref::steal(PyObject_Call(to.get(), args.get(), kwargs.get())) : Ref{};
}

Ref gate_with_dtype(Ref ticks, PyObject* dtype, Ref* zone, int depth) {
    Ref period = pandas_attr("PeriodDtype");
    const int is_period = period ? PyObject_IsInstance(dtype, period.get()) : -1;
    if (is_period < 0) return {};
    if (is_period) return period_ticks(ticks.get());
    const int kind = dtype_kind(dtype);
    if (kind < 0) return {};
    if (check_unmasked(ticks.get()) < 0) return {};
    if (kind == 'M') return datetime_ticks(ticks.get(), dtype, zone);
    if (kind == 'b') return bool_array_error(ticks.get(), dtype), Ref{};
    // numpy's own dtypes stand for themselves; pandas' extension dtypes name theirs.
    Ref np_dtype = known_dtype_name(dtype) ? Ref{} : optional_attr(dtype, POC_ID("numpy_dtype"));
    if (!np_dtype && PyErr_Occurred()) return {};
    if (np_dtype && depth == 0) {
        Ref array = extension_ticks(ticks.get(), np_dtype.get());
        return array ? gate(std::move(array), zone, 1) : Ref{};
    }
    if (kind == 'i') return ticks;
    if (kind == 'u' || kind == 'f') {
        Ref array = in_native_order(call(numpy().asarray, ticks.get()));
        // The numbers as numpy's array holds them: a dtype of pandas' (sparse) has no width.
        Ref held = array ? attr(array.get(), POC_ID("dtype")) : Ref{};
        Ref size = held ? Ref::steal(PyObject_GetAttrString(held.get(), "itemsize")) : Ref{};
        const long itemsize = size ? PyLong_AsLong(size.get()) : -1;
        if (itemsize == -1) return {};
        const int rc = kind == 'f'     ? check_float_array(array.get(), held.get())
                       : itemsize == 8 ? check_uint64_array(array.get())
                                       : 0;
        if (rc < 0) return {};
        // Whole floats as the int64 they hold: gaps taken in a narrow float (float16) would
        // round or overflow, and the bounds come exact, as for integer ticks.
        return kind == 'f' ? Ref::steal(PyObject_CallMethod(array.get(), "astype", "s", "int64")) : std::move(ticks);
    }
    if (kind == 'O') {
        Ref args = Ref::steal(PyTuple_Pack(1, ticks.get()));
        Ref kwargs = args ? Ref::steal(Py_BuildValue("{ss}", "dtype", "object")) : Ref{};
        Ref objects = kwargs ? Ref::steal(PyObject_Call(numpy().asarray, args.get(), kwargs.get())) : Ref{};
        return objects ? object_ticks(objects.get(), zone) : Ref{};
    }
    PyErr_Format(PyExc_TypeError, "time ticks must be numbers or datetimes, not values of dtype %S", dtype);
    return {};
}

// o.dtype as its base class gives it: a subclass of ndarray, Series or Index
// cannot make the floats it holds pass for integers.
Ref true_dtype(PyObject* o) {
    PyTypeObject* tp = Py_TYPE(o);
    Ref base;
    if (tp != numpy().ndarray && PyObject_TypeCheck(o, numpy().ndarray))
        base = Ref::borrow(reinterpret_cast<PyObject*>(numpy().ndarray));
    for (const char* name : {"Series", "Index"}) {
        if (base) break;
        Ref cls = pandas_attr(name);
        if (!cls) return {};
        if (reinterpret_cast<PyObject*>(tp) == cls.get()) break;
        const int is = PyObject_IsInstance(o, cls.get());
        if (is < 0) return {};
        if (is) base = std::move(cls);
    }
    if (!base) return optional_attr(o, POC_ID("dtype"));
    Ref descriptor = Ref::steal(PyObject_GetAttrString(base.get(), "dtype"));
    return descriptor ? Ref::steal(PyObject_CallMethod(descriptor.get(), "__get__", "O", o)) : Ref{};
}

// A null in a pyarrow array of numbers (numpy's array of it would hold NaN there):
// -1 with the error set, else 0.
int check_arrow_nulls(PyObject* ticks) {
    // No pyarrow loaded (or its import blocked, sys.modules holding None): none of its arrays.
    Ref pyarrow = Ref::steal(PyImport_GetModule(POC_ID("pyarrow")));
    if (!pyarrow || pyarrow.get() == Py_None) return PyErr_Occurred() ? -1 : 0;
    int is_arrow = 0;
    for (PyObject* name : {POC_ID("Array"), POC_ID("ChunkedArray")}) {
        Ref cls = attr(pyarrow.get(), name);
        is_arrow = cls ? PyObject_IsInstance(ticks, cls.get()) : -1;
        if (is_arrow) break;
    }
    if (is_arrow <= 0) return is_arrow;
    Ref type = attr(ticks, POC_ID("type"));
    Ref types = type ? attr(pyarrow.get(), POC_ID("types")) : Ref{};
    int numbers = 0;
    for (PyObject* test : {POC_ID("is_integer"), POC_ID("is_floating")}) {
        Ref yes = types ? call_method(types.get(), test, type.get()) : Ref{};
        numbers = yes ? PyObject_IsTrue(yes.get()) : -1;
        if (numbers) break;
    }
    if (numbers <= 0) return numbers;
    Ref nulls = attr(ticks, POC_ID("null_count"));
    const int any = nulls ? PyObject_IsTrue(nulls.get()) : -1;
    if (any <= 0) return any;
    Ref is_null = call_method(ticks, POC_ID("is_null"));
    Ref mask = is_null ? call(numpy().asarray, is_null.get()) : Ref{};
    const Py_ssize_t at = mask ? first_true(mask.get()) : -2;
    if (at < 0) return at == -2 ? -1 : 0;
    PyErr_Format(PyExc_ValueError, "time ticks must not be missing: position %zd is null", at);
    return -1;
}

Ref gate(Ref ticks, Ref* zone, int depth) {
    // Ticks without a length (a scalar, a 0-d array) are refused as len() refuses them.
    if (depth == 0 && ticks_length(ticks.get()) < 0) return {};
    Ref dtype = true_dtype(ticks.get());
    if (dtype) return gate_with_dtype(std::move(ticks), dtype.get(), zone, depth);
    if (PyErr_Occurred()) return {};
    if (PyList_Check(ticks.get()) || PyTuple_Check(ticks.get())) return object_ticks(ticks.get(), zone);
    // Anything else with a length (a memoryview, a range, array.array, a pyarrow array) as numpy's
    // array of it; a sequence read item by item as the list of its items is.
    if (check_arrow_nulls(ticks.get()) < 0) return {};
    Ref sized = sized_ticks(ticks.get());
    if (sized && PyList_Check(sized.get())) return object_ticks(sized.get(), zone);
    Ref array = sized ? call(numpy().asarray, sized.get()) : Ref{};
    if (!array) return {};
    dtype = Ref::steal(PyObject_GetAttrString(array.get(), "dtype"));
    return dtype ? gate_with_dtype(std::move(array), dtype.get(), zone, depth) : Ref{};
}

// ---- how datetimes were shown, for to_pandas ------------------------------------

// The unit pandas holds numpy's datetime64 of unit `name` in: its own where pandas has it, else
// the nearest that holds every such instant whole (seconds for days and months, ns below ns).
const char* pandas_unit(const char* name) {
    for (const char* unit : {"s", "ms", "us", "ns"})
        if (std::strcmp(name, unit) == 0) return unit;
    for (const char* finer : {"ps", "fs", "as"})
        if (std::strcmp(name, finer) == 0) return "ns";
    return "s";
}

// (zone, unit, freq, dtype) of datetime ticks as given: the unit they are held in, the freq of a
// DatetimeIndex, the dtype of arrow timestamps (None where there is none). Lists are in ns.
Ref shown_datetimes(PyObject* given, PyObject* zone) {
    Ref dtype = true_dtype(given);
    if (!dtype && PyErr_Occurred()) return {};
    Ref unit = Ref::steal(PyUnicode_FromString("ns")), arrow = Ref::borrow(Py_None);
    if (!unit) return {};
    Ref np_dtype = dtype ? imported_attr("numpy", "dtype") : Ref{};
    const int numpy_own = np_dtype ? PyObject_IsInstance(dtype.get(), np_dtype.get()) : 0;
    const int kind = numpy_own > 0 ? dtype_kind(dtype.get()) : 0;
    if (numpy_own < 0 || kind < 0) return {};
    if (kind == 'M') {
        Ref data = imported_attr("numpy", "datetime_data");
        Ref unit_count = data ? call(data.get(), dtype.get()) : Ref{};
        const char* name = unit_count ? PyUnicode_AsUTF8(PyTuple_GetItem(unit_count.get(), 0)) : nullptr;
        if (!name) return {};
        unit = Ref::steal(PyUnicode_FromString(pandas_unit(name)));
    } else if (dtype && !numpy_own) {
        Ref arrow_cls = pandas_attr("ArrowDtype");
        const int is_arrow = arrow_cls ? PyObject_IsInstance(dtype.get(), arrow_cls.get()) : -1;
        if (is_arrow < 0) return {};
        Ref type = is_arrow ? attr(dtype.get(), POC_ID("pyarrow_dtype")) : Ref::borrow(dtype.get());
        Ref own = type ? optional_attr(type.get(), POC_ID("unit")) : Ref{};  // DatetimeTZDtype's or arrow's
        if (!own && PyErr_Occurred()) return {};
        if (own) unit = std::move(own);
        if (is_arrow) arrow = Ref::borrow(dtype.get());
    }
    Ref index_cls = unit ? pandas_attr("DatetimeIndex") : Ref{};
    const int is_index = index_cls ? PyObject_IsInstance(given, index_cls.get()) : -1;
    if (is_index < 0) return {};
    Ref freq = is_index ? attr(given, POC_ID("freq")) : Ref::borrow(Py_None);
    return freq ? Ref::steal(PyTuple_Pack(4, zone, unit.get(), freq.get(), arrow.get())) : Ref{};
}

// Ticks of an Arrow producer, read by nanoarrow (arrow_input.cpp): numbers, booleans and other
// types go on through the gate as numpy's arrays or Python's objects of them (datetime objects
// shown as a list of them is); timestamps from their counts and unit, shown in their zone.
Ref arrow_gate(PyObject* ticks, Ref* zone) {
    ArrowTicks read;
    if (arrow_ticks(ticks, &read) < 0) return {};
    if (read.unit) {
        Ref ns = ticks_in_unit(read.array.get(), read.unit.get(), PyTuple_GET_ITEM(read.shown.get(), 0) != Py_None);
        if (ns) *zone = std::move(read.shown);
        return ns;
    }
    Ref gated = gate(Ref::borrow(read.array.get()), zone, 1);
    if (gated && *zone && !(*zone = shown_datetimes(read.array.get(), zone->get()))) return {};
    return gated;
}

}  // namespace

Ref normalised_ticks(Ref ticks, bool gaps_computed, Ref* zone) {
    Ref given = Ref::borrow(ticks.get());
    const int arrow = is_arrow_producer(given.get());
    if (arrow < 0) return {};
    ticks = arrow ? arrow_gate(given.get(), zone) : gate(std::move(ticks), zone, 0);
    if (ticks && *zone && !arrow && !(*zone = shown_datetimes(given.get(), zone->get()))) return {};
    if (!ticks || !gaps_computed) return ticks;
    // The gap pass reads a Series: arrays, lists and indexes become one.
    Ref series = pandas_attr("Series");
    if (!series) return {};
    const int is_series = PyObject_IsInstance(ticks.get(), series.get());
    if (is_series < 0) return {};
    if (is_series || !arrow) return is_series ? std::move(ticks) : call(series.get(), ticks.get());
    // Arrow's numbers are read into an array of our own, over the Arrow buffer (read-only) or a block
    // the reader filled: the Series holds it as it is (pandas 3 would copy it).
    Ref args = Ref::steal(PyTuple_Pack(1, ticks.get()));
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{sO}", "copy", Py_False)) : Ref{};
    return kwargs ? Ref::steal(PyObject_Call(series.get(), args.get(), kwargs.get())) : Ref{};
}

Ref datetime_trs(PyObject* shown) {
    PyObject* zone = PyTuple_GET_ITEM(shown, 0);
    Ref datetime = Ref::steal(PyImport_ImportModule("datetime"));
    Ref cls = datetime ? Ref::steal(PyObject_GetAttrString(datetime.get(), "datetime")) : Ref{};
    if (!cls) return {};
    Ref start;
    if (zone == Py_None) {  // naive ticks: the TRS reads a naive start as UTC
        start = Ref::steal(PyObject_CallFunction(cls.get(), "iii", 1970, 1, 1));
    } else {
        // A named zone as the zoneinfo zone of that name, so the TRS keeps the region, not an offset.
        Ref named = Ref::borrow(zone);
        Ref name = optional_attr(zone, POC_ID("key"));
        if (!name && !PyErr_Occurred()) name = optional_attr(zone, POC_ID("zone"));
        if (PyErr_Occurred()) return {};
        if (name && PyUnicode_Check(name.get())) {
            Ref zoneinfo = Ref::steal(PyImport_ImportModule("zoneinfo"));
            Ref zi = zoneinfo ? Ref::steal(PyObject_GetAttrString(zoneinfo.get(), "ZoneInfo")) : Ref{};
            named = zi ? call(zi.get(), name.get()) : Ref{};
            if (!named) return {};
        }
        Ref timezone = Ref::steal(PyObject_GetAttrString(datetime.get(), "timezone"));
        Ref utc = timezone ? Ref::steal(PyObject_GetAttrString(timezone.get(), "utc")) : Ref{};
        Ref epoch = utc ? Ref::steal(PyObject_CallFunction(cls.get(), "iiiiiiiO", 1970, 1, 1, 0, 0, 0, 0, utc.get()))
                        : Ref{};
        start = epoch ? Ref::steal(PyObject_CallMethod(epoch.get(), "astimezone", "O", named.get())) : Ref{};
    }
    Ref morvane = start ? global(POC_ID(host_names::kRoot)) : Ref{};
    Ref deps = morvane ? attr(morvane.get(), POC_ID(host_names::kDeps)) : Ref{};
    Ref kelmora = deps ? attr(deps.get(), POC_ID(host_names::kKelmora)) : Ref{};
    Ref trs = kelmora ? attr(kelmora.get(), POC_ID(host_names::kTrs)) : Ref{};
    Ref one = trs ? Ref::steal(PyLong_FromLong(1)) : Ref{};
    Ref made = one ? call(trs.get(), one.get(), start.get()) : Ref{};
    // How the datetimes were shown, which the Java TRS cannot hold (trs.py).
    return made && set_attr(made.get(), POC_ID(host_names::kPandasIndex), shown) == 0 ? std::move(made) : Ref{};
}

}  // namespace poc::store
