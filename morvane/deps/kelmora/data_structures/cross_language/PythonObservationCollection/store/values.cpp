// Value storage: typed values in a shared little-endian buffer, other values
// in a Java list, a dict of them key by key; and the utility over them.
#include "store/store.hpp"
#include "store/state.hpp"
#include "store/blocks.hpp"
#include "store/construction.hpp"
#include "store/inputs/inputs.hpp"
#include "base/function.hpp"
#include "base/cpython_internals.hpp"
#include "base/errors.hpp"
#include "base/host_names.hpp"
#include "base/java_calls.hpp"
#include "base/jpype_internals.hpp"
#include "base/numpy_internals.hpp"
#include "base/primitive_types.hpp"
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace poc::store {
namespace {

// What the import found: the typed utility classes, scalar then vector. Compared,
// never called: every build fetches its own.
PyObject* classes_at_import[2 * kPrimitiveTypeCount];  // owned; null where the host had none

// A block's fill and numpy's assignment of its values (one array's, or one key's): the
// stretch between them, and the block filled.
struct ValuesStretch {
    explicit ValuesStretch(PyObject* k = nullptr) : key(k) {}
    QuietStretch quiet;
    PyObject* key;  // null for one array
    // Values only the class's own steps saw, so an input block the Arrow reader filled may become
    // the values block (no copy): a subclass's steps may keep the array they were handed.
    bool take_input = false;
    const char* data = nullptr;
    Py_ssize_t size = 0;
    int width = 0;
    const char* formats = nullptr;

    // Whether the array set over the block is filled already: the stretch was quiet and
    // the array is numpy's over all of the block. Ends the stretch.
    bool assigned(PyObject* array) {
        if (!quiet.finish() || !holds_block(array, data, size, width, formats)) return false;
        ++assignments_left_out[1];
        return true;
    }
};

// The six utility classes of a branch, fetched from pkgs now.
int fetch_classes(PyObject* pkgs, bool vector, Ref* out) {
    for (int i = 0; i < kPrimitiveTypeCount; ++i) {
        out[i] = Ref::steal(PyObject_GetAttrString(
            pkgs,
            (std::string(kPrimitiveTypes[i].name) + (vector ? host_names::kVectorUtils : host_names::kScalarUtils))
                .c_str()));
        if (!out[i]) return -1;
    }
    return 0;
}

// The row of a dtype name, or -1 (list storage) for any other name or object.
int row_of(PyObject* dtype_name) {
    // A dtype whose name is not a str is no error here: it selects list storage, like a name that
    // matches no row.
    if (!PyUnicode_Check(dtype_name)) return -1;
    for (int i = 0; i < kPrimitiveTypeCount; ++i)
        if (PyUnicode_CompareWithASCIIString(dtype_name, kPrimitiveTypes[i].dtype) == 0) return i;  // sets no error
    return -1;
}

// A Series whose elements are arrays becomes one array of more dimensions.
// Returns the values to store (maybe the same object).
Ref unpack_series_of_arrays(Ref values) {
    Ref dtype = attr(values.get(), POC_ID("dtype"));
    if (!dtype) return {};
    // str() of numpy's own dtypes is "object" exactly for the object dtype.
    if (const char* known = known_dtype_name(dtype.get())) {
        // A dtype known not to be object cannot hold arrays as elements, so the values go back
        // untouched without asking whether they are a Series.
        if (std::strcmp(known, "object") != 0) return values;
    } else {
        // For dtypes that known_dtype_name does not recognise, the decision falls back to
        // comparing their str() with "object".
        Ref text = Ref::steal(PyObject_Str(dtype.get()));
        if (!text) return {};
        if (PyUnicode_CompareWithASCIIString(text.get(), "object") != 0) return values;
    }
    const int is_series = is_instance_of(values.get(), POC_ID("pd"), POC_ID("Series"));
    if (is_series < 0) return {};
    if (!is_series) return values;
    const Py_ssize_t n = PyObject_Length(values.get());
    if (n < 0) return {};
    if (n == 0) return values;  // no first element to look at: an empty Series stays one
    Ref zero = Ref::steal(PyLong_FromLong(0));
    Ref acc = attr(values.get(), POC_ID("iat"));
    Ref first = acc && zero ? Ref::steal(PyObject_GetItem(acc.get(), zero.get())) : Ref{};
    if (!first) return {};
    const int is_array = is_instance_of(first.get(), POC_ID("np"), POC_ID("ndarray"));
    if (is_array < 0) return {};
    if (!is_array) return values;

    // The result is np.asarray(values.tolist(), dtype=first.dtype): the first element's dtype is
    // imposed on all the others. A Series of 3 arrays of shape (2,) becomes one array of shape (3,
    // 2). Elements whose shapes differ make numpy raise for a numeric dtype, and that error goes
    // to the caller.
    Ref np_again = global(POC_ID("np"));
    Ref asarray = np_again ? attr(np_again.get(), POC_ID("asarray")) : Ref{};
    Ref listed = asarray ? call_method(values.get(), POC_ID("tolist")) : Ref{};
    Ref iat_again = listed ? attr(values.get(), POC_ID("iat")) : Ref{};
    Ref first_again = iat_again ? Ref::steal(PyObject_GetItem(iat_again.get(), zero.get())) : Ref{};
    Ref elem_dtype = first_again ? attr(first_again.get(), POC_ID("dtype")) : Ref{};
    if (!elem_dtype) return {};
    Ref args = Ref::steal(PyTuple_Pack(1, listed.get()));
    Ref kwargs = Ref::steal(Py_BuildValue("{sO}", "dtype", elem_dtype.get()));
    if (!args || !kwargs) return {};
    return Ref::steal(PyObject_Call(asarray.get(), args.get(), kwargs.get()));
}

// Whether the pending error is the bridge's refusal of an element it has no Java form for.
bool conversion_refused() {
    return (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_OverflowError) ||
            PyErr_ExceptionMatches(PyExc_ValueError)) &&
           !PyErr_ExceptionMatches(PyExc_UnicodeError);
}

// The built-in kind of a refusal: the bridge may pass on an element's own error, whose class
// may not be made from a message.
PyObject* refusal_kind(PyObject* cause) {
    if (PyErr_GivenExceptionMatches(cause, PyExc_OverflowError)) return PyExc_OverflowError;
    if (PyErr_GivenExceptionMatches(cause, PyExc_ValueError)) return PyExc_ValueError;
    return PyExc_TypeError;
}

// The bridge refused to convert `items` (pending): the first element it refuses, found by
// converting halves of what is left (some 2n conversions, on this path only), named in an error
// of the kind of the bridge's refusal of that element alone, which is its cause. Each
// observation's vector is `per` elements (0: the values are no vectors); `key` names the key's
// values (null for one array).
void refuse_value_element(PyObject* cls, PyObject* items, Py_ssize_t per, PyObject* key) {
    if (!PyList_Check(items) || !conversion_refused()) return;
    PyObject* cause = take_pending();
    // raised again where the bridge's error stands
    PyObject* own = cause ? reinterpret_cast<PyObject*>(Py_TYPE(cause)) : PyExc_TypeError;
    Py_ssize_t lo = 0, hi = PyList_GET_SIZE(items);  // [0, lo) converts; a refused one in [lo, hi)
    while (hi - lo > 1) {
        const Py_ssize_t mid = lo + (hi - lo) / 2;
        Ref part = Ref::steal(PyList_GetSlice(items, lo, mid));
        Ref list = part ? call(cls, part.get()) : Ref{};
        if (list) {
            lo = mid;
        } else if (conversion_refused()) {
            PyErr_Clear();
            hi = mid;
        } else {  // an error of its own (memory, an interrupt) goes first
            Py_XDECREF(cause);
            return;
        }
    }
    // Code an element ran may have reached the list: read within its length now.
    Ref element = lo < PyList_GET_SIZE(items) ? Ref::borrow(PyList_GET_ITEM(items, lo)) : Ref{};
    Ref alone = element ? Ref::steal(PyList_New(1)) : Ref{};
    if (!alone) {
        if (!element) PyErr_SetObject(own, cause);
        Py_XDECREF(cause);
        return;
    }
    PyList_SET_ITEM(alone.get(), 0, Py_NewRef(element.get()));
    if (Ref list = call(cls, alone.get()); list || !conversion_refused()) {  // the bridge's error stands
        if (list) PyErr_SetObject(own, cause);
        Py_XDECREF(cause);
        return;
    }
    // The element's own refusal is the cause, and its kind the error's: the whole list's may be
    // another element's, or the bridge's "no matching overloads" for all of them.
    Py_XDECREF(cause);
    cause = take_pending();
    Ref at = per > 0 ? Ref::steal(PyUnicode_FromFormat("element %zd (of observation %zd's vector)", lo, lo / per))
                     : Ref::steal(PyUnicode_FromFormat("value %zd", lo));
    Ref key_shown = at && key ? shown_briefly(key) : Ref{};
    Ref of_key = !at || (key && !key_shown) ? Ref{}
                 : key                      ? Ref::steal(PyUnicode_FromFormat(" of key %U", key_shown.get()))
                                            : Ref::steal(PyUnicode_FromString(""));
    Ref shown = of_key ? shown_briefly(element.get()) : Ref{};
    if (!shown) {
        Py_XDECREF(cause);
        return;
    }
    PyErr_Format(refusal_kind(cause),
                 "%U%U, %U (%s), has no Java form: values that are not of a numeric dtype go to a Java list, "
                 "which holds str, bytes, ints within Java's long (-2**63 to 2**63 - 1), floats, bools, None "
                 "(pandas' NA too), datetimes and Java objects; give the values as one of these",
                 at.get(), of_key.get(), shown.get(), Py_TYPE(element.get())->tp_name);
    chain_cause(cause);
}

// java.util.ArrayList(<list>); a refused element is named.
Ref java_list_of(PyObject* items, Py_ssize_t per, PyObject* key) {
    Ref cls = host("java.util.ArrayList");
    Ref list = cls ? call(cls.get(), items) : Ref{};
    if (!list && cls) refuse_value_element(cls.get(), items, per, key);
    return list;
}

}  // namespace

