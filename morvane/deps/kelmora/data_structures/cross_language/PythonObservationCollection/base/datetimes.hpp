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

// A datetime64 unit, as numpy.datetime_data names it, with its count (7 in "7D").
struct DatetimeUnit {
    long long count = 1;
    long long ns_per = 0;  // nanoseconds per unit, or
    long long per_ns = 0;  // units per nanosecond, or
    int months = 0;        // months per unit (a month, a year): counted on the calendar
};

// The unit of that name and count; false with ValueError for one that counts no
// instants (numpy's generic unit).
bool datetime_unit(const char* name, long long count, DatetimeUnit* out);

// The instant `raw` units after the epoch, in nanoseconds, rounded down (whole
// false when a fraction of a nanosecond was dropped). Exact wherever 128 bits
// hold it; beyond, the instant comes as +-2^126 ns, far outside every tick.
__int128 unit_instant(int64_t raw, const DatetimeUnit& unit, bool* whole);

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

// The seconds of a zone offset id ("+hh:mm", "+hh:mm:ss", or a region such as "UTC+hh:mm" that
// stands for one); false when the id names no fixed offset.
bool offset_seconds(const char* id, long* seconds);

// The zone to give pandas for a Java zone id: UTC for "Z", a fixed offset to the
// second, or the region.
Ref zone_for_pandas(PyObject* zone_id);

}  // namespace poc
