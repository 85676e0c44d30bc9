// The one gate every form of time ticks goes through: each tick becomes an
// exact int64, or the construction is refused with the position and the value.
// numpy's assignment would truncate fractions, wrap what int64 cannot hold and
// turn missing values into the lowest int64.
#include "store/store_internal.hpp"
#include "base/datetimes.hpp"
#include "base/numpy_internals.hpp"
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace poc::store {
namespace {

// Callers fetch an element this way once its position is known to be bad, so that the message can
// show it.
Ref element(PyObject* array, Py_ssize_t i) { return Ref::steal(PySequence_GetItem(array, i)); }

// `what` completes the sentence "time ticks must ...". %R calls the value's __repr__, so Python
// code may run here. Nothing is returned: callers write `return position_error(...), -1` to set
// the error and give their own failure value in one statement.
void position_error(PyObject* type, const char* what, Py_ssize_t i, PyObject* value) {
    PyErr_Format(type, "time ticks must %s: position %zd holds %R", what, i, value);
}

void not_nat_error(Py_ssize_t i) {
    PyErr_Format(PyExc_ValueError, "time ticks must not be NaT: position %zd is NaT", i);
}

void missing_error(Py_ssize_t i, PyObject* value) {
    PyErr_Format(PyExc_ValueError, "time ticks must not be missing: position %zd is %R", i, value);
}

// A new int64 array holding `ticks`.
Ref int64_array(const std::vector<int64_t>& ticks) {
    // numpy.empty leaves the memory unset, which is fine because the copy below fills the whole
    // array before it is returned.
    Ref empty = imported_attr("numpy", "empty");
    Ref array = empty ? Ref::steal(
                            PyObject_CallFunction(empty.get(), "ns", static_cast<Py_ssize_t>(ticks.size()), "int64"))
                      : Ref{};
    if (!array) return {};
    Py_buffer view;
    // Asking for a writable, C-contiguous buffer is what allows one memcpy for the whole array.
    if (PyObject_GetBuffer(array.get(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) return {};
    // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!ticks.empty()) std::memcpy(view.buf, ticks.data(), ticks.size() * sizeof(int64_t));
    PyBuffer_Release(&view);
    return array;
}

// ---- one tick at a time: lists, tuples, object arrays ------------------------

enum class Kind { unknown, number, datetime };

// The upper bound is exclusive because INT64_MAX is no exact double: it rounds up to
// 9223372036854775808, so a `<= INT64_MAX` test would let that value through to an undefined cast.
// The lower bound is exactly representable and belongs to the range.
bool fits_int64(long double d) { return d >= -9223372036854775808.0L && d < 9223372036854775808.0L; }

// A float tick: whole, finite and within int64.
int float_tick(double d, Py_ssize_t i, PyObject* e, int64_t* out) {
    // Finiteness comes first so that the message is right: infinity equals its own trunc and would
    // be reported as too large, while NaN differs from itself and would be reported as a fraction.
    if (!std::isfinite(d)) return position_error(PyExc_ValueError, "be finite integers", i, e), -1;
    // 2.0 passes and becomes 2; 1.5 differs from its trunc, 1.0, and is refused instead of being
    // cut to 1.
    if (d != std::trunc(d)) return position_error(PyExc_ValueError, "be integers", i, e), -1;
    // A value such as 1e19 is finite and whole but past the range. It has to be stopped before the
    // cast, which is undefined for values int64 cannot hold.
    if (!fits_int64(d)) return position_error(PyExc_ValueError, "fit in int64", i, e), -1;
    *out = static_cast<int64_t>(d);
    return 0;
}

// `value` is the int to store and `e` the element as the caller gave it, for the message. They
// differ when the int came from __index__ or from a ratio's numerator.
int int_tick(PyObject* value, Py_ssize_t i, PyObject* e, int64_t* out) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    // On overflow the call returns -1 without raising, so the flag is read first. A plain -1 is a
    // legal tick, hence the PyErr_Occurred test on the next line.
    if (overflow) return position_error(PyExc_ValueError, "fit in int64", i, e), -1;
    if (v == -1 && PyErr_Occurred()) return -1;
    *out = v;
    return 0;
}

// Any other number, by its exact ratio (Decimal, Fraction, numpy floats).
int ratio_tick(PyObject* e, Py_ssize_t i, int64_t* out) {
    // Going through the ratio keeps large values exact: Decimal("9007199254740993") would lose its
    // last digit as a double. Fraction(6, 2) gives (3, 1) and is stored as 3; Decimal("2.5") gives
    // (5, 2) and is refused.
    Ref ratio = Ref::steal(PyObject_CallMethod(e, "as_integer_ratio", nullptr));
    if (!ratio) {
        // NaN and the infinities have no ratio.
        if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_OverflowError)) return -1;
        // Cleared before the new error is built, because formatting it runs the element's
        // __repr__, which should not start with an exception pending.
        PyErr_Clear();
        return position_error(PyExc_ValueError, "be finite integers", i, e), -1;
    }
    // The method may belong to a class of the caller's and return whatever it likes. The unchecked
    // tuple macros below are valid only once the result is known to be a pair of ints.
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
    // A denominator too large for a long long is certainly not 1, so overflow counts as a
    // fraction. The ratio is taken to be in lowest terms: (4, 2) would be refused although it
    // equals 2.
    if (overflow || denominator != 1) return position_error(PyExc_ValueError, "be integers", i, e), -1;
    return int_tick(PyTuple_GET_ITEM(ratio.get(), 0), i, e, out);
}

// Expects an element is_number accepted. The order of tests decides the path: bool is an int
// subclass and gives 0 or 1, numpy's float64 is a float subclass, numpy integers go through
// __index__, and what is left, such as float32 or Decimal, is read by its ratio.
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
    // These are turned away before the attribute lookup, so no attribute of theirs can make them
    // count as numbers.
    if (PyComplex_Check(e) || PyUnicode_Check(e) || PyBytes_Check(e)) return 0;
    // Having the attribute is enough to count as a number here; number_tick calls it later and
    // checks what it gives.
    Ref method = Ref::steal(PyObject_GetAttrString(e, "as_integer_ratio"));
    if (method) return 1;
    // Only a missing attribute means "not a number". Another exception raised by the lookup is
    // passed on to the caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    return 0;
}

