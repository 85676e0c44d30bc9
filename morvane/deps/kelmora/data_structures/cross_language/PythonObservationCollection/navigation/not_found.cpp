/*
 * Tests a search's result for -1, its no-position answer.
 */
#include "navigation/not_found.hpp"
#include "base/ints.hpp"

namespace poc::navigation {

int equals_minus_one(PyObject* o) {
    Py_ssize_t v;
    if (small_int(o, &v)) return v == -1;
    Ref minus_one = Ref::steal(PyLong_FromLong(-1));
    Ref r = minus_one ? Ref::steal(PyObject_RichCompare(o, minus_one.get(), Py_EQ)) : Ref{};
    // A failed comparison or truth test yields -1, not false.
    return r ? PyObject_IsTrue(r.get()) : -1;
}

}  // namespace poc::navigation
