/*
 * Turns Python dates, datetimes and numpy datetime64 scalars into a count of nanoseconds from
 * 1970-01-01 UTC, and turns zone ids into zones pandas can use. Counts are held in 128 bits
 * because coarse datetime64 units reach far beyond int64 nanoseconds. An element normally passes
 * is_datetime first, then instant_of, which refuses NaT and picks the route: calendar fields for a
 * date or datetime, the raw int64 and its unit for a datetime64. Separately, trs_frame reads a
 * time frame from a Java object, whose zone id has the form zone_for_pandas takes. Failures leave
 * the Python error set, except in is_nat and offset_seconds.
 */
#include "base/datetimes.hpp"
#include "base/calls.hpp"
#include "base/host_names.hpp"
#include "base/lookups.hpp"
#include "base/names.hpp"
#include "base/numpy_internals.hpp"
#include <datetime.h>
#include <cstring>

namespace poc {
namespace {

// The PyDate and PyDelta macros read through PyDateTimeAPI, which is null until imported, so this
// must succeed before the first of them runs. False leaves the import's error set.
bool datetime_api() {
    if (!PyDateTimeAPI) PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}


// Days from 1970-01-01 to a proleptic Gregorian date; 128 bits, so that the
// years of any int64 count of months fit.
__int128 days_from_civil(__int128 y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day is the last day of its year: January and
    // February belong to the year before. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306
    // and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are first moved down by 399 to get the
    // floor: year -1 falls in era -1, with yoe 399, and yoe stays within 0 to 399.
    const __int128 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<__int128>(doe) - 719468;
}

constexpr long long kNsPerSecond = 1000000000LL;
constexpr long long kNsPerDay = 86400 * kNsPerSecond;

// A negative timedelta has negative days and non-negative seconds: -5 hours is -1 day and 68400
// seconds, which adds up to -18000 seconds.
int timedelta_ns(PyObject* delta, __int128* ns) {
    if (!PyDelta_Check(delta)) {
        PyErr_Format(PyExc_TypeError, "utcoffset() returned %.200s, not a timedelta", Py_TYPE(delta)->tp_name);
        return -1;
    }
    *ns = (static_cast<__int128>(PyDateTime_DELTA_GET_DAYS(delta)) * 86400 + PyDateTime_DELTA_GET_SECONDS(delta)) *
              kNsPerSecond +
          static_cast<__int128>(PyDateTime_DELTA_GET_MICROSECONDS(delta)) * 1000;
    return 0;
}

int datetime_instant(PyObject* o, Instant* out) {
    __int128 ns = static_cast<__int128>(
                      days_from_civil(PyDateTime_GET_YEAR(o), PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o))) *
                  86400 * kNsPerSecond;
    // A datetime is also a date, so the test is for the narrower type. A plain date counts as
    // midnight UTC and stays unaware.
    if (!PyDateTime_Check(o)) {  // a date
        out->ns = ns;
        return 0;
    }
    ns += (static_cast<__int128>(PyDateTime_DATE_GET_HOUR(o)) * 3600 + PyDateTime_DATE_GET_MINUTE(o) * 60 +
           PyDateTime_DATE_GET_SECOND(o)) *
              kNsPerSecond +
          static_cast<__int128>(PyDateTime_DATE_GET_MICROSECOND(o)) * 1000;
    // pandas' Timestamp keeps the nanoseconds below the microsecond.
    Ref nanosecond = Ref::steal(PyObject_GetAttrString(o, "nanosecond"));
    if (nanosecond) {
        const long long extra = PyLong_AsLongLong(nanosecond.get());
        if (extra == -1 && PyErr_Occurred()) return -1;
        ns += extra;
    } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        // A standard datetime has no such attribute, so only AttributeError is cleared; any other
        // failure is passed on.
        PyErr_Clear();
    } else {
        return -1;
    }
    Ref offset = Ref::steal(PyObject_CallMethod(o, "utcoffset", nullptr));
    if (!offset) return -1;
    if (offset.get() != Py_None) {
        __int128 shift;
        if (timedelta_ns(offset.get(), &shift) < 0) return -1;
        // Local time less its offset is UTC: 12:00 at +02:00 is 10:00. A naive datetime, whose
        // utcoffset() is None, keeps its fields as if they were UTC, and only `aware` tells the
        // two apart.
        ns -= shift;
        out->aware = true;
    }
    out->ns = ns;
    return 0;
}

