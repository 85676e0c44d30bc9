// The C data interface's mechanics and lifetimes: what an export holds, and the capsules of its
// three structs (schema, array, stream), filled from a tree of nodes and released by callbacks
// that any thread of a consumer may run.
#pragma once
#include "base/ref.hpp"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace poc::python_face {

constexpr const char kSchemaCapsule[] = "arrow_schema";
constexpr std::size_t kAlignment = 64;  // what Arrow recommends for buffers

// What one export holds: the Python buffers its arrays point into, and the memory of its copies.
class Holding {
public:
    Holding() = default;
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;
    ~Holding();

    // An export of o's buffer (flags as PyObject_GetBuffer takes them), kept until the last array
    // goes; null with the error of the request.
    Py_buffer* hold(PyObject* o, int flags);

    // n bytes of the export's own, aligned, and zeroed (bitmaps, which are or'ed bit by bit) or
    // left for the caller to write whole; the padding after them is zeroed either way. Null with
    // MemoryError.
    void* allocate(std::size_t n, bool zeroed = false);

private:
    std::vector<Py_buffer*> views_;
    std::vector<void*> owned_;
};

// One array (a column, a list's items, the batch) as it is to be handed out.
struct Node {
    std::string format, name;
    int64_t flags = 0;
    int64_t length = 0, offset = 0, null_count = 0;
    std::vector<const void*> buffers;
    std::vector<Node> children;
};

// Capsules of the node's structs, named as the protocol names them (null with the error set);
// they throw bad_alloc with nothing left behind. The arrays share `hold`; the stream gives the
// one batch.
Ref schema_capsule(const Node& root);
Ref array_capsule(const Node& root, const std::shared_ptr<Holding>& hold);
Ref stream_capsule(const Node& root, const std::shared_ptr<Holding>& hold);

}  // namespace poc::python_face