namespace {

int fill_values(PyObject* self, PyObject* values, PyObject* utility, PyObject* time_ticks, PyObject* vector_len,
                int row, bool vector, PyObject* nbytes, ValuesStretch* stretch, Ref* ordered);

// _get_db_j_utils(pkgs, values); with a stretch, the values block may be filled in C.
PyObject* db_j_utils(PyObject* self, PyObject* pkgs, PyObject* given, ValuesStretch* stretch) {
    Ref values = storable_values(Ref::borrow(given));
    if (values) values = unpack_series_of_arrays(std::move(values));
    if (!values) return nullptr;

    Ref shape = attr(values.get(), POC_ID("shape"));
    if (!shape || check_shape(shape.get()) < 0) return nullptr;
    const Py_ssize_t ndim = PyObject_Length(shape.get());
    if (ndim < 0) return nullptr;
    const bool vector = ndim > 1;

    Ref vector_len;
    if (vector) {
        // np.prod(np.array(values.shape[1:]))
        Ref np = global(POC_ID("np"));
        Ref shape_again = np ? attr(values.get(), POC_ID("shape")) : Ref{};
        Ref tail = shape_again ? Ref::steal(PySequence_GetSlice(shape_again.get(), 1, PY_SSIZE_T_MAX)) : Ref{};
        Ref dims = tail ? call_method(np.get(), POC_ID("array"), tail.get()) : Ref{};
        Ref np_again = dims ? global(POC_ID("np")) : Ref{};
        vector_len = np_again ? call_method(np_again.get(), POC_ID("prod"), dims.get()) : Ref{};
    } else {
        vector_len = Ref::steal(PyLong_FromLong(0));
    }
    if (!vector_len) return nullptr;

    Ref classes[kPrimitiveTypeCount];
    if (fetch_classes(pkgs, vector, classes) < 0) return nullptr;
    Ref dtype = attr(values.get(), POC_ID("dtype"));
    if (!dtype) return nullptr;
    const char* known = known_dtype_name(dtype.get());
    Ref dtype_name = known ? Ref::steal(PyUnicode_FromString(known)) : attr(dtype.get(), POC_ID("name"));
    if (!dtype_name) return nullptr;
    const int row = row_of(dtype_name.get());

    Ref time_ticks = attr(self, POC_ID(kDbTimeTicks));
    if (!time_ticks) return nullptr;
    Ref db_values, j_util, ret_values;

    if (row < 0) {  // list storage
        Ref flat = vector ? call_method(values.get(), POC_ID("flatten")) : Ref::borrow(values.get());
        Ref listed = flat ? call_method(flat.get(), POC_ID("tolist")) : Ref{};
        if (listed) listed = java_convertible(flat.get(), std::move(listed));
        const Py_ssize_t per = vector ? PyNumber_AsSsize_t(vector_len.get(), PyExc_OverflowError) : 0;
        if (per == -1 && PyErr_Occurred()) return nullptr;
        db_values = listed ? java_list_of(listed.get(), per, stretch ? stretch->key : nullptr) : Ref{};
        if (!db_values) return nullptr;
        Ref cls = Ref::steal(
            PyObject_GetAttrString(pkgs, vector ? host_names::kGenericVectorUtils : host_names::kGenericScalarUtils));
        if (!cls) return nullptr;
        j_util = vector ? call(cls.get(), time_ticks.get(), db_values.get(), vector_len.get())
                        : call(cls.get(), time_ticks.get(), db_values.get());
        if (!j_util) return nullptr;
        ret_values = vector ? call_method(values.get(), POC_ID("flatten")) : Ref::borrow(values.get());
    } else {  // typed storage: a zero-filled shared buffer, filled later by the caller
        const PrimitiveType& r = kPrimitiveTypes[row];
        Ref count;
        if (vector) {
            count = attr(values.get(), POC_ID("size"));
        } else {
            const Py_ssize_t n = PyObject_Length(values.get());  // len() fails for a 0-d array
            if (n < 0) return nullptr;
            count = Ref::steal(PyLong_FromSsize_t(n));
        }
        if (!count) return nullptr;
        Ref width = Ref::steal(PyLong_FromLong(r.width));
        Ref nbytes = width ? Ref::steal(PyNumber_Multiply(width.get(), count.get())) : Ref{};
        if (!nbytes || check_byte_count(nbytes.get(), shape.get()) < 0) return nullptr;
        Ref ordered;
        const int filled = stretch ? fill_values(self, values.get(), classes[row].get(), time_ticks.get(),
                                                 vector_len.get(), row, vector, nbytes.get(), stretch, &ordered)
                                   : 0;
        if (filled < 0 || (!filled && !little_endian_buffer(nbytes.get(), &ordered))) return nullptr;
        db_values = r.view ? Ref::steal(PyObject_CallMethod(ordered.get(), r.view, nullptr))
                           : Ref::borrow(ordered.get());
        if (!db_values) return nullptr;
        j_util = vector ? call(classes[row].get(), time_ticks.get(), db_values.get(), vector_len.get())
                        : call(classes[row].get(), time_ticks.get(), db_values.get());
        if (!j_util) return nullptr;
        ret_values = vector ? call_method(values.get(), POC_ID("flatten")) : Ref::borrow(values.get());
    }
    if (!ret_values) return nullptr;
    return PyTuple_Pack(4, db_values.get(), j_util.get(), ret_values.get(), vector_len.get());
}

}  // namespace

