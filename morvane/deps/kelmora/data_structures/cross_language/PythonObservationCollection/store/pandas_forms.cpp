// What pandas gave beyond the ticks and the values themselves (the names, the dtypes of
// nullable or arrow values, a frame's columns), for to_pandas to give it back. It is kept
// beside the collection, not in it: the collection's attributes stay as they are, and its
// TRS (there is none for integer ticks) is about time. The entry goes with the collection.
#include "store/store.hpp"
#include "store/pandas_forms.hpp"
#include "store/inputs/pandas_inputs.hpp"

namespace poc::store {
namespace {

// id(collection) -> (weakref to it, form). Int keys: lookups run no Python code.
PyObject* forms = nullptr;

int ensure_forms() {
    if (!forms) forms = PyDict_New();
    return forms ? 0 : -1;
}

// The entry of self, borrowed, when it is self's (its weakref still leads to self); else null
// (with an error on failure).
PyObject* entry_of(PyObject* self, PyObject* key) {
    PyObject* entry = PyDict_GetItemWithError(forms, key);
    if (!entry) return nullptr;
    // Calling a weakref runs no code of the caller's: the entry stays in the dict.
    Ref referent = Ref::steal(PyObject_CallNoArgs(PyTuple_GET_ITEM(entry, 0)));
    return referent && referent.get() == self ? entry : nullptr;
}

// The weakref's callback, bound to the collection's key: its entry goes with it.
PyObject* forget(PyObject* key, PyObject* ref) {
    PyObject* entry = PyDict_GetItemWithError(forms, key);
    if (!entry && PyErr_Occurred()) return nullptr;
    if (entry && PyTuple_GET_ITEM(entry, 0) == ref && PyDict_DelItem(forms, key) < 0) return nullptr;
    return none();
}

PyMethodDef forget_def = {"_forget_pandas_form", forget, METH_O, nullptr};

// isinstance(o, pandas.<name>): 1, 0, or -1 on error.
int is_pandas(PyObject* o, const char* name) {
    Ref cls = imported_attr("pandas", name);
    return cls ? PyObject_IsInstance(o, cls.get()) : -1;
}

// The dtype of given values to make again, or None for a numpy dtype: values of numpy's
// dtypes come back in theirs as they are stored.
Ref extension_dtype(PyObject* dtype) {
    Ref np_dtype = imported_attr("numpy", "dtype");
    const int numpy_own = np_dtype ? PyObject_IsInstance(dtype, np_dtype.get()) : -1;
    if (numpy_own < 0) return {};
    return Ref::borrow(numpy_own ? Py_None : dtype);
}

// The dtype of integer ticks given in another (int32, uint64, float64, Int64, arrow, periods),
// or None for int64 or what is no numeric index.
Ref ticks_dtype(PyObject* ticks) {
    Ref dtype = optional_attr(ticks, POC_ID("dtype"));
    if (!dtype) return PyErr_Occurred() ? Ref{} : Ref::borrow(Py_None);
    const int period = is_pandas(dtype.get(), "PeriodDtype");
    if (period) return period < 0 ? Ref{} : std::move(dtype);
    const int kind = dtype_kind(dtype.get());
    if (kind < 0) return {};
    if (kind != 'i' && kind != 'u' && kind != 'f') return Ref::borrow(Py_None);
    Ref int64 = imported_attr("numpy", "int64");
    Ref np_dtype = int64 ? imported_attr("numpy", "dtype") : Ref{};
    Ref plain = np_dtype ? call(np_dtype.get(), int64.get()) : Ref{};
    const int same = plain ? PyObject_RichCompareBool(dtype.get(), plain.get(), Py_EQ) : -1;
    if (same < 0) return {};
    return same ? Ref::borrow(Py_None) : std::move(dtype);
}

}  // namespace

Ref given_pandas_form(PyObject* ticks, PyObject* values, bool datetimes) {
    Ref index_name = Ref::borrow(Py_None), index_dtype = Ref::borrow(Py_None);
    const int ticks_series = is_pandas(ticks, "Series");
    const int ticks_index = ticks_series ? ticks_series : is_pandas(ticks, "Index");
    if (ticks_index < 0) return {};
    if (ticks_index && !(index_name = attr(ticks, POC_ID("name")))) return {};
    // Datetimes come back as their TRS shows them; numbers pandas held in their own dtype.
    if (!datetimes && ticks_index && !(index_dtype = ticks_dtype(ticks))) return {};
    Ref series_name = Ref::borrow(Py_None), dtypes = Ref::borrow(Py_None), columns = Ref::borrow(Py_None);
    const int series = is_pandas(values, "Series");
    const int frame = series ? 0 : is_pandas(values, "DataFrame");
    if (series < 0 || frame < 0) return {};
    if (series) {
        series_name = attr(values, POC_ID("name"));
        Ref dtype = series_name ? attr(values, POC_ID("dtype")) : Ref{};
        Ref wanted = dtype ? extension_dtype(dtype.get()) : Ref{};
        if (!wanted) return {};
        if (wanted.get() != Py_None) dtypes = Ref::steal(PyTuple_Pack(1, wanted.get()));
    } else if (frame) {
        columns = attr(values, POC_ID("columns"));
        Ref all = columns ? attr(values, POC_ID("dtypes")) : Ref{};
        Ref each = all ? Ref::steal(PySequence_List(all.get())) : Ref{};
        if (!each) return {};
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(each.get()); ++i) {
            Ref wanted = extension_dtype(PyList_GET_ITEM(each.get(), i));
            if (!wanted || PyList_SetItem(each.get(), i, wanted.release()) < 0) return {};
        }
        dtypes = Ref::steal(PyList_AsTuple(each.get()));
    }
    if (!dtypes) return {};
    if (index_name.get() == Py_None && index_dtype.get() == Py_None && series_name.get() == Py_None &&
        dtypes.get() == Py_None && columns.get() == Py_None)
        return Ref::borrow(Py_None);
    return Ref::steal(
        PyTuple_Pack(5, index_name.get(), index_dtype.get(), series_name.get(), dtypes.get(), columns.get()));
}

Ref pandas_form(PyObject* self) {
    if (ensure_forms() < 0) return {};
    Ref key = Ref::steal(PyLong_FromVoidPtr(self));
    PyObject* entry = key ? entry_of(self, key.get()) : nullptr;
    if (entry) return Ref::borrow(PyTuple_GET_ITEM(entry, 1));
    return PyErr_Occurred() ? Ref{} : Ref::borrow(Py_None);
}

int keep_pandas_form(PyObject* self, PyObject* form) {
    if (ensure_forms() < 0) return -1;
    Ref key = Ref::steal(PyLong_FromVoidPtr(self));
    if (!key) return -1;
    if (form == Py_None) {
        PyObject* entry = entry_of(self, key.get());
        if (!entry) return PyErr_Occurred() ? -1 : 0;
        return PyDict_DelItem(forms, key.get());
    }
    Ref callback = Ref::steal(PyCFunction_New(&forget_def, key.get()));
    Ref ref = callback ? Ref::steal(PyWeakref_NewRef(self, callback.get())) : Ref{};
    Ref entry = ref ? Ref::steal(PyTuple_Pack(2, ref.get(), form)) : Ref{};
    return entry ? PyDict_SetItem(forms, key.get(), entry.get()) : -1;
}

}  // namespace poc::store
