// Head, tail and sub sets: a range of positions found by the searches, then a
// view over it built by the class the module holds at the call.
#include "navigation/not_found.hpp"
#include "navigation/targets.hpp"
#include "navigation/navigation.hpp"
#include "store/state.hpp"
#include "base/function.hpp"
#include "base/host_names.hpp"
#include "base/module_state.hpp"

namespace poc::navigation {
namespace {

// PythonObservationCollection((np.array([]), np.array([])))
PyObject* empty_result() {
    Ref cls = global(POC_ID(host_names::kClassName));
    if (!cls) return nullptr;
    Ref arrays[2];
    for (Ref& array : arrays) {
        Ref np = global(POC_ID("np"));
        Ref nothing = np ? Ref::steal(PyList_New(0)) : Ref{};
        array = nothing ? call_method(np.get(), POC_ID("array"), nothing.get()) : Ref{};
        if (!array) return nullptr;
    }
    Ref data = Ref::steal(PyTuple_Pack(2, arrays[0].get(), arrays[1].get()));
    return data ? call(cls.get(), data.get()).release() : nullptr;
}

// PythonObservationCollection(self, indexes=slice(start, stop))
PyObject* view(PyObject* self, PyObject* start, PyObject* stop) {
    PyObject* kwnames = state().indexes_kwnames;
    Ref cls = global(POC_ID(host_names::kClassName));
    if (!cls) return nullptr;
    Ref range = Ref::steal(PySlice_New(start, stop, nullptr));
    if (!range) return nullptr;
    PyObject* args[] = {nullptr, self, range.get()};
    return PyObject_Vectorcall(cls.get(), args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
}

// A start or a stop read from its target: the tick (rounded up for a start, down for a stop),
// whether the bound includes it (a target between two ticks always does), and, only when it
// does, whether every tick lies within it: the collection's `edge` tick compared by `op`.
struct Bound {
    Ref tick;
    int inclusive = 0;
    int all_within = 0;
};

int read_bound(PyObject* self, PyObject* target, PyObject* inclusive, bool up, PyObject* edge, int op, Bound* b) {
    bool between;
    b->tick = rounded_target(self, target, up, &between);
    if (!b->tick) return -1;
    b->inclusive = between ? 1 : PyObject_IsTrue(inclusive);
    if (b->inclusive <= 0) return b->inclusive;
    Ref edge_tick = attr(self, edge);
    b->all_within = edge_tick ? compare(edge_tick.get(), b->tick.get(), op) : -1;
    return b->all_within < 0 ? -1 : 0;
}

Ref higher_index(PyObject* self, PyObject* tick) {
    return call_self(self, POC_ID("_get_higher_index"), get_higher_index, tick);
}

Ref lower_index_plus_one(PyObject* self, PyObject* tick) {
    Ref lower = call_self(self, POC_ID("_get_lower_index"), get_lower_index, tick);
    Ref one = Ref::steal(PyLong_FromLong(1));
    return lower && one ? Ref::steal(PyNumber_Add(lower.get(), one.get())) : Ref{};
}

// First position of a tail or sub set; -1 when no tick is above an
// exclusive bound.
// Between two ticks, a start is the tick above the target, inclusive.
Ref range_start(PyObject* self, PyObject* from_target, PyObject* inclusive) {
    Bound b;
    if (read_bound(self, from_target, inclusive, true, POC_ID(store::kMinTimeTick), Py_GE, &b) < 0) return {};
    if (!b.inclusive) return higher_index(self, b.tick.get());
    if (b.all_within) return Ref::steal(PyLong_FromLong(0));
    return lower_index_plus_one(self, b.tick.get());
}

// End (exclusive) of a head or sub set.
// Between two ticks, a stop is the tick below the target, inclusive.
Ref range_stop(PyObject* self, PyObject* to_target, PyObject* inclusive) {
    Bound b;
    if (read_bound(self, to_target, inclusive, false, POC_ID(store::kMaxTimeTick), Py_LE, &b) < 0) return {};
    if (!b.inclusive) return lower_index_plus_one(self, b.tick.get());
    if (!b.all_within) return higher_index(self, b.tick.get());
    const Py_ssize_t n = store::tick_count(self);
    return n < 0 ? Ref{} : Ref::steal(PyLong_FromSsize_t(n));
}

// A position read by range_start or range_stop from a (target, inclusive) pair: 1 with *at
// set, 0 when the bound leaves no tick in the range, -1 on error.
int position(PyObject* self, Ref (*bound)(PyObject*, PyObject*, PyObject*), PyObject* const* pair, Ref* at) {
    *at = bound(self, pair[0], pair[1]);
    if (!*at) return -1;
    const int missing = equals_minus_one(at->get());
    return missing < 0 ? -1 : !missing;
}

// The view from the start read from `from` to the stop read from `to`; without one, the
// collection's own edge. An empty collection when it has no tick or a bound leaves none.
PyObject* range_view(PyObject* self, PyObject* const* from, PyObject* const* to) {
    Py_ssize_t n = store::tick_count(self);
    if (n < 0) return nullptr;
    if (n == 0) return empty_result();
    Ref start, stop;
    int found = from ? position(self, range_start, from, &start) : 1;
    if (found > 0 && to) found = position(self, range_stop, to, &stop);
    if (found <= 0) return found < 0 ? nullptr : empty_result();
    if (!from) start = Ref::steal(PyLong_FromLong(0));
    if (!to) {
        n = store::tick_count(self);  // the length as it is after the start's search
        stop = n < 0 ? Ref{} : Ref::steal(PyLong_FromSsize_t(n));
    }
    return start && stop ? view(self, start.get(), stop.get()) : nullptr;
}

}  // namespace

PyObject* headSet(PyObject* const* a) { return range_view(a[0], nullptr, a + 1); }

PyObject* tailSet(PyObject* const* a) { return range_view(a[0], a + 1, nullptr); }

PyObject* subSet(PyObject* const* a) { return range_view(a[0], a + 1, a + 3); }

}  // namespace poc::navigation
