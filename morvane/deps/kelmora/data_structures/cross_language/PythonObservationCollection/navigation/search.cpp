// The index searches: a bisection of `_time_ticks` inside a window that the
// inter-arrival-time bounds narrow.
//
// The window edges are computed exactly. `_get_min_index` and `_get_max_index`
// divide in double precision, which for distances of 2^53 and more can put an
// edge one position past the answer; they stay as they are for their callers,
// and a search calls them only when a subclass overrides them. Before
// bisecting, each search checks its window edges against the neighbouring
// ticks and opens an edge that excludes the answer, so a window from an
// override, from bounds that do not hold for the ticks, or from a distance
// numpy's int64 subtraction wrapped, still gives the right position for
// ascending ticks.
//
// Two paths run the same algorithm: a C++ one for the common case (an exact
// int64 ndarray, an integer target, plain integer attributes, the class's own
// window methods) that makes no Python object, and the literal one, the
// Python-level operations, for everything else.
#include "navigation/internal.hpp"
#include "navigation/navigation.hpp"
#include "module/function.hpp"
#include "module/module_state.hpp"
#include <bit>
#include <cstdint>
#include <cstring>

namespace poc::navigation {
namespace {

enum class Kind { higher, lower, ceiling, floor };

// ---- one algorithm over two kinds of probe ----------------------------------

// A probe loads element i of the ticks and compares it with the target
// (`tick op target`): load returns false and is() -1 on a Python error.
struct PlainProbe {
    const char* base;
    Py_ssize_t stride;
    int64_t target;
    int64_t tick = 0;