int datetime_tick(PyObject* e, Py_ssize_t i, int64_t* out, bool* aware) {
    // NaT is dealt with before an instant is asked for, as it has none and gets its own message.
    if (is_nat(e)) return not_nat_error(i), -1;
    Instant at;
    if (instant_of(e, &at) < 0) return -1;
    if (!at.whole) return position_error(PyExc_ValueError, "be whole nanoseconds", i, e), -1;
    // INT64_MIN is refused although int64 can hold it, because numpy and pandas use that value for
    // NaT: a real datetime stored as it would read back as missing.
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
    // Borrowed pointers into `items`, valid while that Ref lives, which is to the end of the
    // function.
    PyObject** elements = PySequence_Fast_ITEMS(items.get());
    Ref na = pandas_attr("NA");
    if (!na) return {};
    // Sized up front so the loop can write by position. With no elements the loop is skipped, the
    // kind stays unknown, *zone is left alone and an empty int64 array is returned.
    std::vector<int64_t> ticks(static_cast<size_t>(n));
    Kind kind = Kind::unknown;
    Py_ssize_t first_aware = -1, first_naive = -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* e = elements[i];
        // Compared by identity, since pandas' NA answers == with NA and not with a bool. Float NaN
        // is not caught here; float_tick refuses it as not finite.
        if (e == Py_None || e == na.get()) return missing_error(i, e), Ref{};
        const int number = is_number(e);
        // Asked only when the element is no number, so a failed is_number (-1) is not followed by
        // more calls while its error is pending.
        const int datetime = number == 0 ? is_datetime(e) : 0;
        if (number < 0 || datetime < 0) return {};
        if (!number && !datetime) {
            PyErr_Format(PyExc_TypeError, "time ticks must be numbers or datetimes: position %zd holds %R", i, e);
            return {};
        }
        const Kind here = number ? Kind::number : Kind::datetime;
        // The elements before this one agreed with each other, so position 0 can stand for them in
        // the message.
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
        // The loop stops at the element that makes both positions known, and the later of the two
        // is that element. For [naive, naive, aware], first_naive is 0 and first_aware is 2, so
        // position 2 is reported.
        if (first_aware >= 0 && first_naive >= 0) {
            const Py_ssize_t later = first_aware > first_naive ? first_aware : first_naive;
            PyErr_Format(PyExc_TypeError,
                         "time ticks must be all naive or all tz-aware datetimes: position %zd "
                         "holds %R",
                         later, elements[later]);
            return {};
        }
    }
    // Numbers leave *zone untouched. Aware datetimes may carry different zones: the first one's is
    // kept, and the ticks are not affected, being instants already.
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
template <class T, class Bad>
Py_ssize_t first_bad(PyObject* array, Bad bad) {
    Py_buffer view;
    // Strides are requested so that sliced or reversed arrays can be read in place, and read-only
    // arrays are accepted.
    if (PyObject_GetBuffer(array, &view, PyBUF_RECORDS_RO) < 0) return -2;
    Py_ssize_t found = -1;
    if (view.ndim == 1 && view.itemsize == sizeof(T)) {
        for (Py_ssize_t i = 0; i < view.shape[0]; ++i) {
            T t;
            // Copied out rather than read through a T pointer, because an array's elements need
            // not be aligned for T. A reversed array works too: its stride is negative and buf
            // points at its first element.
            std::memcpy(&t, static_cast<const char*>(view.buf) + i * view.strides[0], sizeof t);
            if (bad(t)) {
                found = i;
                break;
            }
        }
    }
    // Reached after an early break as well; until it is released, the array's buffer stays
    // exported.
    PyBuffer_Release(&view);
    return found;
}

