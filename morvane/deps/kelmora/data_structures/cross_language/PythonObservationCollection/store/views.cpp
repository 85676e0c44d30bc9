// Views: a collection over a range of a parent's observations, sharing its
// memory and Java lists, with utilities re-targeted to the range.
#include "store/store.hpp"
#include "store/views.hpp"
#include "store/state.hpp"
#include "store/blocks.hpp"
#include "base/errors.hpp"
#include "base/host_names.hpp"
#include <cstring>

namespace poc::store {
namespace {

// Whether storage with this vector length and parent utility holds vectors:
// vector_len >= 1, as Python decides it, or a vector utility over vectors of
// length 0 (whose vector_len reads 0, as a scalar storage's does).
int is_vector(PyObject* vector_len, PyObject* prev_util) {
    Ref one = Ref::steal(PyLong_FromLong(1));
    const int long_enough = one ? PyObject_RichCompareBool(vector_len, one.get(), Py_GE) : -1;
    return long_enough != 0 ? long_enough : host_names::is_vector_utility(prev_util);
}

// op(x, y), or null when x or y is null (a step before it failed).
Ref apply_binary(PyObject* (*op)(PyObject*, PyObject*), PyObject* x, PyObject* y) {
    return x && y ? Ref::steal(op(x, y)) : Ref{};
}

// The element window of a value storage with vector length L (read as
// `vector_len_of()` each time, as the expressions are written):
// position = start * L if L > 1 else start; length = L * (stop - start) if L > 1 else stop - start.
// Vectors of length 0 scale too: their window is empty.
struct Window {
    Ref position, length, limit;
};

template <class GetLen>
int window(PyObject* start, PyObject* stop, GetLen vector_len_of, bool zero_length_vectors, Window* w) {
    Ref one = Ref::steal(PyLong_FromLong(1));
    if (!one) return -1;
    Ref vector_len = vector_len_of();
    if (!vector_len) return -1;
    int scaled = zero_length_vectors ? 1 : PyObject_RichCompareBool(vector_len.get(), one.get(), Py_GT);
    if (scaled < 0) return -1;
    w->position = scaled ? apply_binary(PyNumber_Multiply, start, vector_len.get()) : Ref::borrow(start);
    if (!w->position) return -1;
    Ref vector_len_again = vector_len_of();
    if (!vector_len_again) return -1;
    scaled = zero_length_vectors ? 1 : PyObject_RichCompareBool(vector_len_again.get(), one.get(), Py_GT);
    if (scaled < 0) return -1;
    Ref count = apply_binary(PyNumber_Subtract, stop, start);
    w->length = scaled ? apply_binary(PyNumber_Multiply, vector_len_again.get(), count.get()) : std::move(count);
    if (!w->length) return -1;
    w->limit = apply_binary(PyNumber_Add, w->position.get(), w->length.get());
    return w->limit ? 0 : -1;
}

// `length` elements of `buffer` from element `index` (a negative length is
// none), whatever the buffer's position and limit are now: Java code that was
// handed the buffer may have moved them. The window starts at position 0.
Ref window_of(PyObject* buffer, PyObject* index, PyObject* length) {
    Ref zero = Ref::steal(PyLong_FromLong(0));
    const int negative = zero ? PyObject_RichCompareBool(length, zero.get(), Py_LT) : -1;
    if (negative < 0) return {};
    Ref whole = call_method(buffer, POC_ID("duplicate"));
    if (whole && !call_method(whole.get(), POC_ID("clear"))) return {};
    return whole ? call_method(whole.get(), POC_ID("slice"), index, negative ? zero.get() : length) : Ref{};
}

// o[from:to] by position: a Series is cut through iloc, since its own []
// cuts a float index by label.
Ref slice_of(PyObject* o, PyObject* from, PyObject* to) {
    Ref s = Ref::steal(PySlice_New(from, to, nullptr));
    const int is_series = s ? is_instance_of(o, POC_ID("pd"), POC_ID("Series")) : -1;
    if (is_series < 0) return {};
    Ref positional = is_series ? attr(o, POC_ID("iloc")) : Ref::borrow(o);
    return positional ? Ref::steal(PyObject_GetItem(positional.get(), s.get())) : Ref{};
}

// Where a list utility's range starts within its shared list: a view of a
// view counts its positions from its parent, the utility from the list's head.
Ref list_start(PyObject* util) { return call_method(util, POC_ID("getPosition")); }

}  // namespace

PyObject* get_j_util_from_prev(PyObject* const* a) {
    // (self, prev_j_util, db_time_ticks, db_values, vector_len)
    const int vec = is_vector(a[4], a[1]);
    if (vec < 0) return nullptr;
    PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(a[1]));
    return vec ? call(cls, a[2], a[3], a[4]).release() : call(cls, a[2], a[3]).release();
}

