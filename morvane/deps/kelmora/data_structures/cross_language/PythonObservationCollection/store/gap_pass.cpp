// The inter-arrival-time bounds: _calculate_iat as one pass in C++ over an exact int64 Series
// where nothing can tell, its literal loop otherwise, and the kernels of that pass, which the
// ticks copy of construction runs too. The method comes first, then what it calls; the kernels
// at the end come each before the loops that inline it.
#include "store/store.hpp"
#include "store/gap_pass.hpp"
#include "store/state.hpp"
#include "base/cpython_internals.hpp"
#include "base/numpy_internals.hpp"
#include <cstdint>
#include <cstring>

namespace poc::store {
namespace {

int calculate_iat_fast(PyObject* self, PyObject* ticks);
int calculate_iat_literal(PyObject* self, PyObject* ticks);
void unordered_error(Py_ssize_t i, PyObject* tick, PyObject* before);
Ref gap_of(PyObject* next, PyObject* cur);
PyObject* plain_module_entry(PyObject* module, PyObject* name);

}  // namespace

PyObject* calculate_iat(PyObject* const* a) {
    PyObject* self = a[0];
    PyObject* ticks = a[1];
    const int fast = calculate_iat_fast(self, ticks);
    if (fast < 0) return nullptr;
    if (fast == 0 && calculate_iat_literal(self, ticks) < 0) return nullptr;
    return none();
}

namespace {

// Exact int64 pandas Series whose gaps fit in int64: one pass in C++.
// Returns 1 when done, 0 when the literal loop must run, -1 on error.
int calculate_iat_fast(PyObject* self, PyObject* ticks) {
    if (!gap_pass_unobserved(self)) return 0;
    Ref pd = global(POC_ID("pd"));
    if (!pd) return clear_if(PyExc_NameError);
    Ref series = attr(pd.get(), POC_ID("Series"));
    if (!series) return clear_if(PyExc_AttributeError);
    if (reinterpret_cast<PyObject*>(Py_TYPE(ticks)) != series.get()) return 0;
    Ref arr = attr(ticks, POC_ID("values"));
    if (!arr) return clear_if(PyExc_AttributeError);
    Int64Elements e;
    HeldBuffer held;
    if (Py_TYPE(arr.get()) != numpy().ndarray || !int64_elements(arr.get(), &e, &held)) return 0;
    if (e.n != PyObject_Length(ticks)) return 0;

    int64_t lo = INT64_MAX, hi = INT64_MIN;
    const Py_ssize_t n = e.n;
    const Gaps gaps = gap_bounds(e.base, e.stride, n, &lo, &hi);
    if (gaps == Gaps::unordered) return -1;
    if (gaps == Gaps::overflowed) return 0;
    return set_gap_bounds(self, arr.get(), n, lo, hi) < 0 ? -1 : 1;
}

int calculate_iat_literal(PyObject* self, PyObject* ticks) {
    Ref maxsize = sys_maxsize();
    if (!maxsize || set_attr(self, POC_ID(kMinIat), maxsize.get()) < 0) return -1;
    Ref start_hi = negated_maxsize_plus(1);
    if (!start_hi || set_attr(self, POC_ID(kMaxIat), start_hi.get()) < 0) return -1;

    const Py_ssize_t n = PyObject_Length(ticks);
    if (n < 0) return -1;
    for (Py_ssize_t i = 0; i + 1 < n; ++i) {
        Ref next_accessor = attr(ticks, POC_ID("iat"));  // read once for each element, as the loop does
        if (!next_accessor) return -1;
        Ref next = item(next_accessor.get(), static_cast<long>(i + 1));
        if (!next) return -1;
        Ref cur_accessor = attr(ticks, POC_ID("iat"));
        if (!cur_accessor) return -1;
        Ref cur = item(cur_accessor.get(), static_cast<long>(i));
        if (!cur) return -1;
        const int below = PyObject_RichCompareBool(next.get(), cur.get(), Py_LT);
        if (below < 0) return -1;
        if (below) {
            unordered_error(i + 1, next.get(), cur.get());
            return -1;
        }
        Ref gap = gap_of(next.get(), cur.get());
        if (!gap) return -1;

        Ref lo = attr(self, POC_ID(kMinIat));
        if (!lo) return -1;
        int less = PyObject_RichCompareBool(gap.get(), lo.get(), Py_LT);
        if (less < 0) return -1;
        if (less && set_attr(self, POC_ID(kMinIat), gap.get()) < 0) return -1;

        Ref hi = attr(self, POC_ID(kMaxIat));
        if (!hi) return -1;
        int greater = PyObject_RichCompareBool(gap.get(), hi.get(), Py_GT);
        if (greater < 0) return -1;
        if (greater && set_attr(self, POC_ID(kMaxIat), gap.get()) < 0) return -1;
    }
    return 0;
}

// ValueError naming the first tick below the one before it.
void unordered_error(Py_ssize_t i, PyObject* tick, PyObject* before) {
    PyErr_Format(PyExc_ValueError, "time ticks must ascend: position %zd holds %S, below %S before it", i, tick,
                 before);
}

// next - cur. Of two numpy integer scalars of one type (int8 to int64, uint8 to uint32), what
// numpy gives, wrapped where it overflows that type, without numpy's overflow warning (an
// error under -W error).
Ref gap_of(PyObject* next, PyObject* cur) {
    const Numpy& np = numpy();
    PyTypeObject* tp = Py_TYPE(next);
    int64_t a, b;
    if (np.int64 && tp == np.int64 && Py_TYPE(cur) == tp && int64_scalar_value(next, &a) &&
        int64_scalar_value(cur, &b)) {
        Ref gap = Ref::steal(
            PyLong_FromLongLong(static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b))));
        return gap ? call(reinterpret_cast<PyObject*>(tp), gap.get()) : Ref{};
    }
    int narrow = -1;  // np.widening: int8, int16, int32, uint8, uint16, uint32
    for (int i = 0; i < 6; ++i)
        if (np.widening[i] && tp == np.widening[i] && Py_TYPE(cur) == tp) narrow = i;
    if (narrow < 0) return Ref::steal(PyNumber_Subtract(next, cur));
    Ref x = Ref::steal(PyNumber_Long(next));
    Ref y = x ? Ref::steal(PyNumber_Long(cur)) : Ref{};
    if (!y) return {};
    const int64_t d = PyLong_AsLongLong(x.get()) - PyLong_AsLongLong(y.get());  // both within 32 bits
    const int bits = 8 << (narrow % 3);
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    uint64_t wrapped = static_cast<uint64_t>(d) & mask;
    if (narrow < 3 && (wrapped >> (bits - 1))) wrapped |= ~mask;  // signed: the sign bit extended
    Ref gap = Ref::steal(PyLong_FromLongLong(static_cast<int64_t>(wrapped)));
    return gap ? call(reinterpret_cast<PyObject*>(tp), gap.get()) : Ref{};
}

