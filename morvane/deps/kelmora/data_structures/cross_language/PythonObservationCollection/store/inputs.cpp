// The forms construction takes, brought to the ones it stores, and the checks
// that turn what would be lost or corrupted into a clear error. (The ticks
// have their own gate: ticks_gate.cpp.)
#include "store/store_internal.hpp"
#include "store/inputs/arrow_input.hpp"
#include "base/cpython_internals.hpp"
#include "base/datetimes.hpp"
#include "base/numpy_internals.hpp"
#include "base/primitive_types.hpp"
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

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

}  // namespace

// ---- sequences read item by item, bounded by their length ---------------------

namespace {

constexpr long long kTicksLimit = kBufferBytes / 8;
// Nothing Java holds has more elements: a buffer of bytes, an ArrayList.
constexpr long long kElementsLimit = kBufferBytes;
// numpy's deepest nesting: it reads no sequence deeper than this as one.
constexpr int kMaxDepth = 64;

// How numpy's asarray reads an object: `items` for a sequence it reads as list() does, item by
// item, to the end the items give (the one form whose len() may disagree with its items);
// `exact` for a buffer or a range, whose length is exact; `whole` for a list or tuple (exact
// too, read by the steps that follow) and for an array or what makes one (__array__,
// __array_interface__, __array_struct__); `scalar` for what it takes as one object.
enum class Form { scalar, whole, exact, items };

Form form_of(PyObject* o) {
    if (o == Py_None || PyLong_Check(o) || PyFloat_Check(o) || PyComplex_Check(o) || PyUnicode_Check(o) ||
        PyBytes_Check(o))
        return Form::scalar;
    if (PyList_Check(o) || PyTuple_Check(o)) return Form::whole;
    if (PyObject_CheckBuffer(o)) return Form::exact;
    PyTypeObject* tp = Py_TYPE(o);
    for (PyObject* name : {POC_ID("__array__"), POC_ID("__array_interface__"), POC_ID("__array_struct__")})
        if (internals::type_lookup(tp, name)) return Form::whole;
    if (PyRange_Check(o)) return Form::exact;
    return PySequence_Check(o) ? Form::items : Form::scalar;
}

bool has_length(PyTypeObject* tp) {
    return (tp->tp_as_sequence && tp->tp_as_sequence->sq_length) || (tp->tp_as_mapping && tp->tp_as_mapping->mp_length);
}

// The input an error names: the time ticks, the values or a key's values, and the position of
// a row within them.
struct Subject {
    const char* what;  // "time ticks" or "values"
    PyObject* key;     // a key's values, or null
    std::vector<Py_ssize_t> at;
};

Ref subject_text(const Subject& s) {
    Ref text = s.key ? Ref::steal(PyUnicode_FromFormat("%s for key %R", s.what, s.key))
                     : Ref::steal(PyUnicode_FromString(s.what));
    for (std::size_t i = 0; text && i < s.at.size(); ++i)
        text = Ref::steal(PyUnicode_FromFormat(i ? "%U, %zd" : "%U at position %zd", text.get(), s.at[i]));
    return text;
}

// TypeError for an input that has no length but gives items (a generator, an iterator).
int unsized_error(const Subject& s, PyObject* o) {
    Ref text = subject_text(s);
    if (text)
        PyErr_Format(PyExc_TypeError, "%U must be a sized sequence or an array, not a %.200s", text.get(),
                     Py_TYPE(o)->tp_name);
    return -1;
}

// len(o) as len() gives it; an object with no length at all is named for what it is.
Py_ssize_t length_of(PyObject* o, const Subject& s) {
    const Py_ssize_t n = PyObject_Length(o);
    if (n >= 0 || has_length(Py_TYPE(o)) || !PyErr_ExceptionMatches(PyExc_TypeError)) return n;
    if (!Py_TYPE(o)->tp_iter && !PySequence_Check(o)) return -1;
    PyErr_Clear();
    return unsized_error(s, o);
}

int ticks_fit_error(Py_ssize_t n) {
    PyErr_Format(PyExc_ValueError, "%zd time ticks do not fit in a Java buffer: it holds at most %lld time ticks", n,
                 kTicksLimit);
    return -1;
}

int values_fit_error(Py_ssize_t n, PyObject* key) {
    const char* rest = "do not fit: a collection holds at most %lld observations, the time ticks a Java buffer holds";
    Ref text = key ? Ref::steal(PyUnicode_FromFormat("%zd values for key %R ", n, key))
                   : Ref::steal(PyUnicode_FromFormat("%zd values ", n));
    Ref tail = text ? Ref::steal(PyUnicode_FromFormat(rest, kTicksLimit)) : Ref{};
    if (tail) PyErr_Format(PyExc_ValueError, "%U%U", text.get(), tail.get());
    return -1;
}

int disagree_error(const Subject& s, Py_ssize_t n, Py_ssize_t read) {
    Ref text = subject_text(s);
    if (!text) return -1;
    if (read > n)
        PyErr_Format(PyExc_ValueError,
                     "%U: len() gives %zd, but the sequence holds more items: its length and its items disagree",
                     text.get(), n);
    else
        PyErr_Format(PyExc_ValueError,
                     "%U: len() gives %zd, but the sequence holds %zd item%s: its length and its items disagree",
                     text.get(), n, read, read == 1 ? "" : "s");
    return -1;
}

int fit_error(Py_ssize_t n, long long per, long long width);
int width_of(PyObject* dtype, long long* width);

// The first row of values read item by item tells the size (and the dtype) of every row:
// ValueError, before the others are read, when n rows of it would make more elements than
// `budget`, or at the top (`typed`) more than a Java buffer holds of their dtype.
int check_first_row(PyObject* row, Py_ssize_t n, long long budget, bool typed_checked, const Subject& s) {
    if (form_of(row) == Form::scalar) return 0;
    Ref array = call(numpy().asarray, row);
    // A row numpy cannot make an array of alone (ragged): the array of all the rows gives its error.
    if (!array) return clear_if(PyExc_ValueError, PyExc_TypeError);
    Ref ndim = attr(array.get(), POC_ID("ndim"));
    const long dims = ndim ? PyLong_AsLong(ndim.get()) : -1;
    if (dims == -1 && PyErr_Occurred()) return -1;
    if (dims == 0) return 0;  // one object a row: the count alone decides
    Ref size = attr(array.get(), POC_ID("size"));
    const Py_ssize_t per = size ? PyNumber_AsSsize_t(size.get(), nullptr) : -1;
    Ref dtype = per >= 0 ? attr(array.get(), POC_ID("dtype")) : Ref{};
    if (!dtype) return -1;
    if (per == 0) return 0;
    const int typed = typed_checked ? typed_name(dtype.get()) : 0;
    if (typed < 0) return -1;
    long long width = 1;
    if (typed && width_of(dtype.get(), &width) < 0) return -1;
    if (typed && static_cast<long long>(n) > kBufferBytes / width / per) return fit_error(n, per, width);
    if (static_cast<long long>(n) <= budget / per) return 0;
    Ref text = subject_text(s);
    if (text)
        PyErr_Format(PyExc_ValueError,
                     "%U: %zd rows of %zd elements make more elements than a Java buffer or list holds (at most %lld)",
                     text.get(), n, per, kElementsLimit);
    return -1;
}

// How the items of a sequence read item by item are taken: as they are (time ticks, each one
// tick), or, for values, with rows that are such sequences read the same way, and with the
// first row checked against the buffer at the top.
enum class Rows { kept, read, read_and_checked };

Ref read_items(PyObject* seq, Py_ssize_t n, Subject* s, long long budget, int depth, Rows rows);

// Whether a list or tuple holds rows read item by item, as its first item tells: they are read
// as such rows are (a later one among others is read by numpy as it comes).
bool holds_rows_to_read(PyObject* o) {
    return (PyList_Check(o) || PyTuple_Check(o)) && PySequence_Fast_GET_SIZE(o) > 0 &&
           form_of(PySequence_Fast_GET_ITEM(o, 0)) == Form::items;
}

// A row of a sequence read item by item: a sequence read item by item (or a list of them) as
// the list of its items, within `budget` elements; anything else as it is.
Ref read_row(Ref row, Subject* s, long long budget, int depth) {
    const bool listed = holds_rows_to_read(row.get());
    if (!listed && form_of(row.get()) != Form::items) return row;
    const Py_ssize_t m = PyObject_Length(row.get());
    if (m < 0 && has_length(Py_TYPE(row.get()))) return {};
    if (m < 0) {
        PyErr_Clear();  // no length: numpy takes it as one object, as it does in a list
        return row;
    }
    if (m > budget) {
        Ref text = subject_text(*s);
        if (text)
            PyErr_Format(PyExc_ValueError,
                         "%U: len() gives %zd: rows of that many make more elements than a Java buffer or list holds "
                         "(at most %lld)",
                         text.get(), m, kElementsLimit);
        return {};
    }
    // A list's own items, copied first: the rows' code cannot change what is read.
    Ref source = listed ? Ref::steal(PySequence_List(row.get())) : std::move(row);
    return source ? read_items(source.get(), m, s, budget, depth, Rows::read) : Ref{};
}

// The n items of `seq` (n its len()), read through its iterator as list() reads them, and one
// more read to see that they end there: a list of them, or ValueError when they are fewer or
// more. Rows read are each read within their share of the elements Java can hold (`budget`),
// so that no length read so far lets the reads run on.
Ref read_items(PyObject* seq, Py_ssize_t n, Subject* s, long long budget, int depth, Rows rows) {
    Ref it = Ref::steal(PyObject_GetIter(seq));
    Ref out = it ? Ref::steal(PyList_New(0)) : Ref{};
    if (!out) return {};
    const long long row_budget = n > 0 ? budget / n : budget;
    for (Py_ssize_t i = 0;; ++i) {
        Ref e = Ref::steal(PyIter_Next(it.get()));
        if (!e && PyErr_Occurred()) return {};
        if (!e && i == n) return out;
        if (!e || i == n) return disagree_error(*s, n, e ? n + 1 : i), Ref{};
        if (rows != Rows::kept && depth + 1 < kMaxDepth) {
            s->at.push_back(i);
            e = read_row(std::move(e), s, row_budget, depth + 1);
            if (!e) return {};
            s->at.pop_back();
        }
        if (PyList_Append(out.get(), e.get()) < 0) return {};
        if (i == 0 && rows != Rows::kept && check_first_row(e.get(), n, budget, rows == Rows::read_and_checked, *s) < 0)
            return {};
    }
}

}  // namespace

