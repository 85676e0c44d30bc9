// The values block of one typed array, from its allocation to numpy's assignment.
#pragma once
#include "store/store_internal.hpp"

namespace poc::store {

// Invariant: no byte of the values block is read before numpy's assignment
// writes every one of them. Only then may the block come from the allocator
// uncleared; wherever that cannot be shown it is cleared, as calloc clears it.
//
// A watch is made by _determine_db_values' own body for one array, or for one
// key's, when _get_db_j_utils is the class's own (no override sits between the
// block and the assignment), and handed to that body, which asks it at the
// allocation.
class ValuesBlockWatch {
public:
    explicit ValuesBlockWatch(PyObject* self, PyObject* key = nullptr) : self_(self), key_(key) {}
    ValuesBlockWatch(const ValuesBlockWatch&) = delete;
    ValuesBlockWatch& operator=(const ValuesBlockWatch&) = delete;
    ~ValuesBlockWatch();

    // Whether the block may come uncleared (1), not (0), or -1 on error. It holds when:
    // - the instance is held by its construction alone: the reference count a class
    //   call gives it, as the import's own build found it here, so that neither
    //   another thread, while a bridge call has released the lock, nor a caller's
    //   code can reach the block through it (not on builds without the GIL);
    // - the attributes set before the assignment (_db_values, _j_util, _values) go to
    //   the instance dict unobserved: generic attribute access, no descriptor of the
    //   names, a dict of exact str keys without them (no old value to let go); for a
    //   key, the entry set is the key's in self._values: no descriptor of _values, an
    //   exact dict of exact str keys without the key, and the key an exact str;
    // - the values are an exact ndarray of the row's dtype: its flatten is numpy's, and
    //   numpy's assignment of it into the array over the block writes every byte and
    //   runs no code; the global pd is an exact module of exact str keys (the
    //   assignment reads pd.Series);
    // - the utility class is the row's class found at import (the host's own, whose
    //   constructor keeps the buffer and reads none of it), the time-tick buffer a
    //   Java object and the vector length an int or a numpy int64 (the bridge converts
    //   them without running code);
    // - the wrapping, np.asarray, memoryview and the host walk are the ones found at
    //   import (callables_as_at_import), the wrapping found then was jpype.nio's own
    //   (a function of that module's file over _jpype's builtin), and the walk to java.util.ArrayList ends at
    //   the class the import found (the list test is the bridge's isinstance).
    int unseen_until_assignment(PyObject* values, PyObject* utility, PyObject* time_ticks, PyObject* vector_len,
                                int row, bool vector);

    // Where the block lies while it is uncleared (filled by the allocation).
    UnclearedBlock* block() { return &block_; }

    // After bridge calls, which release the lock: the block is cleared unless the
    // callables above are still the ones found at import. 0, or -1 on error.
    int recheck();

    // numpy's assignment wrote every byte.
    void assigned();

private:
    void clear();
    PyObject* self_;
    PyObject* key_;  // null for one array
    UnclearedBlock block_;
};

// Records, when the module executes, the typed utility classes and
// java.util.ArrayList, to compare with what a build finds (0, or -1).
int remember_uncleared_callables();

// cls(data), the import's own build: it finds the reference count of an instance
// its class call is constructing.
Ref warm_up_build(PyObject* cls, PyObject* data);

}  // namespace poc::store
