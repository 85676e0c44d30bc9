// Process-wide state of the module: it lives in one interpreter only.
#pragma once
#include <Python.h>
#include <cstdint>

namespace poc {

struct ModuleState {
    int64_t interpreter_id = -1;    // recorded by the first create, kept for good
    PyObject* module = nullptr;     // the executed (or executing) module object
    PyObject* globals = nullptr;    // its namespace dict
    PyTypeObject* function_type = nullptr;
    PyObject* indexes_kwnames = nullptr;  // ("indexes",): the keyword of a view's construction
    // What the host walks found when the module executed (null where a walk failed). Kept alive
    // so that the bridge's first-use work is done once, at import; every use still walks from the
    // module global `morvane`, since its packages accept new attributes and their type new hooks.
    PyObject* warmed = nullptr;  // a list
};

ModuleState& state();

}  // namespace poc
