// The values block of one typed array left uncleared where nothing can read it
// before numpy's assignment writes every byte of it.
#include "store/uncleared.hpp"
#include "base/cpython_internals.hpp"
#include "base/java_calls.hpp"
#include "base/numpy_internals.hpp"
#include "base/primitive_types.hpp"
#include <cstring>
#include <string>

namespace poc::store {
namespace {

constexpr int kRows = kPrimitiveTypeCount;  // the rows of kPrimitiveTypes

// What the import found: the typed utility classes, scalar then vector, and
// java.util.ArrayList. Compared, never called: every build fetches its own.
PyObject* classes_at_import[2 * kRows];  // owned; null where the host had none
PyObject* list_class_at_import;          // owned

// Whether the wrapping found at import is the bridge's own: jpype.nio's
// function, compiled from that module's file, over _jpype's builtin. What
// the ticks copy finds again is only compared with what the import found.
bool wrapping_genuine = false;

// The reference count of an instance its class call is constructing, as the
// import's own build found it at the allocation; 0 until then.
Py_ssize_t fresh_count = 0;
bool measuring = false;

bool plain_dict(PyObject* dict) { return str_keys_only(dict); }

// The global `name` is an exact module whose dict has exact str keys: reading
// its attributes runs no code.
bool plain_module_global(PyObject* name) {
    PyObject* globals = module_dict();
    if (!globals || !plain_dict(globals)) return false;
    PyObject* m = PyDict_GetItemWithError(globals, name);  // str keys: no error
    return m && PyModule_CheckExact(m) && plain_dict(PyModule_GetDict(m));
}

// Whether the walk to java.util.ArrayList finds the class the import found:
// the list test's isinstance is then the bridge's own. 1, 0, or -1 on error.
int same_list_class() {
    Ref found = host("java.util.ArrayList");
    if (!found) return clear_if(PyExc_AttributeError, PyExc_NameError);
    return list_class_at_import && found.get() == list_class_at_import;
}

// A value the bridge converts to Java without running Python code: a Java
// object, an exact int, a numpy int64.
bool converted_quietly(PyObject* o) {
    static PyTypeObject* const java_object = bridge_type("_JObject");
    return PyLong_CheckExact(o) || Py_TYPE(o) == numpy().int64 || (java_object && PyObject_TypeCheck(o, java_object));
}

// `found` when it is the Java class of that name (what a caller put in its
// place before the import is not taken for it), else null.
PyObject* java_class_named(Ref found, const std::string& java_name) {
    static PyTypeObject* const java_class = bridge_type("_JClass");
    if (!found || !java_class || !PyObject_TypeCheck(found.get(), java_class)) return nullptr;
    const char* name = reinterpret_cast<PyTypeObject*>(found.get())->tp_name;
    return name && java_name == name ? found.release() : nullptr;
}

bool bridge_wrapping() {
    Ref jpype = global(POC_ID("jpype"));
    Ref nio = jpype ? attr(jpype.get(), POC_ID("nio")) : Ref{};
    Ref fn = nio ? attr(nio.get(), POC_ID("convertToDirectBuffer")) : Ref{};
    Ref module = fn && PyFunction_Check(fn.get()) ? attr(fn.get(), POC_ID("__module__")) : Ref{};
    Ref code = module ? attr(fn.get(), POC_ID("__code__")) : Ref{};
    Ref filename = code ? attr(code.get(), POC_ID("co_filename")) : Ref{};
    Ref file = filename ? attr(nio.get(), POC_ID("__file__")) : Ref{};
    Ref inner = file ? attr(nio.get(), POC_ID("_jpype")) : Ref{};
    Ref convert = inner ? attr(inner.get(), POC_ID("convertToDirectBuffer")) : Ref{};
    if (!convert) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), "jpype.nio") == 0 &&
           PyUnicode_Check(filename.get()) && PyUnicode_Check(file.get()) &&
           PyUnicode_Compare(filename.get(), file.get()) == 0 && PyCFunction_Check(convert.get());
}

}  // namespace

bool wrapping_at_import_genuine() { return wrapping_genuine; }

