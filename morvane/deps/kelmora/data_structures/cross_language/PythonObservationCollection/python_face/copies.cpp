// copy.copy, copy.deepcopy and pickle: a copy is a view of the whole collection; a deepcopy and a
// pickle build an independent collection from fresh arrays, and carry what lies beyond the
// collection's own attributes (the instance's state) and what to_pandas gives back.
#include "python_face/python_face.hpp"
#include "python_face/storages.hpp"
#include "store/store.hpp"
#include "store/state.hpp"
#include "base/host_names.hpp"

namespace poc::python_face {
namespace {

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
    Ref all = attr(self, POC_ID(store::kValues));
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
    Ref lo = r->data ? attr(self, POC_ID(store::kMinIat)) : Ref{};
    Ref hi = lo ? attr(self, POC_ID(store::kMaxIat)) : Ref{};
    Ref trs = hi ? attr(self, POC_ID(store::kTrs)) : Ref{};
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
    for (const char* own : store::kOwnAttributes)
        if (PyUnicode_CompareWithASCIIString(name, own) == 0) return true;
    return false;
}

// What Python would pickle of the object beyond what construction makes: the
// result of a class's own __getstate__, else the __dict__ entries that are not
// the collection's attributes and the slots that are set, as (dict, slots)
// when there are slots; None when there is nothing.
Ref extra_state(PyObject* self) {
    PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(self));
    Ref getstate = optional_attr(cls, POC_ID("__getstate__"));
    if (!getstate && PyErr_Occurred()) return {};
    if (getstate) {
        Ref objects = optional_attr(reinterpret_cast<PyObject*>(&PyBaseObject_Type), POC_ID("__getstate__"));
        if (!objects && PyErr_Occurred()) return {};
        if (getstate.get() != objects.get()) return call_method(self, POC_ID("__getstate__"));
    }
    Ref dict = optional_attr(self, POC_ID("__dict__"));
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
    Ref setstate = optional_attr(y, POC_ID("__setstate__"));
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

// copy.copy: a view of the whole collection with its TRS (nothing is copied),
// and what lies beyond the collection's attributes, shared as copy.copy shares it.
PyObject* copy(PyObject* const* a) {
    PyObject* self = a[0];
    const Py_ssize_t n = store::tick_count(self);
    if (n < 0) return nullptr;
    Ref zero = Ref::steal(PyLong_FromLong(0));
    Ref stop = Ref::steal(PyLong_FromSsize_t(n));
    Ref range = zero && stop ? Ref::steal(PySlice_New(zero.get(), stop.get(), nullptr)) : Ref{};
    Ref trs = range ? attr(self, POC_ID(store::kTrs)) : Ref{};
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
    Ref base = global(POC_ID(host_names::kClassName));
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

}  // namespace poc::python_face
