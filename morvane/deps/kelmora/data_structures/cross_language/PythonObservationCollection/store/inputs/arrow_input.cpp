// Arrow producers as ticks and values. nanoarrow imports their C data (a stream, chunk by chunk,
// or one array) and validates each array against its schema; its buffers are read here through
// the buffer protocol, at each array's offset. One chunk of numbers reaches the gate as a numpy
// array over the Arrow buffer, so the ticks copy or the values' assignment is the one copy;
// several are copied chunk by chunk into one array.
#include "store/inputs/arrow_input.hpp"
#include "store/blocks.hpp"
#include "store/inputs/pandas_inputs.hpp"
#include "base/cpython_internals.hpp"
#include "base/numpy_internals.hpp"
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace poc::store {
namespace {

// A direct buffer holds at most 2^31 - 1 bytes, so a collection at most this many observations.
constexpr long long kTicksLimit = 0x7fffffffLL / 8;

// One chunk's part of a column: `length` elements from `skip` of the array (a struct's field
// starts at the struct's offset, a vector's elements at its own times the vector length).
struct Piece {
    Ref array;  // nanoarrow's CArray
    Ref view;   // its CArrayView, made once the array passed nanoarrow's validation
    Py_ssize_t start = 0;  // the first element's index in the buffers: the view's offset plus skip
    Py_ssize_t length = 0;
};

struct Column {
    Ref schema;  // nanoarrow.Schema
    Ref type;    // the name of its type ("INT64", "TIMESTAMP", ...)
    std::vector<Piece> pieces;
    Py_ssize_t length = 0;
};

Ref nanoarrow(const char* name) { return imported_attr("nanoarrow", name); }

Py_ssize_t size_attr(PyObject* o, PyObject* name) {
    Ref v = attr(o, name);
    return v ? PyNumber_AsSsize_t(v.get(), PyExc_OverflowError) : -1;
}

bool is_type(const Column& c, const char* name) { return PyUnicode_CompareWithASCIIString(c.type.get(), name) == 0; }

int set_schema(Column* c, Ref schema) {
    Ref cls = nanoarrow("Schema");
    c->schema = cls ? call(cls.get(), schema.get()) : Ref{};
    Ref type = c->schema ? attr(c->schema.get(), POC_ID("type")) : Ref{};
    c->type = type ? attr(type.get(), POC_ID("name")) : Ref{};
    if (!c->type) return -1;
    if (PyUnicode_Check(c->type.get())) return 0;
    PyErr_SetString(PyExc_TypeError, "nanoarrow gave a type without a name");
    return -1;
}

int add_piece(Column* c, Ref array, Py_ssize_t skip, Py_ssize_t length) {
    Ref view = call_method(array.get(), POC_ID("view"));
    const Py_ssize_t offset = view ? size_attr(view.get(), POC_ID("offset")) : -1;
    if (offset < 0) return -1;
    if (length < 0 && (length = size_attr(view.get(), POC_ID("length"))) < 0) return -1;
    Piece p{std::move(array), std::move(view), 0, length};
    // Bounded so that no byte count computed from them overflows; past a Java buffer anyway.
    constexpr Py_ssize_t kMost = PY_SSIZE_T_MAX / 64;
    if (__builtin_add_overflow(offset, skip, &p.start) || __builtin_add_overflow(c->length, length, &c->length) ||
        p.start > kMost || length > kMost || c->length > kMost) {
        PyErr_SetString(PyExc_ValueError, "an Arrow array declares more elements than a size holds");
        return -1;
    }
    c->pieces.push_back(std::move(p));
    return 0;
}

// What the producer's method gave, refused unless it is the capsule the protocol names.
int check_capsule(PyObject* o, const char* method, PyObject* capsule, const char* name) {
    if (PyCapsule_CheckExact(capsule) && PyCapsule_IsValid(capsule, name)) return 0;
    PyErr_Format(PyExc_TypeError, "%.200s.%s() must give a PyCapsule named '%s', not %R", Py_TYPE(o)->tp_name, method,
                 name, capsule);
    return -1;
}

// o.<method>(None), the protocol's call with no schema requested; for a producer whose method
// takes no argument at all (DuckDB's before 1.2), o.<method>().
Ref protocol_call(PyObject* o, PyObject* method) {
    Ref got = call_method(o, method, Py_None);
    if (got || !PyErr_ExceptionMatches(PyExc_TypeError)) return got;
    PyErr_Clear();
    return call_method(o, method);
}

// The producer's data: its stream chunk by chunk, or its one array, as nanoarrow imports the
// capsules the protocol's methods give.
int read_producer(PyObject* o, Column* c) {
    if (internals::type_lookup(Py_TYPE(o), POC_ID("__arrow_c_stream__"))) {
        Ref capsule = protocol_call(o, POC_ID("__arrow_c_stream__"));
        if (!capsule || check_capsule(o, "__arrow_c_stream__", capsule.get(), "arrow_array_stream") < 0) return -1;
        Ref make = nanoarrow("c_array_stream");
        Ref stream = make ? call(make.get(), capsule.get()) : Ref{};
        Ref schema = stream ? call_method(stream.get(), POC_ID("get_schema")) : Ref{};
        if (!schema || set_schema(c, std::move(schema)) < 0) return -1;
        Ref it = Ref::steal(PyObject_GetIter(stream.get()));
        if (!it) return -1;
        while (Ref chunk = Ref::steal(PyIter_Next(it.get())))
            if (add_piece(c, std::move(chunk), 0, -1) < 0) return -1;
        return PyErr_Occurred() ? -1 : 0;
    }
    Ref pair = protocol_call(o, POC_ID("__arrow_c_array__"));
    if (!pair) return -1;
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
        PyErr_Format(PyExc_TypeError,
                     "%.200s.__arrow_c_array__() must give a pair of PyCapsules (arrow_schema, arrow_array), not %R",
                     Py_TYPE(o)->tp_name, pair.get());
        return -1;
    }
    PyObject* schema_capsule = PyTuple_GET_ITEM(pair.get(), 0);
    PyObject* array_capsule = PyTuple_GET_ITEM(pair.get(), 1);
    if (check_capsule(o, "__arrow_c_array__", schema_capsule, "arrow_schema") < 0 ||
        check_capsule(o, "__arrow_c_array__", array_capsule, "arrow_array") < 0)
        return -1;
    Ref make = nanoarrow("c_array");
    Ref array = make ? call(make.get(), array_capsule, schema_capsule) : Ref{};
    Ref schema = array ? attr(array.get(), POC_ID("schema")) : Ref{};
    if (!schema || set_schema(c, std::move(schema)) < 0) return -1;
    return add_piece(c, std::move(array), 0, -1);
}

// Field i of a struct column, or the elements of a fixed_size_list column (`per` each).
int child_column(const Column& parent, Py_ssize_t i, Py_ssize_t per, Column* c) {
    Ref field = Ref::steal(PyObject_CallMethod(parent.schema.get(), "field", "n", i));
    if (!field) return -1;
    if (set_schema(c, std::move(field)) < 0) return -1;
    for (const Piece& p : parent.pieces) {
        Ref child = Ref::steal(PyObject_CallMethod(p.array.get(), "child", "n", i));
        Py_ssize_t skip, length;
        if (!child) return -1;
        if (__builtin_mul_overflow(p.start, per, &skip) || __builtin_mul_overflow(p.length, per, &length)) {
            PyErr_SetString(PyExc_ValueError, "an Arrow array declares more elements than a size holds");
            return -1;
        }
        if (add_piece(c, std::move(child), skip, length) < 0) return -1;
    }
    return 0;
}

// A buffer of the piece's view, read through the buffer protocol: at least `need` bytes.
int read_buffer(const Piece& p, Py_ssize_t i, Py_ssize_t need, HeldBuffer* held) {
    Ref buffer = Ref::steal(PyObject_CallMethod(p.view.get(), "buffer", "n", i));
    if (!buffer || PyObject_GetBuffer(buffer.get(), &held->view, PyBUF_SIMPLE) < 0) return -1;
    held->held = true;
    if (held->view.len >= need) return 0;
    PyErr_Format(PyExc_ValueError, "an Arrow buffer holds %zd bytes where its array needs %zd", held->view.len, need);
    return -1;
}

bool bit(const unsigned char* bits, Py_ssize_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }

// The first null of a piece: its index within the piece, -1 for none, -2 on error.
Py_ssize_t first_null_in(const Column& c, const Piece& p) {
    if (p.length == 0) return -1;
    if (is_type(c, "NULL")) return 0;  // the null type holds nothing but nulls
    const Py_ssize_t count = size_attr(p.view.get(), POC_ID("null_count"));
    if (count == -1 && PyErr_Occurred()) return -2;
    if (count == 0) return -1;
    Ref kind = Ref::steal(PyObject_CallMethod(p.view.get(), "buffer_type", "i", 0));
    if (!kind) return PyErr_ExceptionMatches(PyExc_IndexError) ? (PyErr_Clear(), -1) : -2;
    if (!PyUnicode_Check(kind.get()) || PyUnicode_CompareWithASCIIString(kind.get(), "validity") != 0) return -1;
    Ref buffer = Ref::steal(PyObject_CallMethod(p.view.get(), "buffer", "i", 0));
    HeldBuffer held;
    if (!buffer || PyObject_GetBuffer(buffer.get(), &held.view, PyBUF_SIMPLE) < 0) return -2;
    held.held = true;
    if (held.view.len == 0) return -1;  // no bitmap: every element valid
    if (held.view.len < (p.start + p.length + 7) / 8) {
        PyErr_Format(PyExc_ValueError, "an Arrow validity bitmap holds %zd bytes where its array needs %zd",
                     held.view.len, (p.start + p.length + 7) / 8);
        return -2;
    }
    const auto* bits = static_cast<const unsigned char*>(held.view.buf);
    for (Py_ssize_t i = 0; i < p.length; ++i) {
        const Py_ssize_t at = p.start + i;
        if ((at & 7) == 0 && i + 8 <= p.length && bits[at >> 3] == 0xff) {
            i += 7;  // a whole byte of valid elements
            continue;
        }
        if (!bit(bits, at)) return i;
    }
    return -1;
}

// The first null of the column: its position, -1 for none, -2 on error.
Py_ssize_t first_null(const Column& c) {
    Py_ssize_t before = 0;
    for (const Piece& p : c.pieces) {
        const Py_ssize_t at = first_null_in(c, p);
        if (at != -1) return at < 0 ? at : before + at;
        before += p.length;
    }
    return -1;
}

// The numpy dtype of a type whose values are fixed-width numbers (timestamps as their
// int64 counts), or null.
const char* number_dtype(const Column& c) {
    static const char* const kTypes[][2] = {
        {"INT8", "int8"},          {"INT16", "int16"},   {"INT32", "int32"},    {"INT64", "int64"},
        {"UINT8", "uint8"},        {"UINT16", "uint16"}, {"UINT32", "uint32"},  {"UINT64", "uint64"},
        {"HALF_FLOAT", "float16"}, {"FLOAT", "float32"}, {"DOUBLE", "float64"}, {"TIMESTAMP", "int64"},
    };
    for (const auto& t : kTypes)
        if (is_type(c, t[0])) return t[1];
    return nullptr;
}

Ref numpy_empty(Py_ssize_t n, const char* dtype) {
    Ref empty = imported_attr("numpy", "empty");
    return empty ? Ref::steal(PyObject_CallFunction(empty.get(), "ns", n, dtype)) : Ref{};
}

// The numbers of the column as a numpy array of `dtype`: over the Arrow buffer for one piece
// (the array keeps nanoarrow's buffer, and so the producer's array, alive), else filled piece
// by piece.
Ref number_array(const Column& c, const char* dtype) {
    Ref np_dtype = imported_attr("numpy", "dtype");
    Ref d = np_dtype ? Ref::steal(PyObject_CallFunction(np_dtype.get(), "s", dtype)) : Ref{};
    const Py_ssize_t width = d ? size_attr(d.get(), POC_ID("itemsize")) : -1;
    if (width < 0) return {};
    if (c.pieces.size() == 1 && c.length > 0) {
        const Piece& p = c.pieces[0];
        HeldBuffer held;  // checks the size before numpy reads it
        if (read_buffer(p, 1, (p.start + p.length) * width, &held) < 0) return {};
        Ref buffer = Ref::steal(PyObject_CallMethod(p.view.get(), "buffer", "i", 1));
        Ref frombuffer = buffer ? imported_attr("numpy", "frombuffer") : Ref{};
        Ref args = frombuffer ? Ref::steal(PyTuple_Pack(1, buffer.get())) : Ref{};
        Ref kwargs = args ? Ref::steal(Py_BuildValue("{sOsnsn}", "dtype", d.get(), "count", p.length, "offset",
                                                     p.start * width))
                          : Ref{};
        return kwargs ? Ref::steal(PyObject_Call(frombuffer.get(), args.get(), kwargs.get())) : Ref{};
    }
    // Every buffer read first, then the block filled with no code run in between: nothing
    // sees it unfilled. The construction takes the block for its own (input_block).
    std::vector<std::unique_ptr<HeldBuffer>> buffers;
    for (const Piece& p : c.pieces) {
        buffers.push_back(std::make_unique<HeldBuffer>());
        if (p.length > 0 && read_buffer(p, 1, (p.start + p.length) * width, buffers.back().get()) < 0) return {};
    }
    Ref block = input_block(c.length * width);
    if (!block) return {};
    char* to = PyByteArray_AS_STRING(block.get());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        const Piece& p = c.pieces[i];
        if (p.length == 0) continue;
        std::memcpy(to, static_cast<const char*>(buffers[i]->view.buf) + p.start * width,
                    static_cast<size_t>(p.length * width));
        to += p.length * width;
    }
    Ref frombuffer = imported_attr("numpy", "frombuffer");
    return frombuffer ? call(frombuffer.get(), block.get(), d.get()) : Ref{};
}

