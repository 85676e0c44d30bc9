// The index searches: a bisection of `_time_ticks` inside a window that the
// inter-arrival-time bounds narrow.
//
// The window edges are computed exactly. `_get_min_index` and `_get_max_index`
// divide in double precision, which for distances of 2^53 and more can put an
// edge one position past the answer; they stay as they are for their callers,
// and a search calls them only when a subclass overrides them. Before
// bisecting, each search checks its window edges against the neighbouring
// ticks and opens an edge that excludes the answer, so a window from an
// override, from bounds that do not hold for the ticks, or from a distance
// numpy's int64 subtraction wrapped, still gives the right position for
// ascending ticks.
//
// Two paths run the same algorithm (bisect.hpp): a C++ one for the common
// case (an exact int64 ndarray, an integer target, plain integer attributes,
// the class's own window methods) that makes no Python object
// (search_fast.cpp), and the literal one, the Python-level operations, for
// everything else (search_literal.cpp).
#include "navigation/search.hpp"
#include "navigation/navigation.hpp"

namespace poc::navigation {
namespace {

template <Kind K>
PyObject* search(PyObject* const* a) {
    Py_ssize_t result;
    if (search_fast<K>(a[0], a[1], &result)) return PyLong_FromSsize_t(result);
    return search_literal<K>(a[0], a[1]);
}

}  // namespace

PyObject* get_higher_index(PyObject* const* a) { return search<Kind::higher>(a); }
PyObject* get_lower_index(PyObject* const* a) { return search<Kind::lower>(a); }
PyObject* get_ceiling_index(PyObject* const* a) { return search<Kind::ceiling>(a); }
PyObject* get_floor_index(PyObject* const* a) { return search<Kind::floor>(a); }

}  // namespace poc::navigation

Py_ssize_t poc_take_ticks_read() {
    poc::navigation::count_ticks_read = true;
    const Py_ssize_t n = poc::navigation::plain_ticks_read;
    poc::navigation::plain_ticks_read = 0;
    return n;
}
