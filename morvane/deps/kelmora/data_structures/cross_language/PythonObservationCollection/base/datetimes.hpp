// Datetimes read exactly as nanoseconds since the epoch: datetime.datetime
// (pandas' Timestamp included), datetime.date and numpy.datetime64, whatever
// their unit. Naive ones count as UTC.
#pragma once
#include "base/ref.hpp"

namespace poc {

// 1 when o is one of the datetimes above, 0 when not, -1 on error.
int is_datetime(PyObject* o);

// Whether o is pandas' NaT or a numpy.datetime64 NaT (no error is set).
bool is_nat(PyObject* o);

// An instant: nanoseconds since the epoch, rounded down when the datetime
// holds a fraction of a nanosecond (then whole is false).
struct Instant {
    __int128 ns = 0;
    bool whole = true;
    bool aware = false;
};

// o's instant; -1 with the error set (ValueError for NaT).
int instant_of(PyObject* o, Instant* out);

// A Python int of any size.
Ref int128_object(__int128 v);

}  // namespace poc
