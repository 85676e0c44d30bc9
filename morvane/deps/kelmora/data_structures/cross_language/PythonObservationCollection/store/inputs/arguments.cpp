// The arguments of construction besides the ticks and values: the (ticks, values) pair, iat and
// the TRS, each refused with what to change when it is mistaken for another.
#include "store/inputs/arguments.hpp"
#include "store/inputs/arrow_input.hpp"
#include "store/inputs/pandas_inputs.hpp"
#include "store/inputs/sizes.hpp"
#include "base/host_names.hpp"
#include "base/numpy_internals.hpp"
#include <cmath>
#include <cstdint>

namespace poc::store {

namespace {

// 1 when o is a real number (int, float, numpy's, Fraction...), 0 when not, -1 on error.
int is_real(PyObject* o) {
    if (PyLong_Check(o) || PyFloat_Check(o)) return 1;
    if (PyComplex_Check(o)) return 0;
    Ref real = imported_attr("numbers", "Real");
    return real ? PyObject_IsInstance(o, real.get()) : -1;
}

// 1 when o holds observations (an array, a pandas Series, DataFrame or Index, Arrow data), 0 when not, -1 on
// error.
int holds_observations(PyObject* o) {
    int holds = PyObject_TypeCheck(o, numpy().ndarray);
    for (const char* cls : {"Series", "DataFrame", "Index"}) {
        if (holds) break;
        holds = is_instance_of_pandas(o, cls);
    }
    return holds ? holds : is_arrow_producer(o);  // a polars Series or DataFrame, a pyarrow table
}

// Whether a bad iat is the values, given as a second argument after the time ticks alone: iat
// holds observations (or is a list or tuple as long as the ticks), and data is no pair. Other
// ticks numpy reads as a sequence (a range, a deque, array.array) count as ticks too.
int values_as_iat(PyObject* data, PyObject* iat) {
    const bool listed = PyTuple_Check(data) || PyList_Check(data);
    if (listed && PyObject_Length(data) == 2) return 0;
    const int ticks = listed ? 1 : holds_observations(data);
    if (ticks < 0) return ticks;
    if (!ticks && form_of(data) == Form::scalar) return 0;
    if (!PyTuple_Check(iat) && !PyList_Check(iat)) return holds_observations(iat);
    const Py_ssize_t n = PyObject_Length(data);  // a 0-d array has none: iat is not its values
    return n >= 0 ? PyObject_Length(iat) == n : clear_if(PyExc_TypeError);
}

int iat_error(PyObject* iat, PyObject* data) {
    const int split = values_as_iat(data, iat);
    if (split < 0) return -1;
    if (split)
        PyErr_Format(PyExc_TypeError,
                     "the time ticks and the values were given as two arguments (a %.200s, then a %.200s as iat): "
                     "pass them as one pair, (time_ticks, values)",
                     Py_TYPE(data)->tp_name, Py_TYPE(iat)->tp_name);
    else if (PyTuple_Check(iat) || PyList_Check(iat) || PyUnicode_Check(iat) || PyLong_Check(iat) || PyFloat_Check(iat))
        PyErr_Format(PyExc_TypeError, "iat must be a pair of numbers (smallest gap, largest gap), not %R", iat);
    else
        PyErr_Format(PyExc_TypeError, "iat must be a pair of numbers (smallest gap, largest gap), not a %.200s",
                     Py_TYPE(iat)->tp_name);
    return -1;
}

// 1 when a bound lies within int64 (so not NaN nor infinite), 0 when not, -1 on error. The
// searches compute with the bounds and the int64 ticks; numpy's arithmetic fails past int64.
int within_int64(PyObject* bound) {
    if (bound == Py_None) return 1;
    if (PyLong_Check(bound)) {  // the int's own value, not its __index__
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(bound, &overflow);
        return v == -1 && PyErr_Occurred() ? -1 : overflow == 0;
    }
    if (PyFloat_Check(bound)) {
        const double d = PyFloat_AS_DOUBLE(bound);
        return std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
    }
    if (PyIndex_Check(bound)) {
        Ref index = Ref::steal(PyNumber_Index(bound));
        return index ? within_int64(index.get()) : -1;
    }
    // Other numbers (Fraction, numpy's floats of other widths) as they compare with the ends.
    Ref lowest = Ref::steal(PyLong_FromLongLong(INT64_MIN));
    Ref past = lowest ? Ref::steal(PyLong_FromUnsignedLongLong(uint64_t{1} << 63)) : Ref{};
    const int above = past ? compare(bound, lowest.get(), Py_GE) : -1;
    return above <= 0 ? above : compare(bound, past.get(), Py_LT);
}

}  // namespace

int check_iat(PyObject* iat, PyObject* data) {
    if (iat == Py_None) return 0;
    if (!PyTuple_Check(iat) && !PyList_Check(iat)) return iat_error(iat, data);
    Ref pair = Ref::steal(PySequence_Tuple(iat));  // our own: the checks below may run code
    if (!pair) return -1;
    if (PyTuple_GET_SIZE(pair.get()) != 2) return iat_error(iat, data);
    for (Py_ssize_t i = 0; i < 2; ++i) {
        PyObject* bound = PyTuple_GET_ITEM(pair.get(), i);
        const int real = bound == Py_None ? 1 : is_real(bound);
        if (real < 0) return -1;
        if (!real) return iat_error(iat, data);
    }
    for (Py_ssize_t i = 0; i < 2; ++i) {
        const int within = within_int64(PyTuple_GET_ITEM(pair.get(), i));
        if (within < 0) return -1;
        if (!within) {
            PyErr_Format(PyExc_ValueError,
                         "iat must be a pair of finite numbers within int64 (smallest gap, largest gap), not %R", iat);
            return -1;
        }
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
    const int holds_data = holds_observations(data);
    if (holds_data <= 0) return holds_data;
    PyErr_Format(PyExc_TypeError, "data must be a (time ticks, values) pair, not a %.200s: pass (time_ticks, values)",
                 Py_TYPE(data)->tp_name);
    return -1;
}

namespace {

// 1 when o is a TRS (it has the Java TRS the methods read), 0 when not, -1 on error.
int is_trs(PyObject* o) {
    Ref j = optional_attr(o, POC_ID(host_names::kJTrs));
    return j ? 1 : PyErr_Occurred() ? -1 : 0;
}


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
            PyErr_Format(PyExc_TypeError, "trs must be a TRS (%s.%s) or None, not %R", host_names::kHostPackage,
                         host_names::kTrs, trs);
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

}  // namespace poc::store
