// Views: a collection over a range of a parent's observations, sharing its
// memory and Java lists, with utilities re-targeted to the range.
#include "store/store.hpp"
#include "store/store_internal.hpp"

namespace poc::store {
namespace {

// vector_len >= 1, as Python decides it.
int is_vector(PyObject* vector_len) {
    Ref one = Ref::steal(PyLong_FromLong(1));
    return one ? PyObject_RichCompareBool(vector_len, one.get(), Py_GE) : -1;
}

Ref number(PyObject* (*op)(PyObject*, PyObject*), PyObject* x, PyObject* y) {
    return x && y ? Ref::steal(op(x, y)) : Ref{};
}

// The element window of a value storage with vector length L (read as
// `vector_len_of()` each time, as the expressions are written):
// position = start * L if L > 1 else start; length = L * (stop - start) if L > 1 else stop - start.
struct Window {
    Ref position, length, limit;
};

template <class GetLen>
int window(PyObject* start, PyObject* stop, GetLen vector_len_of, Window* w) {
    Ref one = Ref::steal(PyLong_FromLong(1));
    if (!one) return -1;
    Ref L = vector_len_of();
    if (!L) return -1;
    int scaled = PyObject_RichCompareBool(L.get(), one.get(), Py_GT);
    if (scaled < 0) return -1;
    w->position = scaled ? number(PyNumber_Multiply, start, L.get()) : Ref::borrow(start);
    if (!w->position) return -1;
    Ref L2 = vector_len_of();
    if (!L2) return -1;
    scaled = PyObject_RichCompareBool(L2.get(), one.get(), Py_GT);
    if (scaled < 0) return -1;
    Ref count = number(PyNumber_Subtract, stop, start);
    w->length = scaled ? number(PyNumber_Multiply, L2.get(), count.get()) : std::move(count);
    if (!w->length) return -1;
    w->limit = number(PyNumber_Add, w->position.get(), w->length.get());
    return w->limit ? 0 : -1;
}

Ref slice_of(PyObject* o, PyObject* from, PyObject* to) {
    Ref s = Ref::steal(PySlice_New(from, to, nullptr));
    return s ? Ref::steal(PyObject_GetItem(o, s.get())) : Ref{};
}

// Where a list utility's range starts within its shared list: a view of a
// view counts its positions from its parent, the utility from the list's head.
Ref list_start(PyObject* util) { return call_method(util, POC_ID("getPosition")); }

}  // namespace

PyObject* get_j_util_from_prev(PyObject* const* a) {
    // (self, prev_j_util, db_time_ticks, db_values, vector_len)
    const int vec = is_vector(a[4]);
    if (vec < 0) return nullptr;
    PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(a[1]));
    return vec ? call(cls, a[2], a[3], a[4]).release() : call(cls, a[2], a[3]).release();
}

PyObject* get_j_util_generic_from_prev(PyObject* const* a) {
    // (self, prev_j_util, db_time_ticks, db_values, vector_len, position, limit)
    const int vec = is_vector(a[4]);
    if (vec < 0) return nullptr;
    PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(a[1]));
    return vec ? call(cls, a[2], a[3], a[4], a[5], a[6]).release() : call(cls, a[2], a[3], a[5], a[6]).release();
}

namespace {

// One storage of the view: sets the view's storage through `store_db` and
// returns its re-targeted utility.
template <class GetLen, class GetPrevUtil, class StoreDb, class GetDb>
Ref view_storage(PyObject* self, PyObject* parent_db, const Window& w, GetLen vector_len_of, GetPrevUtil prev_util,
                 StoreDb store_db, GetDb view_db) {
    const int listed = is_java_list(parent_db);
    if (listed < 0) return {};
    Ref tt = Ref{};
    if (listed) {
        if (store_db(parent_db) < 0) return {};
        Ref prev = prev_util();
        if (!prev) return {};
        Ref base = list_start(prev.get());
        Ref position = number(PyNumber_Add, base.get(), w.position.get());
        Ref limit = number(PyNumber_Add, base.get(), w.limit.get());
        tt = position && limit ? attr(self, POC_ID("_db_time_ticks")) : Ref{};
        Ref db = tt ? view_db() : Ref{};
        Ref L = db ? vector_len_of() : Ref{};
        if (!L) return {};
        return call_method(self, POC_ID("_get_j_util_generic_from_prev"), prev.get(), tt.get(), db.get(), L.get(),
                           position.get(), limit.get());
    }
    Ref win = call_method(parent_db, POC_ID("slice"));
    if (!win || store_db(win.get()) < 0) return {};
    Ref db = view_db();
    if (!db || !call_method(db.get(), POC_ID("position"), w.position.get())) return {};
    Ref db2 = view_db();
    if (!db2 || !call_method(db2.get(), POC_ID("limit"), w.limit.get())) return {};
    Ref prev = prev_util();
    if (!prev) return {};
    tt = attr(self, POC_ID("_db_time_ticks"));
    Ref db3 = tt ? view_db() : Ref{};
    Ref L = db3 ? vector_len_of() : Ref{};
    if (!L) return {};
    return call_method(self, POC_ID("_get_j_util_from_prev"), prev.get(), tt.get(), db3.get(), L.get());
}

// Values, storage and utility of one key of a keyed view (key non-null), or of
// an unkeyed view (key null). Returns the utility.
Ref view_of_values(PyObject* self, PyObject* data, PyObject* key, PyObject* start, PyObject* stop) {
    if (key) {
        Ref L = entry(data, POC_ID("_vector_len"), key);
        if (!L || set_entry(self, POC_ID("_vector_len"), key, L.get()) < 0) return {};
    } else {
        Ref L = attr(data, POC_ID("_vector_len"));
        if (!L || set_attr(self, POC_ID("_vector_len"), L.get()) < 0) return {};
    }
    auto vector_len_of = [&] { return entry(self, POC_ID("_vector_len"), key); };
    Window w;
    if (window(start, stop, vector_len_of, &w) < 0) return {};

    Ref parent_values = entry(data, POC_ID("_values"), key);
    Ref values = parent_values ? slice_of(parent_values.get(), w.position.get(), w.limit.get()) : Ref{};
    if (!values || set_entry(self, POC_ID("_values"), key, values.get()) < 0) return {};

    Ref parent_db = entry(data, POC_ID("_db_values"), key);
    if (!parent_db) return {};
    auto prev_util = [&]() -> Ref {
        Ref u = attr(data, POC_ID("_j_util"));
        if (!u || !key) return u;
        return call_method(u.get(), POC_ID("getValueUtil"), key);
    };
    auto store_db = [&](PyObject* db) { return set_entry(self, POC_ID("_db_values"), key, db); };
    auto view_db = [&] { return entry(self, POC_ID("_db_values"), key); };
    return view_storage(self, parent_db.get(), w, vector_len_of, prev_util, store_db, view_db);
}

}  // namespace

