// Blocks of shared memory, each a bytearray that a Java direct buffer wraps; the arrays that
// own them while a construction runs; and the assignment that fills them.
#include "store/store.hpp"
#include "store/blocks.hpp"
#include "store/construction.hpp"
#include "base/cpython_internals.hpp"
#include "base/jpype_internals.hpp"
#include "base/numpy_internals.hpp"
#include <sys/mman.h>
#include <cstdint>
#include <cstring>
#include <vector>

namespace poc::store {
namespace {

Ref zeroed_bytearray(PyObject* nbytes);
Ref adopted_block(Py_ssize_t n, bool zeroed);
void advise_huge_pages(char* memory, size_t n);
char* copy_elements(const Py_buffer& source, int dim, const char* from, char* to);

thread_local std::vector<PyObject*> waiting_blocks;  // owned references
thread_local int open_scopes = 0;
// The waiting blocks an input's reader filled, which construction may take for its own (borrowed:
// each leaves this list when it leaves waiting_blocks).
thread_local std::vector<PyObject*> input_blocks;

void forget_input_block(PyObject* block) {
    for (std::size_t i = 0; i < input_blocks.size(); ++i)
        if (input_blocks[i] == block) input_blocks.erase(input_blocks.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace

Ref little_endian_buffer(PyObject* nbytes, Ref* ordered) {
    Ref block = zeroed_bytearray(nbytes);
    return block ? direct_buffer(block.get(), ordered) : Ref{};
}

Ref direct_buffer(PyObject* block, Ref* ordered) {
    Ref jpype = global(POC_ID(jpype_internals::kModule));
    if (!jpype) return {};
    Ref nio = attr(jpype.get(), POC_ID(jpype_internals::kNio));
    if (!nio) return {};
    Ref bytes = call_method(nio.get(), POC_ID(jpype_internals::kConvertToDirectBuffer), block);
    if (!bytes) return {};
    Ref little = host("java.nio.ByteOrder.LITTLE_ENDIAN");
    if (!little) return {};
    *ordered = call_method(bytes.get(), POC_ID("order"), little.get());
    if (!*ordered) return {};
    return bytes;
}

Ref direct_buffer_inline(PyObject* block, Ref* ordered) {
    Ref view = Ref::steal(PyMemoryView_FromObject(block));
    if (!view) return {};
    PyObject* readonly = PyMemoryView_GET_BUFFER(view.get())->readonly ? Py_True : Py_False;
    Ref bytes = call(bridge_conversion_at_import(), view.get(), readonly);
    if (!bytes) return {};
    Ref little = host("java.nio.ByteOrder.LITTLE_ENDIAN");
    if (!little) return {};
    *ordered = call_method(bytes.get(), POC_ID("order"), little.get());
    if (!*ordered) return {};
    return bytes;
}

Ref unfilled_bytearray(Py_ssize_t n) { return adopted_block(n, false); }

Ref input_block(Py_ssize_t n) {
    Ref block = adopted_block(n, false);
    if (block && n > 0 && open_scopes > 0) input_blocks.push_back(block.get());
    return block;
}

Ref taken_input_block(const void* data, Py_ssize_t nbytes) {
    for (PyObject* block : input_blocks) {
        if (PyByteArray_AS_STRING(block) != data || PyByteArray_GET_SIZE(block) != nbytes) continue;
        forget_input_block(block);
        return Ref::borrow(block);
    }
    return {};
}

Ref filled_bytearray(const Py_buffer& source) {
    Ref block = unfilled_bytearray(source.len);
    if (block && source.len > 0)
        copy_elements(source, 0, static_cast<const char*>(source.buf), PyByteArray_AS_STRING(block.get()));
    return block;
}

bool holds_block(PyObject* array, const char* data, Py_ssize_t size, int width, const char* formats) {
    if (Py_TYPE(array) != numpy().ndarray) return false;
    Py_buffer view;
    if (PyObject_GetBuffer(array, &view, PyBUF_RECORDS) < 0) {
        // A read-only array: numpy's assignment runs. Any other failure is passed on by it.
        PyErr_Clear();
        return false;
    }
    const char* f = view.format;
    if (f && (*f == '@' || native_order(*f))) ++f;
    const bool same = view.buf == data && view.len == size && view.ndim == 1 && view.itemsize == width &&
                      view.strides[0] == width && f && f[0] && std::strchr(formats, f[0]) && f[1] == '\0';
    PyBuffer_Release(&view);
    return same;
}

namespace {

// bytearray(nbytes), its zeros from calloc: fresh pages come zeroed from the
// kernel, so the block is not written twice (once zeros, once the data).
Ref zeroed_bytearray(PyObject* nbytes) {
    const Py_ssize_t n = PyNumber_AsSsize_t(nbytes, PyExc_OverflowError);
    if (n == -1 && PyErr_Occurred()) return {};
    if (n < 0) {
        PyErr_SetString(PyExc_ValueError, "negative count");
        return {};
    }
    return adopted_block(n, true);
}

// An empty bytearray given n + 1 bytes, zeroed or not, waiting for its array
// while a construction runs.
Ref adopted_block(Py_ssize_t n, bool zeroed) {
    Ref block = Ref::steal(internals::new_bytearray(n, zeroed, advise_huge_pages));
    if (!block || n == 0) return block;
    if (open_scopes > 0) waiting_blocks.push_back(Ref::borrow(block.get()).release());
    return block;
}

// The elements of dimension `dim` on, from `from` on, written in C order at `to`;
// returns where the next ones go.
char* copy_elements(const Py_buffer& source, int dim, const char* from, char* to) {
    const Py_ssize_t n = source.shape[dim];
    const Py_ssize_t stride = source.strides[dim];
    const auto width = static_cast<size_t>(source.itemsize);
    if (dim + 1 < source.ndim) {
        for (Py_ssize_t i = 0; i < n; ++i) to = copy_elements(source, dim + 1, from + i * stride, to);
        return to;
    }
    if (stride == source.itemsize) {
        std::memcpy(to, from, static_cast<size_t>(n) * width);
        return to + n * source.itemsize;
    }
    for (Py_ssize_t i = 0; i < n; ++i, to += width) std::memcpy(to, from + i * stride, width);
    return to;
}

// Large blocks are filled right after allocation: huge pages turn thousands
// of page faults into a few (numpy does the same for its own arrays).
void advise_huge_pages(char* memory, size_t n) {
    constexpr size_t kHuge = size_t{1} << 21;
    if (n < 2 * kHuge) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(memory) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + n) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint only
}

}  // namespace

BlockScope::BlockScope() noexcept : mark_(waiting_blocks.size()) { ++open_scopes; }

BlockScope::~BlockScope() {
    --open_scopes;
    while (waiting_blocks.size() > mark_) {
        PyObject* block = waiting_blocks.back();
        waiting_blocks.pop_back();
        forget_input_block(block);
        Py_DECREF(block);
    }
}

Ref owning_array(Ref array) {
    if (!array || waiting_blocks.empty() || Py_TYPE(array.get()) != numpy().ndarray) return array;
    Py_buffer view;
    if (PyObject_GetBuffer(array.get(), &view, PyBUF_ND) < 0)
        return clear_if(PyExc_BufferError, PyExc_TypeError, PyExc_ValueError) < 0 ? Ref{} : std::move(array);
    const void* data = view.buf;
    const Py_ssize_t len = view.ndim == 1 ? view.len : 0;
    PyBuffer_Release(&view);
    for (std::size_t i = 0; i < waiting_blocks.size(); ++i) {
        PyObject* block = waiting_blocks[i];
        if (len == 0 || PyByteArray_AS_STRING(block) != data || PyByteArray_GET_SIZE(block) != len) continue;
        // numpy's asarray(memoryview(block).cast(array.dtype.char)): the memoryview stays the
        // array's base and holds an export of the block, so the block cannot be resized.
        Ref dtype = attr(array.get(), POC_ID("dtype"));
        Ref code = dtype ? attr(dtype.get(), POC_ID("char")) : Ref{};
        Ref memory = code ? Ref::steal(PyMemoryView_FromObject(block)) : Ref{};
        Ref typed = memory ? call_method(memory.get(), POC_ID("cast"), code.get()) : Ref{};
        Ref owned = typed ? call(numpy().asarray, typed.get()) : Ref{};
        Ref owned_dtype = owned ? attr(owned.get(), POC_ID("dtype")) : Ref{};
        const int same = owned_dtype ? PyObject_RichCompareBool(owned_dtype.get(), dtype.get(), Py_EQ) : -1;
        if (same <= 0 || PyObject_Length(owned.get()) != PyObject_Length(array.get())) {
            // The array stays as numpy made it where the remaking does not give its twin.
            if (PyErr_Occurred() && clear_if(PyExc_TypeError, PyExc_ValueError, PyExc_AttributeError) < 0) return {};
            return array;
        }
        waiting_blocks.erase(waiting_blocks.begin() + static_cast<std::ptrdiff_t>(i));
        forget_input_block(block);
        Py_DECREF(block);  // the memoryview holds it now
        return owned;
    }
    return array;
}

// ---- filling a block ---------------------------------------------------------------

int assign_all(PyObject* target, PyObject* source) {
    Ref all = Ref::steal(PySlice_New(nullptr, nullptr, nullptr));
    if (!all) return -1;
    Ref array = series_array(source);
    if (!array && PyErr_Occurred()) return -1;
    return PyObject_SetItem(target, all.get(), array ? array.get() : source);
}

// The ndarray behind an exact pandas Series, which numpy would copy from
// anyway; assigning it directly skips numpy's slower generic path.
Ref series_array(PyObject* source) {
    Ref pd = global(POC_ID("pd"));
    Ref series = pd ? attr(pd.get(), POC_ID("Series")) : Ref{};
    Ref np = series ? global(POC_ID("np")) : Ref{};
    Ref ndarray = np ? attr(np.get(), POC_ID("ndarray")) : Ref{};
    if (!ndarray) {
        clear_if(PyExc_NameError, PyExc_AttributeError);  // a global or class missing: numpy assigns
        return {};
    }
    if (reinterpret_cast<PyObject*>(Py_TYPE(source)) != series.get()) return {};
    Ref values = attr(source, POC_ID("values"));
    if (!values) {
        clear_if(PyExc_AttributeError);
        return {};
    }
    if (reinterpret_cast<PyObject*>(Py_TYPE(values.get())) != ndarray.get()) return {};
    // Numbers only: numpy's own assignment of the Series turns others (periods) into numbers.
    Ref dtype = attr(values.get(), POC_ID("dtype"));
    Ref kind = dtype ? attr(dtype.get(), POC_ID("kind")) : Ref{};
    if (!kind) {
        clear_if(PyExc_AttributeError);
        return {};
    }
    const Py_UCS4 c = PyUnicode_Check(kind.get()) && PyUnicode_GET_LENGTH(kind.get()) > 0
                          ? PyUnicode_ReadChar(kind.get(), 0)
                          : 0;
    return c && c < 128 && std::strchr("biuf", static_cast<int>(c)) ? std::move(values) : Ref{};
}

}  // namespace poc::store
