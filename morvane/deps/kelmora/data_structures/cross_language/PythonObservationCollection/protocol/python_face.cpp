// What a Python user of pandas expects of a collection: to_pandas, a bounded
// repr, copy, deepcopy and pickle. All of it reads the Python side (the ticks
// and values numpy sees); Java is asked only which utility a storage has.
#include "protocol/protocol.hpp"
#include "store/store.hpp"
#include "base/cpython_internals.hpp"
#include "base/datetimes.hpp"
#include "base/numpy_internals.hpp"
#include "base/primitive_types.hpp"
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace poc::protocol {
namespace {

constexpr Py_ssize_t kReprEdge = 3;     // observations shown at each end of a repr
constexpr Py_ssize_t kReprValue = 60;   // characters of a value (or dtype, or TRS) shown in a repr
constexpr Py_ssize_t kReprKey = 30;     // characters of a key shown in a repr
constexpr Py_ssize_t kReprWidth = 150;  // characters of keys (or keyed values) in a line before the rest is counted

// The collection's own attributes: construction makes them again, so a pickle
// or a copy carries only what lies beyond them.
constexpr const char* kOwnAttributes[] = {"_time_ticks", "_db_time_ticks", "_values",        "_db_values",
                                          "_vector_len", "_j_util",        "_keys",          "_min_iat",
                                          "_max_iat",    "_min_time_tick", "_max_time_tick", "_trs"};

// One value storage of a collection: unkeyed collections have one, with no key.
struct Storage {
    Ref key;     // as the collection holds it (null when unkeyed)
    Ref values;  // _values or _values[key]
    Py_ssize_t vector_len = 0;
    bool vector = false;
    bool typed = false;
};

// o.name, or null with no error when o has no such attribute.
Ref optional_attr(PyObject* o, const char* name) {
    Ref v = Ref::steal(PyObject_GetAttrString(o, name));
    if (!v && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    return v;
}

// 1 for an ndarray of a dtype that typed storage holds, 0 otherwise, -1 on error.
int typed_dtype(PyObject* values) {
    if (!PyObject_TypeCheck(values, numpy().ndarray)) return 0;
    Ref dtype = attr(values, POC_ID("dtype"));
    Ref name = dtype ? attr(dtype.get(), POC_ID("name")) : Ref{};
    if (!name) return -1;
    const char* text = PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8(name.get()) : "";
    if (!text) return -1;
    for (const PrimitiveType& type : kPrimitiveTypes)
        if (std::strcmp(type.dtype, text) == 0) return 1;
    return 0;
}

PyObject* as_bool(PyObject* o) {
    const int truth = PyObject_IsTrue(o);
    return truth < 0 ? nullptr : PyBool_FromLong(truth);
}

// The Java classes of keys, as a view's keys come out of its parent's key list:
// the Python value each stands for (a key converts back to what Java sees
// again), the bridge's own type of its values (JInt, ...), and the numpy type
// that converts to it where Python has none (its values hash and compare as the
// key does, with no JVM needed), for copies to make the same Java key again.
struct KeyClass {
    const char* java;
    PyObject* (*to_python)(PyObject*);
    const char* bridge;  // jpype's type, or null (String)
    const char* numpy;   // numpy's, or null: Python's own (str, int, float, bool) or none (Character)
};
constexpr KeyClass kKeyClasses[] = {
    {"java.lang.String", PyObject_Str, nullptr, nullptr},     {"java.lang.Character", PyObject_Str, "JChar", nullptr},
    {"java.lang.Boolean", as_bool, "JBoolean", nullptr},      {"java.lang.Long", PyNumber_Long, "JLong", nullptr},
    {"java.lang.Integer", PyNumber_Long, "JInt", "int32"},    {"java.lang.Short", PyNumber_Long, "JShort", "int16"},
    {"java.lang.Byte", PyNumber_Long, "JByte", "int8"},       {"java.lang.Double", PyNumber_Float, "JDouble", nullptr},
    {"java.lang.Float", PyNumber_Float, "JFloat", "float32"},
};
constexpr const char* kCharacter = "java.lang.Character";

// A key as Python code would have written it.
Ref python_key(PyObject* key) {
    const char* type = Py_TYPE(key)->tp_name;
    for (const KeyClass& c : kKeyClasses)
        if (std::strcmp(c.java, type) == 0) return Ref::steal(c.to_python(key));
    return Ref::borrow(key);
}

// ---- keys of copies ----------------------------------------------------------

// Which row a key is of: a Java object of that class (a view's keys are its
// parent's Java keys), or a value of the bridge's type (*bridge set); -1 for any
// other key, -2 on error.
int key_class(PyObject* key, bool* bridge) {
    const char* name = Py_TYPE(key)->tp_name;
    for (int i = 0; i < static_cast<int>(std::size(kKeyClasses)); ++i) {
        const KeyClass& row = kKeyClasses[i];
        // The bridge names its types so: only a key so named is compared with them.
        const bool named = std::strcmp(name, row.java) == 0;
        if (!named && !(row.bridge && std::strcmp(name, row.bridge) == 0)) continue;
        Ref cls = named ? host(row.java) : imported_attr("jpype", row.bridge);
        if (!cls) return -2;
        if (reinterpret_cast<PyObject*>(Py_TYPE(key)) == cls.get()) {
            *bridge = !named;
            return i;
        }
    }
    return -1;
}

// The key of a copy, which the copy's construction makes the same Java key of:
// a Java key becomes the Python value it stands for (a str, int, float or bool),
// the numpy scalar of its class (int32, int16, int8, float32), or the bridge's
// JChar for a Character; a key of the bridge's type stays in a deepcopy. A
// pickle (pickled) carries the bridge's keys as values Python makes again at
// every protocol (0 and 1 cannot make the bridge's types), a Character as the
// pair ("java.lang.Character", its text), which the loader makes a JChar again:
// no collection has a pair as a key. Every other key is kept.
Ref copy_key(PyObject* key, bool pickled) {
    bool bridge = false;
    const int row = key_class(key, &bridge);
    if (row == -2) return {};
    if (row < 0 || (bridge && !pickled)) return Ref::borrow(key);
    const KeyClass& c = kKeyClasses[row];
    Ref value = Ref::steal(c.to_python(key));
    if (!value) return {};
    if (c.numpy) {
        Ref type = imported_attr("numpy", c.numpy);
        return type ? call(type.get(), value.get()) : Ref{};
    }
    if (std::strcmp(c.java, kCharacter) != 0) return value;
    if (pickled) return Ref::steal(Py_BuildValue("(sO)", kCharacter, value.get()));
    Ref jchar = imported_attr("jpype", c.bridge);
    return jchar ? call(jchar.get(), value.get()) : Ref{};
}

// A key as a pickle holds it, made the collection's key again (copy_key).
Ref loaded_key(PyObject* key) {
    if (!PyTuple_CheckExact(key) || PyTuple_GET_SIZE(key) != 2) return Ref::borrow(key);
    PyObject* name = PyTuple_GET_ITEM(key, 0);
    PyObject* text = PyTuple_GET_ITEM(key, 1);
    if (!PyUnicode_CheckExact(name) || PyUnicode_CompareWithASCIIString(name, kCharacter) != 0 ||
        !PyUnicode_Check(text) || PyUnicode_GetLength(text) != 1)
        return Ref::borrow(key);  // construction refuses the pair as a key
    Ref jchar = imported_attr("jpype", "JChar");
    return jchar ? call(jchar.get(), text) : Ref{};
}

// The host's vector utilities are named "...VectorPythonObservationCollectionUtils".
bool is_vector_utility(PyObject* util) {
    return std::strstr(Py_TYPE(util)->tp_name, "VectorPythonObservationCollectionUtils") != nullptr;
}

Ref utility_of(PyObject* self, const Storage& s) {
    Ref util = attr(self, POC_ID("_j_util"));
    return util && s.key ? call_method(util.get(), POC_ID("getValueUtil"), s.key.get()) : std::move(util);
}

// Reads a storage's vector length and checks its values' length against the
// n observations: a length that does not match is an error, never a vector length.
int read_storage(PyObject* self, Py_ssize_t n, Storage* s, PyObject* vector_len) {
    s->vector_len = PyNumber_AsSsize_t(vector_len, PyExc_OverflowError);
    if (s->vector_len == -1 && PyErr_Occurred()) return -1;
    const Py_ssize_t count = PyObject_Length(s->values.get());
    if (count < 0) return -1;
    s->vector = s->vector_len >= 1;
    if (s->vector_len == 0 && (n == 0 || count != n)) {
        // Vectors of length 0 have a vector length of 0, as scalars do: their utility tells them apart.
        Ref util = utility_of(self, *s);
        if (!util) return -1;
        s->vector = is_vector_utility(util.get());
    }
    Py_ssize_t want = n;
    if (s->vector_len < 0 || (s->vector && __builtin_mul_overflow(n, s->vector_len, &want)) || count != want) {
        if (s->key)
            PyErr_Format(PyExc_ValueError,
                         "the values of key %R hold %zd elements, where %zd observations of vector length %zd need %zd",
                         s->key.get(), count, n, s->vector_len, want);
        else
            PyErr_Format(PyExc_ValueError,
                         "the values hold %zd elements, where %zd observations of vector length %zd need %zd", count, n,
                         s->vector_len, want);
        return -1;
    }
    const int typed = typed_dtype(s->values.get());
    if (typed < 0) return -1;
    s->typed = typed;
    return 0;
}

int storages(PyObject* self, Py_ssize_t n, std::vector<Storage>* out) {
    Ref values = attr(self, POC_ID("_values"));
    Ref lengths = values ? attr(self, POC_ID("_vector_len")) : Ref{};
    if (!lengths) return -1;
    if (!PyDict_Check(values.get())) {
        Storage s;
        s.values = std::move(values);
        if (read_storage(self, n, &s, lengths.get()) < 0) return -1;
        out->push_back(std::move(s));
        return 0;
    }
    // Owned items first: reading each storage runs Python code, which may change the dict.
    Ref items = Ref::steal(PyDict_Items(values.get()));
    if (!items) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        Storage s;
        s.key = Ref::borrow(PyTuple_GET_ITEM(pair, 0));
        s.values = Ref::borrow(PyTuple_GET_ITEM(pair, 1));
        Ref length = Ref::steal(PyObject_GetItem(lengths.get(), s.key.get()));
        if (!length || read_storage(self, n, &s, length.get()) < 0) return -1;
        out->push_back(std::move(s));
    }
    return 0;
}

// The collection as the Python side holds it: its n ticks, then its value storages.
struct Observations {
    Ref ticks;
    Py_ssize_t n = 0;
    std::vector<Storage> parts;
};

int read_observations(PyObject* self, Observations* out) {
    out->ticks = attr(self, POC_ID("_time_ticks"));
    out->n = out->ticks ? PyObject_Length(out->ticks.get()) : -1;
    return out->n < 0 ? -1 : storages(self, out->n, &out->parts);
}

// The values of a vector storage as an (n, L) array over the same memory.
Ref rows_of(const Storage& s, Py_ssize_t n) {
    Ref flat = call(numpy().asarray, s.values.get());
    return flat ? Ref::steal(PyObject_CallMethod(flat.get(), "reshape", "nn", n, s.vector_len)) : Ref{};
}

// ---- to_pandas -------------------------------------------------------------

// pd.array(data, dtype=dtype, copy=False): values (or ticks) made again in the dtype they were
// given in, over the same memory where pandas can.
Ref remade(PyObject* data, PyObject* dtype) {
    Ref array = imported_attr("pandas", "array");
    Ref args = array ? Ref::steal(PyTuple_Pack(1, data)) : Ref{};
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{sOsO}", "dtype", dtype, "copy", Py_False)) : Ref{};
    return kwargs ? Ref::steal(PyObject_Call(array.get(), args.get(), kwargs.get())) : Ref{};
}

// pd.Index(data, copy=False, name=name).
Ref plain_index(PyObject* data, PyObject* name) {
    Ref cls = imported_attr("pandas", "Index");
    Ref args = cls ? Ref::steal(PyTuple_Pack(1, data)) : Ref{};
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{sOsO}", "copy", Py_False, "name", name)) : Ref{};
    return kwargs ? Ref::steal(PyObject_Call(cls.get(), args.get(), kwargs.get())) : Ref{};
}

using Nanos = __int128;  // instants and durations in ns, exact: seconds * 10^9 overflows 64 bits

// start + tick * granularity of every tick, as datetime64[ns], computed exactly.
Ref instants_of(PyObject* ticks, Nanos start, Nanos granularity) {
    Ref args = Ref::steal(PyTuple_Pack(1, ticks));
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{ss}", "dtype", "int64")) : Ref{};
    Ref array = kwargs ? Ref::steal(PyObject_Call(numpy().asarray, args.get(), kwargs.get())) : Ref{};
    if (!array) return {};
    Int64Elements in;
    HeldBuffer held;
    if (!int64_elements(array.get(), &in, &held)) {
        PyErr_SetString(PyExc_TypeError, "the ticks do not read as a one-dimensional int64 array");
        return {};
    }
    Ref empty = imported_attr("numpy", "empty");
    Ref out = empty ? Ref::steal(PyObject_CallFunction(empty.get(), "ns", in.n, "int64")) : Ref{};
    if (!out) return {};
    Py_buffer view;
    if (PyObject_GetBuffer(out.get(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) return {};
    auto* at = static_cast<int64_t*>(view.buf);
    for (Py_ssize_t i = 0; i < in.n; ++i) {
        int64_t tick;
        std::memcpy(&tick, in.base + i * in.stride, sizeof tick);
        Nanos instant;
        // datetime64[ns] holds int64 nanoseconds, the lowest being NaT.
        if (__builtin_mul_overflow(Nanos(tick), granularity, &instant) ||
            __builtin_add_overflow(instant, start, &instant) || instant <= Nanos(INT64_MIN) ||
            instant > Nanos(INT64_MAX)) {
            PyBuffer_Release(&view);
            PyErr_Format(PyExc_OverflowError,
                         "tick %lld under this TRS lies outside datetime64[ns] (1677-09-21 to 2262-04-11)",
                         static_cast<long long>(tick));
            return {};
        }
        at[i] = static_cast<int64_t>(instant);
    }
    PyBuffer_Release(&view);
    return Ref::steal(PyObject_CallMethod(out.get(), "view", "s", "datetime64[ns]"));
}

// The ticks' instants under the TRS, as a DatetimeIndex in the TRS's zone.
Ref datetime_index(PyObject* ticks, PyObject* trs) {
    TrsFrame frame;
    if (trs_frame(trs, &frame) < 0) return {};
    Ref instants = instants_of(ticks, frame.start, frame.granularity);
    Ref cls = instants ? imported_attr("pandas", "DatetimeIndex") : Ref{};
    Ref index = cls ? call(cls.get(), instants.get()) : Ref{};
    Ref utc = index ? Ref::steal(PyObject_CallMethod(index.get(), "tz_localize", "s", "UTC")) : Ref{};
    Ref tz = utc ? zone_for_pandas(frame.zone_id.get()) : Ref{};
    return tz ? call_method(utc.get(), POC_ID("tz_convert"), tz.get()) : Ref{};
}

// What the collection gives back beyond its ticks and values (store::pandas_form): the index's
// name and dtype, the Series' name, the dtypes its values are made again in (one a storage, None
// where they come as stored), a frame's columns. None where there is nothing to give back.
struct Form {
    Ref index_name, index_dtype, series_name, dtypes, columns;
};

int read_form(PyObject* self, Form* f) {
    Ref form = store::pandas_form(self);
    if (!form) return -1;
    Ref* fields[] = {&f->index_name, &f->index_dtype, &f->series_name, &f->dtypes, &f->columns};
    for (Py_ssize_t i = 0; i < 5; ++i)
        *fields[i] = Ref::borrow(form.get() == Py_None ? Py_None : PyTuple_GET_ITEM(form.get(), i));
    return 0;
}

// The dtype storage i is made again in, borrowed (None for as stored).
PyObject* dtype_of_storage(const Form& f, Py_ssize_t i) {
    PyObject* d = f.dtypes.get();
    return d != Py_None && i < PyTuple_GET_SIZE(d) ? PyTuple_GET_ITEM(d, i) : Py_None;
}

// Nanoseconds in a unit pandas holds datetimes in ("s", "ms", "us", "ns"); 0 for any other.
int64_t ns_per_unit(PyObject* unit) {
    constexpr struct {
        const char* name;
        int64_t ns;
    } kUnits[] = {{"s", 1'000'000'000}, {"ms", 1'000'000}, {"us", 1'000}, {"ns", 1}};
    const char* text = PyUnicode_Check(unit) ? PyUnicode_AsUTF8(unit) : nullptr;
    if (!text) return PyErr_Clear(), 0;
    for (const auto& u : kUnits)
        if (std::strcmp(text, u.name) == 0) return u.ns;
    return 0;
}

// A new int64 array of n elements, written through *out.
Ref new_int64(Py_ssize_t n, Py_buffer* view) {
    Ref empty = imported_attr("numpy", "empty");
    Ref out = empty ? Ref::steal(PyObject_CallFunction(empty.get(), "ns", n, "int64")) : Ref{};
    if (!out || PyObject_GetBuffer(out.get(), view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) return {};
    return out;
}

// at[i] = instant i in units of Per ns, for all of them while each is a whole unit; false at the
// first block holding one that is not. Per is a constant, so the division is a multiplication.
template <int64_t Per>
bool divided(const Int64Elements& ns, int64_t* at) {
    constexpr Py_ssize_t kBlock = 4096;
    for (Py_ssize_t from = 0; from < ns.n; from += kBlock) {
        const Py_ssize_t to = from + kBlock < ns.n ? from + kBlock : ns.n;
        bool whole = true;
        for (Py_ssize_t i = from; i < to; ++i) {
            int64_t t;
            std::memcpy(&t, ns.base + i * ns.stride, sizeof t);
            at[i] = t / Per;
            whole &= at[i] * Per == t;
        }
        if (!whole) return false;
    }
    return true;
}

// Instants of ns in units of `per` ns (a second, a millisecond or a microsecond), in one pass: a
// new int64 array, or None (no error) where one is no whole unit, which keeps them all in ns.
Ref in_unit(const Int64Elements& ns, int64_t per) {
    Py_buffer view;
    Ref out = new_int64(ns.n, &view);
    if (!out) return {};
    auto* at = static_cast<int64_t*>(view.buf);
    const bool whole = per == 1'000       ? divided<1'000>(ns, at)
                       : per == 1'000'000 ? divided<1'000'000>(ns, at)
                                          : divided<1'000'000'000>(ns, at);
    PyBuffer_Release(&view);
    return whole ? std::move(out) : Ref::borrow(Py_None);
}

// Whether each instant is the one before it plus `step` ns.
bool steps_by(const Int64Elements& ns, int64_t step) {
    int64_t before = 0;
    for (Py_ssize_t i = 0; i < ns.n; ++i) {
        int64_t t, next;
        std::memcpy(&t, ns.base + i * ns.stride, sizeof t);
        if (i > 0 && (__builtin_add_overflow(before, step, &next) || next != t)) return false;
        before = t;
    }
    return true;
}

// Whether a freq is one fixed step in UTC, and which: a Tick (an hour, a second, ...), but not
// a day in a zone, which pandas counts on the wall clock. 1 with *step, 0, or -1 on error.
int fixed_step(PyObject* freq, bool aware, int64_t* step) {
    Ref tick = imported_attr("pandas.tseries.offsets", "Tick");
    Ref day = tick ? imported_attr("pandas.tseries.offsets", "Day") : Ref{};
    const int is_tick = day ? PyObject_IsInstance(freq, tick.get()) : -1;
    const int is_day = is_tick > 0 && aware ? PyObject_IsInstance(freq, day.get()) : 0;
    if (is_tick < 0 || is_day < 0) return -1;
    if (!is_tick || is_day) return 0;
    Ref nanos = attr(freq, POC_ID("nanos"));
    if (!nanos) return -1;
    int overflow = 0;
    *step = PyLong_AsLongLongAndOverflow(nanos.get(), &overflow);
    if (*step == -1 && PyErr_Occurred()) return -1;
    return overflow ? 0 : 1;
}

// The DatetimeIndex of a collection built from datetimes, as they came (`shown`, its TRS's
// _pandas_index: zone (None: naive), unit, freq, arrow dtype). Where the TRS counts ns from the
// epoch, the instants are the ticks themselves, and in ns the index is a view of their memory;
// in a coarser unit they are divided in one pass, and stay ns where one is no whole unit. The
// freq is kept where the instants still follow it.
Ref shown_index(PyObject* ticks, const TrsFrame& frame, PyObject* shown, PyObject* name) {
    if (!PyTuple_Check(shown) || PyTuple_GET_SIZE(shown) != 4 || !ns_per_unit(PyTuple_GET_ITEM(shown, 1))) {
        PyErr_Format(PyExc_TypeError, "a TRS's _pandas_index is (zone, unit, freq, dtype), not %R", shown);
        return {};
    }
    PyObject* zone = PyTuple_GET_ITEM(shown, 0);
    PyObject* freq = PyTuple_GET_ITEM(shown, 2);
    PyObject* arrow = PyTuple_GET_ITEM(shown, 3);
    Ref ns;
    if (frame.granularity == 1 && frame.start == 0) {
        Ref args = Ref::steal(PyTuple_Pack(1, ticks));
        Ref kwargs = args ? Ref::steal(Py_BuildValue("{ss}", "dtype", "int64")) : Ref{};
        ns = kwargs ? Ref::steal(PyObject_Call(numpy().asarray, args.get(), kwargs.get())) : Ref{};
    } else {
        Ref instants = instants_of(ticks, frame.start, frame.granularity);
        ns = instants ? Ref::steal(PyObject_CallMethod(instants.get(), "view", "s", "int64")) : Ref{};
    }
    if (!ns) return {};
    Int64Elements e;
    HeldBuffer held;
    if (!int64_elements(ns.get(), &e, &held)) {
        PyErr_SetString(PyExc_TypeError, "the ticks do not read as a one-dimensional int64 array");
        return {};
    }
    int64_t step = 0;
    const int fixed = freq == Py_None ? 0 : fixed_step(freq, zone != Py_None, &step);
    if (fixed < 0) return {};
    Ref kept_freq = Ref::borrow(fixed && steps_by(e, step) ? freq : Py_None);
    PyObject* unit = PyTuple_GET_ITEM(shown, 1);
    const int64_t per = ns_per_unit(unit);
    Ref counts = per == 1 ? Ref::borrow(ns.get()) : in_unit(e, per);
    if (!counts) return {};
    if (counts.get() == Py_None) {  // not whole units: ns, as stored
        counts = Ref::borrow(ns.get());
        unit = POC_ID("ns");
    }
    Ref m8 = Ref::steal(PyUnicode_FromFormat("M8[%U]", unit));
    Ref values = m8 ? call_method(counts.get(), POC_ID("view"), m8.get()) : Ref{};
    Ref dtype = values ? (zone == Py_None ? attr(values.get(), POC_ID("dtype")) : Ref{}) : Ref{};
    if (values && zone != Py_None) {
        Ref tz_dtype = imported_attr("pandas", "DatetimeTZDtype");
        dtype = tz_dtype ? call(tz_dtype.get(), unit, zone) : Ref{};
    }
    // pandas' own constructors of an array and an index over it, which copy nothing and check
    // nothing: the instants are whole units and the freq holds (or is checked below). pandas 2
    // keeps a freq on the array, pandas 3 on the index: in `_freq` either way.
    Ref array_cls = dtype ? imported_attr("pandas.arrays", "DatetimeArray") : Ref{};
    Ref make_array = array_cls ? attr(array_cls.get(), POC_ID("_simple_new")) : Ref{};
    Ref args = make_array ? Ref::steal(PyTuple_Pack(1, values.get())) : Ref{};
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{sO}", "dtype", dtype.get())) : Ref{};
    Ref array = kwargs ? Ref::steal(PyObject_Call(make_array.get(), args.get(), kwargs.get())) : Ref{};
    Ref index_cls = array ? imported_attr("pandas", "DatetimeIndex") : Ref{};
    Ref make_index = index_cls ? attr(index_cls.get(), POC_ID("_simple_new")) : Ref{};
    args = make_index ? Ref::steal(PyTuple_Pack(1, array.get())) : Ref{};
    kwargs = args ? Ref::steal(Py_BuildValue("{sO}", "name", name)) : Ref{};
    Ref index = kwargs ? Ref::steal(PyObject_Call(make_index.get(), args.get(), kwargs.get())) : Ref{};
    if (!index) return {};
    if (kept_freq.get() != Py_None) {
        PyObject* found = nullptr;
        const int on_index = internals::lookup_attr(index_cls.get(), POC_ID("_freq"), &found);
        Py_XDECREF(found);
        if (on_index < 0 || set_attr(on_index ? index.get() : array.get(), POC_ID("_freq"), kept_freq.get()) < 0)
            return {};
    }
    if (freq != Py_None && !fixed) {  // a calendar freq: pandas' own check, which raises where it fails
        args = Ref::steal(PyTuple_Pack(1, index.get()));
        kwargs = args ? Ref::steal(Py_BuildValue("{sO}", "freq", freq)) : Ref{};
        Ref checked = kwargs ? Ref::steal(PyObject_Call(index_cls.get(), args.get(), kwargs.get())) : Ref{};
        if (checked) index = std::move(checked);
        else if (clear_if(PyExc_ValueError) < 0) return {};
    }
    return arrow == Py_None ? std::move(index) : call_method(index.get(), POC_ID("astype"), arrow);
}

// The index of the ticks: without a TRS an Index over their own memory (in the dtype they were
// given in); with one, their instants (as they came, where the TRS keeps how).
Ref index_of(PyObject* self, PyObject* ticks, const Form& f) {
    Ref trs = attr(self, POC_ID("_trs"));
    if (!trs) return {};
    if (trs.get() != Py_None) {
        Ref shown = optional_attr(trs.get(), "_pandas_index");
        if (!shown && PyErr_Occurred()) return {};
        if (shown && shown.get() != Py_None) {
            TrsFrame frame;
            return trs_frame(trs.get(), &frame) < 0 ? Ref{}
                                                    : shown_index(ticks, frame, shown.get(), f.index_name.get());
        }
        Ref index = datetime_index(ticks, trs.get());
        return index && f.index_name.get() != Py_None ? call_method(index.get(), POC_ID("rename"), f.index_name.get())
                                                      : std::move(index);
    }
    Ref data = Ref::borrow(ticks);
    PyObject* dtype = f.index_dtype.get();
    if (dtype != Py_None) {
        Ref period = imported_attr("pandas", "PeriodDtype");
        const int is_period = period ? PyObject_IsInstance(dtype, period.get()) : -1;
        if (is_period < 0) return {};
        if (is_period) {  // the ordinals stored
            Ref cls = imported_attr("pandas", "PeriodIndex");
            Ref from = cls ? attr(cls.get(), POC_ID("from_ordinals")) : Ref{};
            Ref freq = from ? attr(dtype, POC_ID("freq")) : Ref{};
            Ref args = freq ? Ref::steal(PyTuple_Pack(1, ticks)) : Ref{};
            Ref kwargs = args ? Ref::steal(Py_BuildValue("{sOsO}", "freq", freq.get(), "name", f.index_name.get()))
                              : Ref{};
            return kwargs ? Ref::steal(PyObject_Call(from.get(), args.get(), kwargs.get())) : Ref{};
        }
        data = remade(ticks, dtype);
        Ref index = data ? plain_index(data.get(), f.index_name.get()) : Ref{};
        // What pandas will not make again gives the ticks as stored: a float16 Index, which pandas
        // refuses, or an arrow double past 2^53, which pyarrow's safe cast of an int refuses.
        if (index || !(PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_TypeError) ||
                       PyErr_ExceptionMatches(PyExc_NotImplementedError)))
            return index;
        PyErr_Clear();
        data = Ref::borrow(ticks);
    }
    return plain_index(data.get(), f.index_name.get());
}

// One storage as a Series on `index`: typed values and vector rows are the
// collection's own memory; list storage gives its values as they are; values
// given in another dtype (nullable, arrow) are made again in it (typed ones over
// the same memory where pandas can), with the name they were given.
Ref series_of(const Storage& s, PyObject* index, Py_ssize_t n, PyObject* dtype_given, PyObject* name) {
    Ref cls = imported_attr("pandas", "Series");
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
        if (data && dtype_given != Py_None) {
            Ref stored = attr(data.get(), POC_ID("dtype"));
            const int same = stored ? PyObject_RichCompareBool(stored.get(), dtype_given, Py_EQ) : -1;
            if (same < 0) return {};
            if (!same) data = remade(data.get(), dtype_given);
        }
    }
    Ref args = data && dtype ? Ref::steal(PyTuple_Pack(1, data.get())) : Ref{};
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{sOsOsOsO}", "index", index, "dtype", dtype.get(), "copy", Py_False,
                                                 "name", name))
                      : Ref{};
    return kwargs ? Ref::steal(PyObject_Call(cls.get(), args.get(), kwargs.get())) : Ref{};
}

// ---- copies ----------------------------------------------------------------

// The (ticks, values) of an independent collection with the same observations:
// fresh arrays, vectors in their rows, keyed values under Python keys. With a
// memo (deepcopy) list storage's values are deep-copied; without (pickle) they
// are kept, for the pickle to carry as they are.
Ref fresh_data(PyObject* self, PyObject* memo) {
    Observations o;
    if (read_observations(self, &o) < 0) return {};
    Ref series = imported_attr("pandas", "Series");
    Ref copied = series ? Ref::steal(PyObject_CallMethod(o.ticks.get(), "copy", nullptr)) : Ref{};
    Ref tick_series = copied ? call(series.get(), copied.get()) : Ref{};
    if (!tick_series) return {};
    Ref deepcopy = memo ? imported_attr("copy", "deepcopy") : Ref{};
    if (memo && !deepcopy) return {};
    auto fresh = [&](const Storage& s) -> Ref {
        Ref v = s.vector ? rows_of(s, o.n) : Ref::borrow(s.values.get());
        if (!v) return {};
        if (!s.typed) {
            if (memo) return call(deepcopy.get(), v.get(), memo);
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
        for (const Storage& s : o.parts) {
            Ref k = copy_key(s.key.get(), memo == nullptr);
            Ref v = k ? fresh(s) : Ref{};
            if (!v || PyDict_SetItem(values.get(), k.get(), v.get()) < 0) return {};
        }
    } else {
        values = fresh(o.parts[0]);
        if (!values) return {};
    }
    return Ref::steal(PyTuple_Pack(2, tick_series.get(), values.get()));
}

// What an independent collection equal to this one is built from.
struct Rebuild {
    Ref data, iat, trs;
};

int rebuild_parts(PyObject* self, PyObject* memo, Rebuild* r) {
    r->data = fresh_data(self, memo);
    Ref lo = r->data ? attr(self, POC_ID("_min_iat")) : Ref{};
    Ref hi = lo ? attr(self, POC_ID("_max_iat")) : Ref{};
    Ref trs = hi ? attr(self, POC_ID("_trs")) : Ref{};
    if (!trs) return -1;
    if (memo) {
        Ref deepcopy = imported_attr("copy", "deepcopy");
        trs = deepcopy ? call(deepcopy.get(), trs.get(), memo) : Ref{};
        if (!trs) return -1;
    }
    r->trs = std::move(trs);
    r->iat = Ref::steal(PyTuple_Pack(2, lo.get(), hi.get()));
    return r->iat ? 0 : -1;
}

Ref build(PyObject* cls, const Rebuild& r) {
    Ref args = Ref::steal(PyTuple_Pack(4, r.data.get(), r.iat.get(), Py_None, r.trs.get()));
    return args ? Ref::steal(PyObject_Call(cls, args.get(), nullptr)) : Ref{};
}

bool own_attribute(PyObject* name) {
    if (!PyUnicode_CheckExact(name)) return false;
    for (const char* own : kOwnAttributes)
        if (PyUnicode_CompareWithASCIIString(name, own) == 0) return true;
    return false;
}

// What Python would pickle of the object beyond what construction makes: the
// result of a class's own __getstate__, else the __dict__ entries that are not
// the collection's attributes and the slots that are set, as (dict, slots)
// when there are slots; None when there is nothing.
Ref extra_state(PyObject* self) {
    PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(self));
    Ref getstate = optional_attr(cls, "__getstate__");
    if (!getstate && PyErr_Occurred()) return {};
    if (getstate) {
        Ref objects = optional_attr(reinterpret_cast<PyObject*>(&PyBaseObject_Type), "__getstate__");
        if (!objects && PyErr_Occurred()) return {};
        if (getstate.get() != objects.get()) return call_method(self, POC_ID("__getstate__"));
    }
    Ref dict = optional_attr(self, "__dict__");
    if (!dict && PyErr_Occurred()) return {};
    Ref extra = Ref::steal(PyDict_New());
    if (!extra) return {};
    if (dict && PyDict_Check(dict.get())) {
        Ref items = Ref::steal(PyDict_Items(dict.get()));
        if (!items) return {};
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.get(), i);
            PyObject* name = PyTuple_GET_ITEM(pair, 0);
            if (!own_attribute(name) && PyDict_SetItem(extra.get(), name, PyTuple_GET_ITEM(pair, 1)) < 0) return {};
        }
    }
    Ref slotnames = imported_attr("copyreg", "_slotnames");
    Ref names = slotnames ? call(slotnames.get(), cls) : Ref{};
    Ref it = names ? Ref::steal(PyObject_GetIter(names.get())) : Ref{};
    Ref slots = it ? Ref::steal(PyDict_New()) : Ref{};
    if (!slots) return {};
    while (Ref name = Ref::steal(PyIter_Next(it.get()))) {
        Ref v = Ref::steal(PyObject_GetAttr(self, name.get()));
        if (!v) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return {};
            PyErr_Clear();  // an unset slot is not pickled
            continue;
        }
        if (PyDict_SetItem(slots.get(), name.get(), v.get()) < 0) return {};
    }
    if (PyErr_Occurred()) return {};
    const bool has_dict = PyDict_GET_SIZE(extra.get()) > 0, has_slots = PyDict_GET_SIZE(slots.get()) > 0;
    if (!has_slots) return has_dict ? std::move(extra) : Ref::borrow(Py_None);
    return Ref::steal(PyTuple_Pack(2, has_dict ? extra.get() : Py_None, slots.get()));
}