// Float ticks: whole, finite, within int64; numpy's assignment of them is then exact.
template <class T>
int check_floats(PyObject* array) {
    // The lambda makes the same three tests as float_tick, so an array and a list of the same
    // floats are accepted or refused alike.
    const Py_ssize_t at = first_bad<T>(array,
                                       [](T t) { return !std::isfinite(t) || t != std::trunc(t) || !fits_int64(t); });
    if (at == -2) return -1;
    if (at < 0) return 0;
    Ref e = element(array, at);
    if (!e) return -1;
    T t;
    Py_buffer view;
    // first_bad returns only a position, so the raw value is read again here to choose the wording
    // below.
    if (PyObject_GetBuffer(array, &view, PyBUF_RECORDS_RO) < 0) return -1;
    std::memcpy(&t, static_cast<const char*>(view.buf) + at * view.strides[0], sizeof t);
    PyBuffer_Release(&view);
    // str and not repr: a numpy scalar's repr can wrap the number in its type's name.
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
    // The second test matters where long double is no wider than double: 8-byte floats then take
    // the double path below.
    if (itemsize == static_cast<long>(sizeof(long double)) && itemsize > 8) return check_floats<long double>(array);
    // Widening float16 or float32 to float64 is exact, so what holds for the copy holds for the
    // ticks. The copy serves the check and is then dropped.
    Ref wide = itemsize == 8 ? Ref::borrow(array) : Ref::steal(PyObject_CallMethod(array, "astype", "s", "float64"));
    return wide ? check_floats<double>(wide.get()) : -1;
}

int check_uint64_array(PyObject* array) {
    // 9223372036854775808 is the first value refused; as int64 it would wrap to the lowest
    // negative number.
    const Py_ssize_t at = first_bad<uint64_t>(array, [](uint64_t v) { return v > uint64_t{INT64_MAX}; });
    if (at == -2) return -1;
    if (at < 0) return 0;
    Ref e = element(array, at);
    Ref shown = e ? Ref::steal(PyObject_Str(e.get())) : Ref{};
    if (!shown) return -1;
    PyErr_Format(PyExc_ValueError, "time ticks must fit in int64: position %zd holds %U", at, shown.get());
    return -1;
}

// Datetimes finer than a nanosecond: whole nanoseconds only.
Ref sub_ns_ticks(PyObject* array, long long per_ns, long long count) {
    // Seen as int64, the same memory gives the raw counts, with NaT as INT64_MIN.
    Ref raw = Ref::steal(PyObject_CallMethod(array, "view", "s", "int64"));
    Py_buffer view;
    if (!raw || PyObject_GetBuffer(raw.get(), &view, PyBUF_RECORDS_RO) < 0) return {};
    std::vector<int64_t> ticks;
    Py_ssize_t bad = -1;
    bool nat = false;
    for (Py_ssize_t i = 0; view.ndim == 1 && i < view.shape[0]; ++i) {
        int64_t r;
        std::memcpy(&r, static_cast<const char*>(view.buf) + i * view.strides[0], sizeof r);
        // Multiplied in 128 bits, since a raw count times the step can exceed int64 even when the
        // nanoseconds fit.
        const __int128 units = static_cast<__int128>(r) * count;
        if (r == INT64_MIN || units % per_ns != 0) {
            bad = i;
            nat = r == INT64_MIN;
            break;
        }
        ticks.push_back(static_cast<int64_t>(units / per_ns));
    }
    // Released before the paths below, which may run Python code to build the result or the
    // message.
    PyBuffer_Release(&view);
    if (bad < 0) return int64_array(ticks);
    if (nat) return not_nat_error(bad), Ref{};
    Ref e = element(array, bad);
    if (e) position_error(PyExc_ValueError, "be whole nanoseconds", bad, e.get());
    return {};
}

