// A version of a dict, for the memos of the fast paths: it changes whenever
// the dict changes, so a reading of the dict's items holds while it stays the
// same. Before 3.13 it is the dict's own (unique in the process, renewed by
// every change). 3.13 renews that no more; there a dict watcher of ours renews
// a version kept for the dict at each of its events (a set, a deletion, a
// clear, its deallocation), which CPython sends before the change.
//
// Where no watcher can be had (CPython has eight ids, two of them its own; a
// free-threaded build, where another thread may change a dict between the
// event and its reading), there is no version: callers read the dict each time.
#pragma once
#include "base/cpython_internals.hpp"

#if PY_VERSION_HEX >= 0x030D0000 && !defined(Py_GIL_DISABLED)
#define POC_DICT_WATCH 1
#endif

namespace poc::dict_watch {

#ifdef POC_DICT_WATCH
constexpr int kSlotBits = 10;

// Our watcher's id: -2 before the first use, -1 when none was free.
inline int watcher = -2;
// Versions by the dict's slot, a hash of its address. Dicts sharing a slot
// renew each other's version, which costs a memo's miss, never a wrong hit.
inline uint64_t versions[1 << kSlotBits];

inline size_t slot(PyObject* dict) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(dict) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
}

bool version_slow(PyObject* dict, uint64_t* version);

// The usual case is one load of the dict's watcher bits: ours set and none
// above it, whose callback would run after ours and before the change.
inline bool version(PyObject* dict, uint64_t* out) {
    const int id = watcher;
    if (id >= 0 && internals::dict_watcher_bits(dict) >> id == 1u) {
        *out = versions[slot(dict)];
        return true;
    }
    return version_slow(dict, out);
}
#else
inline bool version(PyObject* dict, uint64_t* out) { return internals::dict_version(dict, out); }
#endif

}  // namespace poc::dict_watch

// For the tests, through ctypes (tests/test_dict_watch.py), as C symbols of the library: the
// watcher's id (-1 when there is none, -2 before the first search); and stopping its callback,
// after which watched dicts change with no renewed version, so a memo gives stale answers.
extern "C" __attribute__((visibility("default"))) int poc_dict_watcher();
extern "C" __attribute__((visibility("default"))) int poc_dict_watch_silence();
