// What a Python user of pandas expects of a collection: to_pandas, a bounded
// repr, copy, deepcopy and pickle. All of it reads the Python side only (the
// ticks and values numpy sees), so it needs no Java but to build a collection.
#include "protocol/protocol.hpp"
#include "base/numpy_internals.hpp"
#include <cstring>
#include <string>
#include <vector>

namespace poc::protocol {
namespace {

constexpr const char* kTypedDtypes[] = {"int8", "int16", "int32", "int64", "float32", "float64"};
constexpr Py_ssize_t kReprEdge = 3;      // observations shown at each end of a repr
constexpr Py_ssize_t kReprValue = 60;    // characters of a value shown in a repr

// One value storage of a collection: unkeyed collections have one, with no key.
struct Storage {
    Ref key;     // as the collection holds it (null when unkeyed)
    Ref values;  // _values or _values[key]
    Py_ssize_t vector_len = 0;
    bool vector = false;
    bool typed = false;
};

Ref module_attr(const char* module, const char* name) {
    Ref m = Ref::steal(PyImport_ImportModule(module));
    return m ? Ref::steal(PyObject_GetAttrString(m.get(), name)) : Ref{};
}

Ref pandas(const char* name) { return module_attr("pandas", name); }

bool typed_dtype(PyObject* values) {
    if (!PyObject_TypeCheck(values, numpy().ndarray)) return false;
    Ref dtype = attr(values, POC_ID("dtype"));
    Ref name = dtype ? attr(dtype.get(), POC_ID("name")) : Ref{};
    const char* text = name && PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8(name.get()) : nullptr;
    PyErr_Clear();
    if (!text) return false;
    for (const char* t : kTypedDtypes)
        if (std::strcmp(t, text) == 0) return true;
    return false;
}

// A key as Python code would have written it: a view's keys are the Java forms
// (java.lang.String, java.lang.Long) of its parent's.
Ref python_key(PyObject* key) {
    if (PyUnicode_Check(key) || PyLong_CheckExact(key)) return Ref::borrow(key);
    if (PyLong_Check(key)) return Ref::steal(PyNumber_Long(key));
    if (std::strcmp(Py_TYPE(key)->tp_name, "java.lang.String") == 0) return Ref::steal(PyObject_Str(key));
    return Ref::borrow(key);
}

int read_storage(Py_ssize_t n, Storage* s, PyObject* vector_len) {
    s->vector_len = PyNumber_AsSsize_t(vector_len, PyExc_OverflowError);
    if (s->vector_len == -1 && PyErr_Occurred()) return -1;
    const Py_ssize_t count = PyObject_Length(s->values.get());
    if (count < 0) return -1;
    // Vectors of length 0 have a vector length of 0, as scalars do; their flat
    // values are empty while the ticks are not.
    s->vector = s->vector_len >= 1 || (n > 0 && count != n);
    s->typed = typed_dtype(s->values.get());
    return 0;
}

int storages(PyObject* self, Py_ssize_t n, std::vector<Storage>* out) {
    Ref values = attr(self, POC_ID("_values"));
    Ref lengths = values ? attr(self, POC_ID("_vector_len")) : Ref{};
    if (!lengths) return -1;
    if (!PyDict_Check(values.get())) {
        Storage s;
        s.values = std::move(values);
        if (read_storage(n, &s, lengths.get()) < 0) return -1;
        out->push_back(std::move(s));
        return 0;
    }
    PyObject *key, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(values.get(), &pos, &key, &v)) {
        Storage s;
        s.key = Ref::borrow(key);
        s.values = Ref::borrow(v);
        Ref length = Ref::steal(PyObject_GetItem(lengths.get(), key));
        if (!length || read_storage(n, &s, length.get()) < 0) return -1;
        out->push_back(std::move(s));
    }
    return 0;
}

Ref ticks_of(PyObject* self, Py_ssize_t* n) {
    Ref ticks = attr(self, POC_ID("_time_ticks"));
    *n = ticks ? PyObject_Length(ticks.get()) : -1;
    return *n < 0 ? Ref{} : std::move(ticks);
}

// The values of a vector storage as an (n, L) array over the same memory.
Ref rows_of(const Storage& s, Py_ssize_t n) {
    Ref flat = call(numpy().asarray, s.values.get());
    return flat ? Ref::steal(PyObject_CallMethod(flat.get(), "reshape", "nn", n, s.vector_len)) : Ref{};
}

// ---- to_pandas -------------------------------------------------------------

// The ticks' instants under the TRS, as a DatetimeIndex in the TRS's zone.
Ref datetime_index(PyObject* ticks, PyObject* trs) {
    Ref j = attr(trs, POC_ID("_j_trs"));
    Ref granularity = j ? call_method(j.get(), POC_ID("getGranularity")) : Ref{};
    Ref gran = granularity ? call_method(granularity.get(), POC_ID("toNanos")) : Ref{};
    Ref start = gran ? call_method(j.get(), POC_ID("getStart")) : Ref{};
    Ref second = start ? call_method(start.get(), POC_ID("toEpochSecond")) : Ref{};
    Ref nano = second ? call_method(start.get(), POC_ID("getNano")) : Ref{};
    Ref zone = nano ? call_method(start.get(), POC_ID("getZone")) : Ref{};
    Ref zone_id = zone ? call_method(zone.get(), POC_ID("getId")) : Ref{};
    Ref zone_text = zone_id ? Ref::steal(PyObject_Str(zone_id.get())) : Ref{};
    if (!zone_text) return {};
    const long long g = PyLong_AsLongLong(gran.get());
    const long long sec = PyLong_AsLongLong(second.get());
    const long long ns = PyLong_AsLongLong(nano.get());
    if (PyErr_Occurred()) return {};
    // start + tick * granularity must be a datetime64[ns] (NaT is the lowest int64).
    long long first_ns = 0;
    const bool start_fits = !__builtin_mul_overflow(sec, 1000000000LL, &first_ns) &&
                            !__builtin_add_overflow(first_ns, ns, &first_ns);
    bool fits = start_fits;
    const Py_ssize_t n = PyObject_Length(ticks);
    if (n < 0) return {};
    if (n > 0 && fits) {
        for (const char* edge : {"min", "max"}) {
            Ref t = Ref::steal(PyObject_CallMethod(ticks, edge, nullptr));
            const long long tick = t ? PyLong_AsLongLong(t.get()) : -1;
            if (PyErr_Occurred()) return {};
            long long at;
            fits = fits && !__builtin_mul_overflow(tick, g, &at) && !__builtin_add_overflow(at, first_ns, &at) &&
                   at != INT64_MIN;
        }
    }
    if (!fits) {
        PyErr_SetString(PyExc_OverflowError, "the ticks' instants under this TRS lie outside datetime64[ns]");
        return {};
    }
    Ref g_obj = Ref::steal(PyLong_FromLongLong(g));
    Ref s_obj = Ref::steal(PyLong_FromLongLong(first_ns));
    Ref scaled = g_obj ? Ref::steal(PyNumber_Multiply(ticks, g_obj.get())) : Ref{};
    Ref shifted = scaled && s_obj ? Ref::steal(PyNumber_Add(scaled.get(), s_obj.get())) : Ref{};
    Ref instants = shifted ? Ref::steal(PyObject_CallMethod(shifted.get(), "view", "s", "datetime64[ns]")) : Ref{};
    Ref cls = instants ? pandas("DatetimeIndex") : Ref{};
    Ref index = cls ? call(cls.get(), instants.get()) : Ref{};
    Ref utc = index ? Ref::steal(PyObject_CallMethod(index.get(), "tz_localize", "s", "UTC")) : Ref{};
    if (!utc) return {};
    const char* z = PyUnicode_AsUTF8(zone_text.get());
    if (!z) return {};
    return Ref::steal(PyObject_CallMethod(utc.get(), "tz_convert", "s", std::strcmp(z, "Z") == 0 ? "UTC" : z));
}

// pd.Index over the ticks' own memory, or their instants when there is a TRS.
Ref index_of(PyObject* self, PyObject* ticks) {
    Ref trs = attr(self, POC_ID("_trs"));
    if (!trs) return {};
    if (trs.get() != Py_None) return datetime_index(ticks, trs.get());
    Ref cls = pandas("Index");
    Ref args = cls ? Ref::steal(PyTuple_Pack(1, ticks)) : Ref{};
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{sO}", "copy", Py_False)) : Ref{};
    return kwargs ? Ref::steal(PyObject_Call(cls.get(), args.get(), kwargs.get())) : Ref{};
}

// One storage as a Series on `index`: typed values and vector rows are the
// collection's own memory; list storage gives its values as they are.
Ref series_of(const Storage& s, PyObject* index, Py_ssize_t n) {
    Ref cls = pandas("Series");
    if (!cls) return {};
    Ref data, dtype = Ref::borrow(Py_None);
    if (s.vector) {
        Ref rows = rows_of(s, n);
        data = rows ? Ref::steal(PySequence_List(rows.get())) : Ref{};
        dtype = Ref::steal(PyUnicode_FromString("object"));
    } else {
        int is_series = PyObject_IsInstance(s.values.get(), cls.get());
        if (is_series < 0) return {};
        data = is_series ? attr(s.values.get(), POC_ID("array")) : Ref::borrow(s.values.get());
    }
    Ref args = data && dtype ? Ref::steal(PyTuple_Pack(1, data.get())) : Ref{};
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{sOsOsO}", "index", index, "dtype", dtype.get(), "copy", Py_False))
                      : Ref{};
    return kwargs ? Ref::steal(PyObject_Call(cls.get(), args.get(), kwargs.get())) : Ref{};
}

// ---- copies ----------------------------------------------------------------

// The (ticks, values) of an independent collection with the same observations:
// fresh arrays, vectors in their rows, keyed values under Python keys.
Ref fresh_data(PyObject* self, PyObject* memo) {
    Py_ssize_t n;
    Ref ticks = ticks_of(self, &n);
    std::vector<Storage> parts;
    if (!ticks || storages(self, n, &parts) < 0) return {};
    Ref series = pandas("Series");
    Ref copied = series ? Ref::steal(PyObject_CallMethod(ticks.get(), "copy", nullptr)) : Ref{};
    Ref tick_series = copied ? call(series.get(), copied.get()) : Ref{};
    if (!tick_series) return {};
    Ref deepcopy = memo ? module_attr("copy", "deepcopy") : Ref{};
    if (memo && !deepcopy) return {};
    auto fresh = [&](const Storage& s) -> Ref {
        Ref v = s.vector ? rows_of(s, n) : Ref::borrow(s.values.get());
        if (!v) return {};
        if (!s.typed) {
            if (memo) return call(deepcopy.get(), v.get(), memo);
            // Pickle keeps list storage's own objects (a Series stays a Series).
            return s.vector ? Ref::steal(PyObject_CallMethod(v.get(), "copy", nullptr)) : std::move(v);
        }
        return Ref::steal(PyObject_CallMethod(v.get(), "copy", nullptr));
    };
    Ref values;
    Ref all = attr(self, POC_ID("_values"));
    if (!all) return {};
    if (PyDict_Check(all.get())) {
        values = Ref::steal(PyDict_New());
        if (!values) return {};
        for (const Storage& s : parts) {
            Ref k = python_key(s.key.get());
            Ref v = k ? fresh(s) : Ref{};
            if (!v || PyDict_SetItem(values.get(), k.get(), v.get()) < 0) return {};
        }
    } else {
        values = fresh(parts[0]);
        if (!values) return {};
    }
    return Ref::steal(PyTuple_Pack(2, tick_series.get(), values.get()));
}

// (data, (min_iat, max_iat), None, trs): the constructor's arguments for an
// independent collection equal to this one.
Ref rebuild_args(PyObject* self, PyObject* memo) {
    Ref data = fresh_data(self, memo);
    Ref lo = data ? attr(self, POC_ID("_min_iat")) : Ref{};
    Ref hi = lo ? attr(self, POC_ID("_max_iat")) : Ref{};
    Ref trs = hi ? attr(self, POC_ID("_trs")) : Ref{};
    if (!trs) return {};
    Ref iat = Ref::steal(PyTuple_Pack(2, lo.get(), hi.get()));
    return iat ? Ref::steal(PyTuple_Pack(4, data.get(), iat.get(), Py_None, trs.get())) : Ref{};
}

// ---- repr ------------------------------------------------------------------

Ref bounded_str(PyObject* o) {
    Ref text = Ref::steal(PyObject_Str(o));
    if (!text || PyUnicode_GetLength(text.get()) <= kReprValue) return text;
    Ref head = Ref::steal(PyUnicode_Substring(text.get(), 0, kReprValue - 3));
    return head ? Ref::steal(PyUnicode_FromFormat("%U...", head.get())) : Ref{};
}

// The value of observation i of one storage, as text.
Ref value_text(const Storage& s, Py_ssize_t i) {
    Ref v;
    if (s.vector) {
        Ref all = call(numpy().asarray, s.values.get());
        Ref range = all ? Ref::steal(PySlice_New(Ref::steal(PyLong_FromSsize_t(i * s.vector_len)).get(),
                                                 Ref::steal(PyLong_FromSsize_t((i + 1) * s.vector_len)).get(),
                                                 nullptr))
                        : Ref{};
        Ref row = range ? Ref::steal(PyObject_GetItem(all.get(), range.get())) : Ref{};
        v = row ? Ref::steal(PyObject_CallMethod(row.get(), "tolist", nullptr)) : Ref{};
    } else {
        Ref at = Ref::steal(PyLong_FromSsize_t(i));
        Ref all = at ? call(numpy().asarray, s.values.get()) : Ref{};
        Ref item = all ? Ref::steal(PyObject_GetItem(all.get(), at.get())) : Ref{};
        v = item && PyObject_HasAttrString(item.get(), "item") ? Ref::steal(PyObject_CallMethod(item.get(), "item", nullptr))
                                                               : std::move(item);
    }
    return v ? bounded_str(v.get()) : Ref{};
}

Ref kind_text(const std::vector<Storage>& parts, bool keyed) {
    if (keyed) {
        std::string keys;
        for (const Storage& s : parts) {
            Ref k = python_key(s.key.get());
            Ref text = k ? Ref::steal(PyObject_Repr(k.get())) : Ref{};
            const char* t = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
            if (!t) return {};
            if (!keys.empty()) keys += ", ";
            keys += t;
            if (keys.size() > static_cast<std::size_t>(kReprValue)) {
                keys += ", ...";
                break;
            }
        }
        return Ref::steal(PyUnicode_FromFormat("keyed storage (%s)", keys.c_str()));
    }
    const Storage& s = parts[0];
    Ref dtype = attr(s.values.get(), POC_ID("dtype"));
    Ref dtype_text = dtype ? Ref::steal(PyObject_Str(dtype.get())) : Ref{};
    if (!dtype_text) {
        PyErr_Clear();
        dtype_text = Ref::steal(PyUnicode_FromString(Py_TYPE(s.values.get())->tp_name));
        if (!dtype_text) return {};
    }
    Ref base = Ref::steal(PyUnicode_FromFormat("%s storage of %U", s.typed ? "typed" : "list", dtype_text.get()));
    return base && s.vector ? Ref::steal(PyUnicode_FromFormat("%U, vectors of %zd", base.get(), s.vector_len))
                            : std::move(base);
}

// Tick i as repr shows it: its instant under the TRS, or the tick itself
// without one (or when the instant lies outside datetime64[ns]).
Ref shown_tick(PyObject* ticks, PyObject* trs, Py_ssize_t i) {
    Ref at = Ref::steal(PyLong_FromSsize_t(i));
    Ref tick = at ? Ref::steal(PyObject_GetItem(ticks, at.get())) : Ref{};
    if (!tick || trs == Py_None) return tick;
    Ref one = Ref::steal(PySequence_GetSlice(ticks, i, i + 1));
    Ref instants = one ? datetime_index(one.get(), trs) : Ref{};
    if (!instants && PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
        return tick;
    }
    return instants ? Ref::steal(PySequence_GetItem(instants.get(), 0)) : Ref{};
}

Ref observation_line(PyObject* ticks, PyObject* trs, const std::vector<Storage>& parts, bool keyed, Py_ssize_t i) {
    Ref tick = shown_tick(ticks, trs, i);
    Ref text = tick ? Ref::steal(PyUnicode_FromFormat("  %S ->", tick.get())) : Ref{};
    for (const Storage& s : parts) {
        if (!text) return {};
        Ref v = value_text(s, i);
        if (!v) return {};
        if (keyed) {
            Ref k = python_key(s.key.get());
            text = k ? Ref::steal(PyUnicode_FromFormat("%U %S=%U", text.get(), k.get(), v.get())) : Ref{};
        } else {
            text = Ref::steal(PyUnicode_FromFormat("%U %U", text.get(), v.get()));
        }
    }
    return text;
}

}  // namespace