PyObject* get_j_util_generic_from_prev(PyObject* const* a) {
    // (self, prev_j_util, db_time_ticks, db_values, vector_len, position, limit)
    const int vec = is_vector(a[4], a[1]);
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
    Ref db_ticks = Ref{};
    if (listed) {
        if (store_db(parent_db) < 0) return {};
        Ref prev = prev_util();
        if (!prev) return {};
        Ref base = list_start(prev.get());
        Ref position = apply_binary(PyNumber_Add, base.get(), w.position.get());
        Ref limit = apply_binary(PyNumber_Add, base.get(), w.limit.get());
        db_ticks = position && limit ? attr(self, POC_ID(kDbTimeTicks)) : Ref{};
        Ref db_values = db_ticks ? view_db() : Ref{};
        Ref vector_len = db_values ? vector_len_of() : Ref{};
        if (!vector_len) return {};
        return call_method(self, POC_ID("_get_j_util_generic_from_prev"), prev.get(), db_ticks.get(), db_values.get(),
                           vector_len.get(), position.get(), limit.get());
    }
    Ref win = window_of(parent_db, w.position.get(), w.length.get());
    if (!win || store_db(win.get()) < 0) return {};
    Ref prev = prev_util();
    if (!prev) return {};
    db_ticks = attr(self, POC_ID(kDbTimeTicks));
    Ref db_values = db_ticks ? view_db() : Ref{};
    Ref vector_len = db_values ? vector_len_of() : Ref{};
    if (!vector_len) return {};
    return call_method(self, POC_ID("_get_j_util_from_prev"), prev.get(), db_ticks.get(), db_values.get(),
                       vector_len.get());
}

// Values, storage and utility of one key of a keyed view (key non-null), or of
// an unkeyed view (key null). Returns the utility.
Ref view_of_values(PyObject* self, PyObject* data, PyObject* key, PyObject* start, PyObject* stop) {
    if (key) {
        Ref parent_len = entry(data, POC_ID(kVectorLen), key);
        if (!parent_len || set_entry(self, POC_ID(kVectorLen), key, parent_len.get()) < 0) return {};
    } else {
        Ref parent_len = attr(data, POC_ID(kVectorLen));
        if (!parent_len || set_attr(self, POC_ID(kVectorLen), parent_len.get()) < 0) return {};
    }
    auto vector_len_of = [&] { return entry(self, POC_ID(kVectorLen), key); };
    auto prev_util = [&]() -> Ref {
        Ref u = attr(data, POC_ID(kJUtil));
        if (!u || !key) return u;
        return call_method(u.get(), POC_ID("getValueUtil"), key);
    };
    // Vectors of length 0 have a vector length of 0, as scalars do; only the
    // parent's utility tells them apart.
    Ref vector_len = vector_len_of();
    Ref zero = vector_len ? Ref::steal(PyLong_FromLong(0)) : Ref{};
    const int zero_len = zero ? PyObject_RichCompareBool(vector_len.get(), zero.get(), Py_EQ) : -1;
    if (zero_len < 0) return {};
    bool zero_length_vectors = false;
    if (zero_len) {
        Ref u = prev_util();
        if (!u) return {};
        zero_length_vectors = host_names::is_vector_utility(u.get());
    }
    Window w;
    if (window(start, stop, vector_len_of, zero_length_vectors, &w) < 0) return {};

    Ref parent_values = entry(data, POC_ID(kValues), key);
    Ref values = parent_values ? slice_of(parent_values.get(), w.position.get(), w.limit.get()) : Ref{};
    if (!values || set_entry(self, POC_ID(kValues), key, values.get()) < 0) return {};

    Ref parent_db = entry(data, POC_ID(kDbValues), key);
    if (!parent_db) return {};
    auto store_db = [&](PyObject* db) { return set_entry(self, POC_ID(kDbValues), key, db); };
    auto view_db = [&] { return entry(self, POC_ID(kDbValues), key); };
    return view_storage(self, parent_db.get(), w, vector_len_of, prev_util, store_db, view_db);
}

}  // namespace