int remember_uncleared_callables() {
    wrapping_genuine = bridge_wrapping();
    if (PyErr_Occurred()) PyErr_Clear();
    Ref pkgs = host("time_series.core.utils.python");
    for (int v = 0; v < 2; ++v) {
        for (int i = 0; i < kRows; ++i) {
            PyObject*& slot = classes_at_import[v * kRows + i];
            Py_CLEAR(slot);
            if (!pkgs) continue;
            const std::string name = std::string(kPrimitiveTypes[i].name) +
                                     (v ? "VectorPythonObservationCollectionUtils"
                                        : "PythonObservationCollectionUtils");
            slot = java_class_named(Ref::steal(PyObject_GetAttrString(pkgs.get(), name.c_str())),
                                    "com.veltra.research.time_series.core.utils.python." + name);
        }
    }
    Py_CLEAR(list_class_at_import);
    list_class_at_import = pkgs ? java_class_named(host("java.util.ArrayList"), "java.util.ArrayList") : nullptr;
    // Not had now (no JVM, another host): no block is left uncleared.
    if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_Exception)) return -1;
    PyErr_Clear();
    return 0;
}

Ref warm_up_build(PyObject* cls, PyObject* data) {
    measuring = true;
    Ref built = call(cls, data);
    measuring = false;
    return built;
}

int ValuesBlockWatch::unseen_until_assignment(PyObject* values, PyObject* utility, PyObject* time_ticks,
                                              PyObject* vector_len, int row, bool vector) {
#ifdef Py_GIL_DISABLED
    (void)values, (void)utility, (void)time_ticks, (void)vector_len, (void)row, (void)vector;
    return 0;  // counts of references do not tell who holds the instance
#else
    PyObject* self = self_;
    if (measuring) {
        fresh_count = Py_REFCNT(self);
        return 0;
    }
    if (!wrapping_genuine || fresh_count == 0 || Py_REFCNT(self) != fresh_count) return 0;
    PyTypeObject* tp = Py_TYPE(self);
    if (tp->tp_setattro != PyObject_GenericSetAttr || tp->tp_getattro != PyObject_GenericGetAttr) return 0;
    PyObject** dict = internals::dict_slot(self);
    if (dict && *dict && !plain_dict(*dict)) return 0;
    if (key_) {
        if (!PyUnicode_CheckExact(key_) || internals::type_lookup(tp, POC_ID("_values")) || !dict || !*dict) return 0;
        PyObject* entries = PyDict_GetItemWithError(*dict, POC_ID("_values"));  // str keys: no error
        if (!entries || !PyDict_CheckExact(entries) || !plain_dict(entries)) return 0;
        if (PyDict_GetItemWithError(entries, key_)) return 0;  // str keys: no error
    } else {
        for (PyObject* name : {POC_ID("_db_values"), POC_ID("_j_util"), POC_ID("_values")}) {
            if (internals::type_lookup(tp, name)) return 0;
            if (dict && *dict && PyDict_GetItemWithError(*dict, name)) return 0;  // str keys: no error
        }
    }
    if (Py_TYPE(values) != numpy().ndarray || !plain_module_global(POC_ID("pd"))) return 0;
    if (row < 0 || row >= kRows || !utility || utility != classes_at_import[(vector ? kRows : 0) + row]) return 0;
    if (!converted_quietly(time_ticks) || (vector && !converted_quietly(vector_len))) return 0;
    const int same = callables_as_at_import();
    return same <= 0 ? same : same_list_class();
#endif
}

int ValuesBlockWatch::recheck() {
    if (!block_.data) return 0;
    const int same = callables_as_at_import();
    if (same < 0) return -1;
    const int list = same ? same_list_class() : 0;
    if (list < 0) return -1;
    if (!list) clear();  // changed while a bridge call had released the lock
    return 0;
}

void ValuesBlockWatch::clear() {
    if (block_.data) std::memset(block_.data, 0, block_.size);
    assigned();
}

void ValuesBlockWatch::assigned() { block_ = {}; }

ValuesBlockWatch::~ValuesBlockWatch() { clear(); }  // left before the assignment: an error passes

}  // namespace poc::store