PyObject* to_pandas(PyObject* const* a) {
    PyObject* self = a[0];
    Py_ssize_t n;
    Ref ticks = ticks_of(self, &n);
    std::vector<Storage> parts;
    if (!ticks || storages(self, n, &parts) < 0) return nullptr;
    Ref index = index_of(self, ticks.get());
    if (!index) return nullptr;
    Ref values = attr(self, POC_ID("_values"));
    if (!values) return nullptr;
    if (!PyDict_Check(values.get())) return series_of(parts[0], index.get(), n).release();
    Ref columns = Ref::steal(PyDict_New());
    if (!columns) return nullptr;
    for (const Storage& s : parts) {
        Ref k = python_key(s.key.get());
        Ref column = k ? series_of(s, index.get(), n) : Ref{};
        if (!column || PyDict_SetItem(columns.get(), k.get(), column.get()) < 0) return nullptr;
    }
    Ref frame = pandas("DataFrame");
    Ref args = frame ? Ref::steal(PyTuple_Pack(1, columns.get())) : Ref{};
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{sOsO}", "index", index.get(), "copy", Py_False)) : Ref{};
    return kwargs ? PyObject_Call(frame.get(), args.get(), kwargs.get()) : nullptr;
}

PyObject* repr(PyObject* const* a) {
    PyObject* self = a[0];
    Py_ssize_t n;
    Ref ticks = ticks_of(self, &n);
    std::vector<Storage> parts;
    if (!ticks || storages(self, n, &parts) < 0) return nullptr;
    Ref values = attr(self, POC_ID("_values"));
    Ref trs = values ? attr(self, POC_ID("_trs")) : Ref{};
    if (!trs) return nullptr;
    const bool keyed = PyDict_Check(values.get());
    Ref kind = kind_text(parts, keyed);
    Ref trs_text = kind ? (trs.get() == Py_None ? Ref::steal(PyUnicode_FromString("no TRS"))
                                                : Ref::steal(PyUnicode_FromFormat("TRS %R", trs.get())))
                        : Ref{};
    if (!trs_text) return nullptr;
    Ref lines = Ref::steal(PyList_New(0));
    Ref head = lines ? Ref::steal(PyUnicode_FromFormat("<%s: %zd observation%s, %U, %U>", Py_TYPE(self)->tp_name, n,
                                                        n == 1 ? "" : "s", kind.get(), trs_text.get()))
                     : Ref{};
    if (!head || PyList_Append(lines.get(), head.get()) < 0) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (n > 2 * kReprEdge && i == kReprEdge) {
            Ref dots = Ref::steal(PyUnicode_FromString("  ..."));
            if (!dots || PyList_Append(lines.get(), dots.get()) < 0) return nullptr;
            i = n - kReprEdge;
        }
        Ref line = observation_line(ticks.get(), trs.get(), parts, keyed, i);
        if (!line || PyList_Append(lines.get(), line.get()) < 0) return nullptr;
    }
    Ref newline = Ref::steal(PyUnicode_FromString("\n"));
    return newline ? PyUnicode_Join(newline.get(), lines.get()) : nullptr;
}

