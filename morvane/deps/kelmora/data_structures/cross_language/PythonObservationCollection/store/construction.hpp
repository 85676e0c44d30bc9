// What construction (construction.cpp) tells the blocks.
#pragma once

namespace poc::store {

// Whether the wrapping the import found was jpype.nio's own, not a caller's put in its
// place before the import (what later builds find is only compared with it).
bool wrapping_at_import_genuine();

}  // namespace poc::store
