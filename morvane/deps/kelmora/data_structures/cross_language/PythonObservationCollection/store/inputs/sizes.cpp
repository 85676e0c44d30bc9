// Sizes: a sequence numpy would read item by item is read so here, bounded by its length, and
// what is to be allocated is checked first, so that nothing wraps, is cut short or runs on past
// what a Java buffer holds.
#include "store/inputs/sizes.hpp"
#include "store/inputs/pandas_inputs.hpp"
#include "store/store.hpp"
#include "base/cpython_internals.hpp"
#include "base/numpy_internals.hpp"
#include <vector>

namespace poc::store {
namespace {

// A direct buffer holds at most 2^31 - 1 bytes.
constexpr long long kBufferBytes = 0x7fffffffLL;

// ---- sequences read item by item, bounded by their length ---------------------

constexpr long long kTicksLimit = kBufferBytes / 8;
// Nothing Java holds has more elements: a buffer of bytes, an ArrayList.
constexpr long long kElementsLimit = kBufferBytes;
// numpy's deepest nesting: it reads no sequence deeper than this as one.
constexpr int kMaxDepth = 64;

}  // namespace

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

namespace {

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
