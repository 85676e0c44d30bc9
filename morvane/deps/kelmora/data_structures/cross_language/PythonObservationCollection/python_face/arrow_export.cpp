// The collection as one Arrow record batch, handed out through the C data interface in
// capsules. The structs are filled here, by hand: a producer's part of the interface is to fill
// them, which needs no library. Buffers point into the collection's blocks (a view's window of
// them through `offset`) and into the arrays the Python side holds; only what Arrow lays out
// otherwise (text, booleans, instants under a TRS, a requested wider type) is copied.
//
// Lifetimes: every array of one export shares a Holding, which keeps an export of each Python
// buffer pointed into (so the blocks outlive the collection, and cannot be resized) and the
// memory of the copies. Consumers release arrays on any thread, one column at a time if they
// like; the last release takes the interpreter lock to let the Python buffers go.
#include "python_face/arrow_export.hpp"
#include "python_face/storages.hpp"
#include "store/state.hpp"
#include "base/arrow_c_abi.hpp"
#include "base/cpython_internals.hpp"
#include "base/datetimes.hpp"
#include "base/numpy_internals.hpp"
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace poc::python_face {
namespace {

using arrow::ArrowArray;
using arrow::ArrowArrayStream;
using arrow::ArrowSchema;

constexpr const char kSchemaCapsule[] = "arrow_schema";
constexpr const char kArrayCapsule[] = "arrow_array";
constexpr const char kStreamCapsule[] = "arrow_array_stream";
constexpr const char kTicksColumn[] = "time_tick";
constexpr const char kValueColumn[] = "value";
constexpr const char kItemField[] = "item";
constexpr std::size_t kAlignment = 64;  // what Arrow recommends for buffers
constexpr int kBaseDepth = 1000;         // arrays over arrays walked to find a block

// ---- what an export holds ----------------------------------------------------------------

class Holding {
public:
    Holding() = default;
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

    ~Holding() {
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

    // An export of o's buffer (flags as PyObject_GetBuffer takes them), kept until the last array
    // goes; null with the error of the request.
    Py_buffer* hold(PyObject* o, int flags) {
        auto view = std::make_unique<Py_buffer>();
        if (PyObject_GetBuffer(o, view.get(), flags) < 0) return nullptr;
        views_.push_back(view.get());
        return view.release();
    }

    // n bytes of the export's own, aligned, and zeroed (bitmaps, which are or'ed bit by bit) or
    // left for the caller to write whole; the padding after them is zeroed either way. Null with
    // MemoryError.
    void* allocate(std::size_t n, bool zeroed = false) {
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

// A zero-length column needs a buffer all the same: some consumers read its address.
alignas(kAlignment) const int64_t kNothing[8] = {};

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

// ---- Arrow's types as text -----------------------------------------------------------------

struct Primitive {
    char format;
    const char* text;
    int width;  // bytes; 0 for bits
};
constexpr Primitive kPrimitives[] = {
    {'c', "int8", 1},    {'s', "int16", 2},  {'i', "int32", 4},  {'l', "int64", 8},      {'C', "uint8", 1},
    {'S', "uint16", 2},  {'I', "uint32", 4}, {'L', "uint64", 8}, {'e', "float16", 2},    {'f', "float32", 4},
    {'g', "float64", 8}, {'b', "bool", 0},   {'u', "utf8", 0},   {'U', "large_utf8", 0},
};

const Primitive* primitive(const std::string& format) {
    if (format.size() != 1) return nullptr;
    for (const Primitive& p : kPrimitives)
        if (p.format == format[0]) return &p;
    return nullptr;
}

// A type as a reader knows it: "float64", "timestamp[ns, tz=UTC]", "fixed_size_list<int16>[4]".
std::string type_text(const std::string& format, const std::vector<std::string>& children) {
    if (const Primitive* p = primitive(format)) return p->text;
    for (const char* unit : {"s", "m", "u", "n"}) {  // timestamps: the unit's letter, then the zone
        if (format.size() < 4 || format.compare(0, 2, "ts") || format[2] != *unit || format[3] != ':') continue;
        const std::string units = *unit == 's' ? "s" : std::string(1, *unit) + "s";
        return "timestamp[" + units + (format.size() == 4 ? "" : ", tz=" + format.substr(4)) + "]";
    }
    if (format.rfind("+w:", 0) == 0)
        return "fixed_size_list<" + (children.empty() ? std::string("?") : children[0]) + ">[" + format.substr(3) + "]";
    if (format == "+s") {
        std::string t = "struct<";
        for (std::size_t i = 0; i < children.size(); ++i) t += (i ? ", " : "") + children[i];
        return t + ">";
    }
    return "the type of format '" + format + "'";
}

std::string type_text(const Node& n) {
    std::vector<std::string> children;
    children.reserve(n.children.size());
    for (const Node& c : n.children) children.push_back(n.format == "+s" ? c.name + ": " + type_text(c) : type_text(c));
    return type_text(n.format, children);
}

// ---- columns over Python buffers -----------------------------------------------------------

// The Arrow format of a buffer's elements ('\0' for none here): numbers of numpy's widths in
// this machine's byte order, and bytes of booleans.
char element_format(const Py_buffer& v) {
    const char* f = v.format ? v.format : "B";
    if (*f == '@' || native_order(*f)) ++f;
    if (!f[0] || f[1]) return '\0';
    const Py_ssize_t w = v.itemsize;
    switch (f[0]) {
        case '?': return w == 1 ? '?' : '\0';
        case 'b':
        case 'h':
        case 'i':
        case 'l':
        case 'q': return w == 1 ? 'c' : w == 2 ? 's' : w == 4 ? 'i' : w == 8 ? 'l' : '\0';
        case 'B':
        case 'H':
        case 'I':
        case 'L':
        case 'Q': return w == 1 ? 'C' : w == 2 ? 'S' : w == 4 ? 'I' : w == 8 ? 'L' : '\0';
        case 'e': return w == 2 ? 'e' : '\0';
        case 'f': return w == 4 ? 'f' : '\0';
        case 'd': return w == 8 ? 'g' : '\0';
        default: return '\0';
    }
}

// Where an array's elements lie within the block it views: the block's start and the element
// offset, when the array is an exact ndarray over a memoryview of a block (the collection's own
// arrays, and views' arrays, which are views of them). Else its own pointer and offset 0.
void anchor(Holding& h, PyObject* array, const Py_buffer& v, Node* n) {
    n->offset = 0;
    n->buffers.back() = v.buf;
    if (Py_TYPE(array) != numpy().ndarray || v.len == 0) return;
    // A view's arrays are views of its parent's: the block is at the end of their bases.
    Ref base = attr(array, POC_ID("base"));
    for (int depth = 0; base && Py_TYPE(base.get()) == numpy().ndarray && depth < kBaseDepth; ++depth)
        base = attr(base.get(), POC_ID("base"));
    if (!base) {
        PyErr_Clear();
        return;
    }
    if (!PyMemoryView_Check(base.get())) return;
    Py_buffer* block = h.hold(base.get(), PyBUF_FULL_RO);
    if (!block) {  // a released memoryview: the array's own pointer serves
        PyErr_Clear();
        return;
    }
    const auto* start = static_cast<const char*>(block->buf);
    const auto* at = static_cast<const char*>(v.buf);
    if (!PyBuffer_IsContiguous(block, 'C') || at < start || at + v.len > start + block->len ||
        (at - start) % v.itemsize != 0)
        return;
    n->buffers.back() = start;
    n->offset = (at - start) / v.itemsize;
}

// A column of the elements of `array` (a one-dimensional buffer of numbers or booleans) into
// *n: over its memory where Arrow lays them out as it does, a copy where they are strided, bits
// for booleans. 1 when done, 0 when the array holds no such elements (no error set), -1.
int number_column(Holding& h, PyObject* array, Py_ssize_t count, Node* n) {
    Py_buffer* v = h.hold(array, PyBUF_RECORDS_RO);
    if (!v) return clear_if(PyExc_BufferError, PyExc_TypeError, PyExc_ValueError) < 0 ? -1 : 0;
    const char f = element_format(*v);
    if (!f || v->ndim != 1) return 0;
    const Py_ssize_t len = v->shape[0];
    if (len != count) {
        PyErr_Format(PyExc_ValueError, "the values hold %zd elements where %zd are wanted", len, count);
        return -1;
    }
    n->length = len;
    n->buffers = {nullptr, kNothing};
    const bool contiguous = len < 2 || v->strides[0] == v->itemsize;
    const auto* in = static_cast<const char*>(v->buf);
    if (f == '?') {  // one bit a value
        auto* bits = static_cast<uint8_t*>(h.allocate(static_cast<std::size_t>(len + 7) / 8, true));
        if (!bits) return -1;
        for (Py_ssize_t i = 0; i < len; ++i)
            if (in[i * v->strides[0]]) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        n->format = "b";
        n->buffers.back() = bits;
        return 1;
    }
    n->format = std::string(1, f);
    if (len == 0) return 1;
    if (contiguous) {
        anchor(h, array, *v, n);
        return 1;
    }
    auto* out = static_cast<char*>(h.allocate(static_cast<std::size_t>(len * v->itemsize)));
    if (!out) return -1;
    for (Py_ssize_t i = 0; i < len; ++i) std::memcpy(out + i * v->itemsize, in + i * v->strides[0], v->itemsize);
    n->buffers.back() = out;
    return 1;
}

// Values of list storage holding objects, as utf8: str as its UTF-8, None, NaN and pandas' NA
// as a null. Anything else is refused, naming what it is and where.
int text_column(Holding& h, PyObject* array, Py_ssize_t count, PyObject* key, Node* n) {
    Ref listed = call_method(array, POC_ID("tolist"));
    if (!listed) return -1;
    if (!PyList_Check(listed.get()) || PyList_GET_SIZE(listed.get()) != count) {
        PyErr_Format(PyExc_ValueError, "the values hold %zd elements where %zd are wanted",
                     PyList_Check(listed.get()) ? PyList_GET_SIZE(listed.get()) : Py_ssize_t{-1}, count);
        return -1;
    }
    Ref na = imported_attr("pandas", "NA");
    if (!na) return -1;
    std::vector<std::pair<const char*, Py_ssize_t>> texts(static_cast<std::size_t>(count), {nullptr, 0});
    int64_t total = 0, nulls = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* o = PyList_GET_ITEM(listed.get(), i);
        if (PyUnicode_Check(o)) {
            auto& t = texts[static_cast<std::size_t>(i)];
            t.first = PyUnicode_AsUTF8AndSize(o, &t.second);  // kept by the str, which the list holds
            if (!t.first) return -1;
            total += t.second;
        } else if (o == Py_None || o == na.get() || (PyFloat_Check(o) && std::isnan(PyFloat_AS_DOUBLE(o)))) {
            ++nulls;
        } else {
            Ref where = key ? Ref::steal(PyUnicode_FromFormat(" of key %R", key))
                            : Ref::steal(PyUnicode_FromString(""));
            if (!where) return -1;
            PyErr_Format(PyExc_TypeError,
                         "the values%U are list storage holding %R (a %.200s) at position %zd: of objects only text "
                         "exports to Arrow (str as utf8, None or NaN as a null); take to_pandas() for the values as "
                         "they are",
                         where.get(), o, Py_TYPE(o)->tp_name, i);
            return -1;
        }
    }
    // Past 32-bit offsets the text is laid out as large_utf8, which only a request takes (honour).
    const bool large = total > INT32_MAX;
    const std::size_t width = large ? sizeof(int64_t) : sizeof(int32_t);
    void* offsets = h.allocate(static_cast<std::size_t>(count + 1) * width);
    auto* bytes = offsets ? static_cast<char*>(h.allocate(static_cast<std::size_t>(total))) : nullptr;
    auto* valid = bytes && nulls ? static_cast<uint8_t*>(h.allocate(static_cast<std::size_t>(count + 7) / 8, true))
                                 : nullptr;
    if (!bytes || (nulls && !valid)) return -1;
    int64_t at = 0;
    for (Py_ssize_t i = 0; i <= count; ++i) {
        if (large) static_cast<int64_t*>(offsets)[i] = at;
        else static_cast<int32_t*>(offsets)[i] = static_cast<int32_t>(at);
        if (i == count) break;
        const auto& t = texts[static_cast<std::size_t>(i)];
        if (!t.first) continue;
        if (valid) valid[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        std::memcpy(bytes + at, t.first, static_cast<std::size_t>(t.second));
        at += t.second;
    }
    n->format = large ? "U" : "u";
    n->flags = arrow::kFlagNullable;
    n->length = count;
    n->null_count = nulls;
    n->buffers = {valid, offsets, bytes};
    return 1;
}

// ---- the collection's storages -------------------------------------------------------------

// A key's text, which names its column: str() of the key as Python code wrote it (a view's keys
// are its parent's Java keys, read as a copy of the view holds them: a Float as numpy's float32,
// whose text is 0.1, not the double's 0.10000000149011612).
Ref key_text(PyObject* key) {
    Ref plain = copy_key(key, false);
    return plain ? Ref::steal(PyObject_Str(plain.get())) : Ref{};
}

// The column of one storage: its values as Arrow's type of them, vectors as a fixed-size list
// of them.
int value_column(Holding& h, const Storage& s, Py_ssize_t n, Node* col) {
    const Py_ssize_t count = s.vector ? n * s.vector_len : n;
    if (!numpy().asarray) {
        PyErr_SetString(PyExc_ImportError, "numpy could not be imported");
        return -1;
    }
    Ref array = Py_TYPE(s.values.get()) == numpy().ndarray ? Ref::borrow(s.values.get())
                                                           : call(numpy().asarray, s.values.get());
    if (!array) return -1;
    Node items;
    Ref dtype = attr(array.get(), POC_ID("dtype"));
    Ref kind = dtype ? attr(dtype.get(), POC_ID("kind")) : Ref{};
    if (!kind) return -1;
    const bool text = PyUnicode_Check(kind.get()) && (PyUnicode_CompareWithASCIIString(kind.get(), "O") == 0 ||
                                                      PyUnicode_CompareWithASCIIString(kind.get(), "U") == 0);
    const int done = text ? text_column(h, array.get(), count, s.key.get(), &items)
                          : number_column(h, array.get(), count, &items);
    if (done < 0) return -1;
    if (!done) {
        Ref where = s.key ? Ref::steal(PyUnicode_FromFormat(" of key %R", s.key.get()))
                          : Ref::steal(PyUnicode_FromString(""));
        if (where)
            PyErr_Format(PyExc_TypeError,
                         "the values%U are list storage of dtype %S, which has no Arrow column here: numbers, booleans "
                         "and text export; take to_pandas() for the values as they are",
                         where.get(), dtype.get());
        return -1;
    }
    if (!s.vector) {
        *col = std::move(items);
        return 0;
    }
    items.name = kItemField;
    *col = Node{};
    col->format = "+w:" + std::to_string(s.vector_len);
    col->length = n;
    col->buffers = {nullptr};
    col->children.push_back(std::move(items));
    return 0;
}

// ---- the ticks -----------------------------------------------------------------------------

// The zone of a TRS's instants as Arrow names zones: none for ticks made from naive datetimes
// (their TRS keeps how they were shown), "UTC", an offset "+hh:mm", or the region's name. 1 for
// an offset with seconds, which Arrow cannot name (*zone then the Java id), 0, or -1.
int zone_of(PyObject* trs, const TrsFrame& frame, std::string* zone) {
    Ref shown = Ref::steal(PyObject_GetAttrString(trs, "_pandas_index"));
    if (!shown && clear_if(PyExc_AttributeError) < 0) return -1;
    if (shown && PyTuple_Check(shown.get()) && PyTuple_GET_SIZE(shown.get()) == 4 &&
        PyTuple_GET_ITEM(shown.get(), 0) == Py_None) {
        zone->clear();
        return 0;
    }
    const char* id = PyUnicode_AsUTF8(frame.zone_id.get());
    if (!id) return -1;
    long seconds = 0;
    if (!std::strcmp(id, "Z")) {
        *zone = "UTC";
    } else if (offset_seconds(id, &seconds)) {
        if (seconds % 60) {
            *zone = id;
            return 1;
        }
        const long minutes = std::labs(seconds) / 60;
        char text[32];
        std::snprintf(text, sizeof text, "%c%02ld:%02ld", seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
        *zone = text;
    } else {
        *zone = id;
    }
    return 0;
}

// The `time_tick` column: the ticks' block as int64, or with a TRS their instants as
// timestamp[ns]: the block itself where the TRS counts nanoseconds from the epoch, else computed
// (a copy), refused where an instant lies outside int64 nanoseconds.
int ticks_column(PyObject* self, PyObject* ticks, Py_ssize_t n, Holding& h, Node* col, bool* zone_seconds) {
    const int done = number_column(h, ticks, n, col);
    if (done < 0) return -1;
    if (!done || col->format != "l") {
        PyErr_SetString(PyExc_TypeError, "the ticks do not read as a one-dimensional int64 array");
        return -1;
    }
    col->name = kTicksColumn;
    Ref trs = attr(self, POC_ID(store::kTrs));
    if (!trs) return -1;
    if (trs.get() == Py_None) return 0;
    TrsFrame frame;
    std::string zone;
    if (trs_frame(trs.get(), &frame) < 0) return -1;
    const int unnamed = zone_of(trs.get(), frame, &zone);
    if (unnamed < 0) return -1;
    *zone_seconds = unnamed;  // only int64 ticks can be given, which a request may ask for
    col->format = "tsn:" + zone;
    if (frame.granularity == 1 && frame.start == 0) return 0;
    const auto* in = static_cast<const int64_t*>(col->buffers[1]) + col->offset;
    auto* out = static_cast<int64_t*>(h.allocate(static_cast<std::size_t>(n) * sizeof(int64_t)));
    if (!out) return -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        __int128 instant;
        if (__builtin_mul_overflow(static_cast<__int128>(in[i]), frame.granularity, &instant) ||
            __builtin_add_overflow(instant, frame.start, &instant) || instant < INT64_MIN || instant > INT64_MAX) {
            PyErr_Format(PyExc_OverflowError,
                         "tick %lld under this TRS lies outside int64 nanoseconds of the epoch (1677-09-21 to "
                         "2262-04-11), which Arrow's timestamp[ns] holds",
                         static_cast<long long>(in[i]));
            return -1;
        }
        out[i] = static_cast<int64_t>(instant);
    }
    col->buffers[1] = out;
    col->offset = 0;
    return 0;
}

// ---- the batch -----------------------------------------------------------------------------

struct Batch {
    std::shared_ptr<Holding> hold = std::make_shared<Holding>();
    Node root;
    bool zone_seconds = false;  // the ticks' zone has no Arrow name: only int64 ticks export
    std::string large_text;     // a column whose text passes utf8's offsets: only large_utf8 exports
};

int build_batch(PyObject* self, Batch* b) {
    Observations o;
    if (read_observations(self, &o) < 0) return -1;
    const Py_ssize_t n = o.n;
    Node ticks;
    if (ticks_column(self, o.ticks.get(), n, *b->hold, &ticks, &b->zone_seconds) < 0) return -1;
    const bool keyed = o.parts.size() != 1 || o.parts[0].key;
    b->root.format = "+s";
    b->root.length = n;
    b->root.buffers = {nullptr};
    b->root.children.push_back(std::move(ticks));
    // Column names: the ticks', then the keys' texts, each its own.
    std::map<std::string, PyObject*> names{{kTicksColumn, nullptr}};
    for (const Storage& s : o.parts) {
        Node col;
        if (value_column(*b->hold, s, n, &col) < 0) return -1;
        if (keyed) {
            Ref text = key_text(s.key.get());
            Py_ssize_t size = 0;
            const char* t = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
            if (!t) return -1;
            col.name.assign(t, static_cast<std::size_t>(size));
            if (col.name.find('\0') != std::string::npos) {
                PyErr_Format(PyExc_ValueError,
                             "key %R has the text %R, which holds a NUL character, where an Arrow column's name "
                             "ends: give it another key",
                             s.key.get(), text.get());
                return -1;
            }
            auto [at, fresh] = names.emplace(col.name, s.key.get());
            if (!fresh) {
                if (at->second)
                    PyErr_Format(PyExc_ValueError,
                                 "keys %R and %R have the same text %R, which names their Arrow column: give keys "
                                 "whose str() differ",
                                 at->second, s.key.get(), text.get());
                else
                    PyErr_Format(PyExc_ValueError,
                                 "key %R has the text %R, which names the ticks' Arrow column: give it another key",
                                 s.key.get(), text.get());
                return -1;
            }
        } else {
            col.name = kValueColumn;
        }
        const Node& items = col.children.empty() ? col : col.children[0];
        if (items.format == "U" && b->large_text.empty()) b->large_text = col.name;
        b->root.children.push_back(std::move(col));
    }
    return 0;
}

// ---- a requested schema ----------------------------------------------------------------------

// What a consumer asks for, read from its schema with every pointer checked.
struct Wanted {
    std::string format, name;
    int64_t flags = 0;
    std::vector<Wanted> children;
    std::string dictionary;  // the values' type of a dictionary-encoded field ("" for none)
    std::string extension;   // the name of an extension type its metadata gives ("" for none)
};

std::string type_text(const Wanted& w);

constexpr char kExtensionKey[] = "ARROW:extension:name";
constexpr int32_t kMetadataPairs = 1 << 16;  // pairs a field's metadata may hold

// The value of the metadata's extension key: int32 count, then each key and value as an int32
// length and its bytes. 0, or -1 for a count or length that cannot be.
int read_extension(const char* metadata, std::string* name) {
    if (!metadata) return 0;
    auto int32_at = [&metadata]() {
        int32_t v;
        std::memcpy(&v, metadata, sizeof v);
        metadata += sizeof v;
        return v;
    };
    const int32_t pairs = int32_at();
    if (pairs < 0 || pairs > kMetadataPairs) return -1;
    for (int32_t i = 0; i < pairs; ++i) {
        std::string text[2];
        for (std::string& t : text) {
            const int32_t length = int32_at();
            if (length < 0) return -1;
            t.assign(metadata, static_cast<std::size_t>(length));
            metadata += length;
        }
        if (text[0] == kExtensionKey) *name = text[1];
    }
    return 0;
}

constexpr int kWantedDepth = 4;              // a batch, its columns, a list's items, and one more
constexpr int64_t kWantedChildren = 1 << 20;  // columns a requested schema may name
constexpr int64_t kWantedSlack = 64;          // fields read past twice the batch's own

// *budget: the fields left to read. A schema may name its nodes many times over (children
// that share a child), so it is bounded by what it reads, not by each node's count.
int read_wanted(const ArrowSchema* s, int depth, int64_t* budget, Wanted* w) {
    if (--*budget < 0) {
        PyErr_SetString(PyExc_ValueError,
                        "requested_schema names more fields than the collection's batch has: a batch of the same "
                        "columns, in the same order, is what it can give");
        return -1;
    }
    if (!s || !s->format || depth > kWantedDepth || s->n_children < 0 || s->n_children > kWantedChildren ||
        (s->n_children > 0 && !s->children)) {
        PyErr_SetString(PyExc_ValueError,
                        "the requested schema is malformed (a null format or child, or a count of children that "
                        "cannot be)");
        return -1;
    }
    w->format = s->format;
    w->name = s->name ? s->name : "";
    w->flags = s->flags;
    if (s->dictionary) {
        Wanted values;
        if (read_wanted(s->dictionary, depth + 1, budget, &values) < 0) return -1;
        w->dictionary = type_text(values);
    }
    if (read_extension(s->metadata, &w->extension) < 0) {
        PyErr_SetString(PyExc_ValueError, "the requested schema is malformed (a field's metadata counts below 0)");
        return -1;
    }
    w->children.resize(static_cast<std::size_t>(s->n_children));
    for (int64_t i = 0; i < s->n_children; ++i)
        if (read_wanted(s->children[i], depth + 1, budget, &w->children[static_cast<std::size_t>(i)]) < 0) return -1;
    return 0;
}

std::string type_text(const Wanted& w) {
    std::vector<std::string> children;
    children.reserve(w.children.size());
    for (const Wanted& c : w.children)
        children.push_back(w.format == "+s" ? c.name + ": " + type_text(c) : type_text(c));
    const std::string t = type_text(w.format, children);
    if (!w.dictionary.empty()) return "dictionary<values=" + w.dictionary + ", indices=" + t + ">";
    return w.extension.empty() ? t : "extension<" + w.extension + "> of " + t;
}

// Whether a wider type of the same kind holds every value of the narrower: a signed or unsigned
// integer, or float32 as float64.
bool widens(char from, char to) {
    constexpr const char* kFamilies[] = {"csil", "CSIL", "fg"};
    for (const char* family : kFamilies) {
        const char* a = std::strchr(family, from);
        const char* b = std::strchr(family, to);
        if (a && b) return b > a;
    }
    return false;
}

template <class From, class To>
void widen_into(const void* in, int64_t offset, int64_t n, void* out) {
    const auto* from = static_cast<const From*>(in) + offset;
    auto* to = static_cast<To*>(out);
    // NOLINTNEXTLINE(bugprone-signed-char-misuse): an int8's sign extends, as widening means
    for (int64_t i = 0; i < n; ++i) to[i] = static_cast<To>(from[i]);
}

template <class From>
void widen_from(const void* in, int64_t offset, int64_t n, char to, void* out) {
    switch (to) {
        case 's': widen_into<From, int16_t>(in, offset, n, out); break;
        case 'i': widen_into<From, int32_t>(in, offset, n, out); break;
        case 'l': widen_into<From, int64_t>(in, offset, n, out); break;
        case 'S': widen_into<From, uint16_t>(in, offset, n, out); break;
        case 'I': widen_into<From, uint32_t>(in, offset, n, out); break;
        case 'L': widen_into<From, uint64_t>(in, offset, n, out); break;
        case 'g': widen_into<From, double>(in, offset, n, out); break;
        default: break;
    }
}

// The column's values in the wider type `to` (a copy).
int widen(Holding& h, Node* c, char to) {
    const Primitive* target = primitive(std::string(1, to));
    void* out = h.allocate(static_cast<std::size_t>(c->length) * static_cast<std::size_t>(target->width));
    if (!out) return -1;
    const void* in = c->buffers[1];
    switch (c->format[0]) {
        case 'c': widen_from<int8_t>(in, c->offset, c->length, to, out); break;
        case 's': widen_from<int16_t>(in, c->offset, c->length, to, out); break;
        case 'i': widen_from<int32_t>(in, c->offset, c->length, to, out); break;
        case 'C': widen_from<uint8_t>(in, c->offset, c->length, to, out); break;
        case 'S': widen_from<uint16_t>(in, c->offset, c->length, to, out); break;
        case 'I': widen_from<uint32_t>(in, c->offset, c->length, to, out); break;
        case 'f': widen_from<float>(in, c->offset, c->length, to, out); break;
        default: break;
    }
    c->buffers[1] = out;
    c->offset = 0;
    c->format = std::string(1, to);
    return 0;
}

// utf8 as large_utf8: the offsets in 64 bits (a copy), the text as it is.
int large_text(Holding& h, Node* c) {
    auto* offsets = static_cast<int64_t*>(h.allocate(static_cast<std::size_t>(c->length + 1) * sizeof(int64_t)));
    if (!offsets) return -1;
    const auto* in = static_cast<const int32_t*>(c->buffers[1]) + c->offset;
    for (int64_t i = 0; i <= c->length; ++i) offsets[i] = in[i];
    c->buffers[1] = offsets;
    c->format = "U";
    return 0;
}

int refuse(const std::string& column, const Wanted& w, const Node& own) {
    PyErr_Format(PyExc_ValueError,
                 "requested_schema asks for column '%s' as %s, where the collection gives %s: it gives its own types, "
                 "and without loss a timestamp as int64, an integer or float as a wider one of its kind, utf8 as "
                 "large_utf8",
                 column.c_str(), type_text(w).c_str(), type_text(own).c_str());
    return -1;
}

// The column made the requested type, or refused (-1) where that would lose what it holds.
int honour_column(Holding& h, const std::string& column, const Wanted& w, Node* c, bool zone_seconds) {
    const Node own = *c;
    const bool timestamp = c->format.rfind("tsn:", 0) == 0;
    // An encoding or a type of its own the collection has neither.
    if (!w.dictionary.empty() || !w.extension.empty()) return refuse(column, w, own);
    if (timestamp && w.format == "l") {
        c->format = "l";  // the instants' own int64 nanoseconds
    } else if (w.format == c->format && !(timestamp && zone_seconds)) {
        if (c->format.rfind("+w:", 0) == 0) {
            if (w.children.size() != 1) return refuse(column, w, own);
            if (honour_column(h, column, w.children[0], &c->children[0], false) < 0) {
                if (!PyErr_ExceptionMatches(PyExc_ValueError)) return -1;
                PyErr_Clear();
                return refuse(column, w, own);
            }
        }
    } else if (w.format.size() == 1 && c->format.size() == 1 && widens(c->format[0], w.format[0])) {
        if (widen(h, c, w.format[0]) < 0) return -1;
    } else if (c->format == "u" && w.format == "U") {
        if (large_text(h, c) < 0) return -1;
    } else {
        return refuse(column, w, own);
    }
    if (!(w.flags & arrow::kFlagNullable) && c->null_count > 0) {
        PyErr_Format(PyExc_ValueError,
                     "requested_schema asks for column '%s' without nulls, where it holds %lld missing values",
                     column.c_str(), static_cast<long long>(c->null_count));
        return -1;
    }
    c->name = w.name;
    c->flags = w.flags & arrow::kFlagNullable;
    return 0;
}

// The batch in the types of a requested schema: the collection's own, or casts Arrow defines
// without loss. The consumer owns the schema: it is read, never released.
int honour(Batch* b, PyObject* requested) {
    if (requested == Py_None) {
        if (!b->large_text.empty()) {
            PyErr_Format(PyExc_ValueError,
                         "the text of column '%s' holds more than 2**31 - 1 bytes of UTF-8, past utf8's 32-bit "
                         "offsets: request it as large_utf8 (requested_schema)",
                         b->large_text.c_str());
            return -1;
        }
        if (!b->zone_seconds) return 0;
        PyErr_Format(PyExc_ValueError,
                     "the TRS's zone %s is an offset with seconds, which an Arrow timestamp's zone cannot hold: "
                     "request the ticks as int64 (requested_schema)",
                     b->root.children[0].format.c_str() + 4);
        return -1;
    }
    if (!PyCapsule_CheckExact(requested)) {
        PyErr_Format(PyExc_TypeError,
                     "requested_schema must be None or a capsule named 'arrow_schema' (as __arrow_c_schema__ gives), "
                     "not %.200s",
                     Py_TYPE(requested)->tp_name);
        return -1;
    }
    if (!PyCapsule_IsValid(requested, kSchemaCapsule)) {
        const char* name = PyCapsule_GetName(requested);
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "requested_schema must be a capsule named 'arrow_schema', not one named %s%s%s",
                     name ? "'" : "", name ? name : "None", name ? "'" : "");
        return -1;
    }
    const auto* s = static_cast<const ArrowSchema*>(PyCapsule_GetPointer(requested, kSchemaCapsule));
    if (!s || !s->release) {
        PyErr_SetString(PyExc_ValueError, "the requested schema was released: it describes no type");
        return -1;
    }
    Node& root = b->root;
    // Room for each own field, a dictionary's values beside it, and a little more: any schema
    // that could be honoured, or that is refused for its types or names, fits.
    int64_t budget = kWantedSlack;
    for (const Node& c : root.children) budget += 2 * (1 + static_cast<int64_t>(c.children.size()));
    Wanted w;
    if (read_wanted(s, 0, &budget, &w) < 0) return -1;
    std::vector<std::string> own_names;
    own_names.reserve(root.children.size());
    for (const Node& c : root.children) own_names.push_back(c.name);
    bool same_names = w.format == "+s" && w.children.size() == root.children.size();
    for (std::size_t i = 0; same_names && i < w.children.size(); ++i) same_names = w.children[i].name == own_names[i];
    if (!same_names) {
        PyErr_Format(PyExc_ValueError,
                     "requested_schema asks for %s, where the collection gives %s: a batch of the same columns, in "
                     "the same order, is what it can give",
                     type_text(w).c_str(), type_text(root).c_str());
        return -1;
    }
    for (std::size_t i = 0; i < w.children.size(); ++i)
        if (honour_column(*b->hold, own_names[i], w.children[i], &root.children[i], b->zone_seconds) < 0) return -1;
    root.name = w.name;
    root.flags = w.flags & arrow::kFlagNullable;
    return 0;
}

Ref batch_of(PyObject* self, PyObject* requested, Batch* b) {
    if (build_batch(self, b) < 0 || honour(b, requested) < 0) return {};
    return Ref::borrow(Py_None);
}

template <class Struct>
std::unique_ptr<Struct> blank() {
    return std::unique_ptr<Struct>(new Struct{});
}

Ref schema_capsule(const Node& root) {
    auto s = blank<ArrowSchema>();
    fill_schema(root, s.get());
    return capsule_of(std::move(s), kSchemaCapsule);
}

Ref array_capsule(const Batch& b) {
    auto a = blank<ArrowArray>();
    fill_array(b.root, b.hold, a.get());
    return capsule_of(std::move(a), kArrayCapsule);
}

Ref stream_capsule(const Batch& b) {
    auto p = std::make_unique<StreamPrivate>();
    p->schema = b.root;
    fill_array(b.root, b.hold, &p->batch);
    auto s = blank<ArrowArrayStream>();
    s->get_schema = stream_schema;
    s->get_next = stream_next;
    s->get_last_error = stream_error;
    s->release = release_stream;
    s->private_data = p.release();
    return capsule_of(std::move(s), kStreamCapsule);
}

PyObject* no_memory() {
    PyErr_NoMemory();
    return nullptr;
}

}  // namespace

PyObject* arrow_c_schema(PyObject* const* a) {
    try {
        Batch b;
        if (!batch_of(a[0], Py_None, &b)) return nullptr;
        return schema_capsule(b.root).release();
    } catch (const std::bad_alloc&) {
        return no_memory();
    }
}

PyObject* arrow_c_array(PyObject* const* a) {
    try {
        Batch b;
        if (!batch_of(a[0], a[1], &b)) return nullptr;
        Ref schema = schema_capsule(b.root);
        Ref array = schema ? array_capsule(b) : Ref{};
        return array ? PyTuple_Pack(2, schema.get(), array.get()) : nullptr;
    } catch (const std::bad_alloc&) {
        return no_memory();
    }
}

PyObject* arrow_c_stream(PyObject* const* a) {
    try {
        Batch b;
        if (!batch_of(a[0], a[1], &b)) return nullptr;
        return stream_capsule(b).release();
    } catch (const std::bad_alloc&) {
        return no_memory();
    }
}

}  // namespace poc::python_face
