#pragma once
/// What every Python class of the module shares: an instance that owns one
/// native engine object, and the creation of the heap type.

#include <memory>

#include "bindings/errors.hpp"

namespace kz::py {

/// A Python instance owning its read-only native state.
template <class Native>
struct Instance {
    PyObject_HEAD
    Native* native;
};

template <class Native>
Native& native_of(PyObject* self) {
    return *reinterpret_cast<Instance<Native>*>(self)->native;
}

template <class Native>
void dealloc_instance(PyObject* self) {
    delete reinterpret_cast<Instance<Native>*>(self)->native;
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

/// Allocates an instance of `type` that takes ownership of `native`.
template <class Native>
PyObject* new_instance(PyTypeObject* type, std::unique_ptr<Native> native) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) throw PythonError{};
    reinterpret_cast<Instance<Native>*>(self)->native = native.release();
    return self;
}

/// Creates a heap type named korvel_zul_ai_local_transpiler_rs.<name>, whose
/// docstring `doc` is the text signature only.
PyObject* make_class(const char* qualified_name, int basic_size, const char* doc, newfunc tp_new, destructor dealloc,
                     PyMethodDef* methods);

template <class Native>
PyObject* make_class_for(const char* qualified_name, const char* doc, newfunc tp_new, PyMethodDef* methods) {
    return make_class(qualified_name, sizeof(Instance<Native>), doc, tp_new, &dealloc_instance<Native>, methods);
}

}  // namespace kz::py
