/*
 * Each function here fails at once: it sets NotImplementedError with its own name as the message
 * and returns null. The argument array is unnamed and never read, so the outcome is the same
 * whatever the collection or target, empty or None included. Nothing is shared between the
 * functions, and they can be called in any order.
 */
#include "navigation/navigation.hpp"

// Bodies not written yet.
namespace poc::navigation {
// The error must be set before the null goes back: CPython turns a null result with no exception
// pending into a SystemError.
PyObject* j_observation(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "j_observation"); return nullptr; }
PyObject* contains(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "contains"); return nullptr; }
PyObject* containsAll(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "containsAll"); return nullptr; }
PyObject* ceiling(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "ceiling"); return nullptr; }
// The namespace and the pointer parameter keep this apart from the C library's floor on doubles;
// the same goes for ceiling.
PyObject* floor(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "floor"); return nullptr; }
PyObject* headSet(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "headSet"); return nullptr; }
PyObject* tailSet(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "tailSet"); return nullptr; }
PyObject* subSet(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "subSet"); return nullptr; }
PyObject* first(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "first"); return nullptr; }
PyObject* last(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "last"); return nullptr; }
PyObject* higher(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "higher"); return nullptr; }
PyObject* lower(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "lower"); return nullptr; }
PyObject* get_min_index(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "get_min_index"); return nullptr; }
PyObject* get_max_index(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "get_max_index"); return nullptr; }
// A null here is a failure, unlike the Python integer -1 with which search_literal reports that no
// position qualifies.
PyObject* get_higher_index(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "get_higher_index"); return nullptr; }
PyObject* get_lower_index(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "get_lower_index"); return nullptr; }
PyObject* get_ceiling_index(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "get_ceiling_index"); return nullptr; }
PyObject* get_floor_index(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "get_floor_index"); return nullptr; }
}  // namespace poc::navigation
