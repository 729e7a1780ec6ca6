"""The module's face to Python: registration, signatures, initialisation, argument conversion."""
import importlib
import inspect
import subprocess
import sys
import textwrap

import pytest

NAME = "korvel_zul_ai_local_transpiler_rs"

SIGNATURES = {
    ("CircuitRouting", None): "()",
    ("CircuitRouting", "route"): "(self, /, circuit, runs, coupling_map, dists, err_map, metrics_names, num_qubits)",
    ("CircuitRouting", "transpile"): "(self, /, circuit, runs, inner_its, its, shots, layout, coupling_map, dists, "
    "err_map, metrics_names, num_qubits, max_seconds)",
    ("CircuitRouting", "get_dists_max_value"): "()",
    ("CliffordSynthesis", None): "(model_info, act_gates, valid_perms, act_perms, models_path)",
    ("CliffordSynthesis", "synthesize"): "(self, /, model_id, circuit)",
    ("CliffordSynthesis", "run"): "(self, /, model_id, num_runs, circuit)",
    ("PermutationSynthesis", None): "(model_info, cmap, valid_perms, models_path)",
    ("PermutationSynthesis", "synthesize"): "(self, /, model_id, data)",
    ("PermutationSynthesis", "run"): "(self, /, model_id, num_runs, data)",
    ("LinearFunctionSynthesis", None): "()",
    ("LinearFunctionSynthesis", "synthesize"): "(self, /, model_id, data)",
    ("LinearFunctionSynthesis", "run"): "(self, /, model_id, num_runs, data)",
    ("PauliSynthesis", None): "(model_info, act_gates, valid_perms, act_perms, models_path)",
    ("PauliSynthesis", "synthesize"): "(self, /, model_id, clifford_tableau, rotations)",
    ("PauliSynthesis", "run"): "(self, /, model_id, num_runs, tableau, rotations)",
}


def test_all_lists_the_five_classes_in_registration_order(native):
    assert native.__all__ == ["CircuitRouting", "CliffordSynthesis", "PermutationSynthesis",
                              "LinearFunctionSynthesis", "PauliSynthesis"]
    public = {n for n in dir(native) if not n.startswith("_")}
    assert public == set(native.__all__)
    assert native.__doc__
    assert not hasattr(native, "NativeAbort")


@pytest.mark.parametrize("cls,method", sorted(SIGNATURES, key=str))
def test_text_signatures(native, cls, method):
    obj = getattr(native, cls)
    if method is not None:
        obj = getattr(obj, method)
    assert str(inspect.signature(obj)) == SIGNATURES[(cls, method)]


def test_dists_max_value_is_static(native):
    assert native.CircuitRouting.get_dists_max_value() == 2147483647
    assert native.CircuitRouting().get_dists_max_value() == 2147483647
    with pytest.raises(TypeError):
        native.CircuitRouting.get_dists_max_value(1)


def test_reimport_returns_the_same_module(native):
    del sys.modules[NAME]
    again = importlib.import_module(NAME)
    assert again is native
    assert sys.modules[NAME] is native


