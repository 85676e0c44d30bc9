// Java collection protocol: accessors, iteration, time series, text.
#pragma once
#include "base/lookups.hpp"

namespace poc::protocol {
PyObject* getVectorLength(PyObject* const* a);
PyObject* iterator(PyObject* const* a);
PyObject* forEach(PyObject* const* a);
PyObject* parallelStream(PyObject* const* a);
PyObject* spliterator(PyObject* const* a);
PyObject* stream(PyObject* const* a);
PyObject* toArray(PyObject* const* a);
PyObject* descendingIterator(PyObject* const* a);
PyObject* toTimeSeriesWithoutTRS(PyObject* const* a);
PyObject* toTimeSeriesWithTRS(PyObject* const* a);
PyObject* toTimeSeries(PyObject* const* a);
PyObject* toCollection(PyObject* const* a);
PyObject* toList(PyObject* const* a);
PyObject* size(PyObject* const* a);
PyObject* isEmpty(PyObject* const* a);
PyObject* getTRS(PyObject* const* a);
PyObject* isPythonBacked(PyObject* const* a);
PyObject* isDirectBuffer(PyObject* const* a);
PyObject* bufferIsDict(PyObject* const* a);
PyObject* getValueBuffer(PyObject* const* a);
PyObject* getValueList(PyObject* const* a);
PyObject* getTimeTickBuffer(PyObject* const* a);
PyObject* getKeys(PyObject* const* a);
PyObject* getPythonUtil(PyObject* const* a);
PyObject* toString(PyObject* const* a);
PyObject* str(PyObject* const* a);  // __str__
PyObject* to_pandas(PyObject* const* a);
PyObject* repr(PyObject* const* a);       // __repr__
PyObject* copy(PyObject* const* a);       // __copy__
PyObject* deepcopy(PyObject* const* a);   // __deepcopy__
PyObject* reduce(PyObject* const* a);     // __reduce__
PyObject* from_pickle(PyObject* const* a);  // _from_pickle(cls, data, iat, trs): a pickle's loader
}  // namespace poc::protocol