// copy.copy: a view of the whole collection, with its TRS; nothing is copied.
PyObject* copy(PyObject* const* a) {
    PyObject* self = a[0];
    const Py_ssize_t n = tick_count(self);
    if (n < 0) return nullptr;
    Ref zero = Ref::steal(PyLong_FromLong(0));
    Ref stop = Ref::steal(PyLong_FromSsize_t(n));
    Ref range = zero && stop ? Ref::steal(PySlice_New(zero.get(), stop.get(), nullptr)) : Ref{};
    Ref trs = range ? attr(self, POC_ID("_trs")) : Ref{};
    if (!trs) return nullptr;
    Ref kwargs = Ref::steal(Py_BuildValue("{sOsO}", "indexes", range.get(), "trs", trs.get()));
    Ref args = kwargs ? Ref::steal(PyTuple_Pack(1, self)) : Ref{};
    return args ? PyObject_Call(reinterpret_cast<PyObject*>(Py_TYPE(self)), args.get(), kwargs.get()) : nullptr;
}

// copy.deepcopy: an independent collection, list storage's values deep-copied.
PyObject* deepcopy(PyObject* const* a) {
    PyObject* self = a[0];
    Ref args = rebuild_args(self, a[1]);
    if (!args) return nullptr;
    return PyObject_Call(reinterpret_cast<PyObject*>(Py_TYPE(self)), args.get(), nullptr);
}

// pickle: rebuilt by the class from fresh arrays, the gap bounds and the TRS.
PyObject* reduce(PyObject* const* a) {
    PyObject* self = a[0];
    Ref args = rebuild_args(self, nullptr);
    return args ? PyTuple_Pack(2, reinterpret_cast<PyObject*>(Py_TYPE(self)), args.get()) : nullptr;
}

}  // namespace poc::protocol
