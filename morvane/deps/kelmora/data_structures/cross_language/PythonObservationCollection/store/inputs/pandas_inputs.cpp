// The general pandas and dtype helpers the input gate borrows: pandas' classes as the module global
// pd finds them now, and what a dtype says of itself.
#include "store/inputs/pandas_inputs.hpp"
#include "base/numpy_internals.hpp"
#include "base/primitive_types.hpp"
#include <cstring>

namespace poc::store {

// Asks pandas and dtype objects about themselves through Python attribute lookups, keeping no
// state between calls. A dtype goes from dtype_of, through numpy_dtype_of for an extension dtype,
// to typed_name; a null Ref on the way means either absent or failed, and PyErr_Occurred tells
// which.
Ref pandas_attr(const char* name) {
    Ref pd = global(POC_ID("pd"));
    return pd ? Ref::steal(PyObject_GetAttrString(pd.get(), name)) : Ref{};
}

int dtype_kind(PyObject* dtype) {
    Ref kind = optional_attr(dtype, POC_ID("kind"));
    if (!kind) return PyErr_Occurred() ? -1 : 0;
    if (!PyUnicode_Check(kind.get())) return 0;
    const char* k = PyUnicode_AsUTF8(kind.get());
    // An empty kind yields its terminator, so it reads as 0, the same as no kind.
    return k ? k[0] : -1;
}

Py_ssize_t first_true(PyObject* mask) {
    // argmax gives 0 for an all-false mask too, so any() must rule that out first: [F, F, T] gives
    // 2, [F, F] gives -1.
    Ref any = Ref::steal(PyObject_CallMethod(mask, "any", nullptr));
    const int yes = any ? PyObject_IsTrue(any.get()) : -1;
    if (yes <= 0) return yes < 0 ? -2 : -1;
    Ref at = Ref::steal(PyObject_CallMethod(mask, "argmax", nullptr));
    const Py_ssize_t i = at ? PyNumber_AsSsize_t(at.get(), PyExc_OverflowError) : -1;
    return i < 0 ? -2 : i;
}

int is_instance_of_pandas(PyObject* o, const char* name) {
    Ref cls = pandas_attr(name);
    return cls ? PyObject_IsInstance(o, cls.get()) : -1;
}

Ref dtype_of(PyObject* o) { return optional_attr(o, POC_ID("dtype")); }

Ref numpy_dtype_of(PyObject* dtype) { return optional_attr(dtype, POC_ID("numpy_dtype")); }

int typed_name(PyObject* dtype) {
    const char* known = known_dtype_name(dtype);
    Ref name = known ? Ref{} : optional_attr(dtype, POC_ID("name"));
    if (!known && !name) return PyErr_Occurred() ? -1 : 0;
    if (!known && !PyUnicode_Check(name.get())) return 0;
    // The UTF-8 text belongs to the str, so `name` has to stay alive until the comparisons below
    // are done.
    const char* n = known ? known : PyUnicode_AsUTF8(name.get());
    if (!n) return -1;
    for (const PrimitiveType& type : kPrimitiveTypes)
        if (std::strcmp(n, type.dtype) == 0) return 1;
    return 0;
}

}  // namespace poc::store