// Sets state on a new object as pickle and copy do: its __setstate__, or the
// dict's entries into __dict__ and the slots' by setattr.
int apply_state(PyObject* y, PyObject* state) {
    Ref setstate = optional_attr(y, "__setstate__");
    if (setstate) return call(setstate.get(), state) ? 0 : -1;
    if (PyErr_Occurred()) return -1;
    PyObject* entries = state;
    PyObject* slots = Py_None;
    if (PyTuple_Check(state) && PyTuple_GET_SIZE(state) == 2) {
        entries = PyTuple_GET_ITEM(state, 0);
        slots = PyTuple_GET_ITEM(state, 1);
    }
    if (entries != Py_None) {
        Ref dict = attr(y, POC_ID("__dict__"));
        Ref update = dict ? attr(dict.get(), POC_ID("update")) : Ref{};
        if (!update || !call(update.get(), entries)) return -1;
    }
    if (slots == Py_None) return 0;
    Ref items = call_method(slots, POC_ID("items"));
    Ref it = items ? Ref::steal(PyObject_GetIter(items.get())) : Ref{};
    if (!it) return -1;
    while (Ref pair = Ref::steal(PyIter_Next(it.get()))) {
        if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
            PyErr_SetString(PyExc_TypeError, "slot state must be a mapping of names to values");
            return -1;
        }
        if (PyObject_SetAttr(y, PyTuple_GET_ITEM(pair.get(), 0), PyTuple_GET_ITEM(pair.get(), 1)) < 0) return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// Values a pickle handed over that the new collection must own: typed values
// are copied into its memory by construction; anything else (list storage
// keeps the object it is given) is copied here, so that no buffer the pickle
// was read from stays shared.
Ref owned(PyObject* values, PyObject* deepcopy) {
    const int typed = typed_dtype(values);
    if (typed < 0) return {};
    return typed ? Ref::borrow(values) : call(deepcopy, values);
}

// Construction's size check, made before anything is copied for values that
// would not fit (or do not match the ticks): 0, or -1 with its ValueError set.
// What it cannot read (no len()) is left to construction, to say in its words.
int check_pickled_sizes(PyObject* ticks, PyObject* values) {
    const Py_ssize_t n = PyObject_Length(ticks);
    const int checked = n < 0 ? -1 : store::check_sizes(n, values);
    if (checked == 0 || PyErr_ExceptionMatches(PyExc_ValueError)) return checked;
    return clear_if(PyExc_TypeError);
}

Ref owned_data(PyObject* data) {
    if (!PyTuple_Check(data) || PyTuple_GET_SIZE(data) != 2) {
        PyErr_Format(PyExc_TypeError, "a pickled collection holds a (ticks, values) pair, not %R", data);
        return {};
    }
    Ref deepcopy = imported_attr("copy", "deepcopy");
    if (!deepcopy) return {};
    PyObject* ticks = PyTuple_GET_ITEM(data, 0);
    PyObject* values = PyTuple_GET_ITEM(data, 1);
    Ref mine;
    if (PyDict_Check(values)) {
        Ref items = Ref::steal(PyDict_Items(values));
        Ref keyed = items ? Ref::steal(PyDict_New()) : Ref{};
        if (!keyed) return {};
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.get(), i);
            Ref k = loaded_key(PyTuple_GET_ITEM(pair, 0));
            if (!k || PyDict_SetItem(keyed.get(), k.get(), PyTuple_GET_ITEM(pair, 1)) < 0) return {};
        }
        if (check_pickled_sizes(ticks, keyed.get()) < 0) return {};
        items = Ref::steal(PyDict_Items(keyed.get()));
        mine = items ? Ref::steal(PyDict_New()) : Ref{};
        if (!mine) return {};
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.get(), i);
            Ref v = owned(PyTuple_GET_ITEM(pair, 1), deepcopy.get());
            if (!v || PyDict_SetItem(mine.get(), PyTuple_GET_ITEM(pair, 0), v.get()) < 0) return {};
        }
    } else {
        if (check_pickled_sizes(ticks, values) < 0) return {};
        mine = owned(values, deepcopy.get());
    }
    return mine ? Ref::steal(PyTuple_Pack(2, ticks, mine.get())) : Ref{};
}

