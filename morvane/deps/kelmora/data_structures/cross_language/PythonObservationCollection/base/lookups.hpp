// Looking up at the moment of use: the module's globals, the host's Java
// packages, attributes of classes and instances. No lookup's result is cached, so a
// caller who replaces a global or an attribute changes what the methods use. The one
// memory here is str_keys_only's: that a dict's keys were all exact str, kept with the
// dict's version, which every change to the dict renews (before 3.13; from 3.13 on,
// where dicts keep no version, it scans the keys at each call).
#pragma once
#include "base/calls.hpp"
#include "base/names.hpp"

namespace poc {

// The module's namespace dict (borrowed), set while the module executes.
PyObject* module_dict();

// A module global looked up at this moment: the module's namespace, then the
// builtins; NameError when neither has it.
Ref global(PyObject* name);

// o.<name>, or a null Ref with no error when o has no such attribute.
Ref optional_attr(PyObject* o, PyObject* name);

// isinstance(o, module.name), the module global and its class read now: 1, 0, or -1 on error.
int is_instance_of(PyObject* o, PyObject* module, PyObject* name);

// `name` of the module imported now (sys.modules first), for steps of the extension's own:
// the module globals serve the steps a caller may see and replace, and these are none.
Ref imported_attr(const char* module, const char* name);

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

// Whether `dict`, an instance's __dict__ (null when it has none), leaves each of the `count`
// names to the class: it is null, or its keys are exact str only (the lookups run no code, so
// the caller may look up more names) and none is one of them.
bool leaves_to_class(PyObject* dict, PyObject* const* names, int count);

// The attribute `name` of self's class (borrowed), found through the MRO without running
// code, when self's __dict__ leaves it to the class; else null, with no error set. The
// caller checks that self's type reads attributes as it expects (tp_getattro).
PyObject* class_attr_unshadowed(PyObject* self, PyObject* name);

}  // namespace poc