// The arguments are self, pkgs and values. No watch is passed, since whoever calls this may not go
// on to fill the buffer.
PyObject* get_db_j_utils(PyObject* const* a) { return db_j_utils(a[0], a[1], a[2], nullptr); }

namespace {

// The format letters numpy gives a native array of the row's dtype.
const char* format_letters(const PrimitiveType& r) {
    if (r.dtype[0] == 'f') return r.width == 4 ? "f" : "d";
    switch (r.width) {
        case 1: return "b";
        case 2: return "h";
        case 4: return "i";
        default: return "lq";
    }
}

// A value the bridge converts to Java running no code: a Java object, an exact
// int, a numpy int64.
bool converted_quietly(PyObject* o) {
    static PyTypeObject* const java_object = bridge_type(jpype_internals::kJavaObject);
    return PyLong_CheckExact(o) || Py_TYPE(o) == numpy().int64 || (java_object && PyObject_TypeCheck(o, java_object));
}

// Whether the values' own steps from the fill to numpy's assignment run none of
// the caller's code (the stretch's rules aside, QuietStretch): the attributes set
// go in unobserved (one array: _db_values, _j_util, _values; a key: its entry in
// self._values, an exact dict of exact str keys that lacks it, the key an exact
// str), the utility class is the row's Java class found at import (the host's,
// whose constructor keeps the buffers and calls no Python), and its other
// arguments, the ticks' buffer and the vector length, convert running no code.
bool values_unobserved(PyObject* self, PyObject* key, PyObject* utility, PyObject* time_ticks, PyObject* vector_len,
                       int row, bool vector) {
    if (!utility || utility != classes_at_import[(vector ? kPrimitiveTypeCount : 0) + row]) return false;
    if (!converted_quietly(time_ticks) || (vector && !converted_quietly(vector_len))) return false;
    if (!key) {
        PyObject* const names[] = {POC_ID(kDbValues), POC_ID(kJUtil), POC_ID(kValues)};
        return sets_unobserved(self, names, 3);
    }
    PyObject* const name = POC_ID(kValues);
    PyTypeObject* tp = Py_TYPE(self);
    if (!PyUnicode_CheckExact(key) || tp->tp_getattro != PyObject_GenericGetAttr || internals::type_lookup(tp, name))
        return false;
    PyObject** dict = internals::dict_slot(self);
    if (!dict || !*dict || !str_keys_only(*dict)) return false;
    PyObject* entries = PyDict_GetItemWithError(*dict, name);  // str keys: no error
    return entries && PyDict_CheckExact(entries) && str_keys_only(entries) && !PyDict_GetItemWithError(entries, key);
}

// The values block filled in C from the values (an exact ndarray, or the one
// behind an exact Series, of the row's dtype in this machine's order) where the
// stretch to numpy's assignment is quiet. 1 with *ordered as little_endian_buffer
// gives it, 0 where the steps run as they are (nothing done), -1 on error.
int fill_values(PyObject* self, PyObject* values, PyObject* utility, PyObject* time_ticks, PyObject* vector_len,
                int row, bool vector, PyObject* nbytes, ValuesStretch* stretch, Ref* ordered) {
    PyTypeObject* ndarray = numpy().ndarray;
    if (!ndarray) return 0;
    // A Series' values: pandas' code, run before the stretch.
    Ref source = Py_TYPE(values) == ndarray ? Ref::borrow(values) : vector ? Ref{} : series_array(values);
    if (!source) return PyErr_Occurred() ? -1 : 0;
    if (Py_TYPE(source.get()) != ndarray || !PyLong_CheckExact(nbytes)) return 0;
    const Py_ssize_t size = PyLong_AsSsize_t(nbytes);
    if (size < 0) {  // checked to fit before: not met
        PyErr_Clear();
        return 0;
    }
    HeldBuffer held;
    if (PyObject_GetBuffer(source.get(), &held.view, PyBUF_RECORDS_RO) < 0) {
        PyErr_Clear();
        return 0;
    }
    held.held = true;
    const PrimitiveType& r = kPrimitiveTypes[row];
    const char* formats = format_letters(r);
    const char* f = held.view.format;
    if (f && (*f == '@' || native_order(*f))) ++f;
    if (!f || !f[0] || !std::strchr(formats, f[0]) || f[1] != '\0' || held.view.itemsize != r.width ||
        held.view.ndim < 1 || held.view.len != size)
        return 0;
    if (!values_unobserved(self, stretch->key, utility, time_ticks, vector_len, row, vector)) return 0;
    const int quiet = stretch->quiet.begin();
    if (quiet <= 0) return quiet;
    // Values an input's reader copied into a block of their own (one dimension, contiguous) are
    // in their block already; others are copied into a new one.
    Ref block = stretch->take_input && held.view.ndim == 1 && held.view.strides[0] == r.width
                    ? taken_input_block(held.view.buf, held.view.len)
                    : Ref{};
    if (!block) block = filled_bytearray(held.view);
    if (!block) return -1;
    stretch->data = PyByteArray_AS_STRING(block.get());
    stretch->size = PyByteArray_GET_SIZE(block.get());
    stretch->width = r.width;
    stretch->formats = formats;
    return direct_buffer_inline(block.get(), ordered) ? 1 : -1;
}

}  // namespace

