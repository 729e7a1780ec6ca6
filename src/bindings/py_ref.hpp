#pragma once
/// Owned references to Python objects, and the C++ signal that a Python
/// exception is already set.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace kz::py {

/// Thrown when a Python exception has been set; the binding boundary returns NULL.
struct PythonError {};

/// Owns one strong reference.
class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* p) { return Ref(p); }
    static Ref borrow(PyObject* p) { return Ref(Py_XNewRef(p)); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(p_);
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) : p_(p) {}
    PyObject* p_ = nullptr;
};

/// Takes a new reference returned by the C API, throwing when it is NULL.
inline Ref checked(PyObject* p) {
    if (p == nullptr) throw PythonError{};
    return Ref::steal(p);
}

}  // namespace kz::py