// ---- repr ------------------------------------------------------------------

// `text`, cut to `limit` characters with "..." at the end.
Ref bounded(Ref text, Py_ssize_t limit) {
    if (!text || PyUnicode_GetLength(text.get()) <= limit) return text;
    Ref head = Ref::steal(PyUnicode_Substring(text.get(), 0, limit - 3));
    return head ? Ref::steal(PyUnicode_FromFormat("%U...", head.get())) : Ref{};
}

// str(o), or repr(o) where str would break the line (a newline, a control character).
Ref value_str(PyObject* o) {
    Ref text = Ref::steal(PyObject_Str(o));
    if (!text) return {};
    Ref check = call_method(text.get(), POC_ID("isprintable"));
    if (!check) return {};
    if (check.get() == Py_True) return bounded(std::move(text), kReprValue);
    return bounded(Ref::steal(PyObject_Repr(o)), kReprValue);
}

Ref key_text(PyObject* key) {
    Ref k = python_key(key);
    return k ? bounded(Ref::steal(PyObject_Repr(k.get())), kReprKey) : Ref{};
}

// The value of observation i of one storage, as text.
Ref value_text(const Storage& s, Py_ssize_t i) {
    Ref all = call(numpy().asarray, s.values.get());
    if (!all) return {};
    Ref v;
    if (s.vector) {
        Ref from = Ref::steal(PyLong_FromSsize_t(i * s.vector_len));
        Ref to = from ? Ref::steal(PyLong_FromSsize_t((i + 1) * s.vector_len)) : Ref{};
        Ref range = to ? Ref::steal(PySlice_New(from.get(), to.get(), nullptr)) : Ref{};
        Ref row = range ? Ref::steal(PyObject_GetItem(all.get(), range.get())) : Ref{};
        v = row ? call_method(row.get(), POC_ID("tolist")) : Ref{};
    } else {
        Ref at = Ref::steal(PyLong_FromSsize_t(i));
        Ref item = at ? Ref::steal(PyObject_GetItem(all.get(), at.get())) : Ref{};
        if (!item) return {};
        Ref plain = optional_attr(item.get(), "item");
        if (!plain && PyErr_Occurred()) return {};
        v = plain ? call(plain.get()) : std::move(item);
    }
    return v ? value_str(v.get()) : Ref{};
}