int build_view(PyObject* self, PyObject* data, PyObject* indexes) {
    Ref parent_ticks = attr(data, POC_ID("_time_ticks"));
    Ref ticks = parent_ticks ? Ref::steal(PyObject_GetItem(parent_ticks.get(), indexes)) : Ref{};
    if (!ticks || set_attr(self, POC_ID("_time_ticks"), ticks.get()) < 0) return -1;

    // Time-tick window: element 0 of the slice is the parent's first tick.
    Ref parent_db_ticks = attr(data, POC_ID("_db_time_ticks"));
    Ref w = parent_db_ticks ? call_method(parent_db_ticks.get(), POC_ID("slice")) : Ref{};
    Ref start = w ? attr(indexes, POC_ID("start")) : Ref{};
    if (!start || !call_method(w.get(), POC_ID("position"), start.get())) return -1;
    Ref pos = call_method(w.get(), POC_ID("position"));
    Ref stop = pos ? attr(indexes, POC_ID("stop")) : Ref{};
    Ref start_again = stop ? attr(indexes, POC_ID("start")) : Ref{};
    Ref count = start_again ? number(PyNumber_Subtract, stop.get(), start_again.get()) : Ref{};
    Ref limit = count ? number(PyNumber_Add, pos.get(), count.get()) : Ref{};
    if (!limit || !call_method(w.get(), POC_ID("limit"), limit.get())) return -1;
    if (set_attr(self, POC_ID("_db_time_ticks"), w.get()) < 0) return -1;

    // Keys: the parent's list when it has one that is not None.
    Ref keys = attr(data, POC_ID("_keys"));
    bool has_keys = keys && keys.get() != Py_None;
    if (!keys) PyErr_Clear();
    if (has_keys) keys = attr(data, POC_ID("_keys"));
    if (has_keys && !keys) return -1;
    if (set_attr(self, POC_ID("_keys"), has_keys ? keys.get() : Py_None) < 0) return -1;

    Ref parent_values = attr(data, POC_ID("_values"));
    if (!parent_values) return -1;
    Ref first = attr(indexes, POC_ID("start"));
    Ref last = first ? attr(indexes, POC_ID("stop")) : Ref{};
    if (!last) return -1;
    if (PyDict_Check(parent_values.get())) {
        for (PyObject* name : {POC_ID("_values"), POC_ID("_db_values"), POC_ID("_vector_len")}) {
            Ref d = Ref::steal(PyDict_New());
            if (!d || set_attr(self, name, d.get()) < 0) return -1;
        }
        Ref map_cls = host("java.util.HashMap");
        Ref j_utils = map_cls ? call(map_cls.get()) : Ref{};
        Ref parent_keys = j_utils ? attr(data, POC_ID("_keys")) : Ref{};
        Ref it = parent_keys ? Ref::steal(PyObject_GetIter(parent_keys.get())) : Ref{};
        if (!it) return -1;
        while (Ref k = Ref::steal(PyIter_Next(it.get()))) {
            Ref util = view_of_values(self, data, k.get(), first.get(), last.get());
            if (!util || !call_method(j_utils.get(), POC_ID("put"), k.get(), util.get())) return -1;
        }
        if (PyErr_Occurred()) return -1;
        Ref map_util = host("time_series.core.utils.python.MapPythonObservationCollectionUtils");
        Ref tt = map_util ? attr(self, POC_ID("_db_time_ticks")) : Ref{};
        Ref j_util = tt ? call(map_util.get(), tt.get(), j_utils.get()) : Ref{};
        if (!j_util || set_attr(self, POC_ID("_j_util"), j_util.get()) < 0) return -1;
    } else {
        Ref util = view_of_values(self, data, nullptr, first.get(), last.get());
        if (!util || set_attr(self, POC_ID("_j_util"), util.get()) < 0) return -1;
    }

    Ref lo = attr(data, POC_ID("_min_iat"));
    if (!lo || set_attr(self, POC_ID("_min_iat"), lo.get()) < 0) return -1;
    Ref hi = attr(data, POC_ID("_max_iat"));
    return hi ? set_attr(self, POC_ID("_max_iat"), hi.get()) : -1;
}

}  // namespace poc::store
