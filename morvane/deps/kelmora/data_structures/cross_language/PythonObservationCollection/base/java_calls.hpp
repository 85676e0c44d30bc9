// Calls of Java methods through the bridge, where binding the method is the
// larger part of a call.
#pragma once
#include "base/calls.hpp"

namespace poc {

// o.name(i), as call_method makes it. `o.name` binds a new method object at
// each call; where that binding is invisible, the method object the class
// holds is called directly with o first, as the bound one calls it: o is a
// Java object read as the bridge reads it, its class holds the bridge's own
// method under the name (Java classes and their objects refuse attribute
// writes), and i is an exact int in Java's int range (for other arguments
// the bridge words its errors differently for the unbound call).
Ref call_java_method(PyObject* o, PyObject* name, PyObject* i);

// The type `name` of the bridge's extension module (base/jpype_internals.hpp names them), held
// for the life of the process, or null (no error set) where the bridge has none. Callers fetch
// it once.
PyTypeObject* bridge_type(const char* name);

}  // namespace poc