// "('x', 'name', 7)", or as many keys as fit and "... and 1997 more".
Ref keys_text(const std::vector<Storage>& parts) {
    std::string keys;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Ref text = key_text(parts[i].key.get());
        const char* t = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
        if (!t) return {};
        if (i > 0 && keys.size() + std::strlen(t) > static_cast<std::size_t>(kReprWidth)) {
            keys += ", ... and " + std::to_string(parts.size() - i) + " more";
            break;
        }
        if (i > 0) keys += ", ";
        keys += t;
    }
    return Ref::steal(PyUnicode_FromFormat("(%s)", keys.c_str()));
}

Ref kind_text(const std::vector<Storage>& parts, bool keyed) {
    if (keyed) {
        Ref keys = keys_text(parts);
        return keys ? Ref::steal(PyUnicode_FromFormat("keyed storage %U", keys.get())) : Ref{};
    }
    const Storage& s = parts[0];
    Ref dtype = optional_attr(s.values.get(), "dtype");
    if (!dtype && PyErr_Occurred()) return {};
    Ref dtype_text = dtype ? Ref::steal(PyObject_Str(dtype.get()))
                           : Ref::steal(PyUnicode_FromString(Py_TYPE(s.values.get())->tp_name));
    dtype_text = bounded(std::move(dtype_text), kReprValue);
    if (!dtype_text) return {};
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
    if (!text) return {};
    const Py_ssize_t head = PyUnicode_GetLength(text.get());
    for (std::size_t j = 0; j < parts.size(); ++j) {
        if (keyed && j > 0 && PyUnicode_GetLength(text.get()) - head > kReprWidth)
            return Ref::steal(PyUnicode_FromFormat("%U ... and %zu more", text.get(), parts.size() - j));
        Ref v = value_text(parts[j], i);
        if (!v) return {};
        if (keyed) {
            Ref k = key_text(parts[j].key.get());
            text = k ? Ref::steal(PyUnicode_FromFormat("%U %U=%U", text.get(), k.get(), v.get())) : Ref{};
        } else {
            text = Ref::steal(PyUnicode_FromFormat("%U %U", text.get(), v.get()));
        }
        if (!text) return {};
    }
    return text;
}

