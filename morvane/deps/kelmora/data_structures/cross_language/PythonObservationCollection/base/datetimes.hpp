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

// What a TRS reads ticks under: its granularity and start in nanoseconds, exact
// (from seconds and nanos, so a granularity beyond toNanos' range stays whole), and
// str() of its zone's id.
struct TrsFrame {
    __int128 granularity = 0;
    __int128 start = 0;
    Ref zone_id;
};

// trs._j_trs read as a TrsFrame; -1 with the error set.
int trs_frame(PyObject* trs, TrsFrame* out);

}  // namespace poc
