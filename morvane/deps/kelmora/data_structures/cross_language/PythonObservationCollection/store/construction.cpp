// Construction: __init__, a build from new data (with the ticks copied in the gap pass where
// nothing can tell) and the final steps. Each function comes before the ones it calls.
#include "store/store.hpp"
#include "store/construction.hpp"
#include "store/blocks.hpp"
#include "store/inputs/inputs.hpp"
#include "store/pandas_forms.hpp"
#include "store/views.hpp"
#include "store/gap_pass.hpp"
#include "store/state.hpp"
#include "base/function.hpp"
#include "base/cpython_internals.hpp"
#include "base/host_names.hpp"
#include "base/jpype_internals.hpp"
#include "base/numpy_internals.hpp"
#include <cstring>

namespace poc::store {
namespace {

int build_new(PyObject* self, PyObject* data, PyObject* iat, Ref* zone, Ref* form);
int fill_ticks(PyObject* self, PyObject* ticks, Py_ssize_t n, bool gaps_wanted, QuietStretch* stretch, Ref* block,
               bool* copied);
int quiet_until_assignment(PyObject* self, bool gaps_wanted, QuietStretch* stretch);
int same_as_at_import();
Ref int64_source(PyObject* ticks, bool gaps_wanted);
int final_steps(PyObject* self, PyObject* trs);

}  // namespace

PyObject* init(PyObject* const* a) {
    PyObject* self = a[0];
    PyObject* data = a[1];
    PyObject* iat = a[2];
    PyObject* indexes = a[3];
    PyObject* trs = a[4];
    BlockScope blocks;
    const bool new_data = PyTuple_Check(data) || indexes == Py_None;
    if (check_trs(trs, indexes, new_data) < 0) return nullptr;
    Ref zone, form;
    const int built = new_data ? build_new(self, data, iat, &zone, &form) : build_view(self, data, indexes);
    if (built < 0) return nullptr;
    // Ticks given as datetimes keep their instants: a TRS of 1 ns, unless one was given.
    Ref own_trs = zone && trs == Py_None ? datetime_trs(zone.get()) : Ref::borrow(trs);
    if (!own_trs || final_steps(self, own_trs.get()) < 0) return nullptr;
    // What pandas gave beyond the ticks and values, for to_pandas; a view keeps none.
    return keep_pandas_form(self, form ? form.get() : Py_None) < 0 ? nullptr : none();
}

namespace {

// *zone gets the zone of ticks given as datetimes (with how they were shown), and stays null
// otherwise; *form what to_pandas gives back of the ticks and values as given.
int build_new(PyObject* self, PyObject* data, PyObject* iat, Ref* zone, Ref* form) {
    if (check_iat(iat, data) < 0 || check_data(data) < 0) return -1;
    Ref time_ticks = item(data, 0);
    if (!time_ticks) return -1;
    Ref values = item(data, 1);
    if (!values) return -1;
    Ref given_ticks = Ref::borrow(time_ticks.get()), given_values = Ref::borrow(values.get());
    values = normalised_values(std::move(values));
    if (!values) return -1;
    time_ticks = normalised_ticks(std::move(time_ticks), iat == Py_None, zone);
    if (!time_ticks) return -1;
    // Checked before anything is allocated: what would not fit, or not match, fails here.
    const Py_ssize_t n = PyObject_Length(time_ticks.get());
    if (n < 0 || check_sizes(n, values.get()) < 0) return -1;

    // Where nothing can tell, the ticks are copied into their block at once and the gap
    // bounds found in the same loop; otherwise the steps run as they are.
    Ref block;
    bool copied = false;
    QuietStretch stretch;
    int filled;
    if (iat == Py_None) {
        filled = fill_ticks(self, time_ticks.get(), n, true, &stretch, &block, &copied);
        if (filled < 0) return -1;
        if (!filled && !call_method(self, POC_ID("_calculate_iat"), time_ticks.get())) return -1;
    } else {
        Ref lo = item(iat, 0);
        if (!lo || set_attr(self, POC_ID(kMinIat), lo.get()) < 0) return -1;
        Ref hi = item(iat, 1);
        if (!hi || set_attr(self, POC_ID(kMaxIat), hi.get()) < 0) return -1;
        filled = fill_ticks(self, time_ticks.get(), n, false, &stretch, &block, &copied);
        if (filled < 0) return -1;
    }

    // The ticks' block holds 8 bytes a tick and is shared with the JVM.
    Ref ordered;
    Ref bytes;
    if (filled) {
        bytes = stretch.begun() ? direct_buffer_inline(block.get(), &ordered) : direct_buffer(block.get(), &ordered);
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
    if (!longs || set_attr(self, POC_ID(kDbTimeTicks), longs.get()) < 0) return -1;

    Ref np = global(POC_ID("np"));
    if (!np) return -1;
    Ref array = owning_array(call_method(np.get(), POC_ID("asarray"), longs.get()));
    if (!array || set_attr(self, POC_ID(kTimeTicks), array.get()) < 0) return -1;
    // numpy's assignment would write the bytes the copy wrote.
    const bool assigned = copied && stretch.finish() &&
                          holds_block(array.get(), PyByteArray_AS_STRING(block.get()),
                                      PyByteArray_GET_SIZE(block.get()), 8, "lq");
    if (assigned) ++assignments_left_out[0];
    else if (assign_all(array.get(), time_ticks.get()) < 0) return -1;

    if (!call_method(self, POC_ID("_determine_db_values"), values.get())) return -1;
    *form = given_pandas_form(given_ticks.get(), given_values.get(), static_cast<bool>(*zone));
    return *form ? 0 : -1;
}

// ---- the ticks copied in the gap pass ----------------------------------------

// The ticks block allocated first and filled by one copy that also finds the
// gap bounds (when wanted, in place of _calculate_iat, which must be the
// class's own). Returns 1 with *block filled and *copied telling whether the
// assignment may be left out (while the stretch holds), 0 when the steps must
// run as they are (nothing done), -1 on error (no attribute set).
int fill_ticks(PyObject* self, PyObject* ticks, Py_ssize_t n, bool gaps_wanted, QuietStretch* stretch, Ref* block,
               bool* copied) {
    if (n < 1) return 0;
    if (gaps_wanted && !own_method(self, POC_ID("_calculate_iat"), calculate_iat)) return 0;
    Ref arr = int64_source(ticks, gaps_wanted);  // a Series' values: pandas' code, before the stretch
    if (!arr) return PyErr_Occurred() ? -1 : 0;
    Int64Elements e;
    HeldBuffer held;
    if (!int64_elements(arr.get(), &e, &held) || e.n != n) return 0;
    const int quiet = quiet_until_assignment(self, gaps_wanted, stretch);
    if (quiet <= 0) return quiet;

    // Ticks an input's reader already copied into a block of their own need no second copy.
    Ref b = e.stride == 8 ? taken_input_block(e.base, n * 8) : Ref{};
    const bool taken = static_cast<bool>(b);
    if (!taken) b = unfilled_bytearray(n * 8);  // n fits: checked against the buffer limit
    if (!b) return -1;
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    auto* out = reinterpret_cast<int64_t*>(PyByteArray_AS_STRING(b.get()));
    Gaps gaps = Gaps::bounded;
    if (taken) {
        if (gaps_wanted) gaps = gap_bounds(e.base, e.stride, n, &lo, &hi);  // the ticks are in the block already
    } else if (!gaps_wanted && e.stride == 8) {
        std::memcpy(out, e.base, static_cast<size_t>(n) * 8);  // bounds given: no gap kernel, as numpy copies
    } else {
        gaps = copy_gaps(e.base, e.stride, n, out, &lo, &hi);
    }
    *copied = true;
    if (gaps_wanted && gaps == Gaps::unordered) {
        if (!taken) name_unordered(e.base, e.stride, n);  // gap_bounds named it
        return -1;
    }
    if (gaps_wanted && gaps == Gaps::bounded && set_gap_bounds(self, arr.get(), n, lo, hi) < 0) return -1;
    if (gaps_wanted && gaps == Gaps::overflowed) {
        // numpy wraps and warns: the method's own steps, after which the ticks are assigned as before.
        stretch->end();
        if (!call_method(self, POC_ID("_calculate_iat"), ticks)) return -1;
        *copied = false;
    }
    *block = std::move(b);
    return 1;
}

// Whether nothing of the caller's can run between the copy and where numpy's
// assignment of the ticks would be, to change the ticks or see the block: the
// attributes set in between (_db_time_ticks, _time_ticks, and the gap bounds
// when the copy finds them) go in unobserved (sets_unobserved), with the gap
// bounds the gap pass holds (gap_pass_unobserved), and the stretch starts
// quiet (QuietStretch::begin). 1 when it holds, 0 when not, -1 on error.
int quiet_until_assignment(PyObject* self, bool gaps_wanted, QuietStretch* stretch) {
    PyObject* const names[] = {POC_ID(kDbTimeTicks), POC_ID(kTimeTicks), POC_ID(kMinIat), POC_ID(kMaxIat)};
    if (!sets_unobserved(self, names, gaps_wanted ? 4 : 2)) return 0;
    if (gaps_wanted && !gap_pass_unobserved(self)) return 0;
    return stretch->begin();
}

// The reads made between a block's fill and where numpy's assignment would be
// whose objects are the callables and containers those steps use: `name` of
// an earlier step's object, of the module's globals or of the builtins. A
// stretch is quiet only while each finds the object it found when the module
// executed.
constexpr int kGlobal = -1, kBuiltin = -2;
struct Step {
    int from;
    const char* name;
};
constexpr Step kSteps[] = {
    {kGlobal, "sys"},
    {kGlobal, "np"},
    {1, "asarray"},                // 0-2
    {kGlobal, jpype_internals::kModule},
    {3, jpype_internals::kNio},
    {4, jpype_internals::kConvertToDirectBuffer},  // 3-5: the wrapping
    {5, "__code__"},
    {4, jpype_internals::kExtension},
    {7, jpype_internals::kConvertToDirectBuffer},  // 6-8: and what it calls
    {kBuiltin, "memoryview"},                                              // 9
    {kGlobal, host_names::kRoot},
    {10, host_names::kDeps},
    {11, host_names::kKelmora},
    {12, host_names::kTsContext},  // 10-13: the host walk
    {13, host_names::kPackages},
    {14, "java"},
    {15, "nio"},
    {16, "ByteOrder"},    // 14-17
    {15, "util"},
    {18, "ArrayList"},  // 18-19: the values' list test
};
constexpr int kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);
PyObject* seen_at_import[kStepCount];  // owned; null where a read found nothing

// Whether the wrapping found at import is the bridge's own: jpype.nio's
// function, compiled from that module's file, over _jpype's builtin, whose
// code takes one argument and reads the names direct_buffer_inline's steps
// read. What a stretch finds again is only compared with what the import found.
bool wrapping_genuine = false;

// The bridge's own gc callback, a builtin of _jpype found in gc.callbacks at import
// (owned), or null: it runs at collections, which a quiet stretch keeps from running.
PyObject* bridge_gc_callback = nullptr;

PyObject* find_bridge_gc_callback() {
    PyObject* callbacks = internals::gc_callbacks();
    for (Py_ssize_t i = 0; callbacks && i < PyList_GET_SIZE(callbacks); ++i) {
        PyObject* cb = PyList_GET_ITEM(callbacks, i);
        PyObject* owner = PyCFunction_Check(cb) ? PyCFunction_GET_SELF(cb) : nullptr;
        const char* name = owner && PyModule_Check(owner) ? PyModule_GetName(owner) : nullptr;
        if (name && std::strcmp(name, jpype_internals::kExtension) == 0) return cb;
        if (!name) PyErr_Clear();
    }
    return nullptr;
}

bool bridge_wrapping() {
    Ref jpype = global(POC_ID(jpype_internals::kModule));
    Ref nio = jpype ? attr(jpype.get(), POC_ID(jpype_internals::kNio)) : Ref{};
    Ref fn = nio ? attr(nio.get(), POC_ID(jpype_internals::kConvertToDirectBuffer)) : Ref{};
    Ref module = fn && PyFunction_Check(fn.get()) ? attr(fn.get(), POC_ID("__module__")) : Ref{};
    Ref code = module ? attr(fn.get(), POC_ID("__code__")) : Ref{};
    Ref filename = code ? attr(code.get(), POC_ID("co_filename")) : Ref{};
    Ref file = filename ? attr(nio.get(), POC_ID("__file__")) : Ref{};
    Ref inner = file ? attr(nio.get(), POC_ID(jpype_internals::kExtension)) : Ref{};
    Ref convert = inner ? attr(inner.get(), POC_ID(jpype_internals::kConvertToDirectBuffer)) : Ref{};
    Ref names = convert ? attr(code.get(), POC_ID("co_names")) : Ref{};
    Ref argcount = names ? attr(code.get(), POC_ID("co_argcount")) : Ref{};
    // What direct_buffer_inline reads in its place, in the order the function reads it.
    Ref expected = argcount ? Ref::steal(Py_BuildValue("(ssss)", "memoryview", "readonly", jpype_internals::kExtension,
                                                       jpype_internals::kConvertToDirectBuffer))
                            : Ref{};
    const int same_names = expected ? PyObject_RichCompareBool(names.get(), expected.get(), Py_EQ) : -1;
    if (same_names < 0) {
        PyErr_Clear();
        return false;
    }
    return same_names && PyLong_CheckExact(argcount.get()) && PyLong_AsLong(argcount.get()) == 1 &&
           PyUnicode_Check(module.get()) &&
           PyUnicode_CompareWithASCIIString(module.get(), jpype_internals::kNioModule) == 0 &&
           PyUnicode_Check(filename.get()) && PyUnicode_Check(file.get()) &&
           PyUnicode_Compare(filename.get(), file.get()) == 0 && PyCFunction_Check(convert.get());
}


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
    if (PyFunction_Check(owner) && std::strcmp(step.name, "__code__") == 0) {
        // Read in place: getattr's read of __code__ raises an audit event, whose hooks run code.
        *out = Ref::borrow(PyFunction_GET_CODE(owner));
        return 1;
    }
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

// The native int64 array numpy's assignment of the ticks reads: the ticks, an
// exact ndarray (gaps given), or the one behind an exact Series.
Ref int64_source(PyObject* ticks, bool gaps_wanted) {
    PyTypeObject* ndarray = numpy().ndarray;
    if (!ndarray) return {};
    if (Py_TYPE(ticks) == ndarray) return gaps_wanted ? Ref{} : Ref::borrow(ticks);
    Ref arr = series_array(ticks);
    return arr && Py_TYPE(arr.get()) == ndarray ? std::move(arr) : Ref{};
}

// ---- the final steps ------------------------------------------------------------

// First and last time tick (or the empty sentinels), then the TRS.
int final_steps(PyObject* self, PyObject* trs) {
    Ref ticks = attr(self, POC_ID(kTimeTicks));
    if (!ticks) return -1;
    const Py_ssize_t n = PyObject_Length(ticks.get());
    if (n < 0) return -1;
    if (n != 0) {
        Ref ticks_again = attr(self, POC_ID(kTimeTicks));
        if (!ticks_again) return -1;
        Ref last = Ref::steal(PySequence_GetItem(ticks_again.get(), n - 1));
        if (!last || set_attr(self, POC_ID(kMaxTimeTick), last.get()) < 0) return -1;
        Ref ticks_third = attr(self, POC_ID(kTimeTicks));
        if (!ticks_third) return -1;
        Ref first = Ref::steal(PySequence_GetItem(ticks_third.get(), 0));
        if (!first || set_attr(self, POC_ID(kMinTimeTick), first.get()) < 0) return -1;
    } else {
        Ref lowest = negated_maxsize_plus(-1);
        if (!lowest || set_attr(self, POC_ID(kMaxTimeTick), lowest.get()) < 0) return -1;
        Ref maxsize_again = sys_maxsize();
        if (!maxsize_again || set_attr(self, POC_ID(kMinTimeTick), maxsize_again.get()) < 0) return -1;
    }
    return set_attr(self, POC_ID(kTrs), trs);
}

}  // namespace

PyObject* bridge_conversion_at_import() { return seen_at_import[8]; }

int QuietStretch::begin() {
    if (!wrapping_genuine) return 0;
    const int observed = internals::calls_observed(bridge_gc_callback);
    if (observed != 0) return observed < 0 ? -1 : 0;
    const int same = same_as_at_import();
    if (same <= 0) return same;
    if (!seen_at_import[8] || !seen_at_import[9] || !internals::lone_thread(&serial_)) return 0;
    gc_was_enabled_ = PyGC_Disable() != 0;
    begun_ = true;
    return 1;
}

bool QuietStretch::finish() {
    const bool held = begun_ && internals::still_lone(serial_);
    end();
    return held;
}

void QuietStretch::end() {
    if (begun_ && gc_was_enabled_) PyGC_Enable();
    begun_ = false;
}

bool sets_unobserved(PyObject* self, PyObject* const* names, int count) {
    PyTypeObject* tp = Py_TYPE(self);
    if (tp->tp_setattro != PyObject_GenericSetAttr || tp->tp_getattro != PyObject_GenericGetAttr) return false;
    for (int i = 0; i < count; ++i)
        if (internals::type_lookup(tp, names[i])) return false;
    PyObject** dict = internals::dict_slot(self);
    return leaves_to_class(dict ? *dict : nullptr, names, count);
}

int remember_copy_callables() {
    if (!internals::gc_callbacks() || remember_utility_classes() < 0) return -1;
    Py_XSETREF(bridge_gc_callback, Py_XNewRef(find_bridge_gc_callback()));
    wrapping_genuine = bridge_wrapping();
    if (PyErr_Occurred()) PyErr_Clear();
    Ref found[kStepCount];
    for (int i = 0; i < kStepCount; ++i) {
        Py_CLEAR(seen_at_import[i]);
        if (kSteps[i].from >= 0 && !found[kSteps[i].from]) continue;
        if (read_step(i, found, &found[i]) < 0) return -1;
        seen_at_import[i] = Ref::borrow(found[i].get()).release();
    }
    return 0;
}

}  // namespace poc::store

int64_t poc_take_assignments_left_out(int block) {
    if (block != 0 && block != 1) return -1;
    const auto n = static_cast<int64_t>(poc::store::assignments_left_out[block]);
    poc::store::assignments_left_out[block] = 0;
    return n;
}