namespace {

// start and stop of `indexes` (a slice or a range of step 1 or None), as
// ints within the parent's size; stop may lie below start (an empty view).
int view_range(PyObject* data, PyObject* indexes, Ref* start, Ref* stop) {
    Ref ticks = attr(data, POC_ID(kTimeTicks));
    const Py_ssize_t n = ticks ? PyObject_Length(ticks.get()) : -1;
    if (n < 0) return -1;
    Ref step = attr(indexes, POC_ID("step"));
    if (!step) {
        // Positions given one by one (a list, an array) are no range: said so, not as a missing attribute.
        if (PySlice_Check(indexes) || PyRange_Check(indexes) || clear_if(PyExc_AttributeError) < 0) return -1;
        PyErr_Format(PyExc_TypeError,
                     "indexes must be a slice of step 1 (or a range), not a %.200s: pass slice(start, stop)",
                     Py_TYPE(indexes)->tp_name);
        return -1;
    }
    if (step.get() != Py_None) {
        Ref one = Ref::steal(PyLong_FromLong(1));
        const int unit = one ? PyObject_RichCompareBool(step.get(), one.get(), Py_EQ) : -1;
        if (unit < 0) return -1;
        if (!unit) {
            PyErr_Format(PyExc_ValueError,
                         "a view takes a contiguous range of positions: step must be 1 or None, not %R", step.get());
            return -1;
        }
    }
    Ref bounds[2];
    Py_ssize_t at[2];
    PyObject* names[2] = {POC_ID("start"), POC_ID("stop")};
    for (int i = 0; i < 2; ++i) {
        Ref given = attr(indexes, names[i]);
        bounds[i] = given ? Ref::steal(PyNumber_Index(given.get())) : Ref{};
        if (!bounds[i]) {
            // A bound left out (slice(2, None)) or no integer: said as what to give, its own
            // refusal (an __index__ of its own may tell why) the cause.
            if (!given || !PyErr_ExceptionMatches(PyExc_TypeError)) return -1;
            PyObject* cause = take_pending();
            Ref shown = shown_briefly(given.get());
            if (!shown) {
                Py_XDECREF(cause);
                return -1;
            }
            PyErr_Format(PyExc_TypeError,
                         "indexes must have an integer start and stop, positions from 0 to %zd: its %U is %U", n,
                         names[i], shown.get());
            chain_cause(cause);
            return -1;
        }
        at[i] = PyLong_AsSsize_t(bounds[i].get());
        if (at[i] == -1 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return -1;
            PyErr_Clear();
            at[i] = PY_SSIZE_T_MAX;  // out of range either way
        }
    }
    if (at[0] < 0 || at[0] > n || at[1] < 0 || at[1] > n) {
        PyErr_Format(PyExc_IndexError, "view range %R:%R is out of range for a collection of size %zd", bounds[0].get(),
                     bounds[1].get(), n);
        return -1;
    }
    *start = std::move(bounds[0]);
    *stop = std::move(bounds[1]);
    return 0;
}

}  // namespace

