// The private CPython interfaces and object layouts the extension relies on,
// each with the reason. One place, so that a new CPython version is one file
// to check.
#pragma once
#include <Python.h>
#include <cstdint>
#include <cstring>
#if PY_VERSION_HEX >= 0x030D0000
#include <frameobject.h>  // PyFrame_New
#endif

namespace poc::internals {

// What attribute lookup on the type finds (through the MRO and the type's
// attribute cache), without running descriptors: how a fast path proves that
// a method or attribute is still the class's own. Borrowed; no error is set.
inline PyObject* type_lookup(PyTypeObject* tp, PyObject* name) { return _PyType_Lookup(tp, name); }

// The instance's __dict__ slot, or null: read as getattr would read it, to see
// whether the instance shadows a class attribute.
inline PyObject** dict_slot(PyObject* o) { return _PyObject_GetDictPtr(o); }

// A dict's version: every change to a dict gives it a new one, unique in the
// process, so a reading of its items holds while the version stays the same.
// 3.13 no longer renews it on every change: false there; dict_watch.hpp keeps
// a version of its own there.
inline bool dict_version(PyObject* dict, uint64_t* version) {
#if PY_VERSION_HEX < 0x030D0000
    _Py_COMP_DIAG_PUSH
    _Py_COMP_DIAG_IGNORE_DEPR_DECLS
    *version = reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
    _Py_COMP_DIAG_POP
    return true;
#else
    (void)dict, (void)version;
    return false;
#endif
}

#if PY_VERSION_HEX >= 0x030D0000
// The ids of the dict watchers watching a dict, one bit each (PyDict_Watch sets
// them): the low eight bits of the tag that held the dict's version, renamed in
// 3.14. There is no public call that reads them; dict_watch.hpp needs them to
// tell that no watcher after its own can run code between an event and the
// change it announces.
inline unsigned dict_watcher_bits(PyObject* dict) {
#if PY_VERSION_HEX >= 0x030E0000
    return static_cast<unsigned>(reinterpret_cast<PyDictObject*>(dict)->_ma_watcher_tag & 0xff);
#else
    _Py_COMP_DIAG_PUSH
    _Py_COMP_DIAG_IGNORE_DEPR_DECLS
    return static_cast<unsigned>(reinterpret_cast<PyDictObject*>(dict)->ma_version_tag & 0xff);
    _Py_COMP_DIAG_POP
#endif
}
#endif

// Whether a type's attribute cache tag is valid, and the tag: it changes
// whenever the type or a base is modified. On 3.10 and 3.11
// sys._clear_type_cache() starts the numbering again, so a tag seen once can
// come back on a type changed since: TypeStamp is what proves a type unchanged.
inline bool version_tag(PyTypeObject* tp, unsigned int* tag);

// What attribute lookup on a type depends on, in a form no later state can
// repeat: a check of the type's lookups holds while same_stamp does. Before
// 3.13, the versions of the dicts along the MRO (dict versions are unique in
// the process and never start again); from 3.13 on, where dicts keep no
// version, the type's tag (3.12 stopped restarting the numbering of heap
// types' tags on a cache clear).
struct TypeStamp {
    static constexpr int kMaxMro = 12;
    PyTypeObject* type = nullptr;  // compared, never dereferenced
    Py_ssize_t n = 0;
    uint64_t versions[kMaxMro] = {};
};
inline bool type_stamp(PyTypeObject* tp, TypeStamp* s);
inline bool same_stamp(PyTypeObject* tp, const TypeStamp& s);

// getattr(o, name) that tells a missing attribute (0, no error set) from a
// failure (-1): `from jpype import X` falls back to a submodule only when the
// attribute is missing.
inline int lookup_attr(PyObject* o, PyObject* name, PyObject** out);

// A traceback entry for a C function, as the import machinery shows for a
// module whose execution failed. The pending exception stays pending.
inline void add_traceback(const char* function, const char* file, int line);

// Counts a body's call against sys.getrecursionlimit(), as a Python function's
// call counts (0, or -1 with RecursionError set); leave_call undoes it, given
// the thread state enter_call found (reading it costs a call into the
// interpreter's thread-local storage). The caller still uses
// Py_EnterRecursiveCall, which guards the C stack.
inline int enter_call(const char* where, PyThreadState** ts);
inline void leave_call(PyThreadState* ts);

// The list of gc's callbacks, which the collector runs at any allocation: the
// one gc.callbacks is when first asked (at the module's execution), kept for
// the process. Null with the error set when it cannot be found.
inline PyObject* gc_callbacks() {
    static PyObject* callbacks = nullptr;
    if (!callbacks) {
        PyObject* gc = PyImport_ImportModule("gc");
        PyObject* found = gc ? PyObject_GetAttrString(gc, "callbacks") : nullptr;
        Py_XDECREF(gc);
        if (found && !PyList_Check(found)) {
            Py_DECREF(found);
            PyErr_SetString(PyExc_TypeError, "gc.callbacks is not a list");
            return nullptr;
        }
        callbacks = found;
    }
    return callbacks;
}

// Whether Python code runs at this thread's calls, in their order: a profile or
// trace function (every debugger's), a gc callback other than `known` (the
// bridge's builtin, which a caller keeps from running), or, from 3.12, a
// sys.monitoring tool. A step left out for speed would show to it, so callers
// then take the steps as they are. 1, 0, or -1 with the error set.
inline int calls_observed(PyObject* known) {
    PyThreadState* ts = PyThreadState_Get();
    if (ts->c_profilefunc || ts->c_tracefunc) return 1;
    PyObject* callbacks = gc_callbacks();
    if (!callbacks) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(callbacks); ++i)
        if (PyList_GET_ITEM(callbacks, i) != known) return 1;
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* monitoring = PySys_GetObject("monitoring");  // borrowed; no error set
    if (!monitoring || !PyModule_Check(monitoring)) return 1;
    PyObject* get_tool = PyObject_GetAttrString(monitoring, "get_tool");
    if (!get_tool) {
        PyErr_Clear();
        return 1;
    }
    int observed = PyCFunction_Check(get_tool) ? 0 : 1;  // a replaced one would run code
    for (int tool = 0; tool < 6 && !observed; ++tool) {  // the ids sys.monitoring gives out
        PyObject* id = PyLong_FromLong(tool);
        PyObject* name = id ? PyObject_CallOneArg(get_tool, id) : nullptr;
        Py_XDECREF(id);
        observed = name ? name != Py_None : -1;
        Py_XDECREF(name);
    }
    Py_DECREF(get_tool);
    return observed;
#else
    return 0;
#endif
}