// Datetimes, naive or aware, as int64 nanoseconds since the epoch (UTC).
Ref datetime_ticks(PyObject* ticks, PyObject* dtype, Ref* zone) {
    Ref np_datetime = imported_attr("numpy", "dtype");
    // pandas' tz-aware dtype is not a numpy dtype, and numpy.datetime_data would not take it; such
    // ticks go straight to DatetimeIndex below.
    const int numpy_own = np_datetime ? PyObject_IsInstance(dtype, np_datetime.get()) : -1;
    if (numpy_own < 0) return {};
    if (numpy_own) {
        Ref data = imported_attr("numpy", "datetime_data");
        // Gives a pair of unit and step, such as ("ps", 25) for datetime64[25ps].
        Ref unit_count = data ? call(data.get(), dtype) : Ref{};
        if (!unit_count) return {};
        const char* unit = PyUnicode_AsUTF8(PyTuple_GetItem(unit_count.get(), 0));
        const long long count = unit ? PyLong_AsLongLong(PyTuple_GetItem(unit_count.get(), 1)) : -1;
        if (!unit || (count == -1 && PyErr_Occurred())) return {};
        // pandas has no unit finer than a nanosecond, so these three are converted here and other
        // units are left to DatetimeIndex.
        for (auto [name, per_ns] : {std::pair{"ps", 1000LL}, {"fs", 1000000LL}, {"as", 1000000000LL}}) {
            if (std::strcmp(unit, name) != 0) continue;
            Ref array = call(numpy().asarray, ticks);
            *zone = Ref::borrow(Py_None);
            return array ? sub_ns_ticks(array.get(), per_ns, count) : Ref{};
        }
    }
    Ref cls = pandas_attr("DatetimeIndex");
    Ref index = cls ? call(cls.get(), ticks) : Ref{};
    Ref missing = index ? Ref::steal(PyObject_CallMethod(index.get(), "isna", nullptr)) : Ref{};
    // -2 also stands for a failure in one of the three steps above, so a single test covers them.
    const Py_ssize_t nat = missing ? first_true(missing.get()) : -2;
    if (nat == -2) return {};
    // Has to come before asi8 is read, where NaT would look like an ordinary, very low tick.
    if (nat >= 0) return not_nat_error(nat), Ref{};
    *zone = Ref::steal(PyObject_GetAttrString(index.get(), "tz"));
    if (!*zone) return {};
    // Ticks held in another unit are put on nanoseconds first: 2 in seconds becomes 2000000000.
    // asi8 then gives the UTC instants, whatever the zone.
    Ref ns = Ref::steal(PyObject_CallMethod(index.get(), "as_unit", "s", "ns"));
    return ns ? Ref::steal(PyObject_GetAttrString(ns.get(), "asi8")) : Ref{};
}

// Periods as their ordinals, as numpy's assignment of them gives.
Ref period_ticks(PyObject* ticks) {
    Ref missing = Ref::steal(PyObject_CallMethod(ticks, "isna", nullptr));
    const Py_ssize_t nat = missing ? first_true(missing.get()) : -2;
    if (nat == -2) return {};
    if (nat >= 0) return not_nat_error(nat), Ref{};
    Ref args = Ref::steal(PyTuple_Pack(1, ticks));
    // The ordinal counts periods from 1970 in the period's own frequency, so the month 1970-02
    // becomes 1. *zone is left untouched for periods.
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{ss}", "dtype", "int64")) : Ref{};
    return kwargs ? Ref::steal(PyObject_Call(numpy().asarray, args.get(), kwargs.get())) : Ref{};
}

