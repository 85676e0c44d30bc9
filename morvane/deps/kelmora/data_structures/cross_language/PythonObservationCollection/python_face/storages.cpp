// A collection's value storages and keys as the Python side holds them: each storage's values,
// vector length and kind, read and checked against the ticks, and the keys as Python code
// writes them (in a copy and a pickle too). Java is asked only which utility a storage has.
#include "python_face/storages.hpp"
#include "store/state.hpp"
#include "base/host_names.hpp"
#include "base/jpype_internals.hpp"
#include "base/numpy_internals.hpp"
#include "base/primitive_types.hpp"
#include <cstring>
#include <iterator>

namespace poc::python_face {
namespace {

PyObject* as_bool(PyObject* o) {
    const int truth = PyObject_IsTrue(o);
    return truth < 0 ? nullptr : PyBool_FromLong(truth);
}

// The Java classes of keys, as a view's keys come out of its parent's key list:
// the Python value each stands for (a key converts back to what Java sees
// again), the bridge's own type of its values (JInt, ...), and the numpy type
// that converts to it where Python has none (its values hash and compare as the
// key does, with no JVM needed), for copies to make the same Java key again.
struct KeyClass {
    const char* java;
    PyObject* (*to_python)(PyObject*);
    const char* bridge;  // jpype's type, or null (String)
    const char* numpy;   // numpy's, or null: Python's own (str, int, float, bool) or none (Character)
};
constexpr KeyClass kKeyClasses[] = {
    {"java.lang.String", PyObject_Str, nullptr, nullptr},     {"java.lang.Character", PyObject_Str, "JChar", nullptr},
    {"java.lang.Boolean", as_bool, "JBoolean", nullptr},      {"java.lang.Long", PyNumber_Long, "JLong", nullptr},
    {"java.lang.Integer", PyNumber_Long, "JInt", "int32"},    {"java.lang.Short", PyNumber_Long, "JShort", "int16"},
    {"java.lang.Byte", PyNumber_Long, "JByte", "int8"},       {"java.lang.Double", PyNumber_Float, "JDouble", nullptr},
    {"java.lang.Float", PyNumber_Float, "JFloat", "float32"},
};
constexpr const char* kCharacter = "java.lang.Character";

}  // namespace

int typed_dtype(PyObject* values) {
    if (!PyObject_TypeCheck(values, numpy().ndarray)) return 0;
    Ref dtype = attr(values, POC_ID("dtype"));
    if (!dtype) return -1;
    // numpy computes dtype.name in Python code: its own dtypes' names are read from the descriptor.
    const char* text = known_dtype_name(dtype.get());
    Ref name = text ? Ref{} : attr(dtype.get(), POC_ID("name"));
    if (!text && !name) return -1;
    if (!text) text = PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8(name.get()) : "";
    if (!text) return -1;
    for (const PrimitiveType& type : kPrimitiveTypes)
        if (std::strcmp(type.dtype, text) == 0) return 1;
    return 0;
}

Ref python_key(PyObject* key) {
    const char* type = Py_TYPE(key)->tp_name;
    for (const KeyClass& c : kKeyClasses)
        if (std::strcmp(c.java, type) == 0) return Ref::steal(c.to_python(key));
    return Ref::borrow(key);
}

namespace {

// ---- keys of copies ----------------------------------------------------------

// Which row a key is of: a Java object of that class (a view's keys are its
// parent's Java keys), or a value of the bridge's type (*bridge set); -1 for any
// other key, -2 on error.
int key_class(PyObject* key, bool* bridge) {
    const char* name = Py_TYPE(key)->tp_name;
    for (int i = 0; i < static_cast<int>(std::size(kKeyClasses)); ++i) {
        const KeyClass& row = kKeyClasses[i];
        // The bridge names its types so: only a key so named is compared with them.
        const bool named = std::strcmp(name, row.java) == 0;
        if (!named && !(row.bridge && std::strcmp(name, row.bridge) == 0)) continue;
        Ref cls = named ? host(row.java) : imported_attr(jpype_internals::kModule, row.bridge);
        if (!cls) return -2;
        if (reinterpret_cast<PyObject*>(Py_TYPE(key)) == cls.get()) {
            *bridge = !named;
            return i;
        }
    }
    return -1;
}

}  // namespace

Ref copy_key(PyObject* key, bool pickled) {
    bool bridge = false;
    const int row = key_class(key, &bridge);
    if (row == -2) return {};
    if (row < 0 || (bridge && !pickled)) return Ref::borrow(key);
    const KeyClass& c = kKeyClasses[row];
    Ref value = Ref::steal(c.to_python(key));
    if (!value) return {};
    if (c.numpy) {
        Ref type = imported_attr("numpy", c.numpy);
        return type ? call(type.get(), value.get()) : Ref{};
    }
    if (std::strcmp(c.java, kCharacter) != 0) return value;
    if (pickled) return Ref::steal(Py_BuildValue("(sO)", kCharacter, value.get()));
    Ref jchar = imported_attr(jpype_internals::kModule, c.bridge);
    return jchar ? call(jchar.get(), value.get()) : Ref{};
}

Ref loaded_key(PyObject* key) {
    if (!PyTuple_CheckExact(key) || PyTuple_GET_SIZE(key) != 2) return Ref::borrow(key);
    PyObject* name = PyTuple_GET_ITEM(key, 0);
    PyObject* text = PyTuple_GET_ITEM(key, 1);
    if (!PyUnicode_CheckExact(name) || PyUnicode_CompareWithASCIIString(name, kCharacter) != 0 ||
        !PyUnicode_Check(text) || PyUnicode_GetLength(text) != 1)
        return Ref::borrow(key);  // construction refuses the pair as a key
    Ref jchar = imported_attr(jpype_internals::kModule, "JChar");
    return jchar ? call(jchar.get(), text) : Ref{};
}

namespace {

Ref utility_of(PyObject* self, const Storage& s) {
    Ref util = attr(self, POC_ID(store::kJUtil));
    return util && s.key ? call_method(util.get(), POC_ID("getValueUtil"), s.key.get()) : std::move(util);
}

// Reads a storage's vector length and checks its values' length against the
// n observations: a length that does not match is an error, never a vector length.
int read_storage(PyObject* self, Py_ssize_t n, Storage* s, PyObject* vector_len) {
    s->vector_len = PyNumber_AsSsize_t(vector_len, PyExc_OverflowError);
    if (s->vector_len == -1 && PyErr_Occurred()) return -1;
    const Py_ssize_t count = PyObject_Length(s->values.get());
    if (count < 0) return -1;
    s->vector = s->vector_len >= 1;
    if (s->vector_len == 0 && (n == 0 || count != n)) {
        // Vectors of length 0 have a vector length of 0, as scalars do: their utility tells them apart.
        Ref util = utility_of(self, *s);
        if (!util) return -1;
        s->vector = host_names::is_vector_utility(util.get());
    }
    Py_ssize_t want = n;
    const bool overflowed = s->vector && s->vector_len >= 0 && __builtin_mul_overflow(n, s->vector_len, &want);
    if (s->vector_len < 0 || overflowed || count != want) {
        // The count needed, exact where it passes Py_ssize_t; none for a negative vector length.
        Ref need;
        if (s->vector_len < 0) {
            need = Ref::steal(PyUnicode_FromString("a vector length of 0 or more in its place"));
        } else if (overflowed) {
            Ref observations = Ref::steal(PyLong_FromSsize_t(n));
            Ref length = observations ? Ref::steal(PyLong_FromSsize_t(s->vector_len)) : Ref{};
            need = length ? Ref::steal(PyNumber_Multiply(observations.get(), length.get())) : Ref{};
        } else {
            need = Ref::steal(PyLong_FromSsize_t(want));
        }
        if (!need) return -1;
        if (s->key)
            PyErr_Format(PyExc_ValueError,
                         "the values of key %R hold %zd elements, where %zd observations of vector length %zd need %S",
                         s->key.get(), count, n, s->vector_len, need.get());
        else
            PyErr_Format(PyExc_ValueError,
                         "the values hold %zd elements, where %zd observations of vector length %zd need %S", count, n,
                         s->vector_len, need.get());
        return -1;
    }
    const int typed = typed_dtype(s->values.get());
    if (typed < 0) return -1;
    s->typed = typed;
    return 0;
}

int storages(PyObject* self, Py_ssize_t n, std::vector<Storage>* out) {
    Ref values = attr(self, POC_ID(store::kValues));
    Ref lengths = values ? attr(self, POC_ID(store::kVectorLen)) : Ref{};
    if (!lengths) return -1;
    if (!PyDict_Check(values.get())) {
        Storage s;
        s.values = std::move(values);
        if (read_storage(self, n, &s, lengths.get()) < 0) return -1;
        out->push_back(std::move(s));
        return 0;
    }
    // Owned items first: reading each storage runs Python code, which may change the dict.
    Ref items = Ref::steal(PyDict_Items(values.get()));
    if (!items) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        Storage s;
        s.key = Ref::borrow(PyTuple_GET_ITEM(pair, 0));
        s.values = Ref::borrow(PyTuple_GET_ITEM(pair, 1));
        Ref length = Ref::steal(PyObject_GetItem(lengths.get(), s.key.get()));
        if (!length || read_storage(self, n, &s, length.get()) < 0) return -1;
        out->push_back(std::move(s));
    }
    return 0;
}

}  // namespace

int read_observations(PyObject* self, Observations* out) {
    out->ticks = attr(self, POC_ID(store::kTimeTicks));
    out->n = out->ticks ? PyObject_Length(out->ticks.get()) : -1;
    return out->n < 0 ? -1 : storages(self, out->n, &out->parts);
}

Ref rows_of(const Storage& s, Py_ssize_t n) {
    Ref flat = call(numpy().asarray, s.values.get());
    return flat ? Ref::steal(PyObject_CallMethod(flat.get(), "reshape", "nn", n, s.vector_len)) : Ref{};
}

}  // namespace poc::python_face