// Whether no other thread can run Python code while this one's calls let the
// interpreter lock go (the bridge's Java calls do): this thread's state is its
// interpreter's only one, and *serial the id of the last state it made (a
// Java thread calling back makes one, and may let it go before this thread
// looks again). False where the build runs without the lock.
inline bool next_thread_serial(uint64_t* serial);
inline bool lone_thread(uint64_t* serial) {
#ifdef Py_GIL_DISABLED
    (void)serial;
    return false;
#else
    PyThreadState* ts = PyThreadState_Get();
    if (PyInterpreterState_ThreadHead(PyThreadState_GetInterpreter(ts)) != ts || PyThreadState_Next(ts)) return false;
    return next_thread_serial(serial);
#endif
}

// Whether no thread state was made since lone_thread gave `serial`: then no
// other thread ran Python code since.
inline bool still_lone(uint64_t serial) {
    uint64_t now;
    return next_thread_serial(&now) && now == serial + 1;
}

// The id of a state made and let go at once: ids only grow, one a state. No
// error is set.
inline bool next_thread_serial(uint64_t* serial) {
    PyThreadState* probe = PyThreadState_New(PyThreadState_GetInterpreter(PyThreadState_Get()));
    if (!probe) {
        PyErr_Clear();
        return false;
    }
    *serial = PyThreadState_GetID(probe);
    PyThreadState_Clear(probe);
    PyThreadState_Delete(probe);
    return true;
}

