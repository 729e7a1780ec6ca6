/// RoutingPolicy(weights): the product's routing with caller-supplied policy
/// arrays, a safetensors byte string holding w_in, b_in, w_out and b_out.

#include <cmath>

#include "bindings/class_support.hpp"
#include "bindings/classes.hpp"
#include "bindings/routing_calls.hpp"
#include "factory/classes.hpp"
#include "models/weight_store.hpp"

namespace kz::factory {

namespace {

using namespace kz::py;

// Owns the four arrays for the life of the Python object. They all have the same type and are
// filled by position in load and in view, so a changed order would still compile and mix up the
// weights.
struct Native {
    std::vector<float> w_in, b_in, w_out, b_out;
    RoutingPolicy view() const { return {w_in, b_in, w_out, b_out}; }
};

// Copies one named tensor out as floats. A missing name, another dtype or another shape raises a
// ValueError that names the tensor.
std::vector<float> tensor_values(const TensorMap& tensors, const std::string& name, std::vector<uint64_t> shape) {
    auto found = tensors.find(name);
    if (found == tensors.end()) raise(PyExc_ValueError, "weights have no tensor " + name);
    const Tensor& t = found->second;
    // The shape must match in order as well as in size, so a transposed matrix is refused unless
    // its sides are equal.
    if (t.dtype != "F32" || t.shape != shape) raise(PyExc_ValueError, name + " must be F32 of the policy's shape");
    std::vector<float> values(t.element_count());
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = t.f32(i);
        // One NaN or infinity could spread through the scores, so it is refused at load time,
        // where the tensor's name is still known.
        if (!std::isfinite(values[i])) raise(PyExc_ValueError, name + " holds a value that is not finite");
    }
    return values;
}

Native load(const std::vector<uint8_t>& weights) {
    auto tensors = load_weight_blob(WeightBlob(weights.data(), weights.size()));
    if (!tensors) raise(PyExc_ValueError, tensors.error());
    // Braces evaluate from left to right, so with several bad tensors the first in this order is
    // reported.
    return {tensor_values(*tensors, "w_in", {feature_count, hidden_width}),
            tensor_values(*tensors, "b_in", {hidden_width}),
            tensor_values(*tensors, "w_out", {hidden_width, max_candidates}),
            tensor_values(*tensors, "b_out", {max_candidates})};
}

PyObject* create(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        static constexpr std::array names{"weights"};
        auto [weights] = parse_arguments<Bytes>(args, kwargs, "RoutingPolicy", names);
        return new_instance(type, std::make_unique<Native>(load(weights)));
    });
}

// The product's CircuitRouting: route folds no leading SWAPs, transpile does.
PyObject* route(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* { return route_call(args, kwargs, false, native_of<Native>(self).view()); });
}

// Differs from route in the call it makes and in the flag, which is true here.
PyObject* transpile(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* { return transpile_call(args, kwargs, true, native_of<Native>(self).view()); });
}

// The signature strings come from the shared routing calls, which also parse the arguments of both
// methods.
PyMethodDef methods[] = {
    {"route", method_slot(route), METH_VARARGS | METH_KEYWORDS, route_signature},
    {"transpile", method_slot(transpile), METH_VARARGS | METH_KEYWORDS, transpile_signature},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* make_routing_policy_class() {
    return make_class_for<Native>("korvel_factory.RoutingPolicy", "RoutingPolicy(weights)\n--\n\n", create, methods);
}

}  // namespace kz::factory
