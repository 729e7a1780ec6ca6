#pragma once
/// How native failures become Python exceptions.
///
/// An engine error (`Result`) becomes RuntimeError with the engine's text; an
/// internal fault (`Abort`) becomes NativeAbort, which derives directly from
/// BaseException so that `except Exception` does not swallow it.

#include <new>
#include <string>

#include "bindings/py_ref.hpp"
#include "common/abort.hpp"
#include "common/interrupt.hpp"
#include "common/result.hpp"

namespace kz::py {

/// The NativeAbort class, created on first need (once per process).
PyObject* native_abort_type();

void set_native_abort(const std::string& message);

/// Raises RuntimeError with `message`.
[[noreturn]] void raise_runtime(const std::string& message);

/// The check a call makes between units of long work: a pending signal whose
/// Python handler raises (KeyboardInterrupt for Ctrl-C) ends the call with that
/// exception.
void raise_pending_signals();

template <class T>
T unwrap(Result<T>&& result) {
    if (!result) raise_runtime(result.error());
    return std::move(*result);
}

/// Runs a binding body, mapping every C++ failure onto a Python exception.
/// Signals are checked wherever the body's engine asks (see check_interrupt).
template <class F>
auto guarded(F&& body) noexcept -> decltype(body()) {
    using R = decltype(body());
    try {
        const InterruptScope interruptible(raise_pending_signals);
        return body();
    } catch (const PythonError&) {
    } catch (const Abort& fault) {
        set_native_abort(fault.message);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& fault) {
        set_native_abort(fault.what());
    } catch (...) {
        set_native_abort("internal fault");
    }
    if constexpr (std::is_pointer_v<R>) return nullptr;
    else return R(-1);
}

}  // namespace kz::py