// Exactly one of the three numbers is nonzero in each row, and unit_instant picks its arithmetic
// by which one it is.
struct Unit {
    const char* name;
    long long ns_per;  // nanoseconds per unit, or
    long long per_ns;  // units per nanosecond, or
    int months;        // months per unit
};
constexpr Unit kUnits[] = {
    {"Y", 0, 0, 12},
    {"M", 0, 0, 1},
    {"W", 604800 * kNsPerSecond, 0, 0},
    {"D", 86400 * kNsPerSecond, 0, 0},
    {"h", 3600 * kNsPerSecond, 0, 0},
    {"m", 60 * kNsPerSecond, 0, 0},
    {"s", kNsPerSecond, 0, 0},
    {"ms", 1000000, 0, 0},
    {"us", 1000, 0, 0},
    {"ns", 1, 0, 0},
    {"ps", 0, 1000, 0},
    {"fs", 0, 1000000, 0},
    {"as", 0, 1000000000, 0},
};

constexpr __int128 kFar = static_cast<__int128>(1) << 126;

// a * b, or +-kFar where 128 bits cannot hold it.
__int128 product_or_far(__int128 a, __int128 b) {
    __int128 p;
    if (!__builtin_mul_overflow(a, b, &p) && p < kFar && p > -kFar) return p;
    // Reached only when neither factor is zero, since a zero product returns above, so the signs
    // alone give the direction. Values too large to hold thus still compare beyond the ordinary
    // ones.
    return (a < 0) != (b < 0) ? -kFar : kFar;
}

int datetime64_instant(PyObject* o, Instant* out) {
    Ref dtype = Ref::steal(PyObject_GetAttrString(o, "dtype"));
    Ref data = dtype ? imported_attr("numpy", "datetime_data") : Ref{};
    Ref unit_count = data ? call(data.get(), dtype.get()) : Ref{};
    if (!unit_count) return -1;
    const char* unit = PyUnicode_AsUTF8(PyTuple_GetItem(unit_count.get(), 0));
    const long long count = unit ? PyLong_AsLongLong(PyTuple_GetItem(unit_count.get(), 1)) : -1;
    if (!unit || (count == -1 && PyErr_Occurred())) return -1;
    DatetimeUnit u;
    if (!datetime_unit(unit, count, &u)) return -1;
    Ref raw = Ref::steal(PyObject_CallMethod(o, "astype", "s", "int64"));
    const long long r = raw ? PyLong_AsLongLong(raw.get()) : -1;
    // A failed astype also leaves r at -1 with its error set, so this one test covers both
    // failures, while a true -1, one unit before 1970, passes.
    if (r == -1 && PyErr_Occurred()) return -1;
    out->ns = unit_instant(r, u, &out->whole);
    return 0;
}

// seconds * 10^9 + nanos, exactly; false with the error set.
bool nanos_of(PyObject* seconds, PyObject* nanos, __int128* out) {
    const long long s = PyLong_AsLongLong(seconds);
    if (s == -1 && PyErr_Occurred()) return false;
    const long long ns = PyLong_AsLongLong(nanos);
    if (ns == -1 && PyErr_Occurred()) return false;
    *out = static_cast<__int128>(s) * kNsPerSecond + ns;
    return true;
}

}  // namespace