// Declared early because gate and gate_with_dtype call each other.
Ref gate(Ref ticks, Ref* zone, int depth);

// Masked elements are missing ticks.
int check_unmasked(PyObject* ticks) {
    // An exact ndarray cannot be masked, nor can an object that is no ndarray at all, so the usual
    // inputs skip the import of numpy.ma.
    if (Py_TYPE(ticks) == numpy().ndarray || !PyObject_TypeCheck(ticks, numpy().ndarray)) return 0;
    Ref ma = imported_attr("numpy", "ma");
    Ref masked = ma ? Ref::steal(PyObject_GetAttrString(ma.get(), "MaskedArray")) : Ref{};
    const int is_masked = masked ? PyObject_IsInstance(ticks, masked.get()) : -1;
    if (is_masked <= 0) return is_masked;
    // getmaskarray gives a full bool array even when nothing is masked, which is what first_true
    // needs. The check has to precede asarray, which drops the mask and would let the hidden data
    // through as ticks.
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
    // Missing values are refused before the conversion, as an integer array has no place for them.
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
    // Tested before the kind letter, because a period dtype reports 'O' and would otherwise be
    // read element by element as objects.
    const int is_period = period ? PyObject_IsInstance(dtype, period.get()) : -1;
    if (is_period < 0) return {};
    if (is_period) return period_ticks(ticks.get());
    const int kind = dtype_kind(dtype);
    if (kind < 0) return {};
    if (kind == 'M') return datetime_ticks(ticks.get(), dtype, zone);
    if (check_unmasked(ticks.get()) < 0) return {};
    // numpy's own dtypes stand for themselves; pandas' extension dtypes name theirs.
    Ref np_dtype = known_dtype_name(dtype) ? Ref{} : optional_attr(dtype, POC_ID("numpy_dtype"));
    if (!np_dtype && PyErr_Occurred()) return {};
    // The converted array goes round once more at depth 1, where this branch is closed, so the
    // recursion ends after one step. Its plain dtype then gets the range and fraction checks
    // below.
    if (np_dtype && depth == 0) {
        Ref array = extension_ticks(ticks.get(), np_dtype.get());
        return array ? gate(std::move(array), zone, 1) : Ref{};
    }
    // Signed integers and booleans fit int64 as they are, so the caller's own container is passed
    // on without a copy.
    if (kind == 'i' || kind == 'b') return ticks;
    if (kind == 'u' || kind == 'f') {
        // Gives a plain ndarray whose buffer the checks can read, also when the ticks are a Series
        // or an Index. It serves the check alone: the original ticks are returned.
        Ref array = call(numpy().asarray, ticks.get());
        if (!array) return {};
        Ref size = Ref::steal(PyObject_GetAttrString(dtype, "itemsize"));
        const long itemsize = size ? PyLong_AsLong(size.get()) : -1;
        if (itemsize == -1 && PyErr_Occurred()) return {};
        // Unsigned integers narrower than 8 bytes need no scan: the largest, 4294967295, is well
        // within int64.
        const int rc = kind == 'f'     ? check_float_array(array.get(), dtype)
                       : itemsize == 8 ? check_uint64_array(array.get())
                                       : 0;
        return rc < 0 ? Ref{} : std::move(ticks);
    }
    if (kind == 'O') {
        // An object dtype says nothing of what it holds, so the elements are examined one by one,
        // like a list's.
        Ref args = Ref::steal(PyTuple_Pack(1, ticks.get()));
        Ref kwargs = args ? Ref::steal(Py_BuildValue("{ss}", "dtype", "object")) : Ref{};
        Ref objects = kwargs ? Ref::steal(PyObject_Call(numpy().asarray, args.get(), kwargs.get())) : Ref{};
        return objects ? object_ticks(objects.get(), zone) : Ref{};
    }
    // Strings, complex numbers and timedeltas are among the kinds that end here.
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
        // An exact Series or Index has no override to get round, so the loop ends with no base and
        // the plain lookup below is used.
        if (reinterpret_cast<PyObject*>(tp) == cls.get()) break;
        const int is = PyObject_IsInstance(o, cls.get());
        if (is < 0) return {};
        if (is) base = std::move(cls);
    }
    // For a list, a tuple or another object with no dtype this is null with no error set, which
    // gate takes as "no dtype".
    if (!base) return optional_attr(o, POC_ID("dtype"));
    Ref descriptor = Ref::steal(PyObject_GetAttrString(base.get(), "dtype"));
    // Calling the base class's descriptor on the object itself skips an override in the subclass.
    // One that claimed int64 over floats would otherwise be returned unchecked by the integer
    // branch.
    return descriptor ? Ref::steal(PyObject_CallMethod(descriptor.get(), "__get__", "O", o)) : Ref{};
}