    bool load(Py_ssize_t i) {
        std::memcpy(&tick, base + i * stride, sizeof tick);  // numpy data need not be aligned
        return true;
    }
    void prefetch(Py_ssize_t i) const { __builtin_prefetch(base + i * stride); }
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

// The bisection and, for ceiling and floor, the scan
// to the end of a run of equal ticks (past the window edges if need be).
template <Kind K, class Probe>
int bisect(Probe& p, Py_ssize_t n, Py_ssize_t l, Py_ssize_t r, Py_ssize_t* out) {
    if (check_window<K>(p, n, &l, &r) < 0) return -1;
    Py_ssize_t result = -1;
    while (l <= r) {
        Py_ssize_t m = (l + r) / 2;
        p.prefetch((l + m - 1) / 2);  // the next probe, whichever way this one goes
        p.prefetch((m + 1 + r) / 2);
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
                result = m;
                constexpr int step = K == Kind::ceiling ? 1 : -1;
                while (K == Kind::ceiling ? m + 1 < n : m - 1 >= 0) {
                    if (!p.load(m + step)) return -1;
                    if ((c = p.is(Py_EQ)) < 0) return -1;
                    if (!c) break;
                    m += step;
                    result = m;
                }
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

// ---- the fast path ----------------------------------------------------------

// The leading fields of numpy's array, dtype and int64 scalar objects, as
// numpy's public headers declare them (PyArrayObject_fields, PyArray_Descr,
// PyLongScalarObject); checked once against the buffer protocol, whose
// format string costs more than a search. Without the check, or if it fails,
// the buffer protocol serves.
struct ArrayHead {
    PyObject_HEAD
    char* data;
    int nd;
    Py_ssize_t* dimensions;
    Py_ssize_t* strides;
    PyObject* base;
    PyObject* descr;
};
struct DescrHead {
    PyObject_HEAD
    PyTypeObject* typeobj;
    char kind;
    char type;
    char byteorder;
};
// numpy's int64 scalar (PyLongScalarObject), checked the same way.
struct Int64Head {
    PyObject_HEAD
    int64_t value;
};

struct Known {
    PyTypeObject* ndarray = nullptr;
    PyTypeObject* int64 = nullptr;
    PyTypeObject* longlong = nullptr;
    PyObject* integer = nullptr;                 // numpy.integer
    PyTypeObject* widening[6] = {};              // numpy integers whose values int64 holds
    richcmpfunc java_integer_compare = nullptr;  // JPype's boxed Java integers
    bool heads = false;                          // the Head structs match this numpy
};

PyTypeObject* type_attr(PyObject* module, const char* name) {
    PyObject* t = module ? PyObject_GetAttrString(module, name) : nullptr;
    if (t && !PyType_Check(t)) Py_CLEAR(t);
    return reinterpret_cast<PyTypeObject*>(t);  // kept for good
}

// numpy writes native order as '=', or as this machine's letter when the
// dtype came from a buffer's format string (as np.asarray of a Java buffer).
bool native_order(char byteorder) {
    return byteorder == '=' || byteorder == (std::endian::native == std::endian::little ? '<' : '>');
}

// Whether Int64Head reads `scalar` as its buffer holds it.
bool scalar_head_matches(PyObject* scalar) {
    Py_buffer view;
    if (!scalar || PyObject_GetBuffer(scalar, &view, PyBUF_SIMPLE) < 0) return false;
    int64_t v = 0;
    const bool sized = view.len == sizeof v;
    if (sized) std::memcpy(&v, view.buf, sizeof v);
    PyBuffer_Release(&view);
    return sized && reinterpret_cast<const Int64Head*>(scalar)->value == v;
}

// Whether ArrayHead reads `array` as the buffer protocol sees it.
bool head_matches(PyObject* array, PyTypeObject* scalar_type) {
    Py_buffer view;
    if (!array || PyObject_GetBuffer(array, &view, PyBUF_RECORDS_RO) < 0) return false;
    const auto* a = reinterpret_cast<const ArrayHead*>(array);
    const auto* d = reinterpret_cast<const DescrHead*>(a->descr);
    const bool same = a->data == view.buf && a->nd == 1 && view.ndim == 1 && a->dimensions[0] == view.shape[0] &&
                      a->strides[0] == view.strides[0] && d->typeobj == scalar_type && native_order(d->byteorder);
    PyBuffer_Release(&view);
    return same;
}

// Type pointers, fetched once (the types themselves never change).
const Known& known() {
    static Known k;
    static bool done = false;
    if (done) return k;
    done = true;
    Ref np = Ref::steal(PyImport_ImportModule("numpy"));
    k.ndarray = type_attr(np.get(), "ndarray");
    k.int64 = type_attr(np.get(), "int64");
    k.longlong = type_attr(np.get(), "longlong");
    k.integer = reinterpret_cast<PyObject*>(type_attr(np.get(), "integer"));
    const char* widening[] = {"int8", "int16", "int32", "uint8", "uint16", "uint32"};
    for (int i = 0; i < 6; ++i) k.widening[i] = type_attr(np.get(), widening[i]);
    Ref jp = Ref::steal(PyImport_ImportModule("_jpype"));
    if (PyTypeObject* boxed = type_attr(jp.get(), "_JNumberLong")) k.java_integer_compare = boxed->tp_richcompare;
    if (np && k.ndarray && k.int64) {
        // Samples: int64 with a stride of two elements, float64, an int64 scalar.
        Ref six = Ref::steal(PyLong_FromLong(6)), two = Ref::steal(PyLong_FromLong(2));
        Ref pattern = Ref::steal(PyLong_FromLongLong(-0x123456789abcdefLL));
        Ref scalar = pattern ? call(reinterpret_cast<PyObject*>(k.int64), pattern.get()) : Ref{};
        Ref ints = six ? call_method(np.get(), POC_ID("arange"), six.get()) : Ref{};
        Ref step = two ? Ref::steal(PySlice_New(nullptr, nullptr, two.get())) : Ref{};
        Ref strided = ints && step ? Ref::steal(PyObject_GetItem(ints.get(), step.get())) : Ref{};
        Ref floats = two ? call_method(np.get(), POC_ID("ones"), two.get()) : Ref{};
        PyTypeObject* float64 = type_attr(np.get(), "float64");
        k.heads = strided && floats && Py_TYPE(strided.get()) == k.ndarray && Py_TYPE(floats.get()) == k.ndarray &&
                  head_matches(strided.get(), k.int64) && head_matches(floats.get(), float64) && scalar &&
                  Py_TYPE(scalar.get()) == k.int64 && scalar_head_matches(scalar.get());
    }
    PyErr_Clear();
    return k;
}

bool int64_of_long(PyObject* o, int64_t* v) {
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow) return false;
    if (x == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    *v = x;
    return true;
}

// A numpy int64 scalar's value (no int is made).
bool int64_of_scalar(const Known& k, PyObject* o, int64_t* v) {
    if (k.heads) {
        *v = reinterpret_cast<const Int64Head*>(o)->value;
        return true;
    }
    Py_buffer view;
    if (PyObject_GetBuffer(o, &view, PyBUF_SIMPLE) < 0) {
        PyErr_Clear();
        return false;
    }
    const bool fits = view.len == sizeof *v;
    if (fits) std::memcpy(v, view.buf, sizeof *v);
    PyBuffer_Release(&view);
    return fits;
}

bool int64_of_index(PyObject* o, int64_t* v) {
    Ref i = Ref::steal(PyNumber_Index(o));
    if (!i) {
        PyErr_Clear();
        return false;
    }
    return int64_of_long(i.get(), v);
}

bool has_int_subtraction(PyTypeObject* tp) {
    return tp->tp_as_number && tp->tp_as_number->nb_subtract == PyLong_Type.tp_as_number->nb_subtract;
}

// A target that compares and subtracts as an int within int64 does: an int,
// an int subclass keeping int's arithmetic and comparison (JPype's boxed Java
// integers compare as int does unless they are null), or a numpy integer that
// widens to int64 exactly.
bool plain_target(const Known& k, PyObject* o, int64_t* v) {
    PyTypeObject* tp = Py_TYPE(o);
    if (tp == &PyLong_Type) return int64_of_long(o, v);
    if (PyLong_Check(o)) {
        if (!has_int_subtraction(tp)) return false;
        if (!int64_of_long(o, v)) return false;
        if (tp->tp_richcompare == PyLong_Type.tp_richcompare) return true;
        if (!k.java_integer_compare || tp->tp_richcompare != k.java_integer_compare) return false;
        // A null Java object (whose int value is 0) answers `== None` with
        // True; any other answers NotImplemented.
        if (*v != 0) return true;
        PyObject* is_null = k.java_integer_compare(o, Py_None, Py_EQ);
        if (!is_null) {
            PyErr_Clear();
            return false;
        }
        const bool null = is_null != Py_NotImplemented;
        Py_DECREF(is_null);
        return !null;
    }
    if (tp == k.int64) return int64_of_scalar(k, o, v);
    if (tp == k.longlong) return int64_of_index(o, v);
    for (PyTypeObject* w : k.widening)
        if (tp == w) return int64_of_index(o, v);
    return false;
}

// An attribute the fast path reads as a number: an exact int within int64 or
// a numpy int64.
bool plain_value(const Known& k, PyObject* o, int64_t* v) {
    if (PyLong_CheckExact(o)) return int64_of_long(o, v);
    return Py_TYPE(o) == k.int64 && int64_of_scalar(k, o, v);
}

// A bound for the window: 0 (open) when None or not positive.
bool plain_bound(const Known& k, PyObject* o, uint64_t* v) {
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
    static PyObject* const names[] = {POC_ID("_time_ticks"), POC_ID("_min_time_tick"), POC_ID("_max_time_tick"),
                                POC_ID("_max_iat"), POC_ID("_min_iat")};
    return names;
}
PyObject* const* window_names() {
    static PyObject* names[] = {POC_ID("_get_min_index"), POC_ID("_get_max_index")};
    return names;
}

// Whether instances of `tp` find the data attributes in their own dict and
// the window methods on the class, as the class made them. The last type found
// fit is remembered with its version tag, which changes whenever the type or
// a base is modified.
bool fit_type(PyTypeObject* tp) {
    static PyTypeObject* last = nullptr;
    static unsigned int last_version = 0;
    if (tp == last && PyType_HasFeature(tp, Py_TPFLAGS_VALID_VERSION_TAG) && tp->tp_version_tag == last_version)
        return true;
    if (tp->tp_getattro != PyObject_GenericGetAttr) return false;
    for (int i = 0; i < 5; ++i)
        if (_PyType_Lookup(tp, data_names()[i])) return false;
    const Impl bodies[] = {get_min_index, get_max_index};
    for (int i = 0; i < 2; ++i) {
        PyObject* m = _PyType_Lookup(tp, window_names()[i]);
        if (!m || method_body(m) != bodies[i]) return false;
    }
    if (PyType_HasFeature(tp, Py_TPFLAGS_VALID_VERSION_TAG)) {
        last = tp;
        last_version = tp->tp_version_tag;
    }
    return true;
}

struct Elements {
    const char* base;
    Py_ssize_t stride;
    Py_ssize_t n;
};

struct Buffer {
    Py_buffer view;  // filled only when held
    bool held = false;
    ~Buffer() { if (held) PyBuffer_Release(&view); }
};

// The native int64 elements of a one-dimensional exact ndarray, strided or not.
bool int64_elements(const Known& k, PyObject* array, Elements* e, Buffer* b) {
    if (k.heads) {
        const auto* a = reinterpret_cast<const ArrayHead*>(array);
        const auto* d = reinterpret_cast<const DescrHead*>(a->descr);
        if (a->nd != 1 || (d->typeobj != k.int64 && d->typeobj != k.longlong) || !native_order(d->byteorder)) return false;
        *e = {a->data, a->strides[0], a->dimensions[0]};
        return true;
    }
    if (PyObject_GetBuffer(array, &b->view, PyBUF_RECORDS_RO) < 0) {
        PyErr_Clear();
        return false;
    }
    b->held = true;
    const char* f = b->view.format;
    if (f && (*f == '@' || native_order(*f))) ++f;
    if (b->view.ndim != 1 || b->view.itemsize != 8 || !f || (f[0] != 'l' && f[0] != 'q') || f[1] != '\0')
        return false;
    *e = {static_cast<const char*>(b->view.buf), b->view.strides[0], b->view.shape[0]};
    return true;
}

// 1 with *out set when the fast path answers, 0 when the literal path must.
template <Kind K>
int search_fast(PyObject* self, PyObject* target, Py_ssize_t* out) {
    const Known& k = known();
    int64_t t;
    if (!plain_target(k, target, &t)) return 0;
    PyTypeObject* tp = Py_TYPE(self);
    if (!fit_type(tp)) return 0;
    PyObject** dictptr = _PyObject_GetDictPtr(self);
    if (!dictptr || !*dictptr) return 0;
    PyObject* dict = *dictptr;
    for (int i = 0; i < 2; ++i)
        if (PyDict_GetItemWithError(dict, window_names()[i])) return 0;  // str keys: no error

    PyObject* const* names = data_names();
    Ref ticks = Ref::borrow(PyDict_GetItemWithError(dict, names[0]));
    if (!ticks || Py_TYPE(ticks.get()) != k.ndarray) return 0;
    int64_t first, last;
    uint64_t max_iat, min_iat;
    PyObject* v;
    if (!(v = PyDict_GetItemWithError(dict, names[1])) || !plain_value(k, v, &first)) return 0;
    if (!(v = PyDict_GetItemWithError(dict, names[2])) || !plain_value(k, v, &last)) return 0;
    if (!(v = PyDict_GetItemWithError(dict, names[3])) || !plain_bound(k, v, &max_iat)) return 0;
    if (!(v = PyDict_GetItemWithError(dict, names[4])) || !plain_bound(k, v, &min_iat)) return 0;
    Elements e;
    Buffer b;
    if (!int64_elements(k, ticks.get(), &e, &b)) return 0;

    const Py_ssize_t n = e.n;
    if (n == 0) return *out = -1, 1;
    if (K == Kind::lower ? t <= first : t < first) return *out = from_above(K) ? 0 : -1, 1;
    if (K == Kind::higher ? t >= last : t > last) return *out = from_above(K) ? -1 : n - 1, 1;

    // The distance is exact: the tests above make it non-negative.
    const uint64_t offset = static_cast<uint64_t>(t) - static_cast<uint64_t>(first);
    const uint64_t lo = max_iat ? offset / max_iat : 0;
    const uint64_t hi = min_iat ? offset / min_iat + (offset % min_iat != 0) : static_cast<uint64_t>(n - 1);
    // Edges past the array act alike; saturating keeps the sums in range.
    Py_ssize_t l = static_cast<Py_ssize_t>(lo < static_cast<uint64_t>(n) + 1 ? lo : n + 1);
    Py_ssize_t r = static_cast<Py_ssize_t>(hi < static_cast<uint64_t>(n) ? hi : n);
    if (K == Kind::lower) l = l - 1 > 0 ? l - 1 : 0;
    if (K == Kind::higher) r += 1;
    if (r > n - 1) r = n - 1;

    PlainProbe p{e.base, e.stride, t};
    bisect<K>(p, n, l, r, out);
    return 1;
}

// ---- the literal path -------------------------------------------------------

int compare(PyObject* a, PyObject* b, int op) {
    Ref r = Ref::steal(PyObject_RichCompare(a, b, op));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

// An integer whose value is what its arithmetic means: int (or a subclass
// keeping int's subtraction), or a numpy integer.
bool is_integer(PyObject* o) {
    if (PyLong_Check(o)) return has_int_subtraction(Py_TYPE(o));
    const Known& k = known();
    return k.integer && PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(k.integer));
}

// Python ints of both values, so that no int64 arithmetic can wrap.
bool as_ints(PyObject* a, PyObject* b, Ref* ia, Ref* ib) {
    *ia = Ref::steal(PyNumber_Index(a));
    if (!*ia) return false;
    *ib = Ref::steal(PyNumber_Index(b));
    return static_cast<bool>(*ib);
}

// target - first; exact for integers (numpy's int64 subtraction wraps).
Ref distance(PyObject* target, PyObject* first) {
    if (!is_integer(target) || !is_integer(first)) return Ref::steal(PyNumber_Subtract(target, first));
    Ref t, f;
    if (!as_ints(target, first, &t, &f)) return {};
    return Ref::steal(PyNumber_Subtract(t.get(), f.get()));
}

// 1 with *bound set when the bound `name` is not None and is positive, 0 when
// it leaves its edge open, -1 on error.
int positive_bound(PyObject* self, PyObject* name, Ref* bound) {
    *bound = attr(self, name);
    if (!*bound) return -1;
    if (bound->get() == Py_None) return 0;
    Ref zero = Ref::steal(PyLong_FromLong(0));
    return zero ? compare(bound->get(), zero.get(), Py_GT) : -1;
}

// floor(offset / _max_iat), or 0 when the bound leaves the edge open.
Ref lower_edge(PyObject* self, PyObject* offset) {
    Ref bound;
    const int positive = positive_bound(self, POC_ID("_max_iat"), &bound);
    if (positive <= 0) return positive < 0 ? Ref{} : Ref::steal(PyLong_FromLong(0));
    if (is_integer(offset) && is_integer(bound.get())) {
        Ref o, b;
        if (!as_ints(offset, bound.get(), &o, &b)) return {};
        return Ref::steal(PyNumber_FloorDivide(o.get(), b.get()));
    }
    Ref q = Ref::steal(PyNumber_FloorDivide(offset, bound.get()));
    return q ? Ref::steal(PyNumber_Long(q.get())) : Ref{};
}

// ceil(offset / _min_iat), or n - 1 when the bound leaves the edge open.
Ref upper_edge(PyObject* self, PyObject* offset, Py_ssize_t n) {
    Ref bound;
    const int positive = positive_bound(self, POC_ID("_min_iat"), &bound);
    if (positive <= 0) return positive < 0 ? Ref{} : Ref::steal(PyLong_FromSsize_t(n - 1));
    Ref o = Ref::borrow(offset), b = Ref::borrow(bound.get());
    const bool ints = is_integer(offset) && is_integer(bound.get());
    if (ints && !as_ints(offset, bound.get(), &o, &b)) return {};
    Ref q = Ref::steal(PyNumber_FloorDivide(o.get(), b.get()));
    if (q && !ints) q = Ref::steal(PyNumber_Long(q.get()));
    if (!q) return {};
    Ref rem = Ref::steal(PyNumber_Remainder(o.get(), b.get()));
    Ref zero = Ref::steal(PyLong_FromLong(0));
    const int inexact = rem && zero ? compare(rem.get(), zero.get(), Py_NE) : -1;
    if (inexact <= 0) return inexact < 0 ? Ref{} : std::move(q);
    Ref one = Ref::steal(PyLong_FromLong(1));
    return one ? Ref::steal(PyNumber_Add(q.get(), one.get())) : Ref{};
}

// max(raw + adjust, 0) or min(raw + adjust, n - 1), as the builtins compare,
// then the position as a C integer (saturated: far edges act alike).
bool clamp(PyObject* raw, long adjust, bool lower, Py_ssize_t n, Py_ssize_t* out) {
    Ref x = Ref::borrow(raw);
    if (adjust) {
        Ref a = Ref::steal(PyLong_FromLong(adjust));
        x = a ? Ref::steal(PyNumber_Add(raw, a.get())) : Ref{};
        if (!x) return false;
    }
    Ref limit = Ref::steal(PyLong_FromSsize_t(lower ? 0 : n - 1));
    if (!limit) return false;
    const int replace = PyObject_RichCompareBool(limit.get(), x.get(), lower ? Py_GT : Py_LT);
    if (replace < 0) return false;
    if (replace) x = std::move(limit);
    *out = PyNumber_AsSsize_t(x.get(), nullptr);
    return !(*out == -1 && PyErr_Occurred());
}

template <Kind K>
PyObject* search_literal(PyObject* self, PyObject* target) {
    Ref ticks = attr(self, POC_ID("_time_ticks"));
    if (!ticks) return nullptr;
    const Py_ssize_t n = PyObject_Size(ticks.get());
    if (n < 0) return nullptr;
    if (n == 0) return PyLong_FromLong(-1);

    Ref first = attr(self, POC_ID("_min_time_tick"));
    if (!first) return nullptr;
    const int below = compare(target, first.get(), K == Kind::lower ? Py_LE : Py_LT);
    if (below < 0) return nullptr;
    if (below) return PyLong_FromLong(from_above(K) ? 0 : -1);
    Ref last = attr(self, POC_ID("_max_time_tick"));
    if (!last) return nullptr;
    const int above = compare(target, last.get(), K == Kind::higher ? Py_GE : Py_GT);
    if (above < 0) return nullptr;
    if (above) return PyLong_FromSsize_t(from_above(K) ? -1 : n - 1);

    // The class's own window methods are replaced by their exact counterparts;
    // an override gets the offset as the subtraction makes it.
    const bool own_lo = own_method(self, POC_ID("_get_min_index"), get_min_index);
    const bool own_hi = own_method(self, POC_ID("_get_max_index"), get_max_index);
    Ref offset = own_lo && own_hi ? distance(target, first.get())
                                  : Ref::steal(PyNumber_Subtract(target, first.get()));
    if (!offset) return nullptr;
    Ref lo = own_lo ? lower_edge(self, offset.get()) : call_method(self, POC_ID("_get_min_index"), offset.get());
    if (!lo) return nullptr;
    Ref hi = own_hi ? upper_edge(self, offset.get(), n) : call_method(self, POC_ID("_get_max_index"), offset.get());
    if (!hi) return nullptr;
    Py_ssize_t l, r;
    if (!clamp(lo.get(), K == Kind::lower ? -1 : 0, true, n, &l)) return nullptr;
    if (!clamp(hi.get(), K == Kind::higher ? 1 : 0, false, n, &r)) return nullptr;

    ObjectProbe p{ticks.get(), target, {}};
    Py_ssize_t result;
    if (bisect<K>(p, n, l, r, &result) < 0) return nullptr;
    return PyLong_FromSsize_t(result);
}

template <Kind K>
PyObject* search(PyObject* const* a) {
    Py_ssize_t result;
    if (search_fast<K>(a[0], a[1], &result)) return PyLong_FromSsize_t(result);
    return search_literal<K>(a[0], a[1]);
}

}  // namespace

// ---- the window methods, dividing in double precision ----------------------

// int(offset / _max_iat) when the bound is not None and positive, else 0.
PyObject* get_min_index(PyObject* const* a) {
    PyObject* self = a[0];
    PyObject* offset = a[1];
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!zero) return nullptr;
    Ref bound = attr(self, POC_ID("_max_iat"));
    if (!bound) return nullptr;
    if (bound.get() == Py_None) return zero.release();
    bound = attr(self, POC_ID("_max_iat"));
    if (!bound) return nullptr;
    const int positive = compare(bound.get(), zero.get(), Py_GT);
    if (positive <= 0) return positive < 0 ? nullptr : zero.release();
    bound = attr(self, POC_ID("_max_iat"));
    if (!bound) return nullptr;
    Ref q = Ref::steal(PyNumber_TrueDivide(offset, bound.get()));
    return q ? PyNumber_Long(q.get()) : nullptr;
}

// int(offset / _min_iat), plus one when the remainder is not 0, when the
// bound is not None and positive; else the last position.
PyObject* get_max_index(PyObject* const* a) {
    PyObject* self = a[0];
    PyObject* offset = a[1];
    Ref ticks = attr(self, POC_ID("_time_ticks"));
    if (!ticks) return nullptr;
    const Py_ssize_t n = PyObject_Size(ticks.get());
    if (n < 0) return nullptr;
    Ref last = Ref::steal(PyLong_FromSsize_t(n - 1));
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!last || !zero) return nullptr;
    Ref bound = attr(self, POC_ID("_min_iat"));
    if (!bound) return nullptr;
    if (bound.get() == Py_None) return last.release();
    bound = attr(self, POC_ID("_min_iat"));
    if (!bound) return nullptr;
    const int positive = compare(bound.get(), zero.get(), Py_GT);
    if (positive <= 0) return positive < 0 ? nullptr : last.release();
    bound = attr(self, POC_ID("_min_iat"));
    if (!bound) return nullptr;
    Ref q = Ref::steal(PyNumber_TrueDivide(offset, bound.get()));
    Ref index = q ? Ref::steal(PyNumber_Long(q.get())) : Ref{};
    if (!index) return nullptr;
    bound = attr(self, POC_ID("_min_iat"));
    if (!bound) return nullptr;
    Ref rem = Ref::steal(PyNumber_Remainder(offset, bound.get()));
    const int inexact = rem ? compare(rem.get(), zero.get(), Py_NE) : -1;
    if (inexact <= 0) return inexact < 0 ? nullptr : index.release();
    Ref one = Ref::steal(PyLong_FromLong(1));
    return one ? PyNumber_InPlaceAdd(index.get(), one.get()) : nullptr;
}

PyObject* get_higher_index(PyObject* const* a) { return search<Kind::higher>(a); }
PyObject* get_lower_index(PyObject* const* a) { return search<Kind::lower>(a); }
PyObject* get_ceiling_index(PyObject* const* a) { return search<Kind::ceiling>(a); }
PyObject* get_floor_index(PyObject* const* a) { return search<Kind::floor>(a); }

}  // namespace poc::navigation
