// What construction (construction.cpp) tells the blocks and value storage: the guard of a
// block filled in C.
#pragma once
#include "base/lookups.hpp"
#include <cstdint>

namespace poc::store {

// Invariant: numpy's assignment of a block filled in C is left out only where nothing
// of the caller's can run between the fill and where the assignment would be (code run
// there could change the data, which the assignment would then copy). begin() holds,
// before the fill, when:
// - no profile or trace function, gc callback but the bridge's or sys.monitoring tool
//   runs at the calls in between (calls_observed; the checks' own reads raise no audit
//   event, nor do the steps in between);
// - the callables and containers the steps use are the ones found at import
//   (same_as_at_import) and the wrapping found then was the bridge's own, whose code
//   does what direct_buffer_inline does (no frame of it runs: no signal handler or
//   thread switch at its bytecode);
// - this thread's state is the interpreter's only one (lone_thread), and finish() finds
//   that none was made since: the bridge's Java calls let the lock go, and no other
//   thread took it to run Python code;
// - no collection runs in between (gc is off until finish(); a finalizer is code too).
// The attributes each stretch sets are checked by its caller (sets_unobserved).
class QuietStretch {
public:
    QuietStretch() = default;
    QuietStretch(const QuietStretch&) = delete;
    QuietStretch& operator=(const QuietStretch&) = delete;
    ~QuietStretch() { end(); }

    // 1 when the stretch starts quiet (gc then off), 0 when not, -1 on error.
    int begin();
    // Where the assignment would be: whether the stretch was quiet throughout. Ends it.
    bool finish();
    // Ends it (gc on again as it was) where Python code is to run after all.
    void end();
    bool begun() const { return begun_; }

private:
    bool begun_ = false;
    bool gc_was_enabled_ = false;
    uint64_t serial_ = 0;
};

// Whether setting `names` on self goes to its instance dict unobserved: the type takes
// attributes the generic way and has none of the names (no descriptor), the dict has
// exact str keys only (no key's __eq__ runs) and none of the names (no old value to let go).
bool sets_unobserved(PyObject* self, PyObject* const* names, int count);

// The bridge's builtin behind jpype.nio.convertToDirectBuffer, as found at import (borrowed).
PyObject* bridge_conversion_at_import();

// Records the typed utility classes the host has when the module executes (values.cpp, for
// remember_copy_callables): a values block is filled in C only for a call of one of them
// (0, or -1).
int remember_utility_classes();

// The assignments left out over blocks filled in C (0: the ticks, 1: a values block): one
// increment a build, for the tests that show the fast path is taken.
inline uint64_t assignments_left_out[2] = {};

}  // namespace poc::store

// For the tests, through ctypes (tests/test_attacks_quiet_stretch.py): the count of `block`
// (0 or 1) since the last call, which starts it again; -1 for another block.
extern "C" __attribute__((visibility("default"))) int64_t poc_take_assignments_left_out(int block);