// A new bytearray of n bytes (and a trailing null byte), zeroed or not, whose
// memory is given to prepare(memory, n) before the bytes are written. Until
// 3.15 it takes memory of PyObject_Calloc, which comes zeroed from the kernel
// for large blocks, so the bytes are not written twice. Null with an error set
// on failure.
template <class Prepare>
inline PyObject* new_bytearray(Py_ssize_t n, bool zeroed, Prepare prepare);

// Whether the interpreter is gone or on its way out: then code on a thread of its own (an Arrow
// consumer's release) must not take the interpreter lock, which would hang or end that thread.
// 3.13 made the test public (Py_IsFinalizing).
inline bool interpreter_ending() {
#if PY_VERSION_HEX >= 0x030D0000
    return !Py_IsInitialized() || Py_IsFinalizing();
#else
    return !Py_IsInitialized() || _Py_IsFinalizing();
#endif
}

// ---- what differs between CPython versions ----------------------------------
// 3.10 is the reference; each branch names the version that needs it. On 3.11
// and later _PyObject_GetDictPtr makes the dict of an instance whose
// attributes are still kept inline (once per instance), so dict_slot needs no
// branch.

#if PY_VERSION_HEX >= 0x030C0000
// 3.12 gave C calls a fixed limit of their own: Py_EnterRecursiveCall counts
// nothing against sys.getrecursionlimit(), and a loop through our methods
// would run twice as deep as its twin in Python. The counter of Python calls
// is in the thread state's public layout; while CPython makes a
// RecursionError (recursion_headroom), it allows 50 calls more, as here.
inline int enter_call(const char* where, PyThreadState** found) {
    PyThreadState* ts = *found = PyThreadState_Get();
    if (ts->py_recursion_remaining <= 0 && (!ts->recursion_headroom || ts->py_recursion_remaining < -50)) {
        PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
        return -1;
    }
    --ts->py_recursion_remaining;
    return 0;
}
inline void leave_call(PyThreadState* ts) { ++ts->py_recursion_remaining; }
#else
// Py_EnterRecursiveCall counts against sys.getrecursionlimit() already.
inline int enter_call(const char*, PyThreadState** ts) {
    *ts = nullptr;
    return 0;
}
inline void leave_call(PyThreadState*) {}
#endif

#if PY_VERSION_HEX >= 0x030F0000
// 3.15 keeps a bytearray's bytes in a bytes object of its own (ob_bytes_object),
// which memory of ours cannot become: the public constructor, zeroed by hand.
template <class Prepare>
inline PyObject* new_bytearray(Py_ssize_t n, bool zeroed, Prepare prepare) {
    PyObject* block = PyByteArray_FromStringAndSize(nullptr, n);
    if (!block || n == 0) return block;
    char* memory = PyByteArray_AS_STRING(block);
    prepare(memory, static_cast<size_t>(n));
    if (zeroed) std::memset(memory, 0, static_cast<size_t>(n));
    return block;
}
#else
// An empty bytearray made to own the memory: the layout of PyByteArrayObject
// is in CPython's public headers, and bytearray frees ob_bytes (null while
// empty) with PyObject_Free.
template <class Prepare>
inline PyObject* new_bytearray(Py_ssize_t n, bool zeroed, Prepare prepare) {
    PyObject* block = PyByteArray_FromStringAndSize(nullptr, 0);
    if (!block || n == 0) return block;
    const size_t size = static_cast<size_t>(n) + 1;
    char* memory = static_cast<char*>(zeroed ? PyObject_Calloc(1, size) : PyObject_Malloc(size));
    if (!memory) {
        Py_DECREF(block);
        return PyErr_NoMemory();
    }
    memory[n] = '\0';
    prepare(memory, static_cast<size_t>(n));
    auto* b = reinterpret_cast<PyByteArrayObject*>(block);
    PyObject_Free(b->ob_bytes);
    b->ob_bytes = b->ob_start = memory;
    b->ob_alloc = n + 1;
    Py_SET_SIZE(b, n);
    return block;
}
#endif

