#pragma once
/// Matching a call's arguments to a signature and converting them in order.

#include <array>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "bindings/convert.hpp"

namespace kz::py {

/// Converts one argument; a TypeError gains the prefix "argument '<name>': ",
/// other exceptions pass through unchanged.
template <class Kind>
typename Kind::type convert_argument(PyObject* o, const char* name) {
    try {
        return Kind::convert(o);
    } catch (const PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw;
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        Ref cause = Ref::steal(value);
        Py_XDECREF(type);
        Py_XDECREF(traceback);
        if (Py_TYPE(cause.get()) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(cause.get())), cause.get());
            throw;
        }
        Ref text = checked(PyObject_Str(cause.get()));
        const char* message = PyUnicode_AsUTF8(text.get());
        if (message == nullptr) throw;
        PyErr_SetString(PyExc_TypeError, (std::string("argument '") + name + "': " + message).c_str());
        throw;
    }
}

/// Matches positional and keyword arguments to `names` (all required, by
/// position or keyword), with the messages Python gives for its own functions.
void match_arguments(PyObject* args, PyObject* kwargs, const char* function, std::span<const char* const> names,
                     std::span<PyObject*> out);

/// Matches the arguments, then converts them in signature order; the first
/// failure is raised.
template <class... Kinds>
std::tuple<typename Kinds::type...> parse_arguments(PyObject* args, PyObject* kwargs, const char* function,
                                                   const std::array<const char*, sizeof...(Kinds)>& names) {
    std::array<PyObject*, sizeof...(Kinds)> objects{};
    match_arguments(args, kwargs, function, names, objects);
    auto convert_all = [&]<size_t... I>(std::index_sequence<I...>) {
        // Braced initialisation evaluates left to right: conversion in signature order.
        return std::tuple<typename Kinds::type...>{convert_argument<Kinds>(objects[I], names[I])...};
    };
    return convert_all(std::make_index_sequence<sizeof...(Kinds)>{});
}

}  // namespace kz::py
