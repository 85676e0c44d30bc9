// Looking up at the moment of use: the module's globals, the host's Java
// packages, the collection's own attributes. Nothing is cached, so a caller who
// replaces a global or an attribute changes what the methods use.
#pragma once
#include "base/calls.hpp"
#include "base/names.hpp"

namespace poc {

// The module's namespace dict (borrowed), set while the module executes.
PyObject* module_dict();

// A module global looked up at this moment: the module's namespace, then the
// builtins; NameError when neither has it.
Ref global(PyObject* name);

// `morvane.deps.kelmora.ts_context.packages`, walked from the module global
// `morvane`, then along `path` ("java.util.ArrayList"); path may be null.
Ref host(const char* path);

// isinstance(o, java.util.ArrayList), the class walked from the host now:
// how list storage is told from typed storage.
int is_java_list(PyObject* o);

// Whether every key of `dict` is an exact str. Only then does a lookup in it run
// no Python code: a key of a str subclass with an __eq__ of its own runs that
// __eq__ in any lookup that meets its hash, and it may change anything there,
// the dict included. A fast path reads a dict with borrowed results only when
// this holds.
bool str_keys_only(PyObject* dict);

// len(self._time_ticks), or -1 with the error set.
inline Py_ssize_t tick_count(PyObject* self) {
    Ref ticks = attr(self, POC_ID("_time_ticks"));
    return ticks ? PyObject_Length(ticks.get()) : -1;
}

}  // namespace poc
