// The type of the class's methods: behaves like a Python function (binds to
// an instance, carries name, qualname, module, doc, defaults and a __dict__)
// and binds its arguments by the row of the method table it was made from.
#pragma once
#include "module/method_table.hpp"

namespace poc {

// Creates the heap type; called once by the module's execute step.
PyTypeObject* make_function_type(PyObject* module);

// The body of one of our method objects, or null for any other object.
Impl method_body(PyObject* o);

// A new method object for a table row.
PyObject* make_function(PyTypeObject* type, const MethodSpec& spec);

}  // namespace poc
