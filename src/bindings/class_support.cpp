/*
 * Builds a heap type from a slot table that is needed only during the call, whereas the method
 * table is kept by pointer and must outlive the type.
 */
#include "bindings/class_support.hpp"

#include <string>

namespace kz::py {

PyObject* make_class(const char* qualified_name, int basic_size, const char* doc, newfunc tp_new, destructor dealloc,
                     PyMethodDef* methods) {
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_new, reinterpret_cast<void*>(tp_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    // Immutable means Python code cannot set attributes on the type, and without the base-type
    // flag it cannot be subclassed either.
    PyType_Spec spec = {qualified_name, basic_size, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
    return PyType_FromSpec(&spec);
}

}  // namespace kz::py