int remember_utility_classes() {
    Ref pkgs = host(host_names::kUtilsPackage);
    static PyTypeObject* const java_class = bridge_type(jpype_internals::kJavaClass);
    for (int v = 0; v < 2; ++v) {
        for (int i = 0; i < kPrimitiveTypeCount; ++i) {
            PyObject*& slot = classes_at_import[v * kPrimitiveTypeCount + i];
            Py_CLEAR(slot);
            if (!pkgs || !java_class) continue;
            const std::string name = std::string(kPrimitiveTypes[i].name) +
                                     (v ? host_names::kVectorUtils : host_names::kScalarUtils);
            Ref found = Ref::steal(PyObject_GetAttrString(pkgs.get(), name.c_str()));
            // A Java class of the host's name: what a caller put in its place before the import is not taken for it.
            const std::string java_name = std::string(".") + host_names::kUtilsPackage + "." + name;
            const char* tp_name = found && PyObject_TypeCheck(found.get(), java_class)
                                      ? reinterpret_cast<PyTypeObject*>(found.get())->tp_name
                                      : nullptr;
            const size_t len = tp_name ? std::strlen(tp_name) : 0;
            if (len > java_name.size() && java_name == tp_name + (len - java_name.size())) slot = found.release();
        }
    }
    // Not had now (no JVM, another host): no values block is filled in C.
    if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_Exception)) return -1;
    PyErr_Clear();
    return 0;
}

