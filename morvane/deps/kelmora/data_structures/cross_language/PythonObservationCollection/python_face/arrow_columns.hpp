// The collection's columns as Arrow arrays: the ticks, then a column of each value storage,
// over the collection's own buffers wherever Arrow lays their elements out as they are.
#pragma once
#include "python_face/arrow_structs.hpp"
#include <memory>
#include <string>

namespace poc::python_face {

// One export as it is built: its holding, the tree of its arrays, and what only a request can take.
struct Batch {
    std::shared_ptr<Holding> hold = std::make_shared<Holding>();
    Node root;
    bool zone_seconds = false;  // the ticks' zone has no Arrow name: only int64 ticks export
    std::string large_text;     // a column whose text passes utf8's offsets: only large_utf8 exports
};

// The collection's batch into *b, its storages and keys read as to_pandas reads them; -1 with the
// error set.
int build_batch(PyObject* self, Batch* b);

}  // namespace poc::python_face