// Whether a frame's columns as given still name the storages, one each in their order.
int columns_hold(PyObject* columns, const std::vector<Storage>& parts) {
    if (columns == Py_None) return 0;
    const Py_ssize_t count = PyObject_Length(columns);
    if (count < 0) return -1;
    if (count != static_cast<Py_ssize_t>(parts.size())) return 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref label = Ref::steal(PySequence_GetItem(columns, i));
        Ref k = label ? python_key(parts[static_cast<size_t>(i)].key.get()) : Ref{};
        const int same = k ? PyObject_RichCompareBool(k.get(), label.get(), Py_EQ) : -1;
        if (same <= 0) return same;
    }
    return 1;
}

// A pickle's form (store::pandas_form), as construction leaves it or refused: None, or the
// index's name and dtype, the Series' name, a tuple of dtypes (or None), the columns (an Index).
int check_pickled_form(PyObject* form) {
    if (form == Py_None) return 0;
    if (PyTuple_CheckExact(form) && PyTuple_GET_SIZE(form) == 5) {
        PyObject* dtypes = PyTuple_GET_ITEM(form, 3);
        PyObject* columns = PyTuple_GET_ITEM(form, 4);
        Ref index = imported_attr("pandas", "Index");
        const int is_index = !index ? -1 : columns == Py_None ? 1 : PyObject_IsInstance(columns, index.get());
        if (is_index < 0) return -1;
        if (is_index && (dtypes == Py_None || PyTuple_CheckExact(dtypes))) return 0;
    }
    PyErr_Format(PyExc_TypeError,
                 "a pickled collection's pandas form is None or (index name, index dtype, series name, dtypes, "
                 "columns), not %R",
                 form);
    return -1;
}

}  // namespace