namespace {

// np.asarray(buffer): the Python-side array over a typed buffer's memory.
Ref array_over(PyObject* db_values) {
    Ref np = global(POC_ID("np"));
    return np ? owning_array(call_method(np.get(), POC_ID("asarray"), db_values)) : Ref{};
}

// Two Python keys that the bridge turns into equal Java keys ("ab" and b"ab")
// would share one entry of the map utility: refused, naming both.
int refuse_same_java_key(PyObject* keys, const std::vector<Ref>& seen, PyObject* k, PyObject* java) {
    Ref at = call_method(keys, POC_ID("indexOf"), java);
    const Py_ssize_t i = at ? PyNumber_AsSsize_t(at.get(), PyExc_OverflowError) : -1;
    if (i == -1 && PyErr_Occurred()) return -1;
    PyObject* other = i >= 0 && static_cast<std::size_t>(i) < seen.size() ? seen[i].get() : Py_None;
    PyErr_Format(PyExc_ValueError, "keys %R and %R are the same key in Java: give keys that Java tells apart", other,
                 k);
    return -1;
}

// A TypeError naming the key and what a key may be, the pending error (the
// bridge's, when there is one) as its cause.
void refuse_key_kind(PyObject* k) {
    PyObject* cause = take_pending();
    Ref shown = shown_briefly(k);
    if (!shown) {
        Py_XDECREF(cause);
        return;
    }
    PyErr_Format(PyExc_TypeError,
                 "key %U is no key Java's map can take: a key may be a str or bytes, an int within Java's long "
                 "(-2**63 to 2**63 - 1), a float, a bool or None (numpy's scalars of these too), or a Java object",
                 shown.get());
    chain_cause(cause);
}

// 1 for a complex number, which the bridge converts (numpy's) only by dropping
// its imaginary part; 0 for any other key, -1 on error.
int is_complex(PyObject* k) {
    if (PyComplex_Check(k)) return 1;
    if (PyUnicode_CheckExact(k) || PyLong_CheckExact(k) || PyFloat_CheckExact(k)) return 0;
    Ref cls = imported_attr("numpy", "complexfloating");
    return cls ? PyObject_IsInstance(k, cls.get()) : -1;
}

// Whether the bridge makes of `k`, running no code, a Java key that hashes and
// compares as k does: an exact str, bool or None, an exact int within Java's
// long, an exact float other than NaN. Such a key is passed on as it is.
bool plain_key(PyObject* k) {
    if (PyUnicode_CheckExact(k) || PyBool_Check(k) || k == Py_None) return true;
    if (PyLong_CheckExact(k)) {
        int overflow = 0;
        PyLong_AsLongLongAndOverflow(k, &overflow);  // an exact int sets no error
        return overflow == 0;
    }
    return PyFloat_CheckExact(k) && !std::isnan(PyFloat_AS_DOUBLE(k));
}

// The keys' Java keys, each made once by the bridge as Java's map takes it (an
// Object argument: added to a list of our own and read back), so that the map
// and the key list hold the key that was checked. A key the bridge cannot
// convert (a tuple, a Timestamp, an int beyond Java's long), and a complex
// number, is refused naming what a key may be; so is a key its Java key does
// not find again (NaN, a Decimal no double equals, a hash of its own), since
// views and Java's keyed calls look the values up by the Java key. A plain key
// stands for its Java key.
class JavaKeys {
public:
    // Every key of the dict as it is now, before anything is built.
    int convert_all(PyObject* values) {
        Ref keys = Ref::steal(PyDict_Keys(values));  // owned: the checks run Python code
        if (!keys) return -1;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
            PyObject* k = PyList_GET_ITEM(keys.get(), i);
            Ref java = convert(k);
            if (!java) return -1;
            keys_.push_back({Ref::borrow(k), std::move(java)});
        }
        return 0;
    }

