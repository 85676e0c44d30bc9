// Navigation: index search, point queries, range views.
#pragma once
#include "base/lookups.hpp"

namespace poc::navigation {
// The methods' bodies (MethodBody, base/calls.hpp).
MethodBody j_observation, contains, containsAll, ceiling, floor, headSet, tailSet, subSet, first, last, higher, lower,
    get_min_index, get_max_index, get_higher_index, get_lower_index, get_ceiling_index, get_floor_index;
}  // namespace poc::navigation
