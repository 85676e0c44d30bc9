// The binding of a method's arguments by its row of the method table: positions, keywords,
// the defaults and *args, with the interpreter's error texts; then the body, under the stack
// guard.
#include "base/binding.hpp"
#include "base/function_object.hpp"
#include "base/stack_guard.hpp"

namespace poc {
namespace {

constexpr int kMaxBound = 1 + kMaxParams + 1;  // self, params, *args tuple

// "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", named by the
// table as a builtin is by its C name: __name__ may have been set to any string,
// one without UTF-8 form included.
PyObject* count_error(Function* f, const char* how, Py_ssize_t expected, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", f->spec->name, how,
                 expected, expected == 1 ? "" : "s", given);
    return nullptr;
}

}  // namespace

PyObject* bind_and_run(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    Function* f = as_fn(callable);
    const MethodSpec& s = *f->spec;
    const Py_ssize_t nparams = 1 + s.nparams();
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    // Held for the call: the body may replace __defaults__ while it uses them.
    const Ref defaults = Ref::borrow(f->defaults);
    const Py_ssize_t ndefaults_given = defaults && PyTuple_Check(defaults.get()) ? PyTuple_GET_SIZE(defaults.get()) : 0;
    const Py_ssize_t ndefaults = ndefaults_given < nparams ? ndefaults_given : nparams;
    const bool has_optional = ndefaults > 0;

    if (!s.varargs && nargs > nparams) return count_error(f, has_optional ? "at most" : "exactly", nparams, nargs);

    PyObject* bound[kMaxBound] = {};
    const Py_ssize_t npos = nargs < nparams ? nargs : nparams;
    for (Py_ssize_t i = 0; i < npos; ++i) bound[i] = args[i];

    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", f->qualname);
                return nullptr;
            }
            Py_ssize_t at = -1;
            for (Py_ssize_t i = 0; i < nparams && at < 0; ++i) {
                const char* want = i == 0 ? "self" : s.params[i - 1];
                if (PyUnicode_CompareWithASCIIString(key, want) == 0) at = i;
            }
            if (at < 0) {
                PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", f->qualname, key);
                return nullptr;
            }
            if (bound[at]) {
                PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", f->qualname, key);
                return nullptr;
            }
            bound[at] = args[nargs + k];
        }
    }

    for (Py_ssize_t i = 0; i < nparams; ++i) {
        if (bound[i]) continue;
        if (i >= nparams - ndefaults) {  // the defaults fill the last parameters, from their own end
            bound[i] = PyTuple_GET_ITEM(defaults.get(), i - (nparams - ndefaults_given));
        } else {
            return count_error(f, (has_optional || s.varargs) ? "at least" : "exactly", nparams - ndefaults, nargs);
        }
    }

    if (!s.varargs) return run_body(s.impl, bound);

    Ref extra = Ref::steal(PyTuple_New(nargs > nparams ? nargs - nparams : 0));
    if (!extra) return nullptr;
    for (Py_ssize_t i = nparams; i < nargs; ++i) {
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(extra.get(), i - nparams, args[i]);
    }
    bound[nparams] = extra.get();
    return run_body(s.impl, bound);
}

// Methods without *args called with every parameter by position, the common call: the arguments
// are the bound ones as they are, and the defaults, the keywords and a copy are not needed.
PyObject* bind_and_run_fixed(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    Function* f = as_fn(callable);
    if (!kwnames && PyVectorcall_NARGS(nargsf) == f->nbound) return run_body(f->spec->impl, args);
    return bind_and_run(callable, args, nargsf, kwnames);
}

}  // namespace poc