    // The Java key of the i-th key the steps meet: the one made before when it is
    // that key, else one made now (a dict changed meanwhile, or items() of its own).
    Ref of(std::size_t i, PyObject* k) {
        if (i < keys_.size() && keys_[i].key.get() == k) return Ref::borrow(keys_[i].java.get());
        return convert(k);
    }

private:
    Ref convert(PyObject* k) {
        if (plain_key(k)) return Ref::borrow(k);
        // numpy's bool is a bool to the user, but an index (Long) to the bridge, with a warning.
        Ref np_bool = imported_attr("numpy", "bool_");
        if (!np_bool) return {};
        if (Py_TYPE(k) == reinterpret_cast<PyTypeObject*>(np_bool.get())) {
            const int truth = PyObject_IsTrue(k);
            return truth < 0 ? Ref{} : Ref::borrow(truth ? Py_True : Py_False);
        }
        const int complex = is_complex(k);
        if (complex != 0) {
            if (complex > 0) refuse_key_kind(k);
            return {};
        }
        if (!made_) {
            Ref cls = host("java.util.ArrayList");
            made_ = cls ? call(cls.get()) : Ref{};
            if (!made_) return {};
        }
        if (!call_method(made_.get(), POC_ID("add"), k)) {
            // A str the bridge cannot encode keeps the bridge's own error: its kind is right.
            if (conversion_refused()) refuse_key_kind(k);
            return {};
        }
        Ref at = Ref::steal(PyLong_FromSsize_t(count_++));
        Ref java = at ? call_method(made_.get(), POC_ID("get"), at.get()) : Ref{};
        if (!java) return {};
        const Py_hash_t hash = PyObject_Hash(k);
        if (hash == -1 && PyErr_Occurred()) return {};
        const Py_hash_t java_hash = PyObject_Hash(java.get());
        if (java_hash == -1 && PyErr_Occurred()) return {};
        // As a dict lookup by the Java key compares: the stored key first.
        const int found = hash == java_hash ? PyObject_RichCompareBool(k, java.get(), Py_EQ) : 0;
        if (found < 0) return {};
        if (!found) {
            PyErr_Format(PyExc_ValueError,
                         "key %R is the Java key %R (%s), which does not find it again: give a key equal to its "
                         "Java form (views and Java's keyed calls look the values up by it)",
                         k, java.get(), Py_TYPE(java.get())->tp_name);
            return {};
        }
        return java;
    }