// Booleans, one bit each in Arrow, as a numpy bool array.
Ref bool_array(const Column& c) {
    Ref out = numpy_empty(c.length, "bool");
    HeldBuffer target;
    if (!out || PyObject_GetBuffer(out.get(), &target.view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) return {};
    target.held = true;
    auto* to = static_cast<unsigned char*>(target.view.buf);
    for (const Piece& p : c.pieces) {
        if (p.length == 0) continue;
        HeldBuffer held;
        if (read_buffer(p, 1, (p.start + p.length + 7) / 8, &held) < 0) return {};
        const auto* bits = static_cast<const unsigned char*>(held.view.buf);
        for (Py_ssize_t i = 0; i < p.length; ++i) *to++ = bit(bits, p.start + i);
    }
    return out;
}

// Each null's element of `array` (the column's numbers, of `width` bytes) set to `fill`.
int fill_nulls(const Column& c, PyObject* array, const void* fill, Py_ssize_t width) {
    HeldBuffer target;
    if (PyObject_GetBuffer(array, &target.view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0) return -1;
    target.held = true;
    char* to = static_cast<char*>(target.view.buf);
    for (const Piece& p : c.pieces) {
        const Py_ssize_t count = p.length ? size_attr(p.view.get(), POC_ID("null_count")) : 0;
        if (count == -1 && PyErr_Occurred()) return -1;
        if (count != 0) {
            HeldBuffer held;
            if (read_buffer(p, 0, 0, &held) < 0) return -1;
            if (held.view.len > 0) {
                if (held.view.len < (p.start + p.length + 7) / 8) {
                    PyErr_SetString(PyExc_ValueError, "an Arrow validity bitmap is shorter than its array");
                    return -1;
                }
                const auto* bits = static_cast<const unsigned char*>(held.view.buf);
                for (Py_ssize_t i = 0; i < p.length; ++i)
                    if (!bit(bits, p.start + i)) std::memcpy(to + i * width, fill, static_cast<size_t>(width));
            }
        }
        to += p.length * width;
    }
    return 0;
}

// The Python objects of the column, as nanoarrow gives them (None for a null).
Ref python_objects(const Column& c) {
    Ref cls = nanoarrow("Array");
    Ref out = cls ? Ref::steal(PyList_New(0)) : Ref{};
    if (!out) return {};
    for (const Piece& p : c.pieces) {
        Ref array = call(cls.get(), p.array.get());
        Ref items = array ? call_method(array.get(), POC_ID("to_pylist")) : Ref{};
        Ref offset = items ? attr(p.view.get(), POC_ID("offset")) : Ref{};
        const Py_ssize_t skip = offset ? p.start - PyNumber_AsSsize_t(offset.get(), PyExc_OverflowError) : -1;
        if (skip < 0 || PyErr_Occurred()) return {};
        Ref part = Ref::steal(PySequence_GetSlice(items.get(), skip, skip + p.length));
        if (!part || PyObject_Length(part.get()) != p.length) {
            if (part) PyErr_SetString(PyExc_ValueError, "nanoarrow gave fewer Python objects than the array holds");
            return {};
        }
        const Py_ssize_t end = PyList_GET_SIZE(out.get());
        if (PyList_SetSlice(out.get(), end, end, part.get()) < 0) return {};
    }
    return out;
}

// A numpy object array holding the objects as they are (numpy would read a list's lists as rows).
Ref object_array(PyObject* items) {
    const Py_ssize_t n = PyList_GET_SIZE(items);
    Ref out = numpy_empty(n, "object");
    for (Py_ssize_t i = 0; out && i < n; ++i)
        if (PySequence_SetItem(out.get(), i, PyList_GET_ITEM(items, i)) < 0) return {};
    return out;
}

int too_many(Py_ssize_t n, const char* what, PyObject* key) {
    if (std::strcmp(what, "time ticks") == 0)
        PyErr_Format(PyExc_ValueError, "%zd time ticks do not fit in a Java buffer: it holds at most %lld time ticks",
                     n, kTicksLimit);
    else if (key)
        PyErr_Format(PyExc_ValueError,
                     "%zd values for key %R do not fit: a collection holds at most %lld observations, the time "
                     "ticks a Java buffer holds",
                     n, key, kTicksLimit);
    else
        PyErr_Format(PyExc_ValueError,
                     "%zd values do not fit: a collection holds at most %lld observations, the time ticks a Java "
                     "buffer holds",
                     n, kTicksLimit);
    return -1;
}

// The unit's name of a timestamp column.
Ref unit_name(const Column& c) {
    Ref unit = attr(c.schema.get(), POC_ID("unit"));
    Ref name = unit ? attr(unit.get(), POC_ID("name")) : Ref{};
    if (!name) return {};
    static const char* const kUnits[][2] = {{"SECOND", "s"}, {"MILLI", "ms"}, {"MICRO", "us"}, {"NANO", "ns"}};
    for (const auto& u : kUnits)
        if (PyUnicode_Check(name.get()) && PyUnicode_CompareWithASCIIString(name.get(), u[0]) == 0)
            return Ref::steal(PyUnicode_FromString(u[1]));
    PyErr_Format(PyExc_TypeError, "Arrow timestamps of unit %R are not known", name.get());
    return {};
}

// The zone pandas gives timestamps of this zone's name (None for naive ones).
Ref zone_of(const Column& c) {
    Ref tz = attr(c.schema.get(), POC_ID("timezone"));
    if (!tz) return {};
    if (tz.get() == Py_None || (PyUnicode_Check(tz.get()) && PyUnicode_GET_LENGTH(tz.get()) == 0))
        return Ref::borrow(Py_None);
    Ref cls = pandas_attr("DatetimeTZDtype");
    Ref ns = cls ? Ref::steal(PyUnicode_FromString("ns")) : Ref{};
    Ref dtype = ns ? call(cls.get(), ns.get(), tz.get()) : Ref{};
    if (!dtype && ns && !PyErr_ExceptionMatches(PyExc_MemoryError)) {
        // pandas' own refusal is a bare KeyError or pytz's error holding only the name
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError,
                     "time ticks of Arrow timestamps name the zone %R, which is not known: give a zone as "
                     "'UTC', an offset '+hh:mm' or a region's name ('Europe/Paris')",
                     tz.get());
    }
    return dtype ? attr(dtype.get(), POC_ID("tz")) : Ref{};
}

// A struct read as its one field (a one-column relation or table as ticks).
int one_field(Column* c) {
    const Py_ssize_t fields = size_attr(c->schema.get(), POC_ID("n_fields"));
    if (fields < 0) return -1;
    if (fields != 1) {
        PyErr_Format(PyExc_TypeError,
                     "time ticks from an Arrow struct (a record batch, a table) must have one field, not %zd: "
                     "give the column of the ticks",
                     fields);
        return -1;
    }
    const Py_ssize_t at = first_null(*c);
    if (at < -1) return -1;
    if (at >= 0) {
        PyErr_Format(PyExc_ValueError, "time ticks must not be missing: position %zd is null", at);
        return -1;
    }
    Column field;
    if (child_column(*c, 0, 1, &field) < 0) return -1;
    *c = std::move(field);
    return 0;
}

}  // namespace

