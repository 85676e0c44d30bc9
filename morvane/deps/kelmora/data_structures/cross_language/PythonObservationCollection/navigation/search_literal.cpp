// The literal path of the searches: each attribute read, comparison,
// subtraction, method lookup and call of the Python-level steps, in their
// order, because each one is observable (an attribute replaced, a method
// overridden, a target or tick of a type of its own). Positions and window
// edges are computed with Python integers, so nothing can wrap.
#include "navigation/search.hpp"
#include "navigation/navigation.hpp"
#include "store/state.hpp"
#include "base/function.hpp"
#include "base/numpy_internals.hpp"

namespace poc::navigation {
namespace {

// An integer whose value is what its arithmetic means: int (or a subclass
// keeping int's subtraction), or a numpy integer.
bool is_integer(PyObject* o) {
    if (PyLong_Check(o)) return has_int_subtraction(Py_TYPE(o));
    PyTypeObject* integer = numpy().integer;
    return integer && PyObject_TypeCheck(o, integer);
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
    const int positive = positive_bound(self, POC_ID(store::kMaxIat), &bound);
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
    const int positive = positive_bound(self, POC_ID(store::kMinIat), &bound);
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

}  // namespace

template <Kind K>
PyObject* search_literal(PyObject* self, PyObject* target) {
    Ref ticks = attr(self, POC_ID(store::kTimeTicks));
    if (!ticks) return nullptr;
    const Py_ssize_t n = PyObject_Size(ticks.get());
    if (n < 0) return nullptr;
    if (n == 0) return PyLong_FromLong(-1);

    Ref first = attr(self, POC_ID(store::kMinTimeTick));
    if (!first) return nullptr;
    const int below = compare(target, first.get(), K == Kind::lower ? Py_LE : Py_LT);
    if (below < 0) return nullptr;
    if (below) return PyLong_FromLong(from_above(K) ? 0 : -1);
    Ref last = attr(self, POC_ID(store::kMaxTimeTick));
    if (!last) return nullptr;
    const int above = compare(target, last.get(), K == Kind::higher ? Py_GE : Py_GT);
    if (above < 0) return nullptr;
    if (above) return PyLong_FromSsize_t(from_above(K) ? -1 : n - 1);

    // The class's own window methods are replaced by their exact counterparts;
    // an override gets the offset as the subtraction makes it.
    const bool own_lo = own_method(self, POC_ID("_get_min_index"), get_min_index);
    const bool own_hi = own_method(self, POC_ID("_get_max_index"), get_max_index);
    Ref offset = own_lo && own_hi ? distance(target, first.get()) : Ref::steal(PyNumber_Subtract(target, first.get()));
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


template PyObject* search_literal<Kind::higher>(PyObject*, PyObject*);
template PyObject* search_literal<Kind::lower>(PyObject*, PyObject*);
template PyObject* search_literal<Kind::ceiling>(PyObject*, PyObject*);
template PyObject* search_literal<Kind::floor>(PyObject*, PyObject*);

// ---- the window methods, dividing in double precision ----------------------

namespace {

// The steps both window methods take on their bound: self.<name> read again for each test, as
// the expression reads it; `fallback` when it is None or not positive, else int(offset / bound)
// with *divided set. Null with the error set on a failure.
Ref quotient_or(Ref fallback, PyObject* self, PyObject* name, PyObject* offset, PyObject* zero, bool* divided) {
    Ref bound = attr(self, name);
    if (!bound) return {};
    if (bound.get() == Py_None) return fallback;
    bound = attr(self, name);
    if (!bound) return {};
    const int positive = compare(bound.get(), zero, Py_GT);
    if (positive <= 0) return positive < 0 ? Ref{} : std::move(fallback);
    bound = attr(self, name);
    if (!bound) return {};
    Ref q = Ref::steal(PyNumber_TrueDivide(offset, bound.get()));
    *divided = true;
    return q ? Ref::steal(PyNumber_Long(q.get())) : Ref{};
}

}  // namespace

// int(offset / _max_iat) when the bound is not None and positive, else 0.
PyObject* get_min_index(PyObject* const* a) {
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!zero) return nullptr;
    bool divided = false;
    return quotient_or(Ref::borrow(zero.get()), a[0], POC_ID(store::kMaxIat), a[1], zero.get(), &divided).release();
}

// int(offset / _min_iat), plus one when the remainder is not 0, when the
// bound is not None and positive; else the last position.
PyObject* get_max_index(PyObject* const* a) {
    PyObject* self = a[0];
    PyObject* offset = a[1];
    Ref ticks = attr(self, POC_ID(store::kTimeTicks));
    if (!ticks) return nullptr;
    const Py_ssize_t n = PyObject_Size(ticks.get());
    if (n < 0) return nullptr;
    Ref last = Ref::steal(PyLong_FromSsize_t(n - 1));
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!last || !zero) return nullptr;
    bool divided = false;
    Ref index = quotient_or(std::move(last), self, POC_ID(store::kMinIat), offset, zero.get(), &divided);
    if (!index || !divided) return index.release();
    Ref bound = attr(self, POC_ID(store::kMinIat));
    if (!bound) return nullptr;
    Ref rem = Ref::steal(PyNumber_Remainder(offset, bound.get()));
    const int inexact = rem ? compare(rem.get(), zero.get(), Py_NE) : -1;
    if (inexact <= 0) return inexact < 0 ? nullptr : index.release();
    Ref one = Ref::steal(PyLong_FromLong(1));
    return one ? PyNumber_InPlaceAdd(index.get(), one.get()) : nullptr;
}

}  // namespace poc::navigation
