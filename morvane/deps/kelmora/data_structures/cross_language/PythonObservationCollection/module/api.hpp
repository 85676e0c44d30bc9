// What the methods of every subsystem share: calling into Python, looking up
// the module's globals and the host's Java packages. Every function returns a
// null Ref (or -1) with the Python error set on failure.
#pragma once
#include "module/ref.hpp"
#include <algorithm>
#include <cstddef>

namespace poc {

// A method body. a[0] is self, then the declared parameters in order (defaults
// filled in); a method declared with *args gets the tuple of extras last.
using Impl = PyObject* (*)(PyObject* const* a);

// Interned names. Each POC_ID("text") in the code is a Name registered when
// the extension is loaded; the module's execution interns them all before any
// method can run, so a failure fails the import instead of leaving a null
// name behind for the life of the process.
struct Name {
    const char* text;
    PyObject* object = nullptr;
    Name* next;
    explicit Name(const char* t) noexcept : text(t), next(names_made()) { names_made() = this; }
    static Name*& names_made() noexcept {
        static Name* head = nullptr;
        return head;
    }
};

template <std::size_t N>
struct NameText {
    char text[N];
    constexpr NameText(const char (&s)[N]) { std::copy_n(s, N, text); }
};

template <NameText T>
inline Name name_of{T.text};

#define POC_ID(text) (::poc::name_of<text>.object)

// Interns every registered name not yet interned: 0, or -1 with the error set.
int intern_names();

// The module's namespace dict (borrowed), set while the module executes.
PyObject* module_dict();

// A module global looked up at this moment: the module's namespace, then the
// builtins; NameError when neither has it.
Ref global(PyObject* name);

// numpy's own ndarray type and asarray, fetched once (not the module global
// `np`, which a caller may replace), for the module's internal steps. Both are
// null when numpy cannot be imported.
struct Numpy {
    PyTypeObject* ndarray = nullptr;
    PyObject* asarray = nullptr;
};
const Numpy& numpy();

// `morvane.deps.kelmora.ts_context.packages`, walked from the module global
// `morvane`, then along `path` ("java.util.ArrayList"); path may be null.
Ref host(const char* path);

// isinstance(o, java.util.ArrayList), the class walked from the host now:
// how list storage is told from typed storage.
int is_java_list(PyObject* o);

inline Ref attr(PyObject* o, PyObject* name) { return Ref::steal(PyObject_GetAttr(o, name)); }
inline int set_attr(PyObject* o, PyObject* name, PyObject* v) { return PyObject_SetAttr(o, name, v); }

// f(args...), through vectorcall.
template <class... A>
Ref call(PyObject* f, A*... a) {
    PyObject* argv[] = {nullptr, a...};
    return Ref::steal(PyObject_Vectorcall(f, argv + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// o.name(args...), looked up on the object at this moment.
template <class... A>
Ref call_method(PyObject* o, PyObject* name, A*... a) {
    PyObject* argv[] = {o, a...};
    return Ref::steal(PyObject_VectorcallMethod(name, argv, (1 + sizeof...(A)) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// The full import name of the module.
inline constexpr const char kModuleName[] =
    "morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection";

// New reference to None / True / False, for returning.
inline PyObject* none() { Py_RETURN_NONE; }
inline PyObject* boolean(bool b) { return PyBool_FromLong(b); }

}  // namespace poc