    struct Made {
        Ref key, java;
    };
    Ref made_;  // the list the bridge converts keys into, made at the first key that is not plain
    Py_ssize_t count_ = 0;
    std::vector<Made> keys_;
};

// a, b, c, ... = seq (Python's unpacking, with its errors).
int unpack(PyObject* seq, Ref* out, Py_ssize_t n) {
    Ref it = Ref::steal(PyObject_GetIter(seq));
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(seq)->tp_name);
        }
        return -1;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        out[i] = Ref::steal(PyIter_Next(it.get()));
        // PyIter_Next returns null both at the end and on an error. Only a plain end gets the "not
        // enough values" message; an exception raised by the iterator is kept.
        if (!out[i]) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", n, i);
            return -1;
        }
    }
    // One item more than wanted is requested, since that is the only way to notice a sequence that
    // is too long. A null here is success unless the iterator raised.
    Ref extra = Ref::steal(PyIter_Next(it.get()));
    if (extra) {
#if PY_VERSION_HEX >= 0x030E0000
        // 3.14's interpreter also tells how many a list, tuple or dict holds.
        if (PyList_CheckExact(seq) || PyTuple_CheckExact(seq) || PyDict_CheckExact(seq)) {
            PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd, got %zd)", n, PyObject_Size(seq));
            return -1;
        }
#endif
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
        return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