PyObject* to_pandas(PyObject* const* a) {
    PyObject* self = a[0];
    Observations o;
    Form f;
    if (read_observations(self, &o) < 0 || read_form(self, &f) < 0) return nullptr;
    Ref index = index_of(self, o.ticks.get(), f);
    if (!index) return nullptr;
    Ref values = attr(self, POC_ID("_values"));
    if (!values) return nullptr;
    if (!PyDict_Check(values.get())) {  // a Series' dtype, not a frame's first column's
        PyObject* dtype = f.columns.get() == Py_None ? dtype_of_storage(f, 0) : Py_None;
        return series_of(o.parts[0], index.get(), o.n, dtype, f.series_name.get()).release();
    }
    // A frame's dtypes and columns come back while its columns are the storages' keys.
    const int framed = columns_hold(f.columns.get(), o.parts);
    if (framed < 0) return nullptr;
    Ref columns = Ref::steal(PyDict_New());
    if (!columns) return nullptr;
    for (std::size_t i = 0; i < o.parts.size(); ++i) {
        const Storage& s = o.parts[i];
        Ref k = python_key(s.key.get());
        PyObject* dtype = framed ? dtype_of_storage(f, static_cast<Py_ssize_t>(i)) : Py_None;
        Ref column = k ? series_of(s, index.get(), o.n, dtype, Py_None) : Ref{};
        if (!column || PyDict_SetItem(columns.get(), k.get(), column.get()) < 0) return nullptr;
    }
    Ref frame_cls = imported_attr("pandas", "DataFrame");
    Ref args = frame_cls ? Ref::steal(PyTuple_Pack(1, columns.get())) : Ref{};
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{sOsO}", "index", index.get(), "copy", Py_False)) : Ref{};
    Ref frame = kwargs ? Ref::steal(PyObject_Call(frame_cls.get(), args.get(), kwargs.get())) : Ref{};
    if (!frame || (framed && set_attr(frame.get(), POC_ID("columns"), f.columns.get()) < 0)) return nullptr;
    return frame.release();
}

