// A requested schema: read with every pointer checked, then each column given the requested
// type (its own, or a cast Arrow defines without loss) or refused with both types named.
#include "python_face/arrow_request.hpp"
#include "base/arrow_c_abi.hpp"
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace poc::python_face {
namespace {

using arrow::ArrowSchema;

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
    // A char, not a one-letter string: GCC 12 sees a false overlap (-Wrestrict) in the string's copy.
    c->format = 'U';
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

}  // namespace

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

}  // namespace poc::python_face
