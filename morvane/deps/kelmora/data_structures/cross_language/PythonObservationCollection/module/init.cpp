// Module creation and execution (multi-phase initialisation).
#include "base/cpython_internals.hpp"
#include "base/function.hpp"
#include "base/host_names.hpp"
#include "base/java_calls.hpp"
#include "base/jpype_internals.hpp"
#include "base/lookups.hpp"
#include "base/module_state.hpp"
#include "base/numpy_internals.hpp"
#include "base/primitive_types.hpp"
#include "base/stack_guard.hpp"
#include "module/method_table.hpp"
#include "store/store.hpp"
#include <cctype>
#include <cstring>
#include <string>

namespace poc {

namespace {

constexpr const char kInitEntry[] = "init " POC_MODULE_NAME;
constexpr const char kClassDoc[] = "\n    This collection assumes the data is sorted\n    ";
#define POC_TEXT(x) #x
#define POC_VERSION_TEXT(major, minor) POC_TEXT(major) "." POC_TEXT(minor)
// The X.Y of the headers it was compiled with.
constexpr const char kCompiledVersion[] = POC_VERSION_TEXT(PY_MAJOR_VERSION, PY_MINOR_VERSION);

PyObject* create(PyObject* spec, PyModuleDef*) {
    ModuleState& st = state();
    const int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id < 0) return nullptr;
    // Only the main interpreter, even first: the JVM and the module's state belong to the process.
    if (st.interpreter_id == -1 && PyInterpreterState_Get() == PyInterpreterState_Main()) {
        st.interpreter_id = id;
    } else if (st.interpreter_id != id) {
        PyErr_SetString(
            PyExc_ImportError,
            "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return nullptr;
    }
    if (st.module) return Py_NewRef(st.module);
    if (intern_names() < 0) return nullptr;
    Ref name = attr(spec, POC_ID("name"));
    if (!name) return nullptr;
    return PyModule_NewObject(name.get());
}

int bind(PyObject* dict, const char* name, PyObject* value) {
    return value ? PyDict_SetItemString(dict, name, value) : -1;
}

// spec._initializing is true (errors count as false), as the import statement tests it.
bool initializing(PyObject* module) {
    Ref spec = attr(module, POC_ID("__spec__"));
    Ref flag = spec ? attr(spec.get(), POC_ID("_initializing")) : Ref{};
    const int yes = flag ? PyObject_IsTrue(flag.get()) : -1;
    if (yes < 0) PyErr_Clear();
    return yes > 0;
}

// `from module import name` as the import statement does it: the attribute, else
// the submodule in sys.modules, else its ImportError with name and path.
Ref import_from(PyObject* module, const char* name_text) {
    Ref name = Ref::steal(PyUnicode_FromString(name_text));
    if (!name) return {};
    PyObject* found = nullptr;
    if (internals::lookup_attr(module, name.get(), &found) != 0) return Ref::steal(found);  // or another error
    Ref pkgname = attr(module, POC_ID("__name__"));
    if (pkgname && PyUnicode_Check(pkgname.get())) {
        Ref full = Ref::steal(PyUnicode_FromFormat("%U.%U", pkgname.get(), name.get()));
        if (!full) return {};
        Ref sub = Ref::steal(PyImport_GetModule(full.get()));
        if (sub || PyErr_Occurred()) return sub;
    } else {
        PyErr_Clear();
        pkgname = Ref{};
    }
    Ref shown = pkgname ? Ref::borrow(pkgname.get()) : Ref::steal(PyUnicode_FromString("<unknown module name>"));
    if (!shown) return {};
    Ref path = Ref::steal(PyModule_GetFilenameObject(module));  // not for a module without __file__
    Ref message;
    if (!path || !PyUnicode_Check(path.get())) {
        PyErr_Clear();
        path = Ref{};
        message = Ref::steal(
            PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", name.get(), shown.get()));
    } else {
        message = Ref::steal(PyUnicode_FromFormat(initializing(module)
                                                      ? "cannot import name %R from partially initialized module %R "
                                                        "(most likely due to a circular import) (%S)"
                                                      : "cannot import name %R from %R (%S)",
                                                  name.get(), shown.get(), path.get()));
    }
    if (message) PyErr_SetImportError(message.get(), pkgname.get(), path.get());
    return {};
}

// The start of a version string: digits and at most one dot, at most four characters.
void version_start(const char* v, char out[5]) {
    int n = 0, dots = 0;
    while (n < 4 && v[n]) {
        if (v[n] == '.') {
            if (++dots > 1) break;
        } else if (!std::isdigit(static_cast<unsigned char>(v[n]))) {
            break;
        }
        out[n] = v[n];
        ++n;
    }
    out[n] = '\0';
}

int check_version() {
    // sys.version is the running interpreter's version string.
    Ref version = Ref::steal(PySys_GetObject("version") ? Py_NewRef(PySys_GetObject("version")) : nullptr);
    const char* text = version && PyUnicode_Check(version.get()) ? PyUnicode_AsUTF8(version.get()) : Py_GetVersion();
    if (!text) return -1;
    if (std::strncmp(text, kCompiledVersion, sizeof kCompiledVersion - 1) == 0) return 0;
    char start[5];
    version_start(text, start);
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                            "compiletime version %s of module '%.100s' does not match runtime version %s",
                            kCompiledVersion, host_names::kModuleName, start);
}

Ref build_namespace(PyObject* globals) {
    Ref ns = Ref::steal(PyDict_New());
    if (!ns) return {};
    if (bind(ns.get(), "__module__", Ref::steal(PyUnicode_FromString(host_names::kModuleName)).get()) < 0 ||
        bind(ns.get(), "__qualname__", Ref::steal(PyUnicode_FromString(host_names::kClassName)).get()) < 0 ||
        bind(ns.get(), "__doc__", Ref::steal(PyUnicode_FromString(kClassDoc)).get()) < 0)
        return {};
    for (std::size_t i = 0; i < kMethodCount; ++i) {
        const MethodSpec& s = kMethods[i];
        Ref fn = Ref::steal(make_function(state().function_type, s));
        if (!fn) return {};
        if (s.java) {
            Ref joverride = global(POC_ID("JOverride"));
            if (!joverride) return {};
            fn = call(joverride.get(), fn.get());
            if (!fn) return {};
        }
        if (PyDict_SetItemString(ns.get(), s.name, fn.get()) < 0) return {};
    }
    (void)globals;
    return ns;
}

// The host classes and JDK calls a build uses, resolved once so that the bridge loads them now
// and not in the first build: a first use costs tens of milliseconds, a later one microseconds.
constexpr const char* kHostPaths[] = {
    "java.util.ArrayList",   "java.util.HashMap",  "java.util.Collections", "java.nio.ByteOrder.LITTLE_ENDIAN",
    host_names::kTimeSeries, host_names::kJavaTrs,
};

int keep(PyObject* list, Ref o) {
    if (o) return PyList_Append(list, o.get());
    // Not had now (no JVM, a host without these classes): the first build will say why.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return -1;
    PyErr_Clear();
    return 0;
}

// One build of two observations, let go at once: a process's first build pays for the first
// use of numpy's and pandas' paths it takes, of the bridge's conversions and of a utility's
// Java constructor, well above what the same steps cost later. Only where the utility it
// would construct is a Java class: a callable a caller put in its place is not run now.
int warm_build(PyObject* kept, PyObject* cls) {
    static PyTypeObject* const java_class = bridge_type(jpype_internals::kJavaClass);
    Ref utility = java_class ? host(host_names::kDoubleUtilsPath) : Ref{};
    if (!utility) return keep(kept, Ref{});
    if (!PyObject_TypeCheck(utility.get(), java_class)) return 0;
    Ref np = global(POC_ID("np"));
    Ref pd = np ? global(POC_ID("pd")) : Ref{};
    Ref two = pd ? Ref::steal(PyLong_FromLong(2)) : Ref{};
    Ref ticks = two ? call_method(np.get(), POC_ID("arange"), two.get()) : Ref{};
    Ref series = ticks ? call_method(pd.get(), POC_ID("Series"), ticks.get()) : Ref{};
    Ref values = series ? call_method(np.get(), POC_ID("ones"), two.get()) : Ref{};
    Ref data = values ? Ref::steal(PyTuple_Pack(2, series.get(), values.get())) : Ref{};
    Ref built = data ? call(cls, data.get()) : Ref{};
    return built ? 0 : keep(kept, Ref{});
}

int warm_host(PyObject* cls) {
    Ref kept = Ref::steal(PyList_New(0));
    if (!kept) return -1;
    Ref jpype = global(POC_ID(jpype_internals::kModule));
    if (!jpype) return -1;
    Ref started = call_method(jpype.get(), POC_ID("isJVMStarted"));
    const int yes = started ? PyObject_IsTrue(started.get()) : -1;
    if (yes <= 0) return keep(kept.get(), Ref{});
    for (const char* path : kHostPaths)
        if (keep(kept.get(), host(path)) < 0) return -1;
    Ref pkgs = host(host_names::kUtilsPackage);
    if (keep(kept.get(), Ref::borrow(pkgs.get())) < 0) return -1;
    for (int i = 0; i <= kPrimitiveTypeCount; ++i) {
        const char* prefix = i < kPrimitiveTypeCount ? kPrimitiveTypes[i].name : host_names::kGeneric;
        for (const char* kind : {host_names::kScalarUtils, host_names::kVectorUtils}) {
            const std::string name = std::string(prefix) + kind;
            if (keep(kept.get(), pkgs ? Ref::steal(PyObject_GetAttrString(pkgs.get(), name.c_str())) : Ref{}) < 0)
                return -1;
        }
    }
    if (keep(kept.get(), pkgs ? Ref::steal(PyObject_GetAttrString(pkgs.get(), host_names::kMapUtils)) : Ref{}) < 0)
        return -1;
    // One small block through the conversions a build makes (its first conversion costs the most).
    Ref block = Ref::steal(PyByteArray_FromStringAndSize("\0\0\0\0\0\0\0\0", 8));
    Ref ordered;
    if (block) store::direct_buffer(block.get(), &ordered);
    if (keep(kept.get(), Ref::borrow(ordered.get())) < 0) return -1;
    for (const PrimitiveType& type : kPrimitiveTypes) {
        if (!type.view) continue;
        if (keep(kept.get(), ordered ? Ref::steal(PyObject_CallMethod(ordered.get(), type.view, nullptr)) : Ref{}) < 0)
            return -1;
    }
    if (warm_build(kept.get(), cls) < 0) return -1;
    Py_XSETREF(state().warmed, kept.release());
    return 0;
}

int execute_steps(PyObject* module) {
    PyObject* globals = PyModule_GetDict(module);  // borrowed
    if (check_version() < 0) return -1;
    if (intern_names() < 0) return -1;
    if (!state().indexes_kwnames && !(state().indexes_kwnames = PyTuple_Pack(1, POC_ID("indexes")))) return -1;

    PyObject* modules = PyImport_GetModuleDict();
    const int present = PyDict_Contains(modules, Ref::steal(PyUnicode_FromString(host_names::kModuleName)).get());
    if (present < 0) return -1;
    if (!present && PyDict_SetItemString(modules, host_names::kModuleName, module) < 0) return -1;

    Ref jpype = Ref::steal(PyImport_ImportModule(jpype_internals::kModule));
    if (bind(globals, jpype_internals::kModule, jpype.get()) < 0) return -1;
    if (bind(globals, "pd", Ref::steal(PyImport_ImportModule("pandas")).get()) < 0) return -1;
    if (bind(globals, "JImplements", import_from(jpype.get(), "JImplements").get()) < 0) return -1;
    if (bind(globals, "JOverride", import_from(jpype.get(), "JOverride").get()) < 0) return -1;
    if (bind(globals, "sys", Ref::steal(PyImport_ImportModule("sys")).get()) < 0) return -1;
    if (bind(globals, "np", Ref::steal(PyImport_ImportModule("numpy")).get()) < 0) return -1;
    Ref top = Ref::steal(PyImport_ImportModuleLevel(host_names::kHostPackage, globals, nullptr, nullptr, 0));
    if (bind(globals, host_names::kRoot, top.get()) < 0) return -1;

    state().function_type = make_function_type(module);
    if (!state().function_type) return -1;
    Ref ns = build_namespace(globals);
    if (!ns) return -1;

    Ref jimplements = global(POC_ID("JImplements"));
    if (!jimplements) return -1;
    Ref iface = Ref::steal(PyUnicode_FromString(host_names::kInterface));
    if (!iface) return -1;
    Ref decorator = call(jimplements.get(), iface.get());
    if (!decorator) return -1;
    Ref cls = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "sOO", host_names::kClassName,
                                               Ref::steal(PyTuple_New(0)).get(), ns.get()));
    if (!cls) return -1;
    Ref registered = call(decorator.get(), cls.get());
    if (bind(globals, host_names::kClassName, registered.get()) < 0) return -1;
    find_thread_stack();  // the importing thread is usually the one that builds
    (void)numpy();  // the layouts checked once, on samples
    // Remembered before the warm-up, whose build then takes the steps a caller's first build takes.
    if (store::remember_copy_callables() < 0) return -1;
    return warm_host(registered.get());
}