int determine_keyed(PyObject* self, PyObject* pkgs, PyObject* values, bool take_input) {
    JavaKeys java_keys;
    if (java_keys.convert_all(values) < 0) return -1;
    for (PyObject* name : {POC_ID(kDbValues), POC_ID(kValues), POC_ID(kVectorLen)}) {
        Ref d = Ref::steal(PyDict_New());
        if (!d || set_attr(self, name, d.get()) < 0) return -1;
    }
    Ref list_cls = host("java.util.ArrayList");
    Ref keys = list_cls ? call(list_cls.get()) : Ref{};
    if (!keys || set_attr(self, POC_ID(kKeys), keys.get()) < 0) return -1;
    Ref map_cls = host("java.util.HashMap");
    Ref j_utils = map_cls ? call(map_cls.get()) : Ref{};
    if (!j_utils) return -1;

    Ref items = call_method(values, POC_ID("items"));
    Ref it = items ? Ref::steal(PyObject_GetIter(items.get())) : Ref{};
    if (!it) return -1;
    std::vector<Ref> seen;  // the keys stored so far, in the order of _keys
    while (Ref pair = Ref::steal(PyIter_Next(it.get()))) {
        Ref kv[2];
        if (unpack(pair.get(), kv, 2) < 0) return -1;
        PyObject* k = kv[0].get();
        Ref java = java_keys.of(seen.size(), k);
        if (!java) return -1;
        Ref these = Ref::steal(PyObject_GetItem(values, k));
        if (!these) return -1;
        ValuesStretch stretch(k);  // this key's values block, until numpy's assignment
        stretch.take_input = take_input;
        Ref result = own_method(self, POC_ID("_get_db_j_utils"), get_db_j_utils)
                         ? Ref::steal(db_j_utils(self, pkgs, these.get(), &stretch))
                         : call_method(self, POC_ID("_get_db_j_utils"), pkgs, these.get());
        if (!result) return -1;
        Ref parts[4];  // db values, utility, values, vector length
        if (unpack(result.get(), parts, 4) < 0) return -1;

        const int listed = is_java_list(parts[0].get());
        if (listed < 0) return -1;
        if (listed) {
            if (set_entry(self, POC_ID(kValues), k, parts[2].get()) < 0) return -1;
        } else {
            Ref array = array_over(parts[0].get());
            if (!array || set_entry(self, POC_ID(kValues), k, array.get()) < 0) return -1;
            Ref stored = entry(self, POC_ID(kValues), k);
            if (!stored) return -1;
            if (!stretch.assigned(stored.get()) && assign_all(stored.get(), parts[2].get()) < 0) return -1;
        }
        stretch.quiet.end();
        if (set_entry(self, POC_ID(kDbValues), k, parts[0].get()) < 0) return -1;
        if (set_entry(self, POC_ID(kVectorLen), k, parts[3].get()) < 0) return -1;
        Ref earlier = call_method(j_utils.get(), POC_ID("put"), java.get(), parts[1].get());
        Ref keys_now = earlier ? attr(self, POC_ID(kKeys)) : Ref{};
        if (!keys_now) return -1;
        if (earlier.get() != Py_None) return refuse_same_java_key(keys_now.get(), seen, k, java.get());
        if (!call_method(keys_now.get(), POC_ID("add"), java.get())) return -1;
        seen.push_back(Ref::borrow(k));
    }
    if (PyErr_Occurred()) return -1;

    Ref time_ticks = attr(self, POC_ID(kDbTimeTicks));
    Ref map_util = time_ticks ? Ref::steal(PyObject_GetAttrString(pkgs, host_names::kMapUtils)) : Ref{};
    Ref j_util = map_util ? call(map_util.get(), time_ticks.get(), j_utils.get()) : Ref{};
    return j_util ? set_attr(self, POC_ID(kJUtil), j_util.get()) : -1;
}

int determine_single(PyObject* self, PyObject* pkgs, PyObject* values, bool take_input) {
    ValuesStretch stretch;  // the values block, until numpy's assignment
    stretch.take_input = take_input;
    Ref result = own_method(self, POC_ID("_get_db_j_utils"), get_db_j_utils)
                     ? Ref::steal(db_j_utils(self, pkgs, values, &stretch))
                     : call_method(self, POC_ID("_get_db_j_utils"), pkgs, values);
    if (!result) return -1;
    Ref parts[4];
    if (unpack(result.get(), parts, 4) < 0) return -1;
    if (set_attr(self, POC_ID(kDbValues), parts[0].get()) < 0) return -1;
    if (set_attr(self, POC_ID(kJUtil), parts[1].get()) < 0) return -1;
    Ref db_values = attr(self, POC_ID(kDbValues));
    if (!db_values) return -1;
    const int listed = is_java_list(db_values.get());
    if (listed < 0) return -1;
    if (listed) {
        if (set_attr(self, POC_ID(kValues), parts[2].get()) < 0) return -1;
    } else {
        Ref db_again = attr(self, POC_ID(kDbValues));
        Ref array = db_again ? array_over(db_again.get()) : Ref{};
        if (!array || set_attr(self, POC_ID(kValues), array.get()) < 0) return -1;
        Ref stored = attr(self, POC_ID(kValues));
        if (!stored) return -1;
        if (!stretch.assigned(stored.get()) && assign_all(stored.get(), parts[2].get()) < 0) return -1;
    }
    stretch.quiet.end();
    return set_attr(self, POC_ID(kVectorLen), parts[3].get());
}

}  // namespace

PyObject* determine_db_values(PyObject* const* a) {
    PyObject* self = a[0];
    PyObject* values = a[1];
    Ref pkgs = host(host_names::kUtilsPackage);
    if (!pkgs) return nullptr;
    BlockScope blocks;
    const bool take_input = own_method(self, POC_ID("_determine_db_values"), determine_db_values);
    const int rc = PyDict_Check(values) ? determine_keyed(self, pkgs.get(), values, take_input)
                                        : determine_single(self, pkgs.get(), values, take_input);
    return rc < 0 ? nullptr : none();
}

}  // namespace poc::store
