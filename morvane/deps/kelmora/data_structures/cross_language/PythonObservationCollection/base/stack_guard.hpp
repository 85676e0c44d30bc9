// The guard every method body runs under (stack_guard.cpp): the interpreter's recursion limit,
// and the C stack of the calling thread, which may be a Java thread's.
#pragma once
#include "base/calls.hpp"
#include "base/cpython_internals.hpp"
#include <cstddef>

namespace poc {

// The current thread's stack, for our bodies: a Java thread runs them too (the bridge calls
// Python on the calling thread), on a stack often too small for the recursion limit's depth, and
// the JVM caps the main thread's stack at about 1 MiB as well.
struct ThreadStack {
    const char* end;    // its lowest address; null when unknown or within the reserve
    const char* floor;  // below it no nested body starts
    int bodies;         // ours running on the thread
    bool found;         // end and floor read
};

// Constant-initialised and in the static TLS block (the module is loaded once, early, with room
// left there for it): one load from the thread pointer per call, where a thread_local with a
// dynamic initialiser costs a guard and a __tls_get_addr call at every use.
extern thread_local constinit ThreadStack this_thread_stack __attribute__((tls_model("initial-exec")));

// Reads the calling thread's stack into s (once per thread).
void find_stack(ThreadStack& s);

inline ThreadStack& thread_stack() {
    ThreadStack& t = this_thread_stack;
    if (__builtin_expect(!t.found, 0)) find_stack(t);
    return t;
}

// The body, counted against the recursion limit as a Python function's call is: bodies call one
// another through the instance, where any of them may have been replaced by another. A nested
// body is refused too when the stack runs short; the outermost always runs, so that a thread with
// little stack still makes single calls.
inline PyObject* run_body(Impl impl, PyObject* const* bound) {
    ThreadStack& t = thread_stack();
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    if (t.bodies > 0 && here >= t.end && here < t.floor) {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while calling a Python object");
        return nullptr;
    }
    PyThreadState* ts;
    if (internals::enter_call(" while calling a Python object", &ts)) return nullptr;
    if (Py_EnterRecursiveCall(" while calling a Python object")) {
        internals::leave_call(ts);
        return nullptr;
    }
    ++t.bodies;
    PyObject* result = impl(bound);
    --t.bodies;
    Py_LeaveRecursiveCall();
    internals::leave_call(ts);
    return result;
}

// Finds the calling thread's stack now rather than at its first method call: on the main
// thread that reads the process's memory map, long with a JVM in the process (about 2 ms).
void find_thread_stack();

}  // namespace poc