bool offset_seconds(const char* id, long* seconds) {
    for (const char* prefix : {"UTC", "GMT", "UT"}) {
        const std::size_t len = std::strlen(prefix);
        // The prefix goes only when a sign follows: "GMT+02:00" is read as "+02:00", while a bare
        // "UTC" yields false and is left to the region lookup.
        if (std::strncmp(id, prefix, len) == 0 && (id[len] == '+' || id[len] == '-')) {
            id += len;
            break;
        }
    }
    if (*id != '+' && *id != '-') return false;
    const long sign = *id == '-' ? -1 : 1;
    long parts[3] = {0, 0, 0};
    int count = 0;
    const char* p = id + 1;
    while (count < 3) {
        // Each part needs two digits, so "+2" is no offset here. The tests stop at the first
        // non-digit, so p[1] is not read past the terminator. "-05:30" gives parts 5 and 30, hence
        // -19800 seconds.
        if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
        parts[count++] = (p[0] - '0') * 10 + (p[1] - '0');
        p += 2;
        if (*p == '\0') break;
        if (*p++ != ':') return false;
    }
    if (*p != '\0') return false;
    *seconds = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

namespace {

// A region as the IANA database has it, offsets to the second as Java's rules
// have them; the id itself for pandas to resolve where zoneinfo does not know it.
Ref region(PyObject* zone_id) {
    Ref zoneinfo = imported_attr("zoneinfo", "ZoneInfo");
    Ref zone = zoneinfo ? call(zoneinfo.get(), zone_id) : Ref{};
    // ZoneInfo raises a KeyError for an unknown zone and a ValueError for a malformed key; other
    // errors return as a null Ref, still pending.
    if (zone || !(PyErr_ExceptionMatches(PyExc_KeyError) || PyErr_ExceptionMatches(PyExc_ValueError))) return zone;
    PyErr_Clear();
    return Ref::borrow(zone_id);
}

}  // namespace

// Returns 1, 0, or -1 with the error set.
int is_datetime(PyObject* o) {
    // The common elements of lists and object arrays, answered without a lookup.
    if (PyLong_Check(o) || PyFloat_Check(o) || PyUnicode_Check(o) || PyBytes_Check(o) || o == Py_None ||
        PyTuple_Check(o) || PyList_Check(o) || PyDict_Check(o) || PyComplex_Check(o) ||
        (numpy().integer && PyObject_TypeCheck(o, numpy().integer)))
        return 0;
    if (!datetime_api()) return -1;
    if (PyDate_Check(o)) return 1;
    Ref datetime64 = imported_attr("numpy", "datetime64");
    return datetime64 ? PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(datetime64.get())) : -1;
}

// Errors from the imports or the test are cleared and answer false, so callers have no error to
// check for.
bool is_nat(PyObject* o) {
    Ref nat = imported_attr("pandas", "NaT");
    if (!nat) {
        PyErr_Clear();
        return false;
    }
    if (o == nat.get()) return true;
    Ref datetime64 = imported_attr("numpy", "datetime64");
    Ref isnat = datetime64 ? imported_attr("numpy", "isnat") : Ref{};
    if (!isnat) {
        PyErr_Clear();
        return false;
    }
    if (!PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(datetime64.get()))) return false;
    Ref yes = call(isnat.get(), o);
    const int truth = yes ? PyObject_IsTrue(yes.get()) : -1;
    if (truth < 0) PyErr_Clear();
    return truth > 0;
}

int instant_of(PyObject* o, Instant* out) {
    *out = Instant{};
    // This comes first because pandas' NaT is itself a datetime by type and would pass
    // PyDate_Check below.
    if (is_nat(o)) {
        PyErr_SetString(PyExc_ValueError, "NaT is no instant");
        return -1;
    }
    if (!datetime_api()) return -1;
    return PyDate_Check(o) ? datetime_instant(o, out) : datetime64_instant(o, out);
}

// The comparison is case-sensitive, as "M" is months and "m" minutes. A name outside the table,
// such as numpy's "generic", sets ValueError.
bool datetime_unit(const char* name, long long count, DatetimeUnit* out) {
    for (const Unit& u : kUnits) {
        if (std::strcmp(name, u.name) != 0) continue;
        *out = DatetimeUnit{count, u.ns_per, u.per_ns, u.months};
        return true;
    }
    PyErr_Format(PyExc_ValueError, "datetime64 values of unit %s cannot be read as instants", name);
    return false;
}

