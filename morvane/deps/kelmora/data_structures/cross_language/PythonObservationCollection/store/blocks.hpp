// Blocks of shared memory and their Java buffers, the arrays that own them while a construction
// runs, and the assignment that fills them (blocks.cpp).
#pragma once
#include "base/lookups.hpp"
#include <cstddef>

namespace poc::store {

// A zero-filled bytearray of `nbytes` wrapped by direct_buffer (store.hpp): the
// bridge's calls run Python code (profilers, audit hooks, other threads) while
// the block waits for its numbers, so what they may see is zeros.
Ref little_endian_buffer(PyObject* nbytes, Ref* ordered);

// A bytearray of n bytes not zeroed first, for a caller that fills all of it
// before any other code can see it; like little_endian_buffer's blocks, it
// waits for its array while a construction runs.
Ref unfilled_bytearray(Py_ssize_t n);

// An unfilled_bytearray that an input's reader fills (Arrow chunks, one after the other) before
// the construction allocates its blocks, waiting as they do: where nothing else saw the array the
// reader made over it, the construction takes it as the ticks' or a value's block
// (taken_input_block), and the data is copied once.
Ref input_block(Py_ssize_t n);

// The input block of `nbytes` bytes starting at `data`, taken (once) by the construction; null
// when there is none.
Ref taken_input_block(const void* data, Py_ssize_t nbytes);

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

// ---- filling a block ----

// The ndarray of numbers behind an exact pandas Series, or null: with no error set where
// there is none (or a global or attribute is missing), else with the error of the read.
Ref series_array(PyObject* source);

// target[:] = source
int assign_all(PyObject* target, PyObject* source);

}  // namespace poc::store
