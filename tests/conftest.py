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
    """The NativeAbort class, taken from an abort provoked on purpose."""
    try:
        native.LinearFunctionSynthesis().synthesize(29, [1.0])
    except BaseException as error:  # noqa: BLE001 - NativeAbort derives from BaseException
        if type(error).__name__ == "NativeAbort":
            return type(error)
    pytest.skip("no engine can provoke an internal abort yet")


def is_native_abort(error):
    """NativeAbort is no module attribute: known by its name and by not being an Exception."""
    return type(error).__name__ == "NativeAbort" and not isinstance(error, Exception)
