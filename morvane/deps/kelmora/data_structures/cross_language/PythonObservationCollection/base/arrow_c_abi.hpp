// The three structs through which Arrow consumers and producers in one process hand each other
// columnar data: a type (ArrowSchema), data (ArrowArray) and a stream of batches of data
// (ArrowArrayStream). Their layout is a stable, documented C ABI, written out here from that
// documentation; the field order and types must never change.
#pragma once
#include <cstdint>

namespace poc::arrow {

// Flags of a field.
inline constexpr int64_t kFlagDictionaryOrdered = 1;
inline constexpr int64_t kFlagNullable = 2;
inline constexpr int64_t kFlagMapKeysSorted = 4;

// A type: `format` is the type's text ("l" int64, "+s" a struct, ...); children are the fields of
// nested types. Released (release set to null) by its release callback, which also releases
// the children it still owns.
struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    int64_t flags;
    int64_t n_children;
    ArrowSchema** children;
    ArrowSchema* dictionary;
    void (*release)(ArrowSchema*);
    void* private_data;
};

// Data of a type: `length` slots from slot `offset` of the buffers, which the type lays out
// (a validity bitmap first, null when no slot is null).
struct ArrowArray {
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void** buffers;
    ArrowArray** children;
    ArrowArray* dictionary;
    void (*release)(ArrowArray*);
    void* private_data;
};

// Batches of one type, pulled by the consumer: get_next gives a released array at the end.
// Callbacks return 0 or an errno value, get_last_error the text of the last failure.
struct ArrowArrayStream {
    int (*get_schema)(ArrowArrayStream*, ArrowSchema* out);
    int (*get_next)(ArrowArrayStream*, ArrowArray* out);
    const char* (*get_last_error)(ArrowArrayStream*);
    void (*release)(ArrowArrayStream*);
    void* private_data;
};

}  // namespace poc::arrow
