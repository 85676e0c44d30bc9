// Conversion to a host time series and the text form, both done by the host:
// TimeSeries.fromObservations receives the collection itself, the utility
// writes the text.
#include "protocol/protocol.hpp"
#include "store/state.hpp"
#include "base/host_names.hpp"

namespace poc::protocol {
namespace {

// TimeSeries.fromObservations, walked from the host now.
Ref from_observations() {
    Ref series = host(host_names::kTimeSeries);
    return series ? attr(series.get(), POC_ID("fromObservations")) : Ref{};
}

// The Java TRS of a TRS argument: its _j_trs. A Java caller of
// toTimeSeries(trs) hands over the Java TRS itself, which has no _j_trs; that
// one is passed on as it is. Everything else keeps the AttributeError, so
// Python callers see exactly the plain attribute read.
Ref java_trs(PyObject* trs) {
    Ref j = attr(trs, POC_ID(host_names::kJTrs));
    if (j || !PyErr_ExceptionMatches(PyExc_AttributeError)) return j;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    Ref cls = host(host_names::kJavaTrs);
    const int is_java = cls ? PyObject_IsInstance(trs, cls.get()) : -1;
    if (is_java == 0) {
        PyErr_Restore(type, value, tb);
        return {};
    }
    if (is_java < 0) {
        // The failure of the check goes on, the missing _j_trs as its context.
        PyErr_NormalizeException(&type, &value, &tb);
        if (tb) PyException_SetTraceback(value, tb);
        PyObject *t2, *v2, *tb2;
        PyErr_Fetch(&t2, &v2, &tb2);
        PyErr_NormalizeException(&t2, &v2, &tb2);
        PyException_SetContext(v2, value);  // takes the reference
        Py_XDECREF(type);
        Py_XDECREF(tb);
        PyErr_Restore(t2, v2, tb2);
        return {};
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return Ref::borrow(trs);
}

}  // namespace

PyObject* toTimeSeriesWithoutTRS(PyObject* const* a) {
    Ref from = from_observations();
    return from ? call(from.get(), a[0], Py_False).release() : nullptr;
}

PyObject* toTimeSeriesWithTRS(PyObject* const* a) {
    Ref from = from_observations();
    if (!from) return nullptr;
    PyObject* trs = a[1];
    Ref j_trs = trs == Py_None ? Ref::borrow(Py_None) : java_trs(trs);
    return j_trs ? call(from.get(), a[0], Py_False, j_trs.get()).release() : nullptr;
}

// The collection's own TRS only decides whether the argument is honoured.
PyObject* toTimeSeries(PyObject* const* a) {
    PyObject* self = a[0];
    PyObject* extras = a[1];
    if (PyTuple_GET_SIZE(extras) == 0) return call_method(self, POC_ID("toTimeSeriesWithoutTRS")).release();
    Ref trs = attr(self, POC_ID(store::kTrs));
    if (!trs) return nullptr;
    if (trs.get() == Py_None) return call_method(self, POC_ID("toTimeSeriesWithoutTRS")).release();
    return call_method(self, POC_ID("toTimeSeriesWithTRS"), PyTuple_GET_ITEM(extras, 0)).release();
}

PyObject* toString(PyObject* const* a) {
    PyObject* self = a[0];
    Ref trs = attr(self, POC_ID(store::kTrs));
    if (!trs) return nullptr;
    const bool without = trs.get() == Py_None;
    Ref util = attr(self, POC_ID(store::kJUtil));
    if (!util) return nullptr;
    Ref to_string = attr(util.get(), POC_ID("toString"));
    if (!to_string) return nullptr;
    if (without) return call(to_string.get(), Py_None).release();
    // The argument is read after the callee, from _trs afresh.
    trs = attr(self, POC_ID(store::kTrs));
    Ref j_trs = trs ? attr(trs.get(), POC_ID(host_names::kJTrs)) : Ref{};
    return j_trs ? call(to_string.get(), j_trs.get()).release() : nullptr;
}

PyObject* str(PyObject* const* a) {
    Ref text = call_method(a[0], POC_ID("toString"));
    return text ? PyObject_Str(text.get()) : nullptr;
}

}  // namespace poc::protocol