PyObject* repr(PyObject* const* a) {
    PyObject* self = a[0];
    Observations o;
    if (read_observations(self, &o) < 0) return nullptr;
    const Py_ssize_t n = o.n;
    Ref values = attr(self, POC_ID("_values"));
    Ref trs = values ? attr(self, POC_ID("_trs")) : Ref{};
    if (!trs) return nullptr;
    const bool keyed = PyDict_Check(values.get());
    Ref kind = kind_text(o.parts, keyed);
    Ref trs_text = kind ? (trs.get() == Py_None
                               ? Ref::steal(PyUnicode_FromString("no TRS"))
                               : bounded(Ref::steal(PyUnicode_FromFormat("TRS %R", trs.get())), 2 * kReprValue))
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
        Ref line = observation_line(o.ticks.get(), trs.get(), o.parts, keyed, i);
        if (!line || PyList_Append(lines.get(), line.get()) < 0) return nullptr;
    }
    Ref newline = Ref::steal(PyUnicode_FromString("\n"));
    return newline ? PyUnicode_Join(newline.get(), lines.get()) : nullptr;
}

// copy.copy: a view of the whole collection with its TRS (nothing is copied),
// and what lies beyond the collection's attributes, shared as copy.copy shares it.
PyObject* copy(PyObject* const* a) {
    PyObject* self = a[0];
    const Py_ssize_t n = store::tick_count(self);
    if (n < 0) return nullptr;
    Ref zero = Ref::steal(PyLong_FromLong(0));
    Ref stop = Ref::steal(PyLong_FromSsize_t(n));
    Ref range = zero && stop ? Ref::steal(PySlice_New(zero.get(), stop.get(), nullptr)) : Ref{};
    Ref trs = range ? attr(self, POC_ID("_trs")) : Ref{};
    if (!trs) return nullptr;
    Ref kwargs = Ref::steal(Py_BuildValue("{sOsO}", "indexes", range.get(), "trs", trs.get()));
    Ref args = kwargs ? Ref::steal(PyTuple_Pack(1, self)) : Ref{};
    Ref y = args ? Ref::steal(PyObject_Call(reinterpret_cast<PyObject*>(Py_TYPE(self)), args.get(), kwargs.get()))
                 : Ref{};
    Ref form = y ? store::pandas_form(self) : Ref{};  // the same observations give the same back
    if (!form || store::keep_pandas_form(y.get(), form.get()) < 0) return nullptr;
    Ref state = extra_state(self);
    if (!state || (state.get() != Py_None && apply_state(y.get(), state.get()) < 0)) return nullptr;
    return y.release();
}

