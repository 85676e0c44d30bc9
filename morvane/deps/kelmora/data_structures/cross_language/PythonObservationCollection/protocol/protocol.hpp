// The Java collection protocol: the accessors through which the host reads what backs a
// collection (accessors.cpp), iteration, streams and bulk conversion (iteration.cpp), and the
// conversion to a host time series and to text (conversion.cpp).
#pragma once
#include "base/lookups.hpp"

namespace poc::protocol {
// The methods' bodies (MethodBody, base/calls.hpp).
MethodBody getVectorLength, iterator, forEach, parallelStream, spliterator, stream, toArray, descendingIterator,
    toTimeSeriesWithoutTRS, toTimeSeriesWithTRS, toTimeSeries, toCollection, toList, size, isEmpty, getTRS,
    isPythonBacked, isDirectBuffer, bufferIsDict, getValueBuffer, getValueList, getTimeTickBuffer, getKeys,
    getPythonUtil, toString;
MethodBody str;  // __str__
}  // namespace poc::protocol
