// The gate of the time ticks (ticks_gate.cpp).
#pragma once
#include "base/lookups.hpp"

namespace poc::store {

// The ticks to store, each an exact int64 or refused (ValueError naming the
// position and the value; TypeError for what is no number or datetime):
// datetimes as int64 nanoseconds since the epoch (UTC), with *zone set to how
// they were shown, (zone, unit, freq, dtype) (the zone None when naive); periods
// as their ordinals; when the gap bounds are to be computed, as a pandas Series.
Ref normalised_ticks(Ref ticks, bool gaps_computed, Ref* zone);

// The TRS of ticks built from datetimes: 1 ns from the epoch, in their zone
// (UTC for None), keeping `shown` (normalised_ticks' *zone) as _pandas_index.
Ref datetime_trs(PyObject* shown);

}  // namespace poc::store
