/*
 * Sets the Python exceptions for failures met in C++. Internal faults use a dedicated class,
 * created on first need and kept in a static, while engine errors become RuntimeError. Messages
 * are decoded with replacement, so invalid UTF-8 in a message does not hide the failure it
 * reports.
 */
#include "bindings/errors.hpp"

namespace kz::py {

PyObject* native_abort_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) {
        PyObject* created = PyErr_NewExceptionWithDoc(
            "korvel_zul_ai_local_transpiler_rs.NativeAbort",
            "A call ended on an internal fault; the object and the module stay usable.", PyExc_BaseException,
            nullptr);
        if (created == nullptr) return nullptr;
        // The static is tested again in case another call stored a class during the creation; the
        // newer one is then dropped, so all callers share one type.
        if (type == nullptr) type = created;
        else Py_DECREF(created);
    }
    return type;
}

void set_native_abort(const std::string& message) {
    if (PyErr_Occurred()) PyErr_Clear();
    PyObject* type = native_abort_type();
    // If the class or the text cannot be made, the exception set by that failure is left in place.
    if (type == nullptr) return;
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text == nullptr) return;
    PyErr_SetObject(type, text);
    Py_DECREF(text);
}

void raise_pending_signals() {
    if (PyErr_CheckSignals() < 0) throw PythonError{};
}

void raise_runtime(const std::string& message) {
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text != nullptr) {
        PyErr_SetObject(PyExc_RuntimeError, text);
        Py_DECREF(text);
    }
    // Thrown even when decoding failed, as that failure has set its own exception.
    throw PythonError{};
}

}  // namespace kz::py
