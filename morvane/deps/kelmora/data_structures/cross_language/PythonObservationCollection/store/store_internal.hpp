// Pieces shared by the construction, value-storage and view code.
#pragma once
#include "base/lookups.hpp"
#include <cstddef>
#include <cstdint>

namespace poc::store {

// Construction of a view over `indexes` of the collection `data` (self is new).
int build_view(PyObject* self, PyObject* data, PyObject* indexes);

// o[i], with i a Python int.
inline Ref item(PyObject* o, long i) {
    Ref key = Ref::steal(PyLong_FromLong(i));
    return key ? Ref::steal(PyObject_GetItem(o, key.get())) : Ref{};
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

// ---- blocks and their Java buffers (blocks.cpp) ----

// A zero-filled bytearray of `nbytes` wrapped by direct_buffer (store.hpp): the
// bridge's calls run Python code (profilers, audit hooks, other threads) while
// the block waits for its numbers, so what they may see is zeros.
Ref little_endian_buffer(PyObject* nbytes, Ref* ordered);

// A bytearray of n bytes not zeroed first, for a caller that fills all of it
// before any other code can see it; like little_endian_buffer's blocks, it
// waits for its array while a construction runs.
Ref unfilled_bytearray(Py_ssize_t n);

// A bytearray of the elements `source` views, copied in C in C order (as numpy's
// flatten reads them), waiting for its array like the others.
Ref filled_bytearray(const Py_buffer& source);

// direct_buffer (store.hpp) inside a quiet stretch: jpype.nio.convertToDirectBuffer's
// own steps (a memoryview of the block, its readonly flag, the bridge's builtin found at
// import) without its frame, in which a signal handler or a thread switch could run.
Ref direct_buffer_inline(PyObject* block, Ref* ordered);

// Whether `array` is an exact, writable ndarray of one dimension over all of the `size`
// bytes at `data`, of `width`-byte elements in this machine's order whose format letter is
// one of `formats`.
bool holds_block(PyObject* array, const char* data, Py_ssize_t size, int width, const char* formats);

// ---- the stretch from a block filled in C to numpy's assignment (construction.cpp) ----

// Invariant: numpy's assignment of a block filled in C is left out only where nothing
// of the caller's can run between the fill and where the assignment would be (code run
// there could change the data, which the assignment would then copy). begin() holds,
// before the fill, when:
// - no profile or trace function, gc callback or sys.monitoring tool runs at the calls
//   in between (calls_observed; the checks' own reads raise no audit event, nor do the
//   steps in between);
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

// Records the typed utility classes the host has when the module executes (values.cpp):
// a values block is filled in C only for a call of one of them (0, or -1).
int remember_utility_classes();

// While a construction runs, the blocks it makes wait here for the arrays over
// them: such an array is remade over the block itself (through a memoryview,
// which also keeps the block from being resized), so Python's reads stay valid
// whatever the JVM does with its references, its shutdown included. Blocks no
// array claimed are let go when the outermost scope ends.
class BlockScope {
public:
    BlockScope() noexcept;
    ~BlockScope();
    BlockScope(const BlockScope&) = delete;
    BlockScope& operator=(const BlockScope&) = delete;

private:
    std::size_t mark_;
};

// `array` remade over the waiting block whose memory it views, or `array` itself
// when it views no such block or is not an exact numpy.ndarray.
Ref owning_array(Ref array);

// ---- the forms construction takes (inputs.cpp) ----

// pd.<name>, the module global pd looked up now.
Ref pandas_attr(const char* name);

// o.<name>, or a null Ref with no error when o has no such attribute.
Ref optional_attr(PyObject* o, PyObject* name);

// dtype.kind's letter, '\0' when it has none or it is no str; -1 on error.
int dtype_kind(PyObject* dtype);

// The first position where `mask` (a numpy bool array) is true: -1 for none,
// -2 on error.
Py_ssize_t first_true(PyObject* mask);

// The ticks to store, each an exact int64 or refused (ValueError naming the
// position and the value; TypeError for what is no number or datetime):
// datetimes as int64 nanoseconds since the epoch (UTC), with *zone set to how
// they were shown, (zone, unit, freq, dtype) (the zone None when naive); periods
// as their ordinals; when the gap bounds are to be computed, as a pandas Series
// (ticks_gate.cpp).
Ref normalised_ticks(Ref ticks, bool gaps_computed, Ref* zone);

// len(ticks), or -1 with len()'s error; ticks that give items without a length (a
// generator) are refused as unsized.
Py_ssize_t ticks_length(PyObject* ticks);

// Ticks with no dtype that are not a list or tuple, as numpy's asarray is to read them:
// refused from their len() when more than a buffer holds; a sequence numpy would read item
// by item (one of Python code's) as the list of its items, read at most one item past its
// length and refused when its length and its items disagree (inputs.cpp).
Ref sized_ticks(PyObject* ticks);

// The TRS of ticks built from datetimes: 1 ns from the epoch, in their zone
// (UTC for None), keeping `shown` (normalised_ticks' *zone) as _pandas_index.
Ref datetime_trs(PyObject* shown);

// What to_pandas gives back beyond the stored ticks and values (store.hpp's pandas_form)
// of the ticks and values as given, or None (pandas_forms.cpp).
Ref given_pandas_form(PyObject* ticks, PyObject* values, bool datetimes);

// The values to store: a DataFrame as a dict of its columns, a list (or
// anything numpy takes) as numpy's array of it, a dict's lists and tuples as
// arrays, everything else as it is.
Ref normalised_values(Ref values);

// Values of pandas' nullable or pyarrow dtypes as the numpy array of their
// width (NaN for missing floats), or, with missing integers or booleans, an
// object array with None; missing strings of pandas' str dtype as None;
// everything else as it is.
Ref storable_values(Ref values);

// The list of values for a Java list: datetimes as java.time.Instant (NaT as
// None), everything else as it is.
Ref java_convertible(PyObject* values, Ref listed);

// TypeError unless data is a (time ticks, values) pair.
int check_data(PyObject* data);

// TypeError unless iat is None or a pair (tuple or list) of numbers (or None), one that says to
// pass (time ticks, values) as one pair where iat is the values given after the ticks (`data`);
// ValueError for a bound outside int64, NaN or infinite.
int check_iat(PyObject* iat, PyObject* data);

// TypeError unless trs is None or a TRS, or, for new data, when a TRS was
// given as indexes.
int check_trs(PyObject* trs, PyObject* indexes, bool new_data);

// ValueError naming the shape unless its integer dimensions are not negative
// and their product fits in a size; dimensions of other types are left to the
// steps that read them.
int check_shape(PyObject* shape);

// ValueError naming the shape when the byte count of typed storage is
// negative or does not fit in a size.
int check_byte_count(PyObject* nbytes, PyObject* shape);

// ValueError unless the values (each key's) match the n ticks in number and
// the ticks and typed values fit in Java buffers; a shape with a negative
// dimension or a size past 64 bits is named. Nothing is allocated before.
int check_sizes(Py_ssize_t n, PyObject* values);

// ---- filling a block (blocks.cpp) ----

// The ndarray of numbers behind an exact pandas Series, or null: with no error set where
// there is none (or a global or attribute is missing), else with the error of the read.
Ref series_array(PyObject* source);

// target[:] = source
int assign_all(PyObject* target, PyObject* source);

}  // namespace poc::store
