import importlib
import sys

import pytest


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: long-running; skipped in the sanitizer run")


@pytest.fixture(scope="session")
def native():
    return importlib.import_module("korvel_zul_ai_local_transpiler_rs")


@pytest.fixture(scope="session")
def native_abort(native):
    """The NativeAbort class, taken from an abort provoked on purpose: an unknown model id."""
    with pytest.raises(BaseException) as info:
        native.LinearFunctionSynthesis().synthesize(29, [1.0])
    assert is_native_abort(info.value), repr(info.value)
    return type(info.value)


def is_native_abort(error):
    """NativeAbort is no module attribute: known by its name and by not being an Exception."""
    return type(error).__name__ == "NativeAbort" and not isinstance(error, Exception)
