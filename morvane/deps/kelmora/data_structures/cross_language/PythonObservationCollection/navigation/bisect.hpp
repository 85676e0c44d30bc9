// The bisection, written once over two kinds of probe: a plain one reading
// int64 elements from memory (the fast path) and one making the Python-level
// subscription and comparison (the literal path). Both paths therefore give
// the same positions; only what a probe costs differs.
#pragma once
#include "base/calls.hpp"
#include "navigation/ascending.hpp"
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace poc::navigation {

enum class Kind { higher, lower, ceiling, floor };

// A probe loads element i of the ticks and compares it with the target
// (`tick op target`): load returns false and is() -1 on a Python error.
// Stride is a template argument so that the common contiguous array needs no
// multiplication per probe (0: the stride held at run time).
template <Py_ssize_t Stride>
struct PlainProbe {
    const char* base;
    Py_ssize_t stride;
    int64_t target;
    PyObject* array;  // the ticks, an exact ndarray
    int64_t tick = 0;

    // Where the ticks ascend, a run's end found by galloping is the one the
    // scan one tick at a time finds.
    bool ascending(Py_ssize_t n) const { return known_ascending(array, {base, Stride ? Stride : stride, n}); }

    const char* at(Py_ssize_t i) const { return base + i * (Stride ? Stride : stride); }
    bool load(Py_ssize_t i) {
        std::memcpy(&tick, at(i), sizeof tick);  // numpy data need not be aligned
        return true;
    }
    void prefetch(Py_ssize_t i) const { __builtin_prefetch(at(i)); }
    int is(int op) const {
        switch (op) {
            case Py_LT: return tick < target;
            case Py_LE: return tick <= target;
            case Py_EQ: return tick == target;
            case Py_GT: return tick > target;
            default: return tick >= target;
        }
    }
};

// Ticks loaded by the fast path's probes, for the tests to bound how much of
// the ticks a search reads (poc_take_ticks_read, whose first call sets
// `count_ticks_read`). Searches run with this probe only then, so the plain
// one counts nothing.
inline bool count_ticks_read = false;
inline Py_ssize_t plain_ticks_read = 0;

template <Py_ssize_t Stride>
struct CountingProbe : PlainProbe<Stride> {
    bool load(Py_ssize_t i) {
        ++plain_ticks_read;  // with the interpreter lock held
        return PlainProbe<Stride>::load(i);
    }
};

struct ObjectProbe {
    PyObject* ticks;
    PyObject* target;
    Ref tick;

    bool load(Py_ssize_t i) {
        Ref key = Ref::steal(PyLong_FromSsize_t(i));
        tick = key ? Ref::steal(PyObject_GetItem(ticks, key.get())) : Ref{};
        return static_cast<bool>(tick);
    }
    void prefetch(Py_ssize_t) const {}
    bool ascending(Py_ssize_t) const { return false; }  // each step is the caller's to see
    int is(int op) const {
        Ref r = Ref::steal(PyObject_RichCompare(tick.get(), target, op));
        return r ? PyObject_IsTrue(r.get()) : -1;
    }
};

constexpr bool from_above(Kind k) { return k == Kind::higher || k == Kind::ceiling; }

// Whether the edges can hold the answer, for ascending ticks: the lower edge
// must not lie past the answer, the upper edge not before it. An edge that
// fails is opened to the end of the array; l >= 0 and r <= n - 1 on entry.
template <Kind K, class Probe>
int check_window(Probe& p, Py_ssize_t n, Py_ssize_t* l, Py_ssize_t* r) {
    int ok = 0;
    if (*l <= n - 1) {
        if (from_above(K) && *l == 0) {
            ok = 1;
        } else {
            // higher: tick[l-1] <= t; ceiling: tick[l-1] < t; lower: tick[l] < t; floor: tick[l] <= t
            if (!p.load(from_above(K) ? *l - 1 : *l)) return -1;
            ok = p.is(K == Kind::higher || K == Kind::floor ? Py_LE : Py_LT);
            if (ok < 0) return -1;
        }
    }
    if (!ok) *l = 0;
    ok = 0;
    if (*r >= 0) {
        if (!from_above(K) && *r == n - 1) {
            ok = 1;
        } else {
            // higher: tick[r] > t; ceiling: tick[r] >= t; lower: tick[r+1] >= t; floor: tick[r+1] > t
            if (!p.load(from_above(K) ? *r : *r + 1)) return -1;
            ok = p.is(K == Kind::higher || K == Kind::floor ? Py_GT : Py_GE);
            if (ok < 0) return -1;
        }
    }
    if (!ok) *r = n - 1;
    return 0;
}

constexpr Py_ssize_t kPrefetchSpan = 1024;

// Run scans, from a tick m equal to the target to the end of its run (the
// last position for ceiling, the first for floor), past the window edges if
// need be. Steps one tick at a time; a run longer than a few ticks whose
// ticks are known to ascend is measured by galloping, then bisecting the last
// stride, in O(log k) for a run of k.
constexpr int kStepsBeforeGallop = 8;

// The position at distance d from m, along the run: the same distances serve
// both kinds, so floor costs what ceiling does.
template <Kind K>
constexpr Py_ssize_t along(Py_ssize_t m, Py_ssize_t d) {
    return K == Kind::ceiling ? m + d : m - d;
}

// From tick[along(m, d)], equal to the target, to the run's end: galloping (2,
// 4, 8, ... ticks on) to a tick that differs, then halving that last stride.
template <Kind K, class Probe>
int gallop(Probe& p, Py_ssize_t m, Py_ssize_t d, Py_ssize_t room, Py_ssize_t* out) {
    int c;
    Py_ssize_t beyond;  // the nearest distance known not to equal the target, or room + 1
    for (Py_ssize_t jump = 2;; jump *= 2) {
        beyond = jump <= room - d ? d + jump : room + 1;
        if (beyond > room) break;
        if (!p.load(along<K>(m, beyond)) || (c = p.is(Py_EQ)) < 0) return -1;
        if (!c) break;
        d = beyond;
    }
    while (beyond - d > 1) {
        const Py_ssize_t mid = d + ((beyond - d) >> 1);  // distances are not negative: a shift
        if (!p.load(along<K>(m, mid)) || (c = p.is(Py_EQ)) < 0) return -1;
        if (c) d = mid;
        else beyond = mid;
    }
    *out = along<K>(m, d);
    return 0;
}

template <Kind K, class Probe>
__attribute__((noinline)) int run_end(Probe& p, Py_ssize_t n, Py_ssize_t m, Py_ssize_t* out) {
    const Py_ssize_t room = K == Kind::ceiling ? n - 1 - m : m;  // the farthest distance inside the array
    int c;
    Py_ssize_t d = 0;  // tick[along(m, d)] equals the target
    for (int s = 0; d < room; ++s) {
        if (s == kStepsBeforeGallop && p.ascending(n)) return gallop<K>(p, m, d, room, out);
        if (!p.load(along<K>(m, d + 1)) || (c = p.is(Py_EQ)) < 0) return -1;
        if (!c) break;
        ++d;
    }
    *out = along<K>(m, d);
    return 0;
}

// The bisection and, for ceiling and floor, the run scan.
template <Kind K, class Probe>
int bisect(Probe& p, Py_ssize_t n, Py_ssize_t l, Py_ssize_t r, Py_ssize_t* out) {
    if (check_window<K>(p, n, &l, &r) < 0) return -1;
    Py_ssize_t result = -1;
    // Inside the loop 0 <= l <= r, so the halving is a shift: a division here
    // compiles to one idiv per index, most of a cache-hot search's time.
    while (l <= r) {
        Py_ssize_t m = (l + r) >> 1;
        // The two probes of the next step, whichever way it goes, while the
        // window spans more lines than stay cached: near ones are on lines
        // already read, and each prefetch costs its index arithmetic.
        if (r - l > kPrefetchSpan) {
            p.prefetch((l + m - 1) >> 1);
            p.prefetch((m + 1 + r) >> 1);
        }
        if (!p.load(m)) return -1;
        int c;
        if constexpr (K == Kind::higher) {
            if ((c = p.is(Py_LE)) < 0) return -1;
            if (c) l = m + 1;
            else result = m, r = m - 1;
        } else if constexpr (K == Kind::lower) {
            if ((c = p.is(Py_LT)) < 0) return -1;
            if (c) result = m, l = m + 1;
            else r = m - 1;
        } else {
            if ((c = p.is(Py_EQ)) < 0) return -1;
            if (c) {
                // A copy of a plain probe scans the run (out of line), so that
                // the loop's own, and its result, stay in registers.
                Py_ssize_t end;
                if constexpr (std::is_trivially_copyable_v<Probe>) {
                    Probe q = p;
                    if (run_end<K>(q, n, m, &end) < 0) return -1;
                } else {
                    if (run_end<K>(p, n, m, &end) < 0) return -1;
                }
                result = end;
                break;
            }
            if constexpr (K == Kind::ceiling) {
                if ((c = p.is(Py_LT)) < 0) return -1;
                if (c) l = m + 1;
                else result = m, r = m - 1;
            } else {
                if ((c = p.is(Py_GT)) < 0) return -1;
                if (c) r = m - 1;
                else result = m, l = m + 1;
            }
        }
    }
    *out = result;
    return 0;
}

}  // namespace poc::navigation
