/*
 * Holds one check per thread; nested scopes each restore the check they replaced, innermost first.
 */
#include "common/interrupt.hpp"

namespace kz {

namespace {
thread_local InterruptCheck installed = nullptr;
}

void check_interrupt() {
    if (installed != nullptr) installed();
}

InterruptScope::InterruptScope(InterruptCheck check) : previous_(installed) { installed = check; }

InterruptScope::~InterruptScope() { installed = previous_; }

}  // namespace kz