int execute(PyObject* module) {
    ModuleState& st = state();
    if (st.module) {
        if (st.module == module) return 0;
        PyErr_Format(PyExc_RuntimeError, "Module '%s' has already been imported. Re-initialisation is not supported.",
                     host_names::kModuleBaseName);
        return -1;
    }
    st.module = Py_NewRef(module);
    st.globals = Py_NewRef(PyModule_GetDict(module));
    if (execute_steps(module) == 0) return 0;

    // Failed: forget this module object so that a later import starts afresh.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, kInitEntry);
    Py_CLEAR(st.globals);
    Py_CLEAR(st.module);
    PyTypeObject* tp = st.function_type;
    st.function_type = nullptr;
    Py_XDECREF(tp);
    internals::add_traceback(kInitEntry, __FILE__, __LINE__);
    return -1;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create)},
    {Py_mod_exec, reinterpret_cast<void*>(execute)},
#if PY_VERSION_HEX >= 0x030C0000
    // 3.12 lets a module say so: an isolated sub-interpreter's import then
    // fails before create() runs; create() still refuses the legacy kind.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    host_names::kModuleBaseName,
    nullptr,  // no docstring
    0,        // no per-module state
    nullptr,  // no functions: the namespace holds the bindings the execution step makes
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace poc

PyMODINIT_FUNC PyInit_PythonObservationCollection();  // found by name when the module is imported

PyMODINIT_FUNC PyInit_PythonObservationCollection() { return PyModuleDef_Init(&poc::definition); }