#if PY_VERSION_HEX >= 0x030D0000
// 3.13 sets Py_TPFLAGS_VALID_VERSION_TAG no more: a tag of 0 is the invalid one.
inline bool version_tag(PyTypeObject* tp, unsigned int* tag) {
    if (tp->tp_version_tag == 0) return false;
    *tag = tp->tp_version_tag;
    return true;
}

// 3.13 made _PyObject_LookupAttr public under this name.
inline int lookup_attr(PyObject* o, PyObject* name, PyObject** out) { return PyObject_GetOptionalAttr(o, name, out); }

// 3.13 made _PyTraceback_Add private: the same entry from public calls, an
// empty code object whose first line is `line` in a frame of its own (a fresh
// frame reports its code's first line).
inline void add_traceback(const char* function, const char* file, int line) {
    PyObject* pending = PyErr_GetRaisedException();
    if (!pending) return;
    PyObject* globals = PyDict_New();
    PyCodeObject* code = globals ? PyCode_NewEmpty(file, function, line) : nullptr;
    PyFrameObject* frame = code ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr) : nullptr;
    Py_XDECREF(code);
    Py_XDECREF(globals);
    if (!frame) {
        // The failure to make the entry, with the pending exception as its context.
        PyObject* failure = PyErr_GetRaisedException();
        PyException_SetContext(failure, pending);  // takes the reference
        PyErr_SetRaisedException(failure);
        return;
    }
    PyErr_SetRaisedException(pending);
    PyTraceBack_Here(frame);
    Py_DECREF(frame);
}

inline bool type_stamp(PyTypeObject* tp, TypeStamp* s) {
    unsigned int tag;
    if (!version_tag(tp, &tag)) return false;
    *s = TypeStamp{};
    s->type = tp;
    s->n = 1;
    s->versions[0] = tag;
    return true;
}

inline bool same_stamp(PyTypeObject* tp, const TypeStamp& s) {
    unsigned int tag;
    return s.type == tp && version_tag(tp, &tag) && tag == s.versions[0];
}
#else
// A type's own dict, borrowed: the type (or, for a static builtin type, the
// interpreter) holds it. 3.12 keeps the dicts of static builtin types such as
// `object` in the interpreter's state and leaves tp_dict null.
inline PyObject* type_dict(PyTypeObject* tp) {
#if PY_VERSION_HEX >= 0x030C0000
    if (!tp->tp_dict) {
        PyObject* dict = PyType_GetDict(tp);
        Py_XDECREF(dict);
        return dict;
    }
#endif
    return tp->tp_dict;
}

inline bool type_stamp(PyTypeObject* tp, TypeStamp* s) {
    PyObject* mro = tp->tp_mro;
    if (!mro || !PyTuple_Check(mro) || PyTuple_GET_SIZE(mro) > TypeStamp::kMaxMro) return false;
    *s = TypeStamp{};
    s->type = tp;
    s->n = PyTuple_GET_SIZE(mro);
    for (Py_ssize_t i = 0; i < s->n; ++i) {
        PyObject* dict = type_dict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
        if (!dict || !PyDict_Check(dict) || !dict_version(dict, &s->versions[i])) return false;
    }
    return true;
}

inline bool same_stamp(PyTypeObject* tp, const TypeStamp& s) {
    PyObject* mro = tp->tp_mro;
    if (s.type != tp || !mro || !PyTuple_Check(mro) || PyTuple_GET_SIZE(mro) != s.n) return false;
    for (Py_ssize_t i = 0; i < s.n; ++i) {
        uint64_t version;
        PyObject* dict = type_dict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)));
        if (!dict || !dict_version(dict, &version) || version != s.versions[i]) return false;
    }
    return true;
}

inline bool version_tag(PyTypeObject* tp, unsigned int* tag) {
    if (!PyType_HasFeature(tp, Py_TPFLAGS_VALID_VERSION_TAG)) return false;
    *tag = tp->tp_version_tag;
    return true;
}

inline int lookup_attr(PyObject* o, PyObject* name, PyObject** out) { return _PyObject_LookupAttr(o, name, out); }

inline void add_traceback(const char* function, const char* file, int line) { _PyTraceback_Add(function, file, line); }
#endif

}  // namespace poc::internals
