// Navigation: index search, point queries, range views.
#pragma once
#include "base/lookups.hpp"

namespace poc::navigation {
PyObject* j_observation(PyObject* const* a);
PyObject* contains(PyObject* const* a);
PyObject* containsAll(PyObject* const* a);
PyObject* ceiling(PyObject* const* a);
PyObject* floor(PyObject* const* a);
PyObject* headSet(PyObject* const* a);
PyObject* tailSet(PyObject* const* a);
PyObject* subSet(PyObject* const* a);
PyObject* first(PyObject* const* a);
PyObject* last(PyObject* const* a);
PyObject* higher(PyObject* const* a);
PyObject* lower(PyObject* const* a);
PyObject* get_min_index(PyObject* const* a);
PyObject* get_max_index(PyObject* const* a);
PyObject* get_higher_index(PyObject* const* a);
PyObject* get_lower_index(PyObject* const* a);
PyObject* get_ceiling_index(PyObject* const* a);
PyObject* get_floor_index(PyObject* const* a);
}  // namespace poc::navigation