// `name` of a module found in a dict of exact str keys: borrowed, or null (no error set)
// when `module` is not an exact module or its dict could run code.
PyObject* plain_module_entry(PyObject* module, PyObject* name) {
    if (!module || !PyModule_CheckExact(module)) return nullptr;
    PyObject* d = PyModule_GetDict(module);
    return str_keys_only(d) ? PyDict_GetItemWithError(d, name) : nullptr;  // str keys: no error
}

}  // namespace

// ---- shared with the ticks copy of construction ---------------------------------------

bool gap_pass_unobserved(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    if (tp->tp_setattro != PyObject_GenericSetAttr || tp->tp_getattro != PyObject_GenericGetAttr) return false;
    for (PyObject* name : {POC_ID(kMinIat), POC_ID(kMaxIat)})
        if (internals::type_lookup(tp, name)) return false;
    PyObject** dict = internals::dict_slot(self);
    if (dict && *dict) {
        if (!str_keys_only(*dict)) return false;
        for (PyObject* name : {POC_ID(kMinIat), POC_ID(kMaxIat)}) {
            PyObject* old = PyDict_GetItemWithError(*dict, name);  // str keys: no error
            if (old && old != Py_None && !PyLong_CheckExact(old) && !PyFloat_CheckExact(old) &&
                Py_TYPE(old) != numpy().int64)  // the bounds a pass before left
                return false;
        }
    }
    PyObject* globals = module_dict();
    if (!globals || !str_keys_only(globals)) return false;
    PyObject* maxsize = plain_module_entry(PyDict_GetItemWithError(globals, POC_ID("sys")), POC_ID("maxsize"));
    return maxsize && PyLong_CheckExact(maxsize);
}