// copy.deepcopy: an independent collection, list storage's values, the TRS and
// what lies beyond the collection's attributes deep-copied with the memo.
PyObject* deepcopy(PyObject* const* a) {
    PyObject* self = a[0];
    PyObject* memo = a[1];
    Rebuild r;
    if (rebuild_parts(self, memo, &r) < 0) return nullptr;
    Ref y = build(reinterpret_cast<PyObject*>(Py_TYPE(self)), r);
    Ref form = y ? store::pandas_form(self) : Ref{};
    Ref deepcopy = form ? imported_attr("copy", "deepcopy") : Ref{};
    Ref copied_form = deepcopy ? call(deepcopy.get(), form.get(), memo) : Ref{};
    if (!copied_form || store::keep_pandas_form(y.get(), copied_form.get()) < 0) return nullptr;
    if (memo != Py_None) {  // before the state, which may refer back to the collection
        Ref id = Ref::steal(PyLong_FromVoidPtr(self));
        if (!id || PyObject_SetItem(memo, id.get(), y.get()) < 0) return nullptr;
    }
    Ref state = extra_state(self);
    if (!state) return nullptr;
    if (state.get() != Py_None) {
        Ref copied = call(deepcopy.get(), state.get(), memo);
        if (!copied || apply_state(y.get(), copied.get()) < 0) return nullptr;
    }
    return y.release();
}

// pickle: _from_pickle(class, data, iat, trs), with what to_pandas gives back beyond the
// observations (store::pandas_form) where there is any, and the state beyond the
// collection's attributes when there is any.
PyObject* reduce(PyObject* const* a) {
    PyObject* self = a[0];
    PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(self));
    Rebuild r;
    if (rebuild_parts(self, nullptr, &r) < 0) return nullptr;
    Ref form = store::pandas_form(self);
    Ref loader = form ? attr(cls, POC_ID("_from_pickle")) : Ref{};
    Ref args = !loader ? Ref{}
               : form.get() == Py_None
                   ? Ref::steal(PyTuple_Pack(4, cls, r.data.get(), r.iat.get(), r.trs.get()))
                   : Ref::steal(PyTuple_Pack(5, cls, r.data.get(), r.iat.get(), r.trs.get(), form.get()));
    Ref state = args ? extra_state(self) : Ref{};
    if (!state) return nullptr;
    return state.get() == Py_None ? PyTuple_Pack(2, loader.get(), args.get())
                                  : PyTuple_Pack(3, loader.get(), args.get(), state.get());
}

// The loader of a pickle: the class (the collection's or a subclass) built
// anew from values it owns, giving back in to_pandas what the original gave.
PyObject* from_pickle(PyObject* const* a) {
    PyObject* cls = a[0];
    Ref base = global(POC_ID("PythonObservationCollection"));
    if (!base) return nullptr;
    const int sub = PyType_Check(cls) ? PyObject_IsSubclass(cls, base.get()) : 0;
    if (sub < 0) return nullptr;
    if (!sub) {
        PyErr_Format(PyExc_TypeError, "a pickled collection is built by %R or a subclass, not by %R", base.get(), cls);
        return nullptr;
    }
    if (check_pickled_form(a[4]) < 0) return nullptr;
    Ref data = owned_data(a[1]);
    Ref args = data ? Ref::steal(PyTuple_Pack(4, data.get(), a[2], Py_None, a[3])) : Ref{};
    Ref y = args ? Ref::steal(PyObject_Call(cls, args.get(), nullptr)) : Ref{};
    return y && store::keep_pandas_form(y.get(), a[4]) == 0 ? y.release() : nullptr;
}

}  // namespace poc::protocol