int is_arrow_producer(PyObject* o) {
    PyTypeObject* tp = Py_TYPE(o);
    if (!internals::type_lookup(tp, POC_ID("__arrow_c_stream__")) &&
        !internals::type_lookup(tp, POC_ID("__arrow_c_array__")))
        return 0;
    if (PyObject_TypeCheck(o, numpy().ndarray)) return 0;
    for (const char* name : {"Series", "Index", "DataFrame"}) {
        Ref cls = pandas_attr(name);
        const int is = cls ? PyObject_IsInstance(o, cls.get()) : -1;
        if (is) return is < 0 ? -1 : 0;
    }
    Ref api = pandas_attr("api");
    Ref extensions = api ? attr(api.get(), POC_ID("extensions")) : Ref{};
    Ref cls = extensions ? attr(extensions.get(), POC_ID("ExtensionArray")) : Ref{};
    const int extension = cls ? PyObject_IsInstance(o, cls.get()) : -1;
    return extension < 0 ? -1 : !extension;
}

int arrow_ticks(PyObject* o, ArrowTicks* out) {
    Column c;
    if (read_producer(o, &c) < 0) return -1;
    if (is_type(c, "STRUCT") && one_field(&c) < 0) return -1;
    if (c.length > kTicksLimit) return too_many(c.length, "time ticks", nullptr);
    const bool timestamps = is_type(c, "TIMESTAMP");
    const Py_ssize_t at = first_null(c);
    if (at < -1) return -1;
    if (at >= 0 && timestamps) {
        PyErr_Format(PyExc_ValueError, "time ticks must not be NaT: position %zd is NaT", at);
        return -1;
    }
    if (at >= 0) {
        PyErr_Format(PyExc_ValueError, "time ticks must not be missing: position %zd is null", at);
        return -1;
    }
    if (const char* dtype = number_dtype(c)) {
        out->array = number_array(c, dtype);
        if (!out->array || !timestamps) return out->array ? 0 : -1;
        out->unit = unit_name(c);
        Ref zone = out->unit ? zone_of(c) : Ref{};
        out->shown = zone ? Ref::steal(PyTuple_Pack(4, zone.get(), out->unit.get(), Py_None, Py_None)) : Ref{};
        return out->shown ? 0 : -1;
    }
    if (is_type(c, "BOOL")) {
        out->array = bool_array(c);
        return out->array ? 0 : -1;
    }
    for (const char* nested : {"STRUCT", "LIST", "LARGE_LIST", "FIXED_SIZE_LIST", "MAP", "LIST_VIEW"}) {
        if (!is_type(c, nested)) continue;
        PyErr_Format(PyExc_TypeError, "time ticks must be numbers or datetimes, not Arrow values of type %S",
                     c.schema.get());
        return -1;
    }
    out->array = python_objects(c);  // the gate reads them as it reads a list of them
    return out->array ? 0 : -1;
}