int set_gap_bounds(PyObject* self, PyObject* arr, Py_ssize_t n, int64_t lo, int64_t hi) {
    // Start values, as the loop would leave them when no gap beats them.
    Ref maxsize = sys_maxsize();
    if (!maxsize) return -1;
    Ref start_hi = negated_maxsize_plus(1);
    if (!start_hi) return -1;
    const long long max_start = PyLong_AsLongLong(maxsize.get());
    if (max_start == -1 && PyErr_Occurred()) return -1;
    const long long hi_start = -max_start + 1;

    // The gaps are numpy int64 scalars, as the Series' elements produce them.
    Ref scalar_type = attr(arr, POC_ID("dtype"));
    if (scalar_type) scalar_type = attr(scalar_type.get(), POC_ID("type"));
    if (!scalar_type) return -1;
    Ref min_iat = maxsize.get() ? Ref::borrow(maxsize.get()) : Ref{};
    if (n >= 2 && lo < max_start) {
        Ref v = Ref::steal(PyLong_FromLongLong(lo));
        min_iat = v ? call(scalar_type.get(), v.get()) : Ref{};
        if (!min_iat) return -1;
    }
    Ref max_iat = Ref::borrow(start_hi.get());
    if (n >= 2 && hi > hi_start) {
        Ref v = Ref::steal(PyLong_FromLongLong(hi));
        max_iat = v ? call(scalar_type.get(), v.get()) : Ref{};
        if (!max_iat) return -1;
    }
    if (set_attr(self, POC_ID(kMinIat), min_iat.get()) < 0) return -1;
    return set_attr(self, POC_ID(kMaxIat), max_iat.get());
}

Ref sys_maxsize() {
    Ref sys = global(POC_ID("sys"));
    return sys ? attr(sys.get(), POC_ID("maxsize")) : Ref{};
}

Ref negated_maxsize_plus(long delta) {
    Ref maxsize = sys_maxsize();
    Ref neg = maxsize ? Ref::steal(PyNumber_Negative(maxsize.get())) : Ref{};
    Ref step = Ref::steal(PyLong_FromLong(delta < 0 ? -delta : delta));
    if (!neg || !step) return {};
    return Ref::steal(delta < 0 ? PyNumber_Subtract(neg.get(), step.get()) : PyNumber_Add(neg.get(), step.get()));
}

// ---- the kernels ------------------------------------------------------------------------

