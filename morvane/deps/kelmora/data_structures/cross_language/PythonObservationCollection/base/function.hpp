// The type of the class's methods (function_type.cpp): behaves like a Python function (binds to
// an instance, carries name, qualname, module, doc, defaults and a __dict__) and binds its
// arguments by the row of the method table it was made from (binding.cpp), running the body
// under the stack guard (stack_guard.hpp).
#pragma once
#include "base/calls.hpp"

namespace poc {

inline constexpr int kMaxParams = 6;  // declared parameters after self

// One row of the method table.
struct MethodSpec {
    const char* name;
    const char* params[kMaxParams] = {};  // after self, in order; unused slots null
    int ndefaults = 0;                    // trailing params whose default is None
    bool varargs = false;                 // takes *args after the params
    bool java = false;                    // answers Java calls (passed through JOverride)
    const char* doc = nullptr;
    Impl impl = nullptr;

    constexpr int nparams() const {
        int n = 0;
        while (n < kMaxParams && params[n]) ++n;
        return n;
    }
};

// Creates the heap type; called once by the module's execute step.
PyTypeObject* make_function_type(PyObject* module);

// The body of one of our method objects, or null for any other object.
Impl method_body(PyObject* o);

// True when `self.name` finds, through the type and unshadowed by the
// instance, our method object whose body is `impl`: calling the body directly
// is then the same as the method call, minus the call machinery.
bool own_method(PyObject* self, PyObject* name, Impl impl);

// self.name(arg), calling `impl` directly when the method is the class's own.
Ref call_self(PyObject* self, PyObject* name, Impl impl, PyObject* arg);

// A new method object for a table row.
PyObject* make_function(PyTypeObject* type, const MethodSpec& spec);

}  // namespace poc
