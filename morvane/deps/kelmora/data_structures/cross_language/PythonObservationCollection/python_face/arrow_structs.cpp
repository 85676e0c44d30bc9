// What an export holds, and its structs filled and released by hand: a producer's part of the
// C data interface is to fill them, which needs no library.
//
// Lifetimes: every array of one export shares a Holding, which keeps an export of each Python
// buffer pointed into (so the blocks outlive the collection, and cannot be resized) and the
// memory of the copies. Consumers release arrays on any thread, one column at a time if they
// like; the last release takes the interpreter lock to let the Python buffers go.
#include "python_face/arrow_structs.hpp"
#include "base/arrow_c_abi.hpp"
#include "base/cpython_internals.hpp"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace poc::python_face {

// ---- what an export holds ----------------------------------------------------------------

Holding::~Holding() {
    for (void* p : owned_) std::free(p);  // NOLINT(cppcoreguidelines-no-malloc): aligned_alloc's
    if (views_.empty()) return;
    // An interpreter that is ending must not be entered: its buffers are left as they are
    // (a leak at the process's end, never a crash).
    if (internals::interpreter_ending()) return;
    const PyGILState_STATE gil = PyGILState_Ensure();
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);  // a release may run inside a dealloc with an error pending
    for (Py_buffer* v : views_) {
        PyBuffer_Release(v);
        delete v;
    }
    PyErr_Restore(type, value, tb);
    PyGILState_Release(gil);
}

Py_buffer* Holding::hold(PyObject* o, int flags) {
    auto view = std::make_unique<Py_buffer>();
    if (PyObject_GetBuffer(o, view.get(), flags) < 0) return nullptr;
    views_.push_back(view.get());
    return view.release();
}

void* Holding::allocate(std::size_t n, bool zeroed) {
    const std::size_t size = (n + kAlignment - 1) / kAlignment * kAlignment + kAlignment;
    auto* p = static_cast<char*>(std::aligned_alloc(kAlignment, size));  // NOLINT(cppcoreguidelines-no-malloc)
    if (!p) {
        PyErr_NoMemory();
        return nullptr;
    }
    std::memset(zeroed ? p : p + n, 0, zeroed ? size : size - n);
    owned_.push_back(p);
    return p;
}

