// Point queries: single observations found by the index searches and read
// through the Java utility. Methods are called through the instance; when one
// is the class's own its body runs directly.
#include "navigation/not_found.hpp"
#include "navigation/targets.hpp"
#include "navigation/navigation.hpp"
#include "navigation/search.hpp"
#include "store/state.hpp"
#include "base/function.hpp"
#include "base/java_calls.hpp"

namespace poc::navigation {
namespace {

PyObject* observation_at(PyObject* self, Py_ssize_t index) {
    Ref i = Ref::steal(PyLong_FromSsize_t(index));
    return i ? call_self(self, POC_ID("_j_observation"), j_observation, i.get()).release() : nullptr;
}

// A search, run through the instance by its name.
struct Search {
    PyObject* name;
    Impl impl;
};

// ceiling, floor, higher and lower: the observation at the search's result. A tick
// present is found at one end of its run; a target between two ticks finds the
// near end, as a tick between them would: it searches as higher does from the
// tick below it (ceiling, higher) or as lower does from the tick above (floor,
// lower), `up` saying which.
PyObject* nearest(PyObject* const* a, Search exact, Search between_ticks, bool up, const char* empty_message) {
    PyObject* self = a[0];
    bool between;
    Ref target = rounded_target(self, a[1], up, &between);
    if (!target) return nullptr;
    Py_ssize_t n = remembered_tick_count(self);
    if (n < 0 && (n = store::tick_count(self)) < 0) return nullptr;
    if (n == 0) {
        PyErr_SetString(PyExc_Exception, empty_message);
        return nullptr;
    }
    const Search& search = between ? between_ticks : exact;
    Ref result = call_self(self, search.name, search.impl, target.get());
    if (!result) return nullptr;
    const int missing = equals_minus_one(result.get());
    if (missing < 0) return nullptr;
    if (missing) return none();
    return call_self(self, POC_ID("_j_observation"), j_observation, result.get()).release();
}

}  // namespace

PyObject* j_observation(PyObject* const* a) {
    Ref util = attr(a[0], POC_ID(store::kJUtil));
    return util ? call_java_method(util.get(), POC_ID("getObservation"), a[1]).release() : nullptr;
}

PyObject* first(PyObject* const* a) {
    const Py_ssize_t n = store::tick_count(a[0]);
    if (n < 0) return nullptr;
    if (n == 0) {
        PyErr_SetNone(PyExc_Exception);
        return nullptr;
    }
    return observation_at(a[0], 0);
}

PyObject* last(PyObject* const* a) {
    Py_ssize_t n = store::tick_count(a[0]);
    if (n < 0) return nullptr;
    if (n == 0) {
        PyErr_SetNone(PyExc_Exception);
        return nullptr;
    }
    n = store::tick_count(a[0]);
    return n < 0 ? nullptr : observation_at(a[0], n - 1);
}

PyObject* ceiling(PyObject* const* a) {
    return nearest(a, {POC_ID("_get_ceiling_index"), get_ceiling_index},
                   {POC_ID("_get_higher_index"), get_higher_index}, false, "cannot get ceiling of empty collection");
}

// The message is the one the interface has always given for floor.
PyObject* floor(PyObject* const* a) {
    return nearest(a, {POC_ID("_get_floor_index"), get_floor_index}, {POC_ID("_get_lower_index"), get_lower_index},
                   true, "cannot get first observation of empty collection");
}

PyObject* higher(PyObject* const* a) {
    return nearest(a, {POC_ID("_get_higher_index"), get_higher_index}, {POC_ID("_get_higher_index"), get_higher_index},
                   false, "cannot get higher of empty collection");
}

PyObject* lower(PyObject* const* a) {
    return nearest(a, {POC_ID("_get_lower_index"), get_lower_index}, {POC_ID("_get_lower_index"), get_lower_index},
                   true, "cannot get lower of empty collection");
}
// Whether the ceiling observation has the tick; above the last tick there is
// none, and the tick is not contained.
PyObject* contains(PyObject* const* a) {
    bool between;
    Ref target = target_tick(a[0], a[1], &between);
    if (!target) return nullptr;
    Ref found = call_self(a[0], POC_ID("ceiling"), ceiling, target.get());
    if (!found) return nullptr;
    if (found.get() == Py_None || between) Py_RETURN_FALSE;  // no tick lies between two ticks
    Ref tick = call_method(found.get(), POC_ID("getTimeTick"));
    return tick ? PyObject_RichCompare(tick.get(), target.get(), Py_EQ) : nullptr;
}

// Whether every tick of the argument is contained. Anything iterable (a Java
// collection, a Python sequence, set or generator, a mapping's keys) is read
// as its ticks; any other object is read through its items(), as the
// interface first did.
PyObject* containsAll(PyObject* const* a) {
    PyObject* self = a[0];
    PyObject* ticks = a[1];
    Ref it;
    if (Py_TYPE(ticks)->tp_iter || PySequence_Check(ticks)) {
        it = Ref::steal(PyObject_GetIter(ticks));
    } else {
        Ref items = call_method(ticks, POC_ID("items"));
        if (!items) return nullptr;
        it = Ref::steal(PyObject_GetIter(items.get()));
    }
    if (!it) return nullptr;
    while (Ref tick = Ref::steal(PyIter_Next(it.get()))) {
        Ref held = call_self(self, POC_ID("contains"), contains, tick.get());
        if (!held) return nullptr;
        const int truth = PyObject_IsTrue(held.get());
        if (truth < 0) return nullptr;
        if (!truth) Py_RETURN_FALSE;
    }
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_TRUE;
}

}  // namespace poc::navigation
