// Owned reference to a Python object: move-only, released on scope exit.
#pragma once
#include <Python.h>
#include <utility>

namespace poc {

class Ref {
public:
    Ref() noexcept = default;
    // Take over a new reference (may be null: then the Python error is set).
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    // Add a reference of our own to a borrowed one.
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }

    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    // Store first, release the old object after (as Py_SETREF does), so a
    // destructor running Python code never sees a dangling field.
    Ref& operator=(Ref&& o) noexcept {
        PyObject* old = p_;
        p_ = o.p_;
        o.p_ = nullptr;
        Py_XDECREF(old);
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    // Hand the reference to the caller (for returning a new reference).
    PyObject* release() noexcept {
        PyObject* p = p_;
        p_ = nullptr;
        return p;
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

}  // namespace poc
