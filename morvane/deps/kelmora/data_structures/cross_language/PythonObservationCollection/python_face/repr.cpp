// repr: a bounded text of a collection, its kind and TRS, and its first and last observations
// with each value shown short.
#include "python_face/python_face.hpp"
#include "python_face/storages.hpp"
#include "python_face/to_pandas.hpp"
#include "store/state.hpp"
#include "base/numpy_internals.hpp"
#include <cstring>
#include <string>

namespace poc::python_face {
namespace {

constexpr Py_ssize_t kReprEdge = 3;     // observations shown at each end of a repr
constexpr Py_ssize_t kReprValue = 60;   // characters of a value (or dtype, or TRS) shown in a repr
constexpr Py_ssize_t kReprKey = 30;     // characters of a key shown in a repr
constexpr Py_ssize_t kReprWidth = 150;  // characters of keys (or keyed values) in a line before the rest is counted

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
        Ref plain = optional_attr(item.get(), POC_ID("item"));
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
    Ref dtype = optional_attr(s.values.get(), POC_ID("dtype"));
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

}  // namespace

PyObject* repr(PyObject* const* a) {
    PyObject* self = a[0];
    Observations o;
    if (read_observations(self, &o) < 0) return nullptr;
    const Py_ssize_t n = o.n;
    Ref values = attr(self, POC_ID(store::kValues));
    Ref trs = values ? attr(self, POC_ID(store::kTrs)) : Ref{};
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

}  // namespace poc::python_face
