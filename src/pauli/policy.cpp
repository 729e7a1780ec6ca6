#include "pauli/policy.hpp"

namespace kz {

Result<PolicyModel> load_pauli_policy(std::string_view path_key) {
    return load_policy(ModelFamily::Pauli, path_key, PolicyKind::Pauli);
}

}  // namespace kz