namespace {

// One step of the gap pass: smallest and largest difference so far, in the
// sign bit of `overflow` whether a difference overflowed int64, and in
// `unordered` whether a tick lay below the one before it.
inline void gap_step(int64_t prev, int64_t cur, int64_t& lo, int64_t& hi, uint64_t& overflow, int& unordered) {
    const int64_t gap = static_cast<int64_t>(static_cast<uint64_t>(cur) - static_cast<uint64_t>(prev));
    overflow |= static_cast<uint64_t>((cur ^ prev) & (cur ^ gap));
    unordered |= cur < prev;
    lo = gap < lo ? gap : lo;
    hi = gap > hi ? gap : hi;
}

// The common layout, contiguous and aligned: a loop the compiler vectorises,
// built for AVX2 too and chosen at load time where the processor has it.
__attribute__((target_clones("avx2", "default"))) void contiguous_gaps(const int64_t* p, Py_ssize_t n, int64_t& lo,
                                                                       int64_t& hi, uint64_t& overflow,
                                                                       int& unordered) {
    int64_t l = lo, h = hi;
    uint64_t o = overflow;
    int u = unordered;
    for (Py_ssize_t i = 1; i < n; ++i) gap_step(p[i - 1], p[i], l, h, o, u);
    lo = l, hi = h, overflow = o, unordered = u;
}

// The copy and the gap pass in one loop, for the common contiguous aligned ticks.
__attribute__((target_clones("avx2", "default"))) void copy_contiguous_gaps(const int64_t* p, int64_t* out,
                                                                            Py_ssize_t n, int64_t& lo, int64_t& hi,
                                                                            uint64_t& overflow, int& unordered) {
    int64_t l = lo, h = hi;
    uint64_t o = overflow;
    int u = unordered;
    out[0] = p[0];
    for (Py_ssize_t i = 1; i < n; ++i) {
        out[i] = p[i];
        gap_step(p[i - 1], p[i], l, h, o, u);
    }
    lo = l, hi = h, overflow = o, unordered = u;
}

int64_t tick_at(const char* base, Py_ssize_t stride, Py_ssize_t i) {
    int64_t t;
    std::memcpy(&t, base + i * stride, 8);  // numpy data need not be aligned
    return t;
}

}  // namespace

// Smallest and largest difference of consecutive elements; overflowed when a
// difference overflows int64 (numpy would wrap it and warn), unordered (with
// the ValueError set) when the ticks do not ascend.
Gaps gap_bounds(const char* base, Py_ssize_t stride, Py_ssize_t n, int64_t* lo_out, int64_t* hi_out) {
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    uint64_t overflow = 0;
    int unordered = 0;
    if (n >= 2 && stride == 8 && reinterpret_cast<uintptr_t>(base) % alignof(int64_t) == 0) {
        contiguous_gaps(reinterpret_cast<const int64_t*>(base), n, lo, hi, overflow, unordered);
    } else if (n >= 2) {
        int64_t prev = tick_at(base, stride, 0), cur;
        for (Py_ssize_t i = 1; i < n; ++i, prev = cur) {
            cur = tick_at(base, stride, i);
            gap_step(prev, cur, lo, hi, overflow, unordered);
        }
    }
    if (unordered) return name_unordered(base, stride, n);
    *lo_out = lo;
    *hi_out = hi;
    return (overflow >> 63) == 0 ? Gaps::bounded : Gaps::overflowed;
}


Gaps copy_gaps(const char* base, Py_ssize_t stride, Py_ssize_t n, int64_t* out, int64_t* lo_out, int64_t* hi_out) {
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    uint64_t overflow = 0;
    int unordered = 0;
    if (stride == 8 && reinterpret_cast<uintptr_t>(base) % alignof(int64_t) == 0) {
        copy_contiguous_gaps(reinterpret_cast<const int64_t*>(base), out, n, lo, hi, overflow, unordered);
    } else {
        int64_t prev = tick_at(base, stride, 0), cur;
        out[0] = prev;
        for (Py_ssize_t i = 1; i < n; ++i, prev = cur) {
            cur = tick_at(base, stride, i);
            out[i] = cur;
            gap_step(prev, cur, lo, hi, overflow, unordered);
        }
    }
    *lo_out = lo;
    *hi_out = hi;
    if (unordered) return Gaps::unordered;
    return (overflow >> 63) == 0 ? Gaps::bounded : Gaps::overflowed;
}

Gaps name_unordered(const char* base, Py_ssize_t stride, Py_ssize_t n) {
    for (Py_ssize_t i = 1; i < n; ++i) {
        if (tick_at(base, stride, i) >= tick_at(base, stride, i - 1)) continue;
        Ref tick = Ref::steal(PyLong_FromLongLong(tick_at(base, stride, i)));
        Ref before = Ref::steal(PyLong_FromLongLong(tick_at(base, stride, i - 1)));
        if (tick && before) unordered_error(i, tick.get(), before.get());
        break;
    }
    return Gaps::unordered;
}

}  // namespace poc::store
