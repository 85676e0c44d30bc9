// The fast path of the searches: taken only where it is provably invisible,
// that is where the literal steps would read the same values and call the same
// methods. The guards, checked at every call: an integer target that compares
// and subtracts as int does, an instance whose class keeps its own window
// methods and data attributes (`fit_type`, the instance dict), attributes that
// are plain integers, ticks in an exact one-dimensional int64 ndarray. It makes
// no Python object; anything outside the guards takes the literal path.
#include "navigation/search.hpp"
#include "navigation/navigation.hpp"
#include "store/state.hpp"
#include "base/cpython_internals.hpp"
#include "base/dict_watch.hpp"
#include "base/function.hpp"
#include "base/java_calls.hpp"
#include "base/jpype_internals.hpp"
#include "base/ints.hpp"
#include "base/numpy_internals.hpp"

namespace poc::navigation {
namespace {

// The comparison of JPype's boxed Java integers (java.lang.Long and the like
// are int subclasses), fetched once.
richcmpfunc java_integer_compare() {
    static richcmpfunc compare = nullptr;
    static bool done = false;
    if (!done) {
        done = true;
        if (PyTypeObject* boxed = bridge_type(jpype_internals::kJavaLong)) compare = boxed->tp_richcompare;
    }
    return compare;
}

}  // namespace

bool has_int_subtraction(PyTypeObject* tp) {
    return tp->tp_as_number && tp->tp_as_number->nb_subtract == PyLong_Type.tp_as_number->nb_subtract;
}

namespace {

// A target that compares and subtracts as an int within int64 does: an int,
// an int subclass keeping int's arithmetic and comparison (JPype's boxed Java
// integers compare as int does unless they are null), or a numpy integer that
// widens to int64 exactly.
bool plain_target(const Numpy& k, PyObject* o, int64_t* v) {
    PyTypeObject* tp = Py_TYPE(o);
    if (tp == &PyLong_Type) return int64_of_long(o, v);
    if (PyLong_Check(o)) {
        if (!has_int_subtraction(tp)) return false;
        if (!int64_of_long(o, v)) return false;
        if (tp->tp_richcompare == PyLong_Type.tp_richcompare) return true;
        richcmpfunc java_compare = java_integer_compare();
        if (!java_compare || tp->tp_richcompare != java_compare) return false;
        // A null Java object (whose int value is 0) answers `== None` with
        // True; any other answers NotImplemented.
        if (*v != 0) return true;
        PyObject* is_null = java_compare(o, Py_None, Py_EQ);
        if (!is_null) {
            PyErr_Clear();
            return false;
        }
        const bool null = is_null != Py_NotImplemented;
        Py_DECREF(is_null);
        return !null;
    }
    if (tp == k.int64) return int64_scalar_value(o, v);
    if (tp == k.longlong) return int64_of_index(o, v);
    for (PyTypeObject* w : k.widening)
        if (tp == w) return int64_of_index(o, v);
    return false;
}

// An attribute the fast path reads as a number: an exact int within int64 or
// a numpy int64.
bool plain_value(const Numpy& k, PyObject* o, int64_t* v) {
    if (PyLong_CheckExact(o)) return int64_of_long(o, v);
    return Py_TYPE(o) == k.int64 && int64_scalar_value(o, v);
}

// A bound for the window: 0 (open) when None or not positive.
bool plain_bound(const Numpy& k, PyObject* o, uint64_t* v) {
    if (o == Py_None) {
        *v = 0;
        return true;
    }
    int64_t x;
    if (!plain_value(k, o, &x)) return false;
    *v = x > 0 ? static_cast<uint64_t>(x) : 0;
    return true;
}

PyObject* const* data_names() {
    static PyObject* const names[] = {POC_ID(store::kTimeTicks), POC_ID(store::kMinTimeTick),
                                      POC_ID(store::kMaxTimeTick), POC_ID(store::kMaxIat), POC_ID(store::kMinIat)};
    return names;
}
PyObject* const* window_names() {
    static PyObject* names[] = {POC_ID("_get_min_index"), POC_ID("_get_max_index")};
    return names;
}

// The lookups fit_type makes on the class, each a condition of the fast path.
bool type_fits(PyTypeObject* tp) {
    for (int i = 0; i < 5; ++i)
        if (internals::type_lookup(tp, data_names()[i])) return false;
    const Impl bodies[] = {get_min_index, get_max_index};
    for (int i = 0; i < 2; ++i) {
        PyObject* m = internals::type_lookup(tp, window_names()[i]);
        if (!m || method_body(m) != bodies[i]) return false;
    }
    return true;
}

// Whether instances of `tp` find the data attributes in their own dict and
// the window methods on the class, as the class made them: the type reads
// attributes the generic way, has no class attribute of the five data names
// (a property, a descriptor, a plain value), and its window methods are our
// own. The answer for the last type found fit is remembered with its stamp,
// which no later state of the type or its bases can repeat (its version tag
// can: sys._clear_type_cache() numbers tags again). The lookups are made
// twice around the stamp: a stamp that changed meanwhile (a key of a class
// dict ran an __eq__ of its own that changed a class) answers no.
bool fit_type(PyTypeObject* tp) {
    static internals::TypeStamp last;
    if (tp->tp_getattro != PyObject_GenericGetAttr) return false;
    if (internals::same_stamp(tp, last)) return true;
    internals::TypeStamp now;
    if (!type_fits(tp) || !internals::type_stamp(tp, &now) || !type_fits(tp) || !internals::same_stamp(tp, now))
        return false;
    last = now;
    return true;
}

// The instance's data attributes as the fast path reads them, remembered for
// the last dicts read while their versions stay the same (dict_watch.hpp): a
// search repeated on one of a few collections then skips its seven dict
// lookups. Direct-mapped by a hash of the dict's address: a call whose dict
// shares its slot with another's reads the dict as it would with no memo.
struct Attributes {
    PyObject* dict = nullptr;  // compared, never dereferenced
    uint64_t version = 0;
    PyObject* ticks = nullptr;  // borrowed: the unchanged dict holds it, and no code runs before its use
    int64_t first = 0, last = 0;
    uint64_t max_iat = 0, min_iat = 0;
};
constexpr int kRememberedBits = 6;
constexpr size_t kRemembered = size_t{1} << kRememberedBits;

// The readings, where every key of the dict is an exact str: the lookups
// then run no Python code, so what they return stays as it was read.
bool read_attributes(const Numpy& k, PyObject* dict, Attributes* a) {
    if (!leaves_to_class(dict, window_names(), 2)) return false;  // and the keys are exact str
    PyObject* const* names = data_names();
    PyObject* v;
    if (!(a->ticks = PyDict_GetItemWithError(dict, names[0])) || Py_TYPE(a->ticks) != k.ndarray) return false;
    if (!(v = PyDict_GetItemWithError(dict, names[1])) || !plain_value(k, v, &a->first)) return false;
    if (!(v = PyDict_GetItemWithError(dict, names[2])) || !plain_value(k, v, &a->last)) return false;
    if (!(v = PyDict_GetItemWithError(dict, names[3])) || !plain_bound(k, v, &a->max_iat)) return false;
    v = PyDict_GetItemWithError(dict, names[4]);
    return v && plain_bound(k, v, &a->min_iat);
}

// Fills *a; false when the fast path cannot read the instance.
bool attributes(const Numpy& k, PyObject* dict, Attributes* a) {
    static Attributes remembered[kRemembered];
    uint64_t version;
    const bool versioned = dict_watch::version(dict, &version);
    // Dicts lie at multiples of their allocation's size class apart: bits from above it, folded.
    const uintptr_t at = reinterpret_cast<uintptr_t>(dict);
    Attributes& last = remembered[((at >> 6) ^ (at >> 12)) & (kRemembered - 1)];
    if (versioned && dict == last.dict && version == last.version) return *a = last, true;
    if (!read_attributes(k, dict, a)) return false;
    if (versioned) {
        a->dict = dict;
        a->version = version;
        last = *a;
    }
    return true;
}

// The bisection with probes of the ticks' stride. 1: the answer is in *out.
template <Kind K, template <Py_ssize_t> class Probe>
int probe(const Int64Elements& e, int64_t t, PyObject* ticks, Py_ssize_t n, Py_ssize_t l, Py_ssize_t r,
          Py_ssize_t* out) {
    if (e.stride == sizeof(int64_t)) {
        Probe<sizeof(int64_t)> p;
        p.base = e.base, p.stride = e.stride, p.target = t, p.array = ticks;
        bisect<K>(p, n, l, r, out);
    } else {
        Probe<0> p;
        p.base = e.base, p.stride = e.stride, p.target = t, p.array = ticks;
        bisect<K>(p, n, l, r, out);
    }
    return 1;
}

// The same, counting its reads, out of the way of the searches that do not count.
template <Kind K>
__attribute__((noinline, cold)) int counted_probe(const Int64Elements& e, int64_t t, PyObject* ticks, Py_ssize_t n,
                                                  Py_ssize_t l, Py_ssize_t r, Py_ssize_t* out) {
    return probe<K, CountingProbe>(e, t, ticks, n, l, r, out);
}

}  // namespace

template <Kind K>
int search_fast(PyObject* self, PyObject* target, Py_ssize_t* out) {
    const Numpy& k = numpy();
    int64_t t;
    if (!plain_target(k, target, &t)) return 0;
    PyTypeObject* tp = Py_TYPE(self);
    if (!fit_type(tp)) return 0;
    PyObject** dictptr = internals::dict_slot(self);
    if (!dictptr || !*dictptr) return 0;
    Attributes a;
    if (!attributes(k, *dictptr, &a)) return 0;
    const int64_t first = a.first, last = a.last;
    const uint64_t max_iat = a.max_iat, min_iat = a.min_iat;
    Int64Elements e;
    HeldBuffer b;
    if (!int64_elements(a.ticks, &e, &b)) return 0;

    const Py_ssize_t n = e.n;
    if (n == 0) return *out = -1, 1;
    if (K == Kind::lower ? t <= first : t < first) return *out = from_above(K) ? 0 : -1, 1;
    if (K == Kind::higher ? t >= last : t > last) return *out = from_above(K) ? -1 : n - 1, 1;

    // The distance is exact: the tests above make it non-negative.
    const uint64_t offset = static_cast<uint64_t>(t) - static_cast<uint64_t>(first);
    // One division when the bounds are equal (regular ticks), none for an upper edge that would lie
    // at or past the last position (a small `_min_iat`): each costs more than the search's steps.
    uint64_t span;
    const bool upper_open = !min_iat ||
                            (!__builtin_mul_overflow(min_iat, static_cast<uint64_t>(n - 1), &span) && offset >= span);
    const uint64_t below = min_iat && (!upper_open || max_iat == min_iat) ? offset / min_iat : 0;
    const uint64_t lo = max_iat == min_iat ? below : max_iat ? offset / max_iat : 0;
    const uint64_t hi = upper_open ? static_cast<uint64_t>(n - 1) : below + (offset - below * min_iat != 0);
    // Edges past the array act alike; saturating keeps the sums in range.
    Py_ssize_t l = static_cast<Py_ssize_t>(lo < static_cast<uint64_t>(n) + 1 ? lo : n + 1);
    Py_ssize_t r = static_cast<Py_ssize_t>(hi < static_cast<uint64_t>(n) ? hi : n);
    if (K == Kind::lower) l = l - 1 > 0 ? l - 1 : 0;
    if (K == Kind::higher) r += 1;
    if (r > n - 1) r = n - 1;

    if (__builtin_expect(count_ticks_read, 0)) return counted_probe<K>(e, t, a.ticks, n, l, r, out);
    return probe<K, PlainProbe>(e, t, a.ticks, n, l, r, out);
}


Py_ssize_t remembered_tick_count(PyObject* self) {
    const Numpy& k = numpy();
    if (!k.layouts || !fit_type(Py_TYPE(self))) return -1;
    PyObject** dictptr = internals::dict_slot(self);
    Attributes a;
    if (!dictptr || !*dictptr || !attributes(k, *dictptr, &a)) return -1;
    // len() of an exact ndarray: its first dimension (0-d arrays have no length).
    const auto* ticks = reinterpret_cast<const PyArrayObject_fields*>(a.ticks);
    return ticks->nd >= 1 ? ticks->dimensions[0] : -1;
}

template int search_fast<Kind::higher>(PyObject*, PyObject*, Py_ssize_t*);
template int search_fast<Kind::lower>(PyObject*, PyObject*, Py_ssize_t*);
template int search_fast<Kind::ceiling>(PyObject*, PyObject*, Py_ssize_t*);
template int search_fast<Kind::floor>(PyObject*, PyObject*, Py_ssize_t*);

}  // namespace poc::navigation
