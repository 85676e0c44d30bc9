// The collection's state: the names of its attributes, one constant each (POC_ID(kValues) is
// the interned name, base/names.hpp), the list of them, its length as the methods read it, and
// the reads and writes of a keyed attribute's entry. The layers above read the state through
// this header and store.hpp only.
#pragma once
#include "base/lookups.hpp"
#include <iterator>

namespace poc::store {

inline constexpr char kTimeTicks[] = "_time_ticks";        // the ticks, an int64 ndarray over the block
inline constexpr char kDbTimeTicks[] = "_db_time_ticks";   // the Java LongBuffer over the same block
inline constexpr char kValues[] = "_values";               // the values, or a dict of them by key
inline constexpr char kDbValues[] = "_db_values";          // what Java reads of them (buffer or list), or by key
inline constexpr char kVectorLen[] = "_vector_len";        // elements per observation (0: scalars), or by key
inline constexpr char kJUtil[] = "_j_util";                // the Java utility over them
inline constexpr char kKeys[] = "_keys";                   // the keys' Java list (keyed storage only)
inline constexpr char kMinIat[] = "_min_iat";              // the smallest gap between ticks
inline constexpr char kMaxIat[] = "_max_iat";              // the largest
inline constexpr char kMinTimeTick[] = "_min_time_tick";   // the first tick (sys.maxsize when empty)
inline constexpr char kMaxTimeTick[] = "_max_time_tick";   // the last tick (-sys.maxsize - 1 when empty)
inline constexpr char kTrs[] = "_trs";                     // the TRS, or None

// The collection's own attributes: construction makes them again, so a pickle
// or a copy carries only what lies beyond them.
inline constexpr const char* kOwnAttributes[] = {kTimeTicks, kDbTimeTicks, kValues, kDbValues,    kVectorLen,   kJUtil,
                                                 kKeys,      kMinIat,      kMaxIat, kMinTimeTick, kMaxTimeTick, kTrs};
static_assert(std::size(kOwnAttributes) == 12);

// len(self._time_ticks), or -1 with the error set.
inline Py_ssize_t tick_count(PyObject* self) {
    Ref ticks = attr(self, POC_ID(kTimeTicks));
    return ticks ? PyObject_Length(ticks.get()) : -1;
}

// self.<name>[key], or self.<name> when key is null.
inline Ref entry(PyObject* o, PyObject* name, PyObject* key) {
    Ref v = attr(o, name);
    if (!v || !key) return v;
    return Ref::steal(PyObject_GetItem(v.get(), key));
}

// self.<name>[key] = value, or self.<name> = value when key is null.
inline int set_entry(PyObject* o, PyObject* name, PyObject* key, PyObject* value) {
    if (!key) return set_attr(o, name, value);
    Ref d = attr(o, name);
    return d ? PyObject_SetItem(d.get(), key, value) : -1;
}

}  // namespace poc::store
