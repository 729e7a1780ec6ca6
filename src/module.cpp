/// Module initialisation: single-phase, one module object per process.

#include "bindings/classes.hpp"

namespace {

// Builds one module object on the first import and hands out new references to it on later ones.
// Initialisation fills a fresh module with five classes, stores it together with the interpreter
// that created it, and raises ImportError when a different interpreter asks. A failure part-way
// releases the half-built module and leaves the_module null, so a later import starts again.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "korvel_zul_ai_local_transpiler_rs",
    "Natively implemented Python module: policy-guided synthesis and routing for quantum circuits.",
    0,  // no per-module state: a re-import calls the init function, which hands back the same module
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

// A strong reference once set, so the object outlives whatever importers do with theirs.
PyObject* the_module = nullptr;
PyInterpreterState* owner = nullptr;

/// Registers one class: a module attribute, and its name appended to __all__.
bool add_class(PyObject* module, PyObject* type, const char* name) {
    // Takes over the caller's reference to type: every path past this check drops it, since
    // PyModule_AddObjectRef takes its own.
    if (type == nullptr) return false;
    PyObject* all = PyObject_GetAttrString(module, "__all__");
    if (all == nullptr) {
        // The failed lookup left an exception set; it must go before further Python calls.
        PyErr_Clear();
        all = PyList_New(0);
        if (all == nullptr || PyModule_AddObjectRef(module, "__all__", all) < 0) {
            Py_XDECREF(all);
            Py_DECREF(type);
            return false;
        }
    }
    PyObject* text = PyUnicode_FromString(name);
    const bool ok = text != nullptr && PyList_Append(all, text) == 0 && PyModule_AddObjectRef(module, name, type) == 0;
    Py_XDECREF(text);
    Py_DECREF(all);
    Py_DECREF(type);
    return ok;
}

PyObject* create_module() {
    using namespace kz::py;
    PyObject* module = PyModule_Create(&module_def);
    if (module == nullptr) return nullptr;
    // The || chain stops at the first failure, so no later class is built while an exception is
    // pending.
    if (!add_class(module, make_circuit_routing_class(), "CircuitRouting") ||
        !add_class(module, make_clifford_synthesis_class(), "CliffordSynthesis") ||
        !add_class(module, make_permutation_synthesis_class(), "PermutationSynthesis") ||
        !add_class(module, make_linear_function_synthesis_class(), "LinearFunctionSynthesis") ||
        !add_class(module, make_pauli_synthesis_class(), "PauliSynthesis")) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

}  // namespace

PyMODINIT_FUNC PyInit_korvel_zul_ai_local_transpiler_rs() {
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    if (the_module != nullptr) {
        if (interpreter != owner) {
            PyErr_SetString(PyExc_ImportError,
                            "korvel_zul_ai_local_transpiler_rs can be initialised in one interpreter per process");
            return nullptr;
        }
        return Py_NewRef(the_module);
    }
    PyObject* module = create_module();
    if (module == nullptr) return nullptr;
    // Two references now exist: this one for the_module, the original for the caller.
    the_module = Py_NewRef(module);
    owner = interpreter;
    return module;
}
