// Interned names. Each POC_ID("text") in the code is a Name registered when
// the extension is loaded; module creation interns them all before any method
// can run, so a failure fails the import instead of leaving a null name behind
// for the life of the process.
#pragma once
#include <Python.h>
#include <algorithm>
#include <cstddef>

namespace poc {

struct Name {
    const char* text;
    PyObject* object = nullptr;
    Name* next;
    explicit Name(const char* t) noexcept : text(t), next(names_made()) { names_made() = this; }
    static Name*& names_made() noexcept {
        static Name* head = nullptr;
        return head;
    }
};

template <std::size_t N>
struct NameText {
    char text[N];
    constexpr NameText(const char (&s)[N]) { std::copy_n(s, N, text); }
};

template <NameText T>
inline Name name_of{T.text};

#define POC_ID(text) (::poc::name_of<text>.object)

// Interns every registered name not yet interned: 0, or -1 with the error set.
int intern_names();

}  // namespace poc
