#pragma once
/// Stopping long calls early.
///
/// A call that runs for seconds asks `check_interrupt` between units of its
/// work (the attempts of a synthesis `run`, the passes of a search, and while
/// it waits for its routing threads). The bindings install, for the calling
/// thread and the length of one call, a check that throws when the caller
/// wants to stop (Ctrl-C in Python); engine code without a check installed,
/// such as the C++ tests, runs to the end. Worker threads never call it: the
/// thread that waits for them stops them and joins them first.

namespace kz {

/// Throws (whatever the installed check throws) when the caller asked to stop.
using InterruptCheck = void (*)();

/// Calls the check installed on this thread, if any.
void check_interrupt();

/// Installs `check` on the calling thread while alive; the previous one comes back after.
class InterruptScope {
public:
    explicit InterruptScope(InterruptCheck check);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    InterruptCheck previous_;
};

}  // namespace kz
