// The input gate of construction, one header per file: every form of the ticks becomes exact
// int64 ticks (ticks_gate.hpp), the values the forms stored (value_forms.hpp), the other
// arguments are checked (arguments.hpp) and the sizes before anything is allocated (sizes.hpp),
// with the general pandas helpers they share (pandas_inputs.hpp).
#pragma once
#include "store/inputs/arguments.hpp"
#include "store/inputs/pandas_inputs.hpp"
#include "store/inputs/sizes.hpp"
#include "store/inputs/ticks_gate.hpp"
#include "store/inputs/value_forms.hpp"
