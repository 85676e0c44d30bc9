// Targets given as datetimes: read as ticks under the collection's TRS, exactly.
#include "navigation/internal.hpp"
#include "base/datetimes.hpp"
#include <cstring>

namespace poc::navigation {
namespace {

// The TRS's granularity and start in nanoseconds, and its zone's id.
int trs_frame(PyObject* trs, __int128* granularity, __int128* start, Ref* zone_id) {
    Ref j = attr(trs, POC_ID("_j_trs"));
    Ref g = j ? call_method(j.get(), POC_ID("getGranularity")) : Ref{};
    Ref g_ns = g ? call_method(g.get(), POC_ID("toNanos")) : Ref{};
    Ref first = g_ns ? call_method(j.get(), POC_ID("getStart")) : Ref{};
    Ref second = first ? call_method(first.get(), POC_ID("toEpochSecond")) : Ref{};
    Ref nano = second ? call_method(first.get(), POC_ID("getNano")) : Ref{};
    Ref zone = nano ? call_method(first.get(), POC_ID("getZone")) : Ref{};
    Ref id = zone ? call_method(zone.get(), POC_ID("getId")) : Ref{};
    *zone_id = id ? Ref::steal(PyObject_Str(id.get())) : Ref{};
    if (!*zone_id) return -1;
    const long long gran = PyLong_AsLongLong(g_ns.get());
    const long long sec = PyLong_AsLongLong(second.get());
    const long long ns = PyLong_AsLongLong(nano.get());
    if (PyErr_Occurred()) return -1;
    if (gran <= 0) {
        PyErr_Format(PyExc_ValueError, "the collection's TRS has a granularity of %lld ns", gran);
        return -1;
    }
    *granularity = gran;
    *start = static_cast<__int128>(sec) * 1000000000 + ns;
    return 0;
}

}  // namespace

Ref target_tick(PyObject* self, PyObject* target, bool* between) {
    *between = false;
    if (PyLong_Check(target)) return Ref::borrow(target);  // ticks, and every Java caller's Long
    const int datetime = is_datetime(target);
    if (datetime <= 0) return datetime < 0 ? Ref{} : Ref::borrow(target);
    Ref trs = attr(self, POC_ID("_trs"));
    if (!trs) return {};
    if (trs.get() == Py_None) {
        PyErr_Format(PyExc_TypeError,
                     "a datetime target (%R) needs a collection with a TRS, and this one has none: "
                     "its ticks are plain integers, so give an integer tick",
                     target);
        return {};
    }
    Instant at;
    if (instant_of(target, &at) < 0) return {};
    __int128 granularity, start;
    Ref zone;
    if (trs_frame(trs.get(), &granularity, &start, &zone) < 0) return {};
    // As pandas, a naive datetime is not compared with instants of a zone; "Z" (UTC) takes it as UTC.
    if (!at.aware && PyUnicode_CompareWithASCIIString(zone.get(), "Z") != 0) {
        PyErr_Format(PyExc_TypeError, "cannot compare the tz-naive datetime %R with ticks in %U: give it a zone",
                     target, zone.get());
        return {};
    }
    const __int128 offset = at.ns - start;
    __int128 tick = offset / granularity;
    const __int128 rest = offset % granularity;
    if (rest < 0) --tick;
    *between = rest != 0 || !at.whole;
    return int128_object(tick);
}

Ref rounded_target(PyObject* self, PyObject* target, bool up, bool* between) {
    Ref tick = target_tick(self, target, between);
    if (!tick || !*between || !up) return tick;
    Ref one = Ref::steal(PyLong_FromLong(1));
    return one ? Ref::steal(PyNumber_Add(tick.get(), one.get())) : Ref{};
}

}  // namespace poc::navigation
