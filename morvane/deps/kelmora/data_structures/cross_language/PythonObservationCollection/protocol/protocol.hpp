// Java collection protocol: accessors, iteration, time series, text.
#pragma once
#include "base/lookups.hpp"

namespace poc::protocol {
// The methods' bodies (MethodBody, base/calls.hpp).
MethodBody getVectorLength, iterator, forEach, parallelStream, spliterator, stream, toArray, descendingIterator,
    toTimeSeriesWithoutTRS, toTimeSeriesWithTRS, toTimeSeries, toCollection, toList, size, isEmpty, getTRS,
    isPythonBacked, isDirectBuffer, bufferIsDict, getValueBuffer, getValueList, getTimeTickBuffer, getKeys,
    getPythonUtil, toString, to_pandas;
MethodBody str;  // __str__
MethodBody repr;  // __repr__
MethodBody copy;  // __copy__
MethodBody deepcopy;  // __deepcopy__
MethodBody reduce;  // __reduce__
MethodBody from_pickle;  // _from_pickle(cls, data, iat, trs): a pickle's loader
}  // namespace poc::protocol
