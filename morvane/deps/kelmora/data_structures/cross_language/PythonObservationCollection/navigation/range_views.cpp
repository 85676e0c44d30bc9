// Head, tail and sub sets: a range of positions found by the searches, then a
// view over it built by the class the module holds at the call.
#include "navigation/internal.hpp"
#include "navigation/navigation.hpp"
#include "store/store.hpp"
#include "base/module_state.hpp"

namespace poc::navigation {
namespace {

Ref plus_one(Ref x) {
    Ref one = Ref::steal(PyLong_FromLong(1));
    return x && one ? Ref::steal(PyNumber_Add(x.get(), one.get())) : Ref{};
}

// PythonObservationCollection((np.array([]), np.array([])))
PyObject* empty_result() {
    Ref cls = global(POC_ID("PythonObservationCollection"));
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
    Ref cls = global(POC_ID("PythonObservationCollection"));
    if (!cls) return nullptr;
    Ref range = Ref::steal(PySlice_New(start, stop, nullptr));
    if (!range) return nullptr;
    PyObject* args[] = {nullptr, self, range.get()};
    return PyObject_Vectorcall(cls.get(), args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
}

// First position of a tail or sub set; -1 when no tick is above an
// exclusive bound.
// Between two ticks, a start is the tick above the target, inclusive.
Ref range_start(PyObject* self, PyObject* from_target, PyObject* inclusive) {
    bool between;
    Ref tick = rounded_target(self, from_target, true, &between);
    if (!tick) return {};
    PyObject* from_tick = tick.get();
    const int inc = between ? 1 : PyObject_IsTrue(inclusive);
    if (inc < 0) return {};
    if (!inc) return call_self(self, POC_ID("_get_higher_index"), get_higher_index, from_tick);
    Ref first = attr(self, POC_ID("_min_time_tick"));
    const int all = first ? compare(first.get(), from_tick, Py_GE) : -1;
    if (all < 0) return {};
    if (all) return Ref::steal(PyLong_FromLong(0));
    return plus_one(call_self(self, POC_ID("_get_lower_index"), get_lower_index, from_tick));
}

// End (exclusive) of a head or sub set.
// Between two ticks, a stop is the tick below the target, inclusive.
Ref range_stop(PyObject* self, PyObject* to_target, PyObject* inclusive) {
    bool between;
    Ref tick = rounded_target(self, to_target, false, &between);
    if (!tick) return {};
    PyObject* to_tick = tick.get();
    const int inc = between ? 1 : PyObject_IsTrue(inclusive);
    if (inc < 0) return {};
    if (!inc) return plus_one(call_self(self, POC_ID("_get_lower_index"), get_lower_index, to_tick));
    Ref last = attr(self, POC_ID("_max_time_tick"));
    const int all = last ? compare(last.get(), to_tick, Py_LE) : -1;
    if (all < 0) return {};
    if (!all) return call_self(self, POC_ID("_get_higher_index"), get_higher_index, to_tick);
    const Py_ssize_t n = store::tick_count(self);
    return n < 0 ? Ref{} : Ref::steal(PyLong_FromSsize_t(n));
}

}  // namespace

PyObject* headSet(PyObject* const* a) {
    PyObject* self = a[0];
    const Py_ssize_t n = store::tick_count(self);
    if (n < 0) return nullptr;
    if (n == 0) return empty_result();
    Ref stop = range_stop(self, a[1], a[2]);
    if (!stop) return nullptr;
    const int missing = equals_minus_one(stop.get());
    if (missing) return missing < 0 ? nullptr : empty_result();
    Ref zero = Ref::steal(PyLong_FromLong(0));
    return zero ? view(self, zero.get(), stop.get()) : nullptr;
}

PyObject* tailSet(PyObject* const* a) {
    PyObject* self = a[0];
    Py_ssize_t n = store::tick_count(self);
    if (n < 0) return nullptr;
    if (n == 0) return empty_result();
    Ref start = range_start(self, a[1], a[2]);
    if (!start) return nullptr;
    const int missing = equals_minus_one(start.get());
    if (missing) return missing < 0 ? nullptr : empty_result();
    n = store::tick_count(self);
    Ref stop = n < 0 ? Ref{} : Ref::steal(PyLong_FromSsize_t(n));
    return stop ? view(self, start.get(), stop.get()) : nullptr;
}

PyObject* subSet(PyObject* const* a) {
    PyObject* self = a[0];
    const Py_ssize_t n = store::tick_count(self);
    if (n < 0) return nullptr;
    if (n == 0) return empty_result();
    Ref start = range_start(self, a[1], a[2]);
    if (!start) return nullptr;
    int missing = equals_minus_one(start.get());
    if (missing) return missing < 0 ? nullptr : empty_result();
    Ref stop = range_stop(self, a[3], a[4]);
    if (!stop) return nullptr;
    missing = equals_minus_one(stop.get());
    if (missing) return missing < 0 ? nullptr : empty_result();
    return view(self, start.get(), stop.get());
}

}  // namespace poc::navigation
