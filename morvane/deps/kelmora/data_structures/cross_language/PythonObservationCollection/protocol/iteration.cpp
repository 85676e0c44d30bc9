// Iteration, streams and bulk conversion: all done in Java by the collection's
// utility, read from the instance at each call so a replaced utility is used.
#include "protocol/protocol.hpp"
#include "store/state.hpp"

namespace poc::protocol {
namespace {

template <class... A>
PyObject* forward(PyObject* self, PyObject* method, A*... args) {
    Ref util = attr(self, POC_ID(store::kJUtil));
    return util ? call_method(util.get(), method, args...).release() : nullptr;
}

}  // namespace

PyObject* iterator(PyObject* const* a) { return forward(a[0], POC_ID("iterator")); }
PyObject* descendingIterator(PyObject* const* a) { return forward(a[0], POC_ID("descendingIterator")); }
PyObject* stream(PyObject* const* a) { return forward(a[0], POC_ID("stream")); }
PyObject* parallelStream(PyObject* const* a) { return forward(a[0], POC_ID("parallelStream")); }
PyObject* spliterator(PyObject* const* a) { return forward(a[0], POC_ID("spliterator")); }
PyObject* toList(PyObject* const* a) { return forward(a[0], POC_ID("toList")); }
PyObject* toCollection(PyObject* const* a) { return forward(a[0], POC_ID("toCollection")); }
PyObject* forEach(PyObject* const* a) { return forward(a[0], POC_ID("forEach"), a[1]); }

// Both Java overloads arrive here; the count of extras picks the Java one.
PyObject* toArray(PyObject* const* a) {
    if (PyTuple_GET_SIZE(a[1]) == 0) return forward(a[0], POC_ID("toArray"));
    return forward(a[0], POC_ID("toArray"), PyTuple_GET_ITEM(a[1], 0));
}

}  // namespace poc::protocol