__int128 unit_instant(int64_t raw, const DatetimeUnit& unit, bool* whole) {
    *whole = true;
    const __int128 units = static_cast<__int128>(raw) * unit.count;  // within 2^95: a count is an int
    if (unit.months) {
        const __int128 months = units * unit.months;
        __int128 years = months / 12, month = months % 12;
        // The remainder takes the sign of the dividend, so it is borrowed back into 0 to 11: raw
        // -1 in months gives year -1 and month 11, which is 1969-12-01.
        if (month < 0) month += 12, --years;
        const __int128 days = days_from_civil(years + 1970, static_cast<unsigned>(month) + 1, 1);
        return product_or_far(days, kNsPerDay);
    }
    if (unit.ns_per) return product_or_far(units, unit.ns_per);
    // Units finer than a nanosecond may not divide evenly: raw -1 in ps gives q 0 and rem -1, so
    // the result is -1 and `whole` is false.
    __int128 q = units / unit.per_ns;
    const __int128 rem = units % unit.per_ns;
    if (rem < 0) --q;  // rounded down
    *whole = rem == 0;
    return q;
}

Ref int128_object(__int128 v) {
    if (v >= INT64_MIN && v <= INT64_MAX) return Ref::steal(PyLong_FromLongLong(static_cast<long long>(v)));
    // high * 2^64 + low
    const __int128 high = v >> 64;
    // The shift rounds down and the cast keeps the value modulo 2^64, so the sum also holds for
    // negatives: -2^63 - 1 splits into high -1 and low 2^63 - 1.
    const unsigned long long low = static_cast<unsigned long long>(v);
    Ref h = Ref::steal(PyLong_FromLongLong(static_cast<long long>(high)));
    Ref shift = Ref::steal(PyLong_FromLong(64));
    Ref l = Ref::steal(PyLong_FromUnsignedLongLong(low));
    Ref up = h && shift ? Ref::steal(PyNumber_Lshift(h.get(), shift.get())) : Ref{};
    return up && l ? Ref::steal(PyNumber_Add(up.get(), l.get())) : Ref{};
}

// Each step runs only if the one before succeeded, so the first failure's error survives to the
// end. `out` may be partly filled when this returns -1.
int trs_frame(PyObject* trs, TrsFrame* out) {
    Ref j = attr(trs, POC_ID(host_names::kJTrs));
    Ref granularity = j ? call_method(j.get(), POC_ID("getGranularity")) : Ref{};
    Ref g_seconds = granularity ? call_method(granularity.get(), POC_ID("getSeconds")) : Ref{};
    Ref g_nanos = g_seconds ? call_method(granularity.get(), POC_ID("getNano")) : Ref{};
    Ref start = g_nanos ? call_method(j.get(), POC_ID("getStart")) : Ref{};
    Ref second = start ? call_method(start.get(), POC_ID("toEpochSecond")) : Ref{};
    Ref nano = second ? call_method(start.get(), POC_ID("getNano")) : Ref{};
    Ref zone = nano ? call_method(start.get(), POC_ID("getZone")) : Ref{};
    Ref zone_id = zone ? call_method(zone.get(), POC_ID("getId")) : Ref{};
    out->zone_id = zone_id ? Ref::steal(PyObject_Str(zone_id.get())) : Ref{};
    if (!out->zone_id || !nanos_of(g_seconds.get(), g_nanos.get(), &out->granularity) ||
        !nanos_of(second.get(), nano.get(), &out->start))
        return -1;
    return 0;
}

Ref zone_for_pandas(PyObject* zone_id) {
    const char* id = PyUnicode_AsUTF8(zone_id);
    if (!id) return {};
    if (std::strcmp(id, "Z") == 0) return Ref::steal(PyUnicode_FromString("UTC"));
    long seconds;
    if (!offset_seconds(id, &seconds)) return region(zone_id);
    Ref timedelta = imported_attr("datetime", "timedelta");
    Ref timezone = timedelta ? imported_attr("datetime", "timezone") : Ref{};
    Ref zero = timezone ? Ref::steal(PyLong_FromLong(0)) : Ref{};
    Ref secs = zero ? Ref::steal(PyLong_FromLong(seconds)) : Ref{};
    // timedelta takes days first, hence the zero before the seconds.
    Ref offset = secs ? call(timedelta.get(), zero.get(), secs.get()) : Ref{};
    return offset ? call(timezone.get(), offset.get()) : Ref{};
}

}  // namespace poc
