// The constructor, the inter-arrival-time bounds and the final steps.
#include "store/store.hpp"
#include "store/store_internal.hpp"
#include "base/function.hpp"
#include "base/cpython_internals.hpp"
#include "base/numpy_internals.hpp"
#include <sys/mman.h>
#include <cstdint>
#include <cstring>
#include <vector>

namespace poc::store {
namespace {

Ref sys_maxsize() {
    Ref sys = global(POC_ID("sys"));
    return sys ? attr(sys.get(), POC_ID("maxsize")) : Ref{};
}

// -sys.maxsize + delta, in Python arithmetic (the empty sentinels and the
// start of the largest gap).
Ref negated_maxsize_plus(long delta) {
    Ref maxsize = sys_maxsize();
    Ref neg = maxsize ? Ref::steal(PyNumber_Negative(maxsize.get())) : Ref{};
    Ref step = Ref::steal(PyLong_FromLong(delta < 0 ? -delta : delta));
    if (!neg || !step) return {};
    return Ref::steal(delta < 0 ? PyNumber_Subtract(neg.get(), step.get()) : PyNumber_Add(neg.get(), step.get()));
}

// First and last time tick (or the empty sentinels), then the TRS.
int final_steps(PyObject* self, PyObject* trs) {
    Ref ticks = attr(self, POC_ID("_time_ticks"));
    if (!ticks) return -1;
    const Py_ssize_t n = PyObject_Length(ticks.get());
    if (n < 0) return -1;
    if (n != 0) {
        Ref ticks_again = attr(self, POC_ID("_time_ticks"));
        if (!ticks_again) return -1;
        Ref last = Ref::steal(PySequence_GetItem(ticks_again.get(), n - 1));
        if (!last || set_attr(self, POC_ID("_max_time_tick"), last.get()) < 0) return -1;
        Ref ticks_third = attr(self, POC_ID("_time_ticks"));
        if (!ticks_third) return -1;
        Ref first = Ref::steal(PySequence_GetItem(ticks_third.get(), 0));
        if (!first || set_attr(self, POC_ID("_min_time_tick"), first.get()) < 0) return -1;
    } else {
        Ref lowest = negated_maxsize_plus(-1);
        if (!lowest || set_attr(self, POC_ID("_max_time_tick"), lowest.get()) < 0) return -1;
        Ref maxsize_again = sys_maxsize();
        if (!maxsize_again || set_attr(self, POC_ID("_min_time_tick"), maxsize_again.get()) < 0) return -1;
    }
    return set_attr(self, POC_ID("_trs"), trs);
}

Ref item(PyObject* o, long i) {
    Ref key = Ref::steal(PyLong_FromLong(i));
    return key ? Ref::steal(PyObject_GetItem(o, key.get())) : Ref{};
}

int fill_ticks(PyObject* self, PyObject* ticks, Py_ssize_t n, bool gaps_wanted, Ref* block, bool* copied);
bool holds_block(PyObject* array, PyObject* block);

// *zone gets the zone of ticks given as datetimes, and stays null otherwise.
int build_new(PyObject* self, PyObject* data, PyObject* iat, Ref* zone) {
    if (check_iat(iat) < 0 || check_data(data) < 0) return -1;
    Ref time_ticks = item(data, 0);
    if (!time_ticks) return -1;
    Ref values = item(data, 1);
    if (!values) return -1;
    values = normalised_values(std::move(values));
    if (!values) return -1;
    time_ticks = normalised_ticks(std::move(time_ticks), iat == Py_None, zone);
    if (!time_ticks) return -1;
    // Checked before anything is allocated: what would not fit, or not match, fails here.
    const Py_ssize_t n = PyObject_Length(time_ticks.get());
    if (n < 0 || check_sizes(n, values.get()) < 0) return -1;

    // The ticks copied into their block at once when nothing can tell (the
    // gap bounds found in the same loop); otherwise the steps as they are.
    Ref block;
    bool copied = false;
    int filled;
    if (iat == Py_None) {
        filled = fill_ticks(self, time_ticks.get(), n, true, &block, &copied);
        if (filled < 0) return -1;
        if (!filled && !call_method(self, POC_ID("_calculate_iat"), time_ticks.get())) return -1;
    } else {
        Ref lo = item(iat, 0);
        if (!lo || set_attr(self, POC_ID("_min_iat"), lo.get()) < 0) return -1;
        Ref hi = item(iat, 1);
        if (!hi || set_attr(self, POC_ID("_max_iat"), hi.get()) < 0) return -1;
        filled = fill_ticks(self, time_ticks.get(), n, false, &block, &copied);
        if (filled < 0) return -1;
    }

    // One block of 8 bytes per tick, shared with the JVM.
    Ref ordered;
    Ref bytes;
    if (filled) {
        bytes = direct_buffer(block.get(), &ordered);
    } else {
        Ref nbytes = Ref::steal(PyLong_FromSsize_t(n));
        Ref eight = Ref::steal(PyLong_FromLong(8));
        if (!nbytes || !eight) return -1;
        nbytes = Ref::steal(PyNumber_Multiply(nbytes.get(), eight.get()));
        if (!nbytes) return -1;
        bytes = little_endian_buffer(nbytes.get(), &ordered);
    }
    if (!bytes) return -1;
    Ref longs = call_method(bytes.get(), POC_ID("asLongBuffer"));
    if (!longs || set_attr(self, POC_ID("_db_time_ticks"), longs.get()) < 0) return -1;

    Ref np = global(POC_ID("np"));
    if (!np) return -1;
    Ref array = owning_array(call_method(np.get(), POC_ID("asarray"), longs.get()));
    if (!array || set_attr(self, POC_ID("_time_ticks"), array.get()) < 0) return -1;
    // numpy's assignment would write the bytes the copy wrote.
    if (!(copied && holds_block(array.get(), block.get())) && assign_all(array.get(), time_ticks.get()) < 0) return -1;

    return call_method(self, POC_ID("_determine_db_values"), values.get()) ? 0 : -1;
}

// ---- inter-arrival-time bounds ----------------------------------------------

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
__attribute__((target_clones("avx2", "default")))
void contiguous_gaps(const int64_t* p, Py_ssize_t n, int64_t& lo, int64_t& hi, uint64_t& overflow, int& unordered) {
    int64_t l = lo, h = hi;
    uint64_t o = overflow;
    int u = unordered;
    for (Py_ssize_t i = 1; i < n; ++i) gap_step(p[i - 1], p[i], l, h, o, u);
    lo = l, hi = h, overflow = o, unordered = u;
}

int64_t tick_at(const char* base, Py_ssize_t stride, Py_ssize_t i) {
    int64_t t;
    std::memcpy(&t, base + i * stride, 8);  // numpy data need not be aligned
    return t;
}

// ValueError naming the first tick below the one before it.
void unordered_error(Py_ssize_t i, PyObject* tick, PyObject* before) {
    PyErr_Format(PyExc_ValueError, "time ticks must ascend: position %zd holds %S, below %S before it", i, tick,
                 before);
}

enum class Gaps { bounded, overflowed, unordered };

// Found again, to name the place; an error is rare and may cost a pass.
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

int set_gap_bounds(PyObject* self, PyObject* arr, Py_ssize_t n, int64_t lo, int64_t hi);

// `name` of a module found in a dict of exact str keys: borrowed, or null (no error set)
// when `module` is not an exact module or its dict could run code.
PyObject* plain_module_entry(PyObject* module, PyObject* name) {
    if (!module || !PyModule_CheckExact(module)) return nullptr;
    PyObject* d = PyModule_GetDict(module);
    return str_keys_only(d) ? PyDict_GetItemWithError(d, name) : nullptr;  // str keys: no error
}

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
bool gap_pass_unobserved(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    if (tp->tp_setattro != PyObject_GenericSetAttr || tp->tp_getattro != PyObject_GenericGetAttr) return false;
    for (PyObject* name : {POC_ID("_min_iat"), POC_ID("_max_iat")})
        if (internals::type_lookup(tp, name)) return false;
    PyObject** dict = internals::dict_slot(self);
    if (dict && *dict) {
        if (!str_keys_only(*dict)) return false;
        for (PyObject* name : {POC_ID("_min_iat"), POC_ID("_max_iat")}) {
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

    Py_buffer view;
    if (PyObject_GetBuffer(arr.get(), &view, PyBUF_RECORDS_RO) < 0)
        return clear_if(PyExc_BufferError, PyExc_TypeError, PyExc_ValueError);  // no buffer of numbers
    struct Release { Py_buffer* v; ~Release() { PyBuffer_Release(v); } } release{&view};
    const char* f = view.format;
    if (f && (*f == '=' || *f == '<' || *f == '@')) ++f;
    if (view.ndim != 1 || view.itemsize != 8 || !f || (std::strcmp(f, "l") != 0 && std::strcmp(f, "q") != 0))
        return 0;
    if (view.shape[0] != PyObject_Length(ticks)) return 0;

    int64_t lo = INT64_MAX, hi = INT64_MIN;
    const Py_ssize_t n = view.shape[0];
    const Gaps gaps = gap_bounds(static_cast<const char*>(view.buf), view.strides[0], n, &lo, &hi);
    if (gaps == Gaps::unordered) return -1;
    if (gaps == Gaps::overflowed) return 0;
    return set_gap_bounds(self, arr.get(), n, lo, hi) < 0 ? -1 : 1;
}

// _min_iat and _max_iat as the loop over the n ticks of `arr` leaves them,
// given the smallest and largest gap (which fit in int64).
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
    if (set_attr(self, POC_ID("_min_iat"), min_iat.get()) < 0) return -1;
    return set_attr(self, POC_ID("_max_iat"), max_iat.get());
}

int calculate_iat_literal(PyObject* self, PyObject* ticks) {
    Ref maxsize = sys_maxsize();
    if (!maxsize || set_attr(self, POC_ID("_min_iat"), maxsize.get()) < 0) return -1;
    Ref start_hi = negated_maxsize_plus(1);
    if (!start_hi || set_attr(self, POC_ID("_max_iat"), start_hi.get()) < 0) return -1;

    const Py_ssize_t n = PyObject_Length(ticks);
    if (n < 0) return -1;
    for (Py_ssize_t i = 0; i + 1 < n; ++i) {
        Ref acc = attr(ticks, POC_ID("iat"));
        if (!acc) return -1;
        Ref next = item(acc.get(), static_cast<long>(i + 1));
        if (!next) return -1;
        Ref acc2 = attr(ticks, POC_ID("iat"));
        if (!acc2) return -1;
        Ref cur = item(acc2.get(), static_cast<long>(i));
        if (!cur) return -1;
        const int below = PyObject_RichCompareBool(next.get(), cur.get(), Py_LT);
        if (below < 0) return -1;
        if (below) {
            unordered_error(i + 1, next.get(), cur.get());
            return -1;
        }
        Ref gap = Ref::steal(PyNumber_Subtract(next.get(), cur.get()));
        if (!gap) return -1;

        Ref lo = attr(self, POC_ID("_min_iat"));
        if (!lo) return -1;
        int less = PyObject_RichCompareBool(gap.get(), lo.get(), Py_LT);
        if (less < 0) return -1;
        if (less && set_attr(self, POC_ID("_min_iat"), gap.get()) < 0) return -1;

        Ref hi = attr(self, POC_ID("_max_iat"));
        if (!hi) return -1;
        int greater = PyObject_RichCompareBool(gap.get(), hi.get(), Py_GT);
        if (greater < 0) return -1;
        if (greater && set_attr(self, POC_ID("_max_iat"), gap.get()) < 0) return -1;
    }
    return 0;
}


// ---- the ticks copied in the gap pass ---------------------------------------

// The copy and the gap pass in one loop, for the common contiguous aligned ticks.
__attribute__((target_clones("avx2", "default")))
void copy_contiguous_gaps(const int64_t* p, int64_t* out, Py_ssize_t n, int64_t& lo, int64_t& hi,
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

// All n (at least one) ticks copied to `out`, with gap_bounds' result (the
// unordered place not named yet).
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

// ---- what the ticks copy relies on -------------------------------------------

// The reads made between the copy and where numpy's assignment of the ticks
// would be whose objects are the callables and containers those steps use:
// `name` of an earlier step's object, of the module's globals or of the
// builtins. The copy is taken only while each finds the object it found when
// the module executed.
constexpr int kGlobal = -1, kBuiltin = -2;
struct Step {
    int from;
    const char* name;
};
constexpr Step kSteps[] = {
    {kGlobal, "sys"},    {kGlobal, "np"},  {1, "asarray"},                // 0-2
    {kGlobal, "jpype"},  {3, "nio"},       {4, "convertToDirectBuffer"},  // 3-5: the wrapping
    {5, "__code__"},     {4, "_jpype"},    {7, "convertToDirectBuffer"},  // 6-8: and what it calls
    {kBuiltin, "memoryview"},                                              // 9
    {kGlobal, "morvane"}, {10, "deps"},    {11, "kelmora"},    {12, "ts_context"},  // 10-13: the host walk
    {13, "packages"},    {14, "java"},     {15, "nio"},        {16, "ByteOrder"},    // 14-17
};
constexpr int kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);
PyObject* seen_at_import[kStepCount];  // owned; null where a read found nothing

// The object of step i, read now: a new reference, or null with *same false
// when the read would run code (a dict with a key that is not an exact str, a
// name no longer there) or finds another object than at import. -1 on error.
int read_step(int i, Ref* found, Ref* out) {
    static PyObject* names[kStepCount];
    if (!names[i] && !(names[i] = PyUnicode_InternFromString(kSteps[i].name))) return -1;
    const Step& step = kSteps[i];
    if (step.from < 0) {
        PyObject* d = step.from == kGlobal ? module_dict() : PyEval_GetBuiltins();
        if (!d || !str_keys_only(d)) return 0;
        *out = Ref::borrow(PyDict_GetItemWithError(d, names[i]));  // str keys: no error
        return *out ? 1 : 0;
    }
    PyObject* owner = found[step.from].get();
    PyObject** d = internals::dict_slot(owner);
    if (d && *d && !str_keys_only(*d)) return 0;
    *out = attr(owner, names[i]);
    if (*out) return 1;
    return clear_if(PyExc_AttributeError);
}

// Whether every step finds what it found at import (1), not (0), or -1 on error.
// Each read is made only on an object already found the same, whose type is a
// module, a namespace, a function or one of the bridge's, so none runs code.
int same_as_at_import() {
    Ref found[kStepCount];
    for (int i = 0; i < kStepCount; ++i) {
        const int read = read_step(i, found, &found[i]);
        if (read <= 0) return read;
        if (found[i].get() != seen_at_import[i]) return 0;
    }
    return 1;
}

// Whether nothing of the caller's can run between the copy and where numpy's
// assignment of the ticks would be, to change the ticks or see the block. It
// holds when:
// - the attributes set in between (_db_time_ticks, _time_ticks, and the gap
//   bounds when the copy finds them) go to the instance dict unobserved: the
//   type takes attributes the generic way and has none of the names (no
//   descriptor), the dict has exact str keys only (no key's __eq__ runs) and
//   none of the names (no old value to let go);
// - with the gap bounds, the gap pass holds (gap_pass_unobserved);
// - the callables the steps in between use (jpype.nio.convertToDirectBuffer
//   and what it calls, np.asarray, the host walk to java.nio.ByteOrder, the
//   module sys) are the ones found at import (same_as_at_import), and the
//   wrapping found then was the bridge's own (wrapping_at_import_genuine).
// 1 when it holds, 0 when not, -1 on error.
int quiet_until_assignment(PyObject* self, bool gaps_wanted) {
    PyTypeObject* tp = Py_TYPE(self);
    if (tp->tp_setattro != PyObject_GenericSetAttr || tp->tp_getattro != PyObject_GenericGetAttr) return 0;
    PyObject** dict = internals::dict_slot(self);
    if (dict && *dict && !str_keys_only(*dict)) return 0;
    PyObject* const names[] = {POC_ID("_db_time_ticks"), POC_ID("_time_ticks"), POC_ID("_min_iat"),
                               POC_ID("_max_iat")};
    for (int i = 0; i < (gaps_wanted ? 4 : 2); ++i) {
        if (internals::type_lookup(tp, names[i])) return 0;
        if (dict && *dict && PyDict_GetItemWithError(*dict, names[i])) return 0;  // str keys: no error
    }
    if (gaps_wanted && !gap_pass_unobserved(self)) return 0;
    if (!wrapping_at_import_genuine()) return 0;
    return same_as_at_import();
}

// The native int64 array numpy's assignment of the ticks reads: the ticks, an
// exact ndarray (gaps given), or the one behind an exact Series.
Ref int64_source(PyObject* ticks, bool gaps_wanted) {
    PyTypeObject* ndarray = numpy().ndarray;
    if (!ndarray) return {};
    if (Py_TYPE(ticks) == ndarray) return gaps_wanted ? Ref{} : Ref::borrow(ticks);
    Ref arr = series_array(ticks);
    return arr && Py_TYPE(arr.get()) == ndarray ? std::move(arr) : Ref{};
}

// The ticks block allocated first and filled by one copy that also finds the
// gap bounds (when wanted, in place of _calculate_iat, which must be the
// class's own). Returns 1 with *block filled and *copied telling whether the
// assignment may be left out, 0 when the steps must run as they are (nothing
// done), -1 on error (no attribute set).
int fill_ticks(PyObject* self, PyObject* ticks, Py_ssize_t n, bool gaps_wanted, Ref* block, bool* copied) {
    if (n < 1) return 0;
    const int quiet = quiet_until_assignment(self, gaps_wanted);
    if (quiet <= 0) return quiet;
    if (gaps_wanted && !own_method(self, POC_ID("_calculate_iat"), calculate_iat)) return 0;
    Ref arr = int64_source(ticks, gaps_wanted);
    if (!arr) return PyErr_Occurred() ? -1 : 0;
    Int64Elements e;
    HeldBuffer held;
    if (!int64_elements(arr.get(), &e, &held) || e.n != n) return 0;

    Ref b = unfilled_bytearray(n * 8);  // n fits: checked against the buffer limit
    if (!b) return -1;
    int64_t lo, hi;
    const Gaps gaps = copy_gaps(e.base, e.stride, n, reinterpret_cast<int64_t*>(PyByteArray_AS_STRING(b.get())), &lo,
                                &hi);
    *copied = true;
    if (gaps_wanted && gaps == Gaps::unordered) {
        name_unordered(e.base, e.stride, n);
        return -1;
    }
    if (gaps_wanted && gaps == Gaps::bounded && set_gap_bounds(self, arr.get(), n, lo, hi) < 0) return -1;
    if (gaps_wanted && gaps == Gaps::overflowed) {
        // numpy wraps and warns: the method's own steps, after which the ticks are assigned as before.
        if (!call_method(self, POC_ID("_calculate_iat"), ticks)) return -1;
        *copied = false;
    }
    *block = std::move(b);
    return 1;
}

// Whether `array` is an exact, writable native int64 ndarray over all of `block`.
bool holds_block(PyObject* array, PyObject* block) {
    if (Py_TYPE(array) != numpy().ndarray) return false;
    Py_buffer view;
    if (PyObject_GetBuffer(array, &view, PyBUF_RECORDS) < 0) {
        // A read-only array: numpy's assignment runs. Any other failure is passed on by it.
        PyErr_Clear();
        return false;
    }
    const char* f = view.format;
    if (f && (*f == '@' || native_order(*f))) ++f;
    const bool same = view.buf == PyByteArray_AS_STRING(block) && view.len == PyByteArray_GET_SIZE(block) &&
                      view.ndim == 1 && view.itemsize == 8 && view.strides[0] == 8 && f &&
                      (f[0] == 'l' || f[0] == 'q') && f[1] == '\0';
    PyBuffer_Release(&view);
    return same;
}

}  // namespace

int callables_as_at_import() { return same_as_at_import(); }

int remember_copy_callables() {
    Ref found[kStepCount];
    for (int i = 0; i < kStepCount; ++i) {
        Py_CLEAR(seen_at_import[i]);
        if (kSteps[i].from >= 0 && !found[kSteps[i].from]) continue;
        if (read_step(i, found, &found[i]) < 0) return -1;
        seen_at_import[i] = Ref::borrow(found[i].get()).release();
    }
    return 0;
}

PyObject* calculate_iat(PyObject* const* a) {
    PyObject* self = a[0];
    PyObject* ticks = a[1];
    const int fast = calculate_iat_fast(self, ticks);
    if (fast < 0) return nullptr;
    if (fast == 0 && calculate_iat_literal(self, ticks) < 0) return nullptr;
    return none();
}

PyObject* init(PyObject* const* a) {
    PyObject* self = a[0];
    PyObject* data = a[1];
    PyObject* iat = a[2];
    PyObject* indexes = a[3];
    PyObject* trs = a[4];
    BlockScope blocks;
    const bool new_data = PyTuple_Check(data) || indexes == Py_None;
    if (check_trs(trs, indexes, new_data) < 0) return nullptr;
    Ref zone;
    const int built = new_data ? build_new(self, data, iat, &zone) : build_view(self, data, indexes);
    if (built < 0) return nullptr;
    // Ticks given as datetimes keep their instants: a TRS of 1 ns, unless one was given.
    Ref own_trs = zone && trs == Py_None ? datetime_trs(zone.get()) : Ref::borrow(trs);
    if (!own_trs || final_steps(self, own_trs.get()) < 0) return nullptr;
    return none();
}

// ---- shared pieces ----------------------------------------------------------

// Large blocks are filled right after allocation: huge pages turn thousands
// of page faults into a few (numpy does the same for its own arrays).
void advise_huge_pages(char* memory, size_t n) {
    constexpr size_t kHuge = size_t{1} << 21;
    if (n < 2 * kHuge) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(memory) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + n) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint only
}

namespace {
thread_local std::vector<PyObject*> waiting_blocks;  // owned references
thread_local int open_scopes = 0;
}  // namespace

BlockScope::BlockScope() noexcept : mark_(waiting_blocks.size()) { ++open_scopes; }

BlockScope::~BlockScope() {
    --open_scopes;
    while (waiting_blocks.size() > mark_) {
        PyObject* block = waiting_blocks.back();
        waiting_blocks.pop_back();
        Py_DECREF(block);
    }
}

Ref owning_array(Ref array) {
    if (!array || waiting_blocks.empty() || Py_TYPE(array.get()) != numpy().ndarray) return array;
    Py_buffer view;
    if (PyObject_GetBuffer(array.get(), &view, PyBUF_ND) < 0)
        return clear_if(PyExc_BufferError, PyExc_TypeError, PyExc_ValueError) < 0 ? Ref{} : std::move(array);
    const void* data = view.buf;
    const Py_ssize_t len = view.ndim == 1 ? view.len : 0;
    PyBuffer_Release(&view);
    for (std::size_t i = 0; i < waiting_blocks.size(); ++i) {
        PyObject* block = waiting_blocks[i];
        if (len == 0 || PyByteArray_AS_STRING(block) != data || PyByteArray_GET_SIZE(block) != len) continue;
        // numpy's asarray(memoryview(block).cast(array.dtype.char)): the memoryview stays the
        // array's base and holds an export of the block, so the block cannot be resized.
        Ref dtype = attr(array.get(), POC_ID("dtype"));
        Ref code = dtype ? attr(dtype.get(), POC_ID("char")) : Ref{};
        Ref memory = code ? Ref::steal(PyMemoryView_FromObject(block)) : Ref{};
        Ref typed = memory ? call_method(memory.get(), POC_ID("cast"), code.get()) : Ref{};
        Ref owned = typed ? call(numpy().asarray, typed.get()) : Ref{};
        Ref owned_dtype = owned ? attr(owned.get(), POC_ID("dtype")) : Ref{};
        const int same = owned_dtype ? PyObject_RichCompareBool(owned_dtype.get(), dtype.get(), Py_EQ) : -1;
        if (same <= 0 || PyObject_Length(owned.get()) != PyObject_Length(array.get())) {
            // The array stays as numpy made it where the remaking does not give its twin.
            if (PyErr_Occurred() && clear_if(PyExc_TypeError, PyExc_ValueError, PyExc_AttributeError) < 0) return {};
            return array;
        }
        waiting_blocks.erase(waiting_blocks.begin() + static_cast<std::ptrdiff_t>(i));
        Py_DECREF(block);  // the memoryview holds it now
        return owned;
    }
    return array;
}

namespace {

// A bytearray of n bytes, zeroed or not, waiting for its array
// while a construction runs.
Ref adopted_block(Py_ssize_t n, bool zeroed) {
    Ref block = Ref::steal(internals::new_bytearray(n, zeroed, advise_huge_pages));
    if (!block || n == 0) return block;
    if (open_scopes > 0) waiting_blocks.push_back(Ref::borrow(block.get()).release());
    return block;
}

}  // namespace

// bytearray(nbytes), its zeros from calloc: fresh pages come zeroed from the
// kernel, so the block is not written twice (once zeros, once the data).
Ref zeroed_bytearray(PyObject* nbytes) {
    const Py_ssize_t n = PyNumber_AsSsize_t(nbytes, PyExc_OverflowError);
    if (n == -1 && PyErr_Occurred()) return {};
    if (n < 0) {
        PyErr_SetString(PyExc_ValueError, "negative count");
        return {};
    }
    return adopted_block(n, true);
}

Ref unfilled_bytearray(Py_ssize_t n) { return adopted_block(n, false); }

Ref little_endian_buffer(PyObject* nbytes, Ref* ordered, UnclearedBlock* uncleared) {
    Ref block;
    if (uncleared) {
        const Py_ssize_t n = PyNumber_AsSsize_t(nbytes, PyExc_OverflowError);
        if (n == -1 && PyErr_Occurred()) return {};
        block = n >= 0 ? unfilled_bytearray(n) : zeroed_bytearray(nbytes);  // a negative count fails there
        if (block && n > 0)
            *uncleared = {PyByteArray_AS_STRING(block.get()), static_cast<size_t>(n), Ref::borrow(block.get())};
    } else {
        block = zeroed_bytearray(nbytes);
    }
    return block ? direct_buffer(block.get(), ordered) : Ref{};
}

Ref direct_buffer(PyObject* block, Ref* ordered) {
    Ref jpype = global(POC_ID("jpype"));
    if (!jpype) return {};
    Ref nio = attr(jpype.get(), POC_ID("nio"));
    if (!nio) return {};
    Ref bytes = call_method(nio.get(), POC_ID("convertToDirectBuffer"), block);
    if (!bytes) return {};
    Ref little = host("java.nio.ByteOrder.LITTLE_ENDIAN");
    if (!little) return {};
    *ordered = call_method(bytes.get(), POC_ID("order"), little.get());
    if (!*ordered) return {};
    return bytes;
}

// The ndarray behind an exact pandas Series, which numpy would copy from
// anyway; assigning it directly skips numpy's slower generic path.
Ref series_array(PyObject* source) {
    Ref pd = global(POC_ID("pd"));
    Ref series = pd ? attr(pd.get(), POC_ID("Series")) : Ref{};
    Ref np = series ? global(POC_ID("np")) : Ref{};
    Ref ndarray = np ? attr(np.get(), POC_ID("ndarray")) : Ref{};
    if (!ndarray) {
        clear_if(PyExc_NameError, PyExc_AttributeError);  // a global or class missing: numpy assigns
        return {};
    }
    if (reinterpret_cast<PyObject*>(Py_TYPE(source)) != series.get()) return {};
    Ref values = attr(source, POC_ID("values"));
    if (!values) {
        clear_if(PyExc_AttributeError);
        return {};
    }
    if (reinterpret_cast<PyObject*>(Py_TYPE(values.get())) != ndarray.get()) return {};
    // Numbers only: numpy's own assignment of the Series turns others (periods) into numbers.
    Ref dtype = attr(values.get(), POC_ID("dtype"));
    Ref kind = dtype ? attr(dtype.get(), POC_ID("kind")) : Ref{};
    if (!kind) {
        clear_if(PyExc_AttributeError);
        return {};
    }
    const Py_UCS4 c = PyUnicode_Check(kind.get()) && PyUnicode_GET_LENGTH(kind.get()) > 0
                          ? PyUnicode_ReadChar(kind.get(), 0)
                          : 0;
    return c && c < 128 && std::strchr("biuf", static_cast<int>(c)) ? std::move(values) : Ref{};
}

int assign_all(PyObject* target, PyObject* source) {
    Ref all = Ref::steal(PySlice_New(nullptr, nullptr, nullptr));
    if (!all) return -1;
    Ref array = series_array(source);
    if (!array && PyErr_Occurred()) return -1;
    return PyObject_SetItem(target, all.get(), array ? array.get() : source);
}

int unpack(PyObject* seq, Ref* out, Py_ssize_t n) {
    Ref it = Ref::steal(PyObject_GetIter(seq));
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(seq)->tp_name);
        }
        return -1;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        out[i] = Ref::steal(PyIter_Next(it.get()));
        if (!out[i]) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", n, i);
            return -1;
        }
    }
    Ref extra = Ref::steal(PyIter_Next(it.get()));
    if (extra) {
#if PY_VERSION_HEX >= 0x030E0000
        // 3.14's interpreter also tells how many a list, tuple or dict holds.
        if (PyList_CheckExact(seq) || PyTuple_CheckExact(seq) || PyDict_CheckExact(seq)) {
            PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd, got %zd)", n,
                         PyObject_Size(seq));
            return -1;
        }
#endif
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
        return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

}  // namespace poc::store