def test_second_interpreter_cannot_initialise(tmp_path):
    code = textwrap.dedent(f"""
        import {NAME}
        import _xxsubinterpreters as interpreters
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import {NAME}")
        except Exception as error:
            print("REFUSED", type(error).__name__, error)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert "REFUSED" in out.stdout and "ImportError" in out.stdout, out.stdout + out.stderr


def test_module_exports_only_its_init_function(native):
    nm = subprocess.run(["nm", "-D", "--defined-only", native.__file__], capture_output=True, text=True)
    if nm.returncode != 0:
        pytest.skip("nm is not available")
    symbols = [line.split()[-1] for line in nm.stdout.splitlines() if line.strip()]
    assert symbols == ["PyInit_" + NAME]


class Indexable:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Floatable:
    def __float__(self):
        return 1.0


ROUTE_OK = dict(circuit=[(0, (0, 1))], runs=1, coupling_map=[(0, 1)], dists=[[0, 1], [1, 0]],
                err_map={(0, 1): 0.01}, metrics_names=["n_cnots"], num_qubits=2)


def route_with(**changes):
    return {**ROUTE_OK, **changes}


# (description, callable on the module, expected exception, text the message must contain)
CONVERSIONS = [
    ("str as data", lambda m: m.LinearFunctionSynthesis().synthesize(0, "abc"), TypeError, "argument 'data': "),
    ("negative num_runs", lambda m: m.LinearFunctionSynthesis().run(0, -1, [1.0]), OverflowError, "negative"),
    ("count above 2**64-1", lambda m: m.LinearFunctionSynthesis().run(2**64, 1, [1.0]), OverflowError, ""),
    ("float as count", lambda m: m.LinearFunctionSynthesis().run(1.0, 1, [1.0]), TypeError, "argument 'model_id': "),
    ("str element as float", lambda m: m.LinearFunctionSynthesis().run(0, 1, [1.0, "x"]), TypeError,
     "argument 'data': "),
    ("dict as sequence", lambda m: m.LinearFunctionSynthesis().run(0, 1, {1: 1.0}), TypeError, "argument 'data': "),
    ("iterator as sequence", lambda m: m.LinearFunctionSynthesis().run(0, 1, iter([1.0])), TypeError,
     "argument 'data': "),
    ("float for max_seconds", lambda m: m.CircuitRouting().transpile(max_seconds=1.5, inner_its=1, its=1, shots=1,
                                                                      layout=[[0, 1]], **ROUTE_OK),
     TypeError, "argument 'max_seconds': "),
    ("list where a pair tuple is expected", lambda m: m.CircuitRouting().route(**route_with(coupling_map=[[0, 1]])),
     TypeError, "argument 'coupling_map': "),
    ("3-tuple where a pair is expected", lambda m: m.CircuitRouting().route(**route_with(coupling_map=[(0, 1, 2)])),
     ValueError, "length 2"),
    ("dists entry beyond int32", lambda m: m.CircuitRouting().route(**route_with(dists=[[0, 2**31]])),
     OverflowError, ""),
    ("dists entry below int32", lambda m: m.CircuitRouting().route(**route_with(dists=[[0, -2**31 - 1]])),
     OverflowError, ""),
    ("err_map not a dict", lambda m: m.CircuitRouting().route(**route_with(err_map=[((0, 1), 0.1)])), TypeError,
     "argument 'err_map': "),
    ("err_map value not a float", lambda m: m.CircuitRouting().route(**route_with(err_map={(0, 1): "x"})),
     TypeError, "argument 'err_map': "),
    ("metric names as one str", lambda m: m.CircuitRouting().route(**route_with(metrics_names="noise")),
     TypeError, "argument 'metrics_names': "),
    ("non-str metric name", lambda m: m.CircuitRouting().route(**route_with(metrics_names=[b"noise"])),
     TypeError, "argument 'metrics_names': "),
    ("byte above 255", lambda m: m.PauliSynthesis([], {}, {}, {}, "").run("m", 1, [0, 256], ["Z"]),
     OverflowError, ""),
    ("negative byte", lambda m: m.PauliSynthesis([], {}, {}, {}, "").run("m", 1, [-1], ["Z"]),
     OverflowError, ""),
    ("rotations as one str", lambda m: m.PauliSynthesis([], {}, {}, {}, "").run("m", 1, b"", "Z"),
     TypeError, "argument 'rotations': "),
    ("model_id not a str", lambda m: m.CliffordSynthesis([], {}, {}, {}, "").run(3, 1, [9]), TypeError,
     "argument 'model_id': "),
    ("model_info value not a str", lambda m: m.CliffordSynthesis([{"model_name": 3}], {}, {}, {}, ""), TypeError,
     "argument 'model_info': "),
    ("act_gates qubits as str", lambda m: m.CliffordSynthesis([], {"m": [("h", "0")]}, {}, {}, ""), TypeError,
     "argument 'act_gates': "),
    ("cmap pair of wrong length", lambda m: m.PermutationSynthesis([], {"m": [(0, 1, 2)]}, {}, ""), ValueError, ""),
    ("missing argument", lambda m: m.LinearFunctionSynthesis().run(0, 1), TypeError, "data"),
    ("surplus argument", lambda m: m.LinearFunctionSynthesis().run(0, 1, [1.0], 2), TypeError, ""),
    ("unknown keyword", lambda m: m.LinearFunctionSynthesis().synthesize(model_id=0, data=[1.0], extra=1),
     TypeError, "extra"),
    ("duplicated argument", lambda m: m.LinearFunctionSynthesis().synthesize(0, [1.0], model_id=0), TypeError,
     "model_id"),
    ("constructor arguments", lambda m: m.CircuitRouting(1), TypeError, ""),
]


@pytest.mark.parametrize("case", CONVERSIONS, ids=[c[0] for c in CONVERSIONS])
def test_conversion_failures(native, case):
    _, call, exception, text = case
    with pytest.raises(exception) as info:
        call(native)
    assert type(info.value) is exception
    assert text in str(info.value)


def test_overflow_is_not_rewrapped(native):
    with pytest.raises(OverflowError) as info:
        native.LinearFunctionSynthesis().run(0, -1, [1.0])
    assert not str(info.value).startswith("argument")


def test_first_failing_argument_in_signature_order_is_reported(native):
    with pytest.raises(TypeError, match="argument 'model_id'"):
        native.LinearFunctionSynthesis().run(model_id="x", num_runs="y", data="z")


@pytest.mark.parametrize("value", [True, 3, Indexable(3)])
def test_counts_accept_ints_and_index_objects(native, value):
    # Conversion succeeds, so the call reaches the engine.
    with pytest.raises(BaseException) as info:
        native.LinearFunctionSynthesis().run(value, value, [1.0] * 9)
    assert not isinstance(info.value, (TypeError, OverflowError, ValueError))


def test_floats_accept_the_float_protocol(native):
    # Converted to 1.0, 0.0, ...: the identity, so nothing to synthesize.
    data = [Floatable(), Indexable(0), 0, 0, 1, 0, 0, 0, 1.0]
    assert native.LinearFunctionSynthesis().synthesize(0, data) == []


def test_index_that_raises_propagates_its_error(native):
    class Broken:
        def __index__(self):
            raise ZeroDivisionError("boom")

    with pytest.raises(ZeroDivisionError):
        native.LinearFunctionSynthesis().run(Broken(), 1, [1.0])