Py_ssize_t ticks_length(PyObject* ticks) { return length_of(ticks, Subject{"time ticks", nullptr, {}}); }

Ref sized_ticks(PyObject* ticks) {
    Subject s{"time ticks", nullptr, {}};
    const Py_ssize_t n = length_of(ticks, s);
    if (n < 0) return {};
    const Form form = form_of(ticks);
    if (form == Form::scalar || form == Form::whole) return Ref::borrow(ticks);
    if (n > kTicksLimit) return ticks_fit_error(n), Ref{};
    return form == Form::exact ? Ref::borrow(ticks) : read_items(ticks, n, &s, kElementsLimit, 0, Rows::kept);
}

namespace {

// Values without a dtype as numpy's asarray is to read them: a sequence it would read item by
// item (or a list or tuple of such rows) as the list of its items, a range refused from its
// len() when more than a collection holds, an object that gives items but has no length (a
// generator) refused; anything else (a list, a buffer, a scalar) as it is.
Ref sized_values(PyObject* values, PyObject* key) {
    Subject s{"values", key, {}};
    const Form form = form_of(values);
    PyTypeObject* tp = Py_TYPE(values);
    if (form == Form::scalar && tp->tp_iter && !has_length(tp)) return unsized_error(s, values), Ref{};
    const bool rows = holds_rows_to_read(values);
    if (form != Form::items && !rows && !PyRange_Check(values)) return Ref::borrow(values);
    const Py_ssize_t n = length_of(values, s);
    if (n < 0) return {};
    if (n > kTicksLimit) return values_fit_error(n, key), Ref{};
    if (form != Form::items && !rows) return Ref::borrow(values);
    Ref source = rows ? Ref::steal(PySequence_List(values)) : Ref::borrow(values);  // a list's own items
    return source ? read_items(source.get(), n, &s, kElementsLimit, 0, Rows::read_and_checked) : Ref{};
}

// A key's values as the values of one array are read: what has a dtype as it is, anything
// else (a list or tuple, a range, a buffer, a pyarrow array, one read item by item) as numpy's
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
    if (static_cast<long long>(n) > kTicksLimit) return ticks_fit_error(n);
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
