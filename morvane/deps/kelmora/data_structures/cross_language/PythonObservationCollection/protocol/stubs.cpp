/*
 * Raises Python's NotImplementedError from each function in poc::protocol defined below, with the
 * function's own name as the message. Control takes one path throughout: the error indicator of
 * the current thread is set, then a null pointer is returned, which is how CPython signals that an
 * exception is pending. The argument array is unnamed and never read, so its length and contents
 * have no effect on the result. The functions don't call one another, and the only state they
 * touch is that indicator, so the calling thread must hold the GIL.
 */
#include "protocol/protocol.hpp"

// Bodies not written yet.
namespace poc::protocol {
// The exception has to be set before the null return, because null with no exception pending makes
// CPython raise SystemError in many call paths. No reference is created for the caller, so there
// is nothing to release.
PyObject* getVectorLength(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "getVectorLength"); return nullptr; }
PyObject* iterator(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "iterator"); return nullptr; }
PyObject* forEach(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "forEach"); return nullptr; }
PyObject* parallelStream(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "parallelStream"); return nullptr; }
PyObject* spliterator(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "spliterator"); return nullptr; }
PyObject* stream(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "stream"); return nullptr; }
PyObject* toArray(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "toArray"); return nullptr; }
PyObject* descendingIterator(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "descendingIterator"); return nullptr; }
// The message is a literal typed separately from the function name, so a rename must change both;
// it is what tells this failure from those of toTimeSeriesWithTRS and toTimeSeries.
PyObject* toTimeSeriesWithoutTRS(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "toTimeSeriesWithoutTRS"); return nullptr; }
PyObject* toTimeSeriesWithTRS(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "toTimeSeriesWithTRS"); return nullptr; }
PyObject* toTimeSeries(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "toTimeSeries"); return nullptr; }
PyObject* toCollection(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "toCollection"); return nullptr; }
PyObject* toList(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "toList"); return nullptr; }
PyObject* size(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "size"); return nullptr; }
// Null here means failure, not a false answer: a false result would be a real object, Py_False, so
// callers must test for null before testing truth.
PyObject* isEmpty(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "isEmpty"); return nullptr; }
PyObject* getTRS(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "getTRS"); return nullptr; }
PyObject* isPythonBacked(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "isPythonBacked"); return nullptr; }
PyObject* isDirectBuffer(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "isDirectBuffer"); return nullptr; }
PyObject* bufferIsDict(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "bufferIsDict"); return nullptr; }
PyObject* getValueBuffer(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "getValueBuffer"); return nullptr; }
PyObject* getValueList(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "getValueList"); return nullptr; }
PyObject* getTimeTickBuffer(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "getTimeTickBuffer"); return nullptr; }
PyObject* getKeys(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "getKeys"); return nullptr; }
PyObject* getPythonUtil(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "getPythonUtil"); return nullptr; }
PyObject* toString(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "toString"); return nullptr; }
PyObject* str(PyObject* const*) { PyErr_SetString(PyExc_NotImplementedError, "str"); return nullptr; }
}  // namespace poc::protocol
