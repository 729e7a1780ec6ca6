/*
 * Turns Python objects into native integers, floats, strings and byte vectors, throwing
 * PythonError once a Python exception is set. The integer kinds first obtain a real int, then read
 * it at 64 bits, and the narrower ones check the range before the cast. Results own their data, so
 * they do not depend on the Python object afterwards.
 */
#include "bindings/convert.hpp"

#include <limits>

namespace kz::py {

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw PythonError{};
}

namespace {

/// The object as an int, through __index__ unless it already is one.
Ref as_index(PyObject* o) {
    // borrow adds a reference, so both paths return an owner. A float has no __index__ and raises
    // TypeError instead of being truncated.
    if (PyLong_Check(o)) return Ref::borrow(o);
    return checked(PyNumber_Index(o));
}

}  // namespace

uint64_t Count::convert(PyObject* o) {
    Ref value = as_index(o);
    unsigned long long v = PyLong_AsUnsignedLongLong(value.get());
    // The error marker equals 18446744073709551615, which is also a valid input, so only a pending
    // exception proves failure. A negative int fails this way, with OverflowError.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PythonError{};
    return v;
}

int32_t Int32::convert(PyObject* o) {
    Ref value = as_index(o);
    long long v = PyLong_AsLongLong(value.get());
    if (v == -1 && PyErr_Occurred()) throw PythonError{};
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        raise(PyExc_OverflowError, "value " + std::to_string(v) + " does not fit in a signed 32-bit integer");
    return static_cast<int32_t>(v);
}

uint8_t Byte::convert(PyObject* o) {
    Ref value = as_index(o);
    long long v = PyLong_AsLongLong(value.get());
    if (v == -1 && PyErr_Occurred()) {
        // An int beyond 64 bits, such as 2**70, overflows before the range test below can run. Its
        // error is replaced so that it names the byte range too; errors of other types pass
        // through.
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw PythonError{};
        PyErr_Clear();
        raise(PyExc_OverflowError, "byte value out of range 0..255");
    }
    if (v < 0 || v > 255) raise(PyExc_OverflowError, "byte value " + std::to_string(v) + " out of range 0..255");
    return static_cast<uint8_t>(v);
}

double Float64::convert(PyObject* o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) throw PythonError{};
    return v;
}

std::string Text::convert(PyObject* o) {
    if (!PyUnicode_Check(o)) raise(PyExc_TypeError, std::string("expected str, got '") + Py_TYPE(o)->tp_name + "'");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(o, &size);
    if (data == nullptr) throw PythonError{};
    // The explicit size keeps any NUL characters inside the text, where a plain C string would end
    // early.
    return std::string(data, static_cast<size_t>(size));
}

std::vector<uint8_t> Bytes::convert(PyObject* o) {
    if (PyBytes_Check(o)) {
        const auto* data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(o));
        return {data, data + PyBytes_GET_SIZE(o)};
    }
    if (PyByteArray_Check(o)) {
        const auto* data = reinterpret_cast<const uint8_t*>(PyByteArray_AS_STRING(o));
        return {data, data + PyByteArray_GET_SIZE(o)};
    }
    return SequenceOf<Byte>::convert(o);
}

}  // namespace kz::py
