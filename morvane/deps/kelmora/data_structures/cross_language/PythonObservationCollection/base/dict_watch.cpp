#include "base/dict_watch.hpp"

namespace poc::dict_watch {

#ifdef POC_DICT_WATCH
namespace {

uint64_t renewed = 0;

// Runs no Python code and cannot fail: between this event and the change it
// announces only the callbacks of watchers with higher ids run, and `version`
// gives no version for a dict that one of those watches.
int on_event(PyDict_WatchEvent, PyObject* dict, PyObject*, PyObject*) {
    versions[slot(dict)] = ++renewed;
    return 0;
}

}  // namespace

bool version_slow(PyObject* dict, uint64_t* out) {
    if (watcher == -2) {
        watcher = PyDict_AddWatcher(on_event);
        if (watcher < 0) PyErr_Clear();  // every id taken: no version
    }
    if (watcher < 0) return false;
    const unsigned bit = 1u << watcher;
    if (!(internals::dict_watcher_bits(dict) & bit)) {
        if (PyDict_Watch(watcher, dict) < 0) {
            PyErr_Clear();
            return false;
        }
        // A new version: a dict made at the address of one that is gone is not it.
        versions[slot(dict)] = ++renewed;
    }
    if (internals::dict_watcher_bits(dict) >> watcher != 1u) return false;  // a later watcher watches it
    *out = versions[slot(dict)];
    return true;
}
#endif

}  // namespace poc::dict_watch

int poc_dict_watcher() {
#ifdef POC_DICT_WATCH
    return poc::dict_watch::watcher;
#else
    return -1;
#endif
}

int poc_dict_watch_silence() {
#ifdef POC_DICT_WATCH
    if (poc::dict_watch::watcher < 0) return -1;
    // The id stays ours in the fast path's eyes; the dicts keep their bits and send no event.
    if (PyDict_ClearWatcher(poc::dict_watch::watcher) < 0) {
        PyErr_Clear();
        return -1;
    }
    return 0;
#else
    return -1;
#endif
}
