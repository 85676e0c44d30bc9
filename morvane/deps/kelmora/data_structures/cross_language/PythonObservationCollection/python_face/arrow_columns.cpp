// The batch's columns: elements of Python buffers (numbers, booleans, text) as Arrow lays them
// out, the value storages keyed by their keys' texts, and the ticks, as instants under a TRS.
#include "python_face/arrow_columns.hpp"
#include "python_face/storages.hpp"
#include "store/state.hpp"
#include "base/arrow_c_abi.hpp"
#include "base/datetimes.hpp"
#include "base/numpy_internals.hpp"
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace poc::python_face {
namespace {

constexpr const char kTicksColumn[] = "time_tick";
constexpr const char kValueColumn[] = "value";
constexpr const char kItemField[] = "item";
constexpr int kBaseDepth = 1000;  // arrays over arrays walked to find a block

// A zero-length column needs a buffer all the same: some consumers read its address.
alignas(kAlignment) const int64_t kNothing[8] = {};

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
        // A char, not a one-letter string: GCC 12 sees a false overlap (-Wrestrict) in the string's copy.
        n->format = 'b';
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
    n->format = large ? 'U' : 'u';  // a char, as above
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

}  // namespace

// ---- the batch -----------------------------------------------------------------------------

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

}  // namespace poc::python_face
