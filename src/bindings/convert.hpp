#pragma once
/// Conversions from Python arguments to native values, one per kind.
///
/// Each kind has a `type` and a static `convert` that either returns the
/// value or sets a Python exception and throws `PythonError`:
/// TypeError for an object of the wrong type, OverflowError for an integer
/// out of range, ValueError for a tuple of the wrong length.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bindings/py_ref.hpp"

namespace kz::py {

[[noreturn]] void raise(PyObject* type, const std::string& message);

/// Unsigned 64-bit integer: an int, or any object with __index__.
struct Count {
    using type = uint64_t;
    static type convert(PyObject* o);
};

/// Signed 32-bit integer: an int, or any object with __index__.
struct Int32 {
    using type = int32_t;
    static type convert(PyObject* o);
};

/// An integer in 0..255 (an element of a byte string given as a sequence).
struct Byte {
    using type = uint8_t;
    static type convert(PyObject* o);
};

struct Float64 {
    using type = double;
    static type convert(PyObject* o);
};

/// A double rounded to the nearest 32-bit float.
struct Float32 {
    using type = float;
    static type convert(PyObject* o) { return static_cast<float>(Float64::convert(o)); }
};

/// A str (or subclass) as UTF-8.
struct Text {
    using type = std::string;
    static type convert(PyObject* o);
};

/// Iterates a sequence (not a str, dict, set or iterator), calling `each` per item.
template <class F>
void for_each_item(PyObject* o, F&& each) {
    if (PyUnicode_Check(o)) raise(PyExc_TypeError, "a str is not accepted as a sequence");
    if (!PySequence_Check(o))
        raise(PyExc_TypeError, std::string("'") + Py_TYPE(o)->tp_name + "' object is not a sequence");
    Ref iterator = checked(PyObject_GetIter(o));
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) each(item.get());
    if (PyErr_Occurred()) throw PythonError{};
}

template <class X>
struct SequenceOf {
    using type = std::vector<typename X::type>;
    static type convert(PyObject* o) {
        type out;
        for_each_item(o, [&](PyObject* item) { out.push_back(X::convert(item)); });
        return out;
    }
};

/// bytes or bytearray taken directly; anything else as a sequence of 0..255.
struct Bytes {
    using type = std::vector<uint8_t>;
    static type convert(PyObject* o);
};

/// A tuple (or subclass) of exactly two items.
template <class X, class Y>
struct TupleOf {
    using type = std::pair<typename X::type, typename Y::type>;
    static type convert(PyObject* o) {
        if (!PyTuple_Check(o)) raise(PyExc_TypeError, std::string("expected a tuple, got '") + Py_TYPE(o)->tp_name + "'");
        if (PyTuple_GET_SIZE(o) != 2)
            raise(PyExc_ValueError, "expected a tuple of length 2, got length " + std::to_string(PyTuple_GET_SIZE(o)));
        auto first = X::convert(PyTuple_GET_ITEM(o, 0));
        return {std::move(first), Y::convert(PyTuple_GET_ITEM(o, 1))};
    }
};

/// A dict (or subclass), as (key, value) pairs in iteration order.
template <class K, class V>
struct DictOf {
    using type = std::vector<std::pair<typename K::type, typename V::type>>;
    static type convert(PyObject* o) {
        if (!PyDict_Check(o)) raise(PyExc_TypeError, std::string("expected a dict, got '") + Py_TYPE(o)->tp_name + "'");
        // A snapshot of the items: converting a key may run Python code that mutates the dict.
        Ref items = checked(PyDict_Items(o));
        type out;
        const Py_ssize_t n = PyList_GET_SIZE(items.get());
        out.reserve(static_cast<size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* pair = PyList_GET_ITEM(items.get(), i);
            auto key = K::convert(PyTuple_GET_ITEM(pair, 0));
            out.emplace_back(std::move(key), V::convert(PyTuple_GET_ITEM(pair, 1)));
        }
        return out;
    }
};

}  // namespace kz::py
