// The accessors through which the host reads what backs a collection. Each
// hands out the collection's own attribute, never a copy, so Java reads the
// very memory numpy sees; only the keys go out behind a read-only list.
#include "protocol/protocol.hpp"
#include "store/state.hpp"
#include "base/host_names.hpp"

namespace poc::protocol {
namespace {

// self.<name>, or self.<name>[extras[0]] when a key was given. Only the count
// of extras decides, so an explicit None is a key like any other. Java keys
// need no translation: a java.lang.String hashes and compares like the str of
// the same text, so it finds the str-keyed entry by plain subscription.
Ref maybe_keyed(PyObject* self, PyObject* name, PyObject* extras) {
    Ref v = attr(self, name);
    if (!v || PyTuple_GET_SIZE(extras) == 0) return v;
    return Ref::steal(PyObject_GetItem(v.get(), PyTuple_GET_ITEM(extras, 0)));
}

}  // namespace

PyObject* size(PyObject* const* a) {
    const Py_ssize_t n = store::tick_count(a[0]);
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

PyObject* isEmpty(PyObject* const* a) {
    const Py_ssize_t n = store::tick_count(a[0]);
    return n < 0 ? nullptr : boolean(n == 0);
}

PyObject* getTRS(PyObject* const* a) {
    // Read twice, as the test and the use each read it.
    Ref trs = attr(a[0], POC_ID(store::kTrs));
    if (!trs) return nullptr;
    if (trs.get() == Py_None) return none();
    trs = attr(a[0], POC_ID(store::kTrs));
    return trs ? attr(trs.get(), POC_ID(host_names::kJTrs)).release() : nullptr;
}

PyObject* isPythonBacked(PyObject* const*) { return boolean(true); }

PyObject* isDirectBuffer(PyObject* const* a) {
    Ref values = maybe_keyed(a[0], POC_ID(store::kDbValues), a[1]);
    if (!values) return nullptr;
    const int is_list = is_java_list(values.get());
    return is_list < 0 ? nullptr : boolean(!is_list);
}

PyObject* bufferIsDict(PyObject* const* a) {
    Ref values = attr(a[0], POC_ID(store::kDbValues));
    if (!values) return nullptr;
    const int is_dict = PyObject_IsInstance(values.get(), reinterpret_cast<PyObject*>(&PyDict_Type));
    return is_dict < 0 ? nullptr : boolean(is_dict);
}

PyObject* getValueBuffer(PyObject* const* a) { return maybe_keyed(a[0], POC_ID(store::kDbValues), a[1]).release(); }

// The same object as getValueBuffer: a list is as much the storage as a buffer.
PyObject* getValueList(PyObject* const* a) { return maybe_keyed(a[0], POC_ID(store::kDbValues), a[1]).release(); }

PyObject* getVectorLength(PyObject* const* a) { return maybe_keyed(a[0], POC_ID(store::kVectorLen), a[1]).release(); }

PyObject* getTimeTickBuffer(PyObject* const* a) { return attr(a[0], POC_ID(store::kDbTimeTicks)).release(); }

// Unkeyed collections have no _keys: the AttributeError is the answer. The
// keys go out read-only: views take their keys from the list, so an edit
// would drop keys from every later view.
PyObject* getKeys(PyObject* const* a) {
    Ref keys = attr(a[0], POC_ID(store::kKeys));
    if (!keys || keys.get() == Py_None) return keys.release();
    Ref collections = host("java.util.Collections");
    return collections ? call_method(collections.get(), POC_ID("unmodifiableList"), keys.get()).release() : nullptr;
}

PyObject* getPythonUtil(PyObject* const* a) { return attr(a[0], POC_ID(store::kJUtil)).release(); }

}  // namespace poc::protocol
