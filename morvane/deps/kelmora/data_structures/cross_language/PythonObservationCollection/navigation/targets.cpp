// Targets given as datetimes (or as text pandas reads as one): read as ticks under the
// collection's TRS, exactly.
#include "navigation/targets.hpp"
#include "store/state.hpp"
#include "base/datetimes.hpp"
#include <cstring>

namespace poc::navigation {
namespace {

// The TRS's frame, with a granularity the ticks can be counted in.
int tick_frame(PyObject* trs, TrsFrame* frame) {
    if (trs_frame(trs, frame) < 0) return -1;
    if (frame->granularity <= 0) {
        Ref g = int128_object(frame->granularity);
        if (g) PyErr_Format(PyExc_ValueError, "the collection's TRS has a granularity of %S ns", g.get());
        return -1;
    }
    return 0;
}

// Text read as pd.Timestamp reads it; naive text as wall time in the collection's
// zone, as pandas' .loc reads it on the collection's DatetimeIndex.
Ref timestamp_of_text(PyObject* text, const TrsFrame& frame) {
    Ref cls = imported_attr("pandas", "Timestamp");
    Ref at = cls ? call(cls.get(), text) : Ref{};
    Ref tzinfo = at ? attr(at.get(), POC_ID("tzinfo")) : Ref{};
    if (!tzinfo) return {};
    if (tzinfo.get() != Py_None) return at;
    Ref zone = zone_for_pandas(frame.zone_id.get());
    return zone ? call_method(at.get(), POC_ID("tz_localize"), zone.get()) : Ref{};
}

}  // namespace

Ref target_tick(PyObject* self, PyObject* target, bool* between) {
    *between = false;
    if (PyLong_Check(target)) return Ref::borrow(target);  // ticks, and every Java caller's Long
    const bool text = PyUnicode_Check(target);
    const int datetime = text ? 1 : is_datetime(target);
    if (datetime <= 0) return datetime < 0 ? Ref{} : Ref::borrow(target);
    Ref trs = attr(self, POC_ID(store::kTrs));
    if (!trs) return {};
    if (trs.get() == Py_None) {
        PyErr_Format(PyExc_TypeError,
                     "a %s target (%R) needs a collection with a TRS, and this one has none: "
                     "its ticks are plain integers, so give an integer tick",
                     text ? "str" : "datetime", target);
        return {};
    }
    TrsFrame frame;
    Ref when = Ref::borrow(target);
    if (text) {
        if (tick_frame(trs.get(), &frame) < 0) return {};
        when = timestamp_of_text(target, frame);
        if (!when) return {};
    }
    Instant at;
    if (instant_of(when.get(), &at) < 0) return {};
    if (!text && tick_frame(trs.get(), &frame) < 0) return {};
    // As pandas, a naive datetime is not compared with instants of a zone; "Z" (UTC) takes it as UTC.
    if (!at.aware && PyUnicode_CompareWithASCIIString(frame.zone_id.get(), "Z") != 0) {
        PyErr_Format(PyExc_TypeError, "cannot compare the tz-naive datetime %R with ticks in %U: give it a zone",
                     target, frame.zone_id.get());
        return {};
    }
    const __int128 offset = at.ns - frame.start;
    __int128 tick = offset / frame.granularity;
    const __int128 rest = offset % frame.granularity;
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