namespace {

using arrow::ArrowArray;
using arrow::ArrowArrayStream;
using arrow::ArrowSchema;

constexpr const char kArrayCapsule[] = "arrow_array";
constexpr const char kStreamCapsule[] = "arrow_array_stream";

// ---- the structs: filling and releasing ------------------------------------------------------

struct SchemaPrivate {
    std::string format, name;
    std::vector<ArrowSchema*> children;
};

void release_children(std::vector<ArrowSchema*>& children) {
    for (ArrowSchema* c : children) {
        if (c->release) c->release(c);
        delete c;
    }
    children.clear();
}

void release_schema(ArrowSchema* s) {
    auto* p = static_cast<SchemaPrivate*>(s->private_data);
    release_children(p->children);
    delete p;
    s->release = nullptr;
}

// *out described by the node's type, recursively; throws bad_alloc with nothing left behind.
void fill_schema(const Node& n, ArrowSchema* out) {
    auto p = std::make_unique<SchemaPrivate>();
    p->format = n.format;
    p->name = n.name;
    p->children.reserve(n.children.size());
    try {
        for (const Node& c : n.children) {
            p->children.push_back(new ArrowSchema{});
            fill_schema(c, p->children.back());
        }
    } catch (...) {
        release_children(p->children);
        throw;
    }
    *out = ArrowSchema{};
    out->format = p->format.c_str();
    out->name = p->name.c_str();
    out->flags = n.flags;
    out->n_children = static_cast<int64_t>(p->children.size());
    out->children = p->children.empty() ? nullptr : p->children.data();
    out->release = release_schema;
    out->private_data = p.release();
}

struct ArrayPrivate {
    std::shared_ptr<Holding> hold;
    std::vector<const void*> buffers;
    std::vector<ArrowArray*> children;
};

void release_children(std::vector<ArrowArray*>& children) {
    for (ArrowArray* c : children) {
        if (c->release) c->release(c);  // a child the consumer moved out is released already
        delete c;
    }
    children.clear();
}

void release_array(ArrowArray* a) {
    auto* p = static_cast<ArrayPrivate*>(a->private_data);
    release_children(p->children);
    delete p;  // the export's last array lets the Holding go, with the interpreter lock
    a->release = nullptr;
}

void fill_array(const Node& n, const std::shared_ptr<Holding>& hold, ArrowArray* out) {
    auto p = std::make_unique<ArrayPrivate>();
    p->hold = hold;
    p->buffers = n.buffers;
    p->children.reserve(n.children.size());
    try {
        for (const Node& c : n.children) {
            p->children.push_back(new ArrowArray{});
            fill_array(c, hold, p->children.back());
        }
    } catch (...) {
        release_children(p->children);
        throw;
    }
    *out = ArrowArray{};
    out->length = n.length;
    out->null_count = n.null_count;
    out->offset = n.offset;
    out->n_buffers = static_cast<int64_t>(p->buffers.size());
    out->n_children = static_cast<int64_t>(p->children.size());
    out->buffers = p->buffers.empty() ? nullptr : p->buffers.data();
    out->children = p->children.empty() ? nullptr : p->children.data();
    out->release = release_array;
    out->private_data = p.release();
}

// The stream of one batch: the batch is made when the stream is, so that what the collection
// cannot give is said at the call; get_next hands it over once, then the end.
struct StreamPrivate {
    Node schema;
    ArrowArray batch{};
    bool given = false;
    std::string error;
};

int stream_schema(ArrowArrayStream* s, ArrowSchema* out) {
    if (!s->release) return EINVAL;
    auto* p = static_cast<StreamPrivate*>(s->private_data);
    try {
        fill_schema(p->schema, out);
        return 0;
    } catch (const std::bad_alloc&) {
        p->error = "no memory left to describe the collection's schema";
        return ENOMEM;
    }
}

int stream_next(ArrowArrayStream* s, ArrowArray* out) {
    if (!s->release) return EINVAL;
    auto* p = static_cast<StreamPrivate*>(s->private_data);
    *out = ArrowArray{};  // released: the end
    if (!p->given) {
        *out = p->batch;
        p->batch.release = nullptr;
        p->given = true;
    }
    return 0;
}

// The text of the last failure; consumers ask only after one, but every call gets a text.
const char* stream_error(ArrowArrayStream* s) {
    if (!s->release) return "the stream was released";
    const auto* p = static_cast<const StreamPrivate*>(s->private_data);
    return p->error.empty() ? "no call of this stream has failed" : p->error.c_str();
}

void release_stream(ArrowArrayStream* s) {
    auto* p = static_cast<StreamPrivate*>(s->private_data);
    if (p->batch.release) p->batch.release(&p->batch);  // never pulled
    delete p;
    s->release = nullptr;
}

// ---- capsules ------------------------------------------------------------------------------

// A capsule's struct, released when no consumer took it (a consumer that took it left its
// release null), then freed. The name is the capsule's own: code that renamed it still frees.
template <class Struct>
void capsule_gone(PyObject* capsule) {
    auto* s = static_cast<Struct*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
    if (!s) {
        PyErr_Clear();
        return;
    }
    if (s->release) s->release(s);
    delete s;
}

// A capsule of a filled struct (null with the error set, the struct released).
template <class Struct>
Ref capsule_of(std::unique_ptr<Struct> s, const char* name) {
    Ref capsule = Ref::steal(PyCapsule_New(s.get(), name, capsule_gone<Struct>));
    if (!capsule) {
        s->release(s.get());
        return {};
    }
    s.release();  // the capsule owns it
    return capsule;
}

template <class Struct>
std::unique_ptr<Struct> blank() {
    return std::unique_ptr<Struct>(new Struct{});
}

}  // namespace

Ref schema_capsule(const Node& root) {
    auto s = blank<ArrowSchema>();
    fill_schema(root, s.get());
    return capsule_of(std::move(s), kSchemaCapsule);
}

Ref array_capsule(const Node& root, const std::shared_ptr<Holding>& hold) {
    auto a = blank<ArrowArray>();
    fill_array(root, hold, a.get());
    return capsule_of(std::move(a), kArrayCapsule);
}

Ref stream_capsule(const Node& root, const std::shared_ptr<Holding>& hold) {
    auto p = std::make_unique<StreamPrivate>();
    p->schema = root;
    fill_array(root, hold, &p->batch);
    auto s = blank<ArrowArrayStream>();
    s->get_schema = stream_schema;
    s->get_next = stream_next;
    s->get_last_error = stream_error;
    s->release = release_stream;
    s->private_data = p.release();
    return capsule_of(std::move(s), kStreamCapsule);
}

}  // namespace poc::python_face
