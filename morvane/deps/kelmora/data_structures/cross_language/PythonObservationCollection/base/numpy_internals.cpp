/*
 * Learns once what the running numpy looks like, then reads its arrays, scalars and dtypes by the
 * fastest route that proved right. numpy() runs fetch on first use, which collects types and tests
 * the compiled-in struct layouts on sample objects. The layouts flag then decides whether
 * int64_elements and int64_scalar_value read struct fields or go through the buffer protocol, and
 * names_hold decides whether known_dtype_name answers at all. Failures while probing are cleared
 * and only leave these flags false.
 */
#include "base/numpy_internals.hpp"
#include "base/calls.hpp"
#include "base/names.hpp"
#include <bit>
#include <cstring>

namespace poc {
namespace {

// Gives null for a null module, a missing attribute or a non-type; a missing attribute also leaves
// its error set, which fetch clears later.
PyTypeObject* type_attr(PyObject* module, const char* name) {
    PyObject* t = module ? PyObject_GetAttrString(module, name) : nullptr;
    if (t && !PyType_Check(t)) Py_CLEAR(t);
    return reinterpret_cast<PyTypeObject*>(t);  // kept for good
}

// Whether PyLongScalarObject reads `scalar` as its buffer holds it.
bool scalar_layout_holds(PyObject* scalar) {
    Py_buffer view;
    if (!scalar || PyObject_GetBuffer(scalar, &view, PyBUF_SIMPLE) < 0) return false;
    int64_t v = 0;
    // The length is tested before the copy, so a scalar of another width fails the check instead
    // of overrunning v.
    const bool sized = view.len == sizeof v;
    if (sized) std::memcpy(&v, view.buf, sizeof v);
    PyBuffer_Release(&view);
    return sized && reinterpret_cast<const PyLongScalarObject*>(scalar)->obval == v;
}

// Whether PyArrayObject_fields and PyArray_Descr read `array` as the buffer
// protocol sees it.
bool array_layout_holds(PyObject* array, PyTypeObject* scalar_type) {
    Py_buffer view;
    if (!array || PyObject_GetBuffer(array, &view, PyBUF_RECORDS_RO) < 0) return false;
    const auto* a = reinterpret_cast<const PyArrayObject_fields*>(array);
    const PyArray_Descr* d = a->descr;
    // The type object and byte order are compared too, because int64_elements relies on those
    // descriptor fields as much as on data, shape and strides.
    const bool same = a->data == view.buf && a->nd == 1 && view.ndim == 1 && a->dimensions[0] == view.shape[0] &&
                      a->strides[0] == view.strides[0] && d->typeobj == scalar_type && native_order(d->byteorder);
    PyBuffer_Release(&view);
    return same;
}

Numpy fetch() {
    Numpy k;
    Ref np = Ref::steal(PyImport_ImportModule("numpy"));
    Ref asarray = np ? Ref::steal(PyObject_GetAttrString(np.get(), "asarray")) : Ref{};
    k.ndarray = type_attr(np.get(), "ndarray");
    // Without both of these nothing else is usable, so the caller gets an all-null result with
    // both flags false.
    if (!asarray || !k.ndarray) {
        PyErr_Clear();
        return Numpy{};
    }
    k.asarray = asarray.release();
    k.int64 = type_attr(np.get(), "int64");
    k.longlong = type_attr(np.get(), "longlong");
    k.integer = type_attr(np.get(), "integer");
    const char* widening[] = {"int8", "int16", "int32", "uint8", "uint16", "uint32"};
    for (int i = 0; i < 6; ++i) k.widening[i] = type_attr(np.get(), widening[i]);
    if (k.int64) {
        // Samples: int64 with a stride of two elements, float64, an int64 scalar.
        Ref six = Ref::steal(PyLong_FromLong(6)), two = Ref::steal(PyLong_FromLong(2));
        // The eight bytes of this value all differ, so a read at a wrong offset is unlikely to
        // match by chance.
        Ref pattern = Ref::steal(PyLong_FromLongLong(-0x123456789abcdefLL));
        Ref scalar = pattern ? call(reinterpret_cast<PyObject*>(k.int64), pattern.get()) : Ref{};
        Ref ints = six ? call_method(np.get(), POC_ID("arange"), six.get()) : Ref{};
        Ref step = two ? Ref::steal(PySlice_New(nullptr, nullptr, two.get())) : Ref{};
        // arange(6)[::2] has 3 elements 16 bytes apart, so length, stride and item size are all
        // different numbers and a mix-up of fields shows.
        Ref strided = ints && step ? Ref::steal(PyObject_GetItem(ints.get(), step.get())) : Ref{};
        Ref floats = two ? call_method(np.get(), POC_ID("ones"), two.get()) : Ref{};
        PyTypeObject* float64 = type_attr(np.get(), "float64");
        // The exact type tests come before the layout checks in the && chain, since those cast the
        // object to numpy's structs without looking at its type.
        k.layouts = strided && floats && Py_TYPE(strided.get()) == k.ndarray && Py_TYPE(floats.get()) == k.ndarray &&
                    array_layout_holds(strided.get(), k.int64) && array_layout_holds(floats.get(), float64) && scalar &&
                    Py_TYPE(scalar.get()) == k.int64 && scalar_layout_holds(scalar.get());
    }
    PyErr_Clear();
    // The names are probed only once the layouts hold, because type_num is read straight from the
    // descriptor struct.
    if (k.layouts) {
        constexpr int kObject = kPrimitiveTypeCount, kQ = kPrimitiveTypeCount + 1, kNamed = kPrimitiveTypeCount + 2;
        const char* names[kNamed];
        for (int i = 0; i < kPrimitiveTypeCount; ++i) names[i] = kPrimitiveTypes[i].dtype;
        names[kObject] = "object";
        names[kQ] = "q";
        Ref dtype = Ref::steal(PyObject_GetAttrString(np.get(), "dtype"));
        bool hold = static_cast<bool>(dtype);
        for (int i = 0; i < kNamed && hold; ++i) {
            Ref text = Ref::steal(PyUnicode_FromString(names[i]));
            Ref d = text && dtype ? call(dtype.get(), text.get()) : Ref{};
            Ref name = d ? attr(d.get(), POC_ID("name")) : Ref{};
            const char* n = name && PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8(name.get()) : nullptr;
            hold = n != nullptr;
            if (!hold) break;
            const auto* descr = reinterpret_cast<const PyArray_Descr*>(d.get());
            k.named[i] = {Py_TYPE(d.get()), descr->type_num, i == kQ ? "int64" : names[i]};
            // One mismatch ends the loop with names_hold false, which turns off the whole table,
            // including the entries already filled.
            hold = std::strcmp(n, k.named[i].name) == 0;
            Py_INCREF(k.named[i].cls);  // kept for good
        }
        k.names_hold = hold;
        PyErr_Clear();
    }
    return k;
}

}  // namespace

const char* known_dtype_name(PyObject* dtype) {
    const Numpy& k = numpy();
    if (!k.names_hold) return nullptr;
    // Both class and type number must match; the class is compared first, so the cast is made only
    // on a descriptor of a class seen while probing.
    for (const auto& e : k.named)
        if (Py_TYPE(dtype) == e.cls && reinterpret_cast<const PyArray_Descr*>(dtype)->type_num == e.type_num)
            return e.name;
    return nullptr;
}

bool native_order(char byteorder) {
    return byteorder == '=' || byteorder == (std::endian::native == std::endian::little ? '<' : '>');
}

const Numpy& numpy() {
    static Numpy k;
    static bool done = false;
    if (!done) {
        // Set before fetch runs, so a failed fetch is not retried, and a call arriving while fetch
        // is importing numpy sees the still empty struct instead of starting again.
        done = true;
        k = fetch();
    }
    return k;
}

bool native_int64_view(const Py_buffer& view) {
    const char* f = view.format;
    // At most one order character is skipped: "<q" on a little-endian machine is read as "q",
    // while ">q" there keeps its prefix and is refused below. The itemsize test is what rejects an
    // 'l' of four bytes.
    if (f && (*f == '@' || native_order(*f))) ++f;
    return view.ndim == 1 && view.itemsize == 8 && f && (f[0] == 'l' || f[0] == 'q') && f[1] == '\0';
}

bool int64_elements(PyObject* array, Int64Elements* e, HeldBuffer* b) {
    const Numpy& k = numpy();
    // Here e points into the array with nothing held, so the caller must keep the array alive and
    // unresized while using it. On the buffer path below, b must outlive e instead.
    if (k.layouts) {
        const auto* a = reinterpret_cast<const PyArrayObject_fields*>(array);
        const PyArray_Descr* d = a->descr;
        // Both int64 and longlong are accepted because numpy can have two distinct types for the
        // same 64-bit integer.
        if (a->nd != 1 || (d->typeobj != k.int64 && d->typeobj != k.longlong) || !native_order(d->byteorder))
            return false;
        *e = {a->data, a->strides[0], a->dimensions[0]};
        return true;
    }
    if (PyObject_GetBuffer(array, &b->view, PyBUF_RECORDS_RO) < 0) {
        PyErr_Clear();
        return false;
    }
    // Marked before the format test, so that b's destructor releases the view even when this
    // returns false.
    b->held = true;
    if (!native_int64_view(b->view)) return false;
    *e = {static_cast<const char*>(b->view.buf), b->view.strides[0], b->view.shape[0]};
    return true;
}

bool int64_scalar_value(PyObject* o, int64_t* v) {
    // The object's type is not checked on this path: the caller must already know that it is a
    // numpy int64 scalar.
    if (numpy().layouts) {
        *v = reinterpret_cast<const PyLongScalarObject*>(o)->obval;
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

}  // namespace poc
