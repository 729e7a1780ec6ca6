/*
 * Offers a linear-function engine to Python as a class whose instance owns the engine built at
 * creation. A call parses its arguments, runs the engine and sends the outcome through one
 * converter, which builds a list of pairs or chooses the exception from the error kind. Both
 * raising helpers throw, and guarded turns that into a null return.
 */
#include "bindings/arguments.hpp"
#include "bindings/class_support.hpp"
#include "bindings/classes.hpp"
#include "bindings/results.hpp"
#include "linear_function/synthesis.hpp"

namespace kz::py {

namespace {

using Native = LinearFunctionSynthesis;

/// A matrix no walk can solve is the caller's mistake (ValueError); walks
/// that all reached the step cap are the engine's failure (RuntimeError).
PyObject* to_python(LinearResult<CnotList>&& result) {
    if (!result) {
        if (result.error().kind == LinearErrorKind::InvalidMatrix) raise(PyExc_ValueError, result.error().message);
        raise_runtime(result.error().message);
    }
    // Reached only with a value, since both error paths throw. release hands the list's reference
    // to the caller; otherwise the temporary would drop it and leave a dangling pointer.
    return pair_list(*result).release();
}

PyObject* create(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array<const char*, 0> names{};
        parse_arguments<>(args, kwargs, "LinearFunctionSynthesis", names);
        // The engine is built before the Python object is allocated. If the allocation fails, the
        // unique_ptr still owns the engine and frees it.
        return new_instance(type, std::make_unique<Native>(make_linear_function_synthesis()));
    });
}

PyObject* synthesize(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"model_id", "data"};
        // Kinds, names and bindings pair up by position, so all three must be changed together.
        // The data items are rounded to 32-bit floats.
        auto [model_id, data] = parse_arguments<Count, SequenceOf<Float32>>(args, kwargs, "synthesize", names);
        return to_python(kz::linear_synthesize(native_of<Native>(self), model_id, data));
    });
}

PyObject* run(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static constexpr std::array names{"model_id", "num_runs", "data"};
        // Count refuses a negative num_runs with OverflowError, before the engine starts.
        auto [model_id, num_runs, data] =
            parse_arguments<Count, Count, SequenceOf<Float32>>(args, kwargs, "run", names);
        return to_python(kz::linear_run(native_of<Native>(self), model_id, num_runs, data));
    });
}

// The text before the "--" line is what Python shows as the signature, so it must agree with the
// names arrays above.
PyMethodDef methods[] = {
    {"synthesize", method_slot(synthesize), METH_VARARGS | METH_KEYWORDS,
     "synthesize($self, model_id, data)\n--\n\n"},
    {"run", method_slot(run), METH_VARARGS | METH_KEYWORDS,
     "run($self, model_id, num_runs, data)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* make_linear_function_synthesis_class() {
    return make_class_for<Native>("korvel_zul_ai_local_transpiler_rs.LinearFunctionSynthesis",
                                  "LinearFunctionSynthesis()\n--\n\n", create, methods);
}

}  // namespace kz::py