Ref gate(Ref ticks, Ref* zone, int depth) {
    Ref dtype = true_dtype(ticks.get());
    if (dtype) return gate_with_dtype(std::move(ticks), dtype.get(), zone, depth);
    // A null dtype has two meanings: with an error pending the lookup failed, without one the
    // ticks simply have no dtype.
    if (PyErr_Occurred()) return {};
    if (PyList_Check(ticks.get()) || PyTuple_Check(ticks.get())) return object_ticks(ticks.get(), zone);
    // Anything else with a length (a memoryview, a range, array.array) as numpy's array of it; a
    // sequence read item by item as the list of its items is.
    Ref sized = sized_ticks(ticks.get());
    // A list coming back means the items were read one by one, so they get the per-element checks
    // and messages and not numpy's guess at a common dtype.
    if (sized && PyList_Check(sized.get())) return object_ticks(sized.get(), zone);
    Ref array = sized ? call(numpy().asarray, sized.get()) : Ref{};
    if (!array) return {};
    dtype = Ref::steal(PyObject_GetAttrString(array.get(), "dtype"));
    return dtype ? gate_with_dtype(std::move(array), dtype.get(), zone, depth) : Ref{};
}

}  // namespace

Ref normalised_ticks(Ref ticks, bool gaps_computed, Ref* zone) {
    ticks = gate(std::move(ticks), zone, 0);
    // Without a gap pass the ticks keep the container the gate gave: an array, or the caller's own
    // Series or Index where it passed unchanged.
    if (!ticks || !gaps_computed) return ticks;
    // The gap pass reads a Series: arrays, lists and indexes become one.
    Ref series = pandas_attr("Series");
    if (!series) return {};
    const int is_series = PyObject_IsInstance(ticks.get(), series.get());
    if (is_series < 0) return {};
    return is_series ? std::move(ticks) : call(series.get(), ticks.get());
}

Ref datetime_trs(PyObject* zone) {
    Ref datetime = Ref::steal(PyImport_ImportModule("datetime"));
    Ref cls = datetime ? Ref::steal(PyObject_GetAttrString(datetime.get(), "datetime")) : Ref{};
    if (!cls) return {};
    Ref start;
    if (zone == Py_None) {  // naive ticks: the TRS reads a naive start as UTC
        start = Ref::steal(PyObject_CallFunction(cls.get(), "iii", 1970, 1, 1));
    } else {
        // A named zone as the zoneinfo zone of that name, so the TRS keeps the region, not an offset.
        Ref named = Ref::borrow(zone);
        // zoneinfo zones carry their name as `key`, pytz zones as `zone`. A fixed offset such as
        // datetime.timezone.utc has neither and is used as it is.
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
        // The epoch is built in UTC and then moved to the zone, so the start is the very instant
        // ticks count from. In a zone then an hour ahead it shows as 01:00 on 1970-01-01; midnight
        // built directly in that zone would be an hour too early.
        Ref epoch = utc ? Ref::steal(PyObject_CallFunction(cls.get(), "iiiiiiiO", 1970, 1, 1, 0, 0, 0, 0, utc.get()))
                        : Ref{};
        start = epoch ? Ref::steal(PyObject_CallMethod(epoch.get(), "astimezone", "O", named.get())) : Ref{};
    }
    // Looked up from the module global at each call. Once a step gives null the later ones are
    // skipped, so the first error is the one the caller sees.
    Ref morvane = start ? global(POC_ID("morvane")) : Ref{};
    Ref deps = morvane ? attr(morvane.get(), POC_ID("deps")) : Ref{};
    Ref kelmora = deps ? attr(deps.get(), POC_ID("kelmora")) : Ref{};
    Ref trs = kelmora ? attr(kelmora.get(), POC_ID("TRS")) : Ref{};
    Ref one = trs ? Ref::steal(PyLong_FromLong(1)) : Ref{};
    return one ? call(trs.get(), one.get(), start.get()) : Ref{};
}

}  // namespace poc::store
