// The pieces of the gap pass (gap_pass.cpp) that construction's ticks copy runs too.
#pragma once
#include "base/lookups.hpp"
#include <cstdint>

namespace poc::store {

// What one pass over the ticks found: the bounds, a difference that overflows int64 (numpy
// would wrap it and warn), or a tick below the one before it.
enum class Gaps { bounded, overflowed, unordered };

// Whether the gap pass may set _min_iat and _max_iat once each, where the loop
// sets them at each new bound and reads them at each gap, and compute the start
// values in C where the loop reads sys.maxsize. It holds when the instance
// takes attributes the generic way (no __setattr__, __getattribute__), its
// class has neither name (a property would see each set), its dict has exact
// str keys only (a key's __eq__ would run at each set and read), the old
// bounds it replaces, if any, are objects whose release runs no code (the loop
// lets them go before it reads a tick, the single pass after), and the
// global `sys` is a module whose maxsize is an exact int, found through dicts
// of exact str keys.
bool gap_pass_unobserved(PyObject* self);

// All n (at least one) ticks copied to `out`, with the smallest and largest difference of
// consecutive ticks (the unordered place not named yet).
Gaps copy_gaps(const char* base, Py_ssize_t stride, Py_ssize_t n, int64_t* out, int64_t* lo_out, int64_t* hi_out);

// The smallest and largest difference of consecutive ticks, in one pass over them where they lie
// (an input block the construction took); unordered with the ValueError set.
Gaps gap_bounds(const char* base, Py_ssize_t stride, Py_ssize_t n, int64_t* lo_out, int64_t* hi_out);

// The ValueError naming the first tick below the one before it, found again: an error is
// rare and may cost a pass. Returns Gaps::unordered.
Gaps name_unordered(const char* base, Py_ssize_t stride, Py_ssize_t n);

// _min_iat and _max_iat as the loop over the n ticks of `arr` leaves them,
// given the smallest and largest gap (which fit in int64).
int set_gap_bounds(PyObject* self, PyObject* arr, Py_ssize_t n, int64_t lo, int64_t hi);

// The global sys's maxsize, read now.
Ref sys_maxsize();

// -sys.maxsize + delta, in Python arithmetic (the empty sentinels and the
// start of the largest gap).
Ref negated_maxsize_plus(long delta);

}  // namespace poc::store