int build_view(PyObject* self, PyObject* data, PyObject* indexes) {
    Ref first, last;
    if (view_range(data, indexes, &first, &last) < 0) return -1;
    Ref range = Ref::steal(PySlice_New(first.get(), last.get(), nullptr));
    Ref parent_ticks = range ? attr(data, POC_ID(kTimeTicks)) : Ref{};
    Ref ticks = parent_ticks ? Ref::steal(PyObject_GetItem(parent_ticks.get(), range.get())) : Ref{};
    if (!ticks || set_attr(self, POC_ID(kTimeTicks), ticks.get()) < 0) return -1;

    // Time-tick window: element 0 is the view's first tick.
    Ref parent_db_ticks = attr(data, POC_ID(kDbTimeTicks));
    Ref count = parent_db_ticks ? apply_binary(PyNumber_Subtract, last.get(), first.get()) : Ref{};
    Ref w = count ? window_of(parent_db_ticks.get(), first.get(), count.get()) : Ref{};
    if (!w || set_attr(self, POC_ID(kDbTimeTicks), w.get()) < 0) return -1;

    // Keys: the parent's list when it has one that is not None; only a missing one is none.
    Ref keys = attr(data, POC_ID(kKeys));
    bool has_keys = keys && keys.get() != Py_None;
    if (!keys && clear_if(PyExc_AttributeError) < 0) return -1;
    if (has_keys) keys = attr(data, POC_ID(kKeys));
    if (has_keys && !keys) return -1;
    if (set_attr(self, POC_ID(kKeys), has_keys ? keys.get() : Py_None) < 0) return -1;

    Ref parent_values = attr(data, POC_ID(kValues));
    if (!parent_values) return -1;
    if (PyDict_Check(parent_values.get())) {
        for (PyObject* name : {POC_ID(kValues), POC_ID(kDbValues), POC_ID(kVectorLen)}) {
            Ref d = Ref::steal(PyDict_New());
            if (!d || set_attr(self, name, d.get()) < 0) return -1;
        }
        Ref map_cls = host("java.util.HashMap");
        Ref j_utils = map_cls ? call(map_cls.get()) : Ref{};
        Ref parent_keys = j_utils ? attr(data, POC_ID(kKeys)) : Ref{};
        Ref it = parent_keys ? Ref::steal(PyObject_GetIter(parent_keys.get())) : Ref{};
        if (!it) return -1;
        while (Ref k = Ref::steal(PyIter_Next(it.get()))) {
            Ref util = view_of_values(self, data, k.get(), first.get(), last.get());
            if (!util || !call_method(j_utils.get(), POC_ID("put"), k.get(), util.get())) return -1;
        }
        if (PyErr_Occurred()) return -1;
        Ref map_util = host(host_names::kMapUtilsPath);
        Ref db_ticks = map_util ? attr(self, POC_ID(kDbTimeTicks)) : Ref{};
        Ref j_util = db_ticks ? call(map_util.get(), db_ticks.get(), j_utils.get()) : Ref{};
        if (!j_util || set_attr(self, POC_ID(kJUtil), j_util.get()) < 0) return -1;
    } else {
        Ref util = view_of_values(self, data, nullptr, first.get(), last.get());
        if (!util || set_attr(self, POC_ID(kJUtil), util.get()) < 0) return -1;
    }

    Ref lo = attr(data, POC_ID(kMinIat));
    if (!lo || set_attr(self, POC_ID(kMinIat), lo.get()) < 0) return -1;
    Ref hi = attr(data, POC_ID(kMaxIat));
    return hi ? set_attr(self, POC_ID(kMaxIat), hi.get()) : -1;
}

}  // namespace poc::store
