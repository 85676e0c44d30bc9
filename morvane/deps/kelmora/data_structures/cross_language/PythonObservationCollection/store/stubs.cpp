/*
 * Every function here raises NotImplementedError with its own name as the message and returns
 * null, leaving its arguments unread, so a call surfaces in Python as an ordinary exception that
 * says which operation was reached.
 */
#include "store/store.hpp"

// Bodies not written yet.
namespace poc::store {
PyObject* init(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "init"); return nullptr; }
PyObject* calculate_iat(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "calculate_iat"); return nullptr; }
PyObject* get_j_util_from_prev(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "get_j_util_from_prev"); return nullptr; }
PyObject* get_j_util_generic_from_prev(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "get_j_util_generic_from_prev"); return nullptr; }
PyObject* get_db_j_utils(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "get_db_j_utils"); return nullptr; }
PyObject* determine_db_values(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "determine_db_values"); return nullptr; }
}  // namespace poc::store