namespace {

Ref column_values(const Column& c, PyObject* key, bool keyed_allowed);

// A struct's fields, one key each, as a DataFrame's columns are.
Ref keyed_values(const Column& c) {
    const Py_ssize_t at = first_null(c);
    if (at < -1) return {};
    if (at >= 0) {
        PyErr_Format(PyExc_ValueError, "values of an Arrow struct must not be missing: position %zd is null", at);
        return {};
    }
    const Py_ssize_t fields = size_attr(c.schema.get(), POC_ID("n_fields"));
    Ref keyed = fields >= 0 ? Ref::steal(PyDict_New()) : Ref{};
    for (Py_ssize_t i = 0; keyed && i < fields; ++i) {
        Column field;
        if (child_column(c, i, 1, &field) < 0) return {};
        Ref name = attr(field.schema.get(), POC_ID("name"));
        if (!name) return {};
        const int seen = PyDict_Contains(keyed.get(), name.get());
        if (seen < 0) return {};
        if (seen) {
            PyErr_Format(PyExc_ValueError,
                         "values of an Arrow struct hold two fields named %R: give each field a name of its own",
                         name.get());
            return {};
        }
        Ref values = column_values(field, name.get(), false);
        if (!values || PyDict_SetItem(keyed.get(), name.get(), values.get()) < 0) return {};
    }
    return keyed;
}

// A fixed_size_list of numbers as vectors: an array of shape (n, list size).
Ref vector_values(const Column& c, PyObject* key) {
    const Py_ssize_t per = size_attr(c.schema.get(), POC_ID("list_size"));
    if (per < 0) return {};
    Column items;
    if (child_column(c, 0, per, &items) < 0) return {};
    const char* dtype = number_dtype(items);
    if (!dtype || is_type(items, "TIMESTAMP")) {
        PyErr_Format(PyExc_TypeError, "vector values from an Arrow fixed_size_list must hold numbers, not %S",
                     items.schema.get());
        return {};
    }
    const Column* both[] = {&c, &items};
    for (const Column* col : both) {
        const Py_ssize_t at = first_null(*col);
        if (at < -1) return {};
        if (at < 0) continue;
        const Py_ssize_t row = col == &c ? at : at / (per ? per : 1);
        if (key)
            PyErr_Format(PyExc_ValueError, "vector values for key %R must not be missing: position %zd %s", key, row,
                         col == &c ? "is null" : "holds a null");
        else
            PyErr_Format(PyExc_ValueError, "vector values must not be missing: position %zd %s", row,
                         col == &c ? "is null" : "holds a null");
        return {};
    }
    Ref flat = number_array(items, dtype);
    return flat ? Ref::steal(PyObject_CallMethod(flat.get(), "reshape", "nn", c.length, per)) : Ref{};
}

Ref column_values(const Column& c, PyObject* key, bool keyed_allowed) {
    if (c.length > kTicksLimit) return too_many(c.length, "values", key), Ref{};
    if (is_type(c, "STRUCT")) {
        if (keyed_allowed) return keyed_values(c);
        if (key) PyErr_Format(PyExc_TypeError, "values for key %R must not be an Arrow struct: give one column", key);
        else PyErr_SetString(PyExc_TypeError, "values of a dict must not be an Arrow struct: give one column");
        return {};
    }
    if (is_type(c, "FIXED_SIZE_LIST")) return vector_values(c, key);
    for (const char* nested : {"LIST", "LARGE_LIST", "MAP", "LIST_VIEW", "LARGE_LIST_VIEW"}) {
        if (!is_type(c, nested)) continue;
        PyErr_Format(PyExc_TypeError,
                     "values must not be Arrow lists of varying length (%S): give numbers, timestamps, strings, a "
                     "struct (keyed) or a fixed_size_list (vectors)",
                     c.schema.get());
        return {};
    }
    const Py_ssize_t missing = first_null(c);
    if (missing < -1) return {};
    const char* dtype = number_dtype(c);
    const bool timestamps = is_type(c, "TIMESTAMP");
    const bool floats = dtype && dtype[0] == 'f';
    if (dtype && (missing < 0 || floats || timestamps)) {
        Ref array = number_array(c, dtype);
        if (array && missing >= 0) {  // an array of our own, its nulls NaN (floats) or NaT (timestamps)
            if (c.pieces.size() == 1) array = Ref::steal(PyObject_CallMethod(array.get(), "copy", nullptr));
            Ref width = array ? attr(array.get(), POC_ID("itemsize")) : Ref{};
            const Py_ssize_t w = width ? PyNumber_AsSsize_t(width.get(), nullptr) : -1;
            const int64_t nat = INT64_MIN;
            const double nan_double = __builtin_nan("");
            const float nan_float = __builtin_nanf("");
            const uint16_t nan_half = 0x7e00;
            const void* fill = timestamps ? static_cast<const void*>(&nat)
                               : w == 8   ? static_cast<const void*>(&nan_double)
                               : w == 4   ? static_cast<const void*>(&nan_float)
                                          : static_cast<const void*>(&nan_half);
            if (w < 0 || fill_nulls(c, array.get(), fill, w) < 0) return {};
        }
        if (!array || !timestamps) return array;
        Ref unit = unit_name(c);
        Ref text = unit ? Ref::steal(PyUnicode_FromFormat("datetime64[%U]", unit.get())) : Ref{};
        return text ? call_method(array.get(), POC_ID("view"), text.get()) : Ref{};
    }
    if (is_type(c, "BOOL") && missing < 0) return bool_array(c);
    Ref items = python_objects(c);  // None where a value is missing, as for pandas' nullable dtypes
    return items ? object_array(items.get()) : Ref{};
}

}  // namespace

Ref arrow_values(PyObject* o, PyObject* key) {
    Column c;
    if (read_producer(o, &c) < 0) return {};
    return column_values(c, key, key == nullptr);
}

}  // namespace poc::store
