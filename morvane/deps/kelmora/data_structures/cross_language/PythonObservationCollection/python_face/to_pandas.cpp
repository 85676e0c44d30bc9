// to_pandas: the ticks as an index (their instants under a TRS, as they came where the TRS keeps
// how) and each storage as a Series over the collection's own memory, made again in the dtypes,
// names and columns they were given in while those still fit.
#include "python_face/to_pandas.hpp"
#include "python_face/python_face.hpp"
#include "python_face/storages.hpp"
#include "store/store.hpp"
#include "store/state.hpp"
#include "base/cpython_internals.hpp"
#include "base/datetimes.hpp"
#include "base/host_names.hpp"
#include "base/numpy_internals.hpp"
#include <cstdint>
#include <cstring>

namespace poc::python_face {
namespace {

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

// np.asarray(ticks, dtype="int64").
Ref int64_array(PyObject* ticks) {
    Ref args = Ref::steal(PyTuple_Pack(1, ticks));
    Ref kwargs = args ? Ref::steal(Py_BuildValue("{ss}", "dtype", "int64")) : Ref{};
    return kwargs ? Ref::steal(PyObject_Call(numpy().asarray, args.get(), kwargs.get())) : Ref{};
}

// The elements of an int64 array of ticks, or false with a TypeError where they are none.
bool tick_elements(PyObject* array, Int64Elements* e, HeldBuffer* held) {
    if (int64_elements(array, e, held)) return true;
    PyErr_SetString(PyExc_TypeError, "the ticks do not read as a one-dimensional int64 array");
    return false;
}

// start + tick * granularity of every tick, as datetime64[ns], computed exactly.
Ref instants_of(PyObject* ticks, Nanos start, Nanos granularity) {
    Ref array = int64_array(ticks);
    if (!array) return {};
    Int64Elements in;
    HeldBuffer held;
    if (!tick_elements(array.get(), &in, &held)) return {};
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

}  // namespace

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

namespace {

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
        ns = int64_array(ticks);
    } else {
        Ref instants = instants_of(ticks, frame.start, frame.granularity);
        ns = instants ? Ref::steal(PyObject_CallMethod(instants.get(), "view", "s", "int64")) : Ref{};
    }
    if (!ns) return {};
    Int64Elements e;
    HeldBuffer held;
    if (!tick_elements(ns.get(), &e, &held)) return {};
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
    Ref trs = attr(self, POC_ID(store::kTrs));
    if (!trs) return {};
    if (trs.get() != Py_None) {
        Ref shown = optional_attr(trs.get(), POC_ID(host_names::kPandasIndex));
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

}  // namespace

PyObject* to_pandas(PyObject* const* a) {
    PyObject* self = a[0];
    Observations o;
    Form f;
    if (read_observations(self, &o) < 0 || read_form(self, &f) < 0) return nullptr;
    Ref index = index_of(self, o.ticks.get(), f);
    if (!index) return nullptr;
    Ref values = attr(self, POC_ID(store::kValues));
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

}  // namespace poc::python_face
