"""Hostile arguments for every class and method (Hypothesis, fixed seed and budget).

Each call must return a result of the right shape or raise what the module allows for it: a
conversion error (TypeError prefixed with "argument '<name>': ", OverflowError, ValueError), a
RuntimeError with one of the engine's own messages, NativeAbort, or the caller's own exception
from a protocol method it defined. The
interpreter must survive (the sanitizer build runs these too) and the object must stay usable.

An example is a plausible call built from a drawn seed (so that it reaches deep into the engine),
then up to three hostile changes drawn by Hypothesis: a value anywhere inside the arguments
replaced by a hostile object, or a list, tuple or dict rewrapped as another container. Costs are
bounded: step limits, run counts and widths are small, linear-function walks only happen on the
3-qubit model, routing distances never let a run stall, and counts that are valid but large are
drawn only where the module refuses them before doing work proportional to them.
"""
import math
import os
import random
import re

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import is_native_abort
from hostile import (Boom, DictSub, Floaty, FloatSub, Index, IntSub, ListSub, Mutator, SequenceWithoutIter,
                     TupleSub, anything, plant_mutators)
from korvel_zul import verify
from routing_helpers import bfs_distances

# A fixed seed and budget; KZ_FUZZ_SCALE=k runs k times the examples from a random seed instead.
SCALE = int(os.environ.get("KZ_FUZZ_SCALE", "0"))


def fuzz(examples):
    return settings(derandomize=not SCALE, max_examples=examples * max(SCALE, 1), deadline=None, database=None,
                    print_blob=bool(SCALE), suppress_health_check=list(HealthCheck))


# Valid counts beyond what any array can hold: the module refuses them before allocating or
# looping. (Sizes that merely exceed the memory are left out: the release build raises MemoryError
# for them, while the sanitizer's allocator ends the process by design.)
UNALLOCATABLE = [2**60, 2**62, 2**64 - 1]
# Clifford grids: qubit counts whose square overflows 64 bits.
HUGE_GRIDS = [2**32, 2**32 + 1, 2**40, 3037000500] + UNALLOCATABLE


# ---- the oracle -------------------------------------------------------------------------------------------

def outcome(call, params, runtime_messages, valid=False):
    """The call's result, or None when it raised something allowed; any other exception fails. A
    valid call (unchanged, and well formed as drawn) may end only in a result or one of the engine's
    runtime messages: a refusal of it is a fault."""
    try:
        return call()
    except RuntimeError as error:
        assert type(error) is RuntimeError, repr(error)
        assert any(re.fullmatch(p, str(error), re.DOTALL) for p in runtime_messages), str(error)
    except BaseException as error:  # noqa: BLE001 - NativeAbort derives from BaseException
        if valid or not allowed_refusal(error, params):
            raise
    return None


def allowed_refusal(error, params):
    """The caller's own exception, a conversion error naming its argument, or NativeAbort."""
    if type(error) is TypeError:
        assert re.match(r"argument '(%s)': " % "|".join(params), str(error)), str(error)
        return True
    return isinstance(error, (Boom, OverflowError, ValueError)) or is_native_abort(error)


def assert_pair_list(result):
    assert type(result) is list
    for pair in result:
        assert type(pair) is tuple and len(pair) == 2 and all(type(v) is int and v >= 0 for v in pair)


def assert_gate_list(result):
    assert type(result) is list
    for name, (q0, q1), (index, sign) in result:
        assert name in ("h", "s", "sx", "cx", "rx", "ry", "rz")
        assert all(type(v) is int and v >= 0 for v in (q0, q1, index)) and sign in (-1, 0, 1)


# ---- hostile changes --------------------------------------------------------------------------------------

def rewrap(value, rnd):
    """The same items in another container, accepted or not: a list as a tuple, a str, a set ..."""
    if isinstance(value, dict):
        return rnd.choice([DictSub, lambda d: list(d.items()), lambda d: iter(d), lambda d: d.keys()])(value)
    if isinstance(value, (list, tuple)):
        items = list(value)
        forms = [tuple, list, ListSub, TupleSub, SequenceWithoutIter, iter, lambda v: (x for x in v),
                 lambda v: dict(enumerate(v)), lambda v: "".join(map(str, v))]
        try:
            frozenset(items)
            forms.append(frozenset)
        except TypeError:
            pass
        return rnd.choice(forms)(items)
    return value


def change(value, rnd, make, descend=0.75):
    """`value` with one part replaced by make(part): somewhere down a random path, copying the
    containers along it."""
    if type(value) in (list, tuple, ListSub, TupleSub) and value and rnd.random() < descend:
        items = list(value)
        i = rnd.randrange(len(items))
        items[i] = change(items[i], rnd, make)
        return type(value)(items)
    if type(value) in (dict, DictSub) and value and rnd.random() < 0.75:
        out = type(value)(value)
        key = rnd.choice(list(out))
        if rnd.random() < 0.2:
            replacement = make(key)
            try:
                out[replacement] = out.pop(key)
                return out
            except TypeError:  # unhashable
                out[key] = value[key]
        out[key] = change(out[key], rnd, make)
        return out
    return make(value)


@st.composite
def hostility(draw):
    """Up to three changes: (kind, hostile value)."""
    return [(draw(st.sampled_from(["replace", "replace", "rewrap"])), draw(anything))
            for _ in range(draw(st.sampled_from([0, 0, 1, 1, 2, 3])))]


def apply_changes(argument_lists, changes, rnd):
    """Applies the changes in place, each to one of the argument lists (never to the lists themselves)."""
    for kind, hostile in changes:
        args = rnd.choice(argument_lists)
        if args:
            make = (lambda _: hostile) if kind == "replace" else (lambda v: rewrap(v, rnd))
            args[:] = change(args, rnd, make, descend=1.0)


def engine_value(x):
    """What a 32-bit float conversion of x gives (3.8e-53 is 0), without running anything that
    changes state; None when the conversion fails."""
    if type(x) in (bool, int, IntSub, float, FloatSub):
        try:
            with np.errstate(over="ignore"):
                return float(np.float32(float(x)))
        except OverflowError:
            return None
    if isinstance(x, Floaty) and type(x.value) in (float, FloatSub):
        return engine_value(x.value)
    if isinstance(x, Index) and type(x.value) is int:
        return engine_value(x.value)
    if isinstance(x, Mutator):
        return 0.0
    return None


def engine_int(x):
    """What an integer conversion of x gives, without running anything that changes state; None
    when it fails."""
    if type(x) in (bool, int, IntSub):
        return int(x)
    if isinstance(x, Index) and type(x.value) is int:
        return x.value
    if isinstance(x, Mutator):
        return 0
    return None


def engine_count(x):
    value = engine_int(x)
    return value if value is not None and 0 <= value < 2**64 else None


def unsigned_text(text):
    """An unsigned decimal as the configuration parser reads it, or None."""
    if type(text) is not str or not re.fullmatch(r"\+?[0-9]+", text, re.ASCII):
        return None
    return int(text)


# ---- argument matching ------------------------------------------------------------------------------------

CALLABLES = {
    "LinearFunctionSynthesis": [],
    "CliffordSynthesis": ["model_info", "act_gates", "valid_perms", "act_perms", "models_path"],
    "PermutationSynthesis": ["model_info", "cmap", "valid_perms", "models_path"],
    "PauliSynthesis": ["model_info", "act_gates", "valid_perms", "act_perms", "models_path"],
    "CircuitRouting": [],
    "LinearFunctionSynthesis.synthesize": ["model_id", "data"],
    "LinearFunctionSynthesis.run": ["model_id", "num_runs", "data"],
    "CliffordSynthesis.synthesize": ["model_id", "circuit"],
    "CliffordSynthesis.run": ["model_id", "num_runs", "circuit"],
    "PermutationSynthesis.synthesize": ["model_id", "data"],
    "PermutationSynthesis.run": ["model_id", "num_runs", "data"],
    "PauliSynthesis.synthesize": ["model_id", "clifford_tableau", "rotations"],
    "PauliSynthesis.run": ["model_id", "num_runs", "tableau", "rotations"],
    "CircuitRouting.route": ["circuit", "runs", "coupling_map", "dists", "err_map", "metrics_names", "num_qubits"],
    "CircuitRouting.transpile": ["circuit", "runs", "inner_its", "its", "shots", "layout", "coupling_map", "dists",
                                 "err_map", "metrics_names", "num_qubits", "max_seconds"],
    "CircuitRouting.get_dists_max_value": [],
}


@pytest.fixture(scope="module")
def instances(native):
    return {"LinearFunctionSynthesis": native.LinearFunctionSynthesis(),
            "CliffordSynthesis": native.CliffordSynthesis([], {}, {}, {}, ""),
            "PermutationSynthesis": native.PermutationSynthesis([], {}, {}, ""),
            "PauliSynthesis": native.PauliSynthesis([], {}, {}, {}, ""),
            "CircuitRouting": native.CircuitRouting()}


@fuzz(200)
@given(data=st.data())
def test_wrong_argument_lists_are_refused_before_any_conversion(native, instances, data):
    """Missing, surplus, duplicated and unknown arguments, and a `self` of another class."""
    name = data.draw(st.sampled_from(sorted(CALLABLES)))
    params = CALLABLES[name]
    cls, _, method = name.partition(".")
    target = getattr(getattr(native, cls), method) if method else getattr(native, cls)
    values = [Boom] * len(params)  # never converted: matching fails first
    fault = data.draw(st.sampled_from(["surplus", "missing", "duplicate", "unknown", "wrong self"]))
    if fault in ("missing", "duplicate") and not params:
        fault = "surplus"
    split = data.draw(st.integers(0, len(params)))
    args, kwargs = values[:split], dict(zip(params[split:], values[split:]))
    if fault == "surplus":
        args, kwargs = values + [Boom], {}
    elif fault == "missing":
        drop = data.draw(st.sampled_from(params))
        args, kwargs = [], {p: Boom for p in params if p != drop}
    elif fault == "duplicate":
        args, kwargs = values, {data.draw(st.sampled_from(params)): Boom}
    elif fault == "unknown":
        kwargs["bogus_" + data.draw(st.text("abc", max_size=3))] = Boom
    if method and method != "get_dists_max_value":
        others = [v for k, v in instances.items() if k != cls] + [object(), None, 3]
        args = [data.draw(st.sampled_from(others)) if fault == "wrong self" else instances[cls]] + args
    elif fault == "wrong self":
        args = values + [Boom]
    with pytest.raises(TypeError) as info:
        target(*args, **kwargs)
    assert type(info.value) is TypeError and not str(info.value).startswith("argument '")


FORGERIES = {
    "object.__new__": lambda m: object.__new__(m.CircuitRouting),
    "__new__ of another class": lambda m: m.CircuitRouting.__new__(m.LinearFunctionSynthesis),
    "__class__ assignment": lambda m: setattr(m.CircuitRouting(), "__class__", m.LinearFunctionSynthesis),
    "subclass": lambda m: type("Sub", (m.PauliSynthesis,), {}),
    "copy": lambda m: __import__("copy").copy(m.CircuitRouting()),
    "attribute": lambda m: setattr(m.CircuitRouting(), "route", None),
    "method of another class": lambda m: m.CircuitRouting.route(m.LinearFunctionSynthesis(), [], 0, [], [], {}, [], 0),
}


@pytest.mark.parametrize("forge", FORGERIES.values(), ids=FORGERIES.keys())
def test_instances_cannot_be_forged_or_retyped(native, forge):
    """Ways to get an instance whose native state is missing or of another class."""
    with pytest.raises((TypeError, AttributeError)):
        forge(native)


# ---- LinearFunctionSynthesis --------------------------------------------------------------------------------

LINEAR_QUBITS = [3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8] + [9] * 10
IDENTITY3 = [1.0, 0, 0, 0, 1, 0, 0, 0, 1]


def gf2_invertible(rows):
    rows = [int("".join("1" if v else "0" for v in row), 2) for row in rows]
    for i in range(len(rows)):
        pivot = next((j for j in range(i, len(rows)) if rows[j] >> (len(rows) - 1 - i) & 1), None)
        if pivot is None:
            return False
        rows[i], rows[pivot] = rows[pivot], rows[i]
        for j in range(i + 1, len(rows)):
            if rows[j] >> (len(rows) - 1 - i) & 1:
                rows[j] ^= rows[i]
    return True


def linear_args(rnd):
    model_id = rnd.choice([0] * 8 + list(range(1, 29)) + [29, 40] + UNALLOCATABLE)
    n = LINEAR_QUBITS[model_id] if model_id < 29 else 3
    kind = rnd.choice(["identity", "binary", "binary", "values", "length"])
    if kind == "identity":
        data = [float(i == j) for i in range(n) for j in range(n)] + [rnd.random()] * rnd.choice([0, 0, 1])
    elif kind == "binary":
        data = [rnd.choice([0.0, 1.0, 0, 1, True]) for _ in range(n * n)]
    elif kind == "values":
        data = [rnd.choice([0.0, 1.0, 0.5, -1.0, math.nan, math.inf, 2.0, 1e300]) for _ in range(n * n)]
    else:
        data = [rnd.choice([0.0, 1.0]) for _ in range(rnd.choice([0, 1, n * n - 1, n * n + 1, rnd.randrange(90)]))]
    if rnd.random() < 0.5:
        return "synthesize", [model_id, data]
    return "run", [model_id, rnd.randrange(4), data]


def walks_past_the_small_model(args):
    """Whether the call would start a walk on a model of more than 3 qubits (slow with untrained
    weights), judged from what the conversions will give."""
    model_id = engine_count(args[0])
    data = args[-1]
    if model_id is None or not 1 <= model_id < 29 or type(data) not in (list, tuple, ListSub, TupleSub,
                                                                         SequenceWithoutIter):
        return False
    values = [engine_value(v) for v in (data.items if isinstance(data, SequenceWithoutIter) else data)]
    n = LINEAR_QUBITS[model_id]
    if len(values) != n * n or any(v not in (0.0, 1.0) for v in values):
        return False
    return gf2_invertible([values[i * n:(i + 1) * n] for i in range(n)])


def solvable(model_id, data):
    """Whether the data is an invertible binary matrix of the model's size."""
    if model_id not in range(29) or data is None or len(data) != LINEAR_QUBITS[model_id] ** 2:
        return False
    n = LINEAR_QUBITS[model_id]
    return all(v in (0, 1) for v in data) and gf2_invertible([data[i * n:(i + 1) * n] for i in range(n)])


@pytest.fixture(scope="module")
def linear(native):
    return native.LinearFunctionSynthesis()


@fuzz(300)
@given(seed=st.integers(0, 2**32 - 1), changes=hostility())
def test_linear_function_synthesis(linear, seed, changes):
    rnd = random.Random(seed)
    method, args = linear_args(rnd)
    apply_changes([args], changes, rnd)
    if walks_past_the_small_model(args):
        return
    model_id, data = args[0], list(args[-1]) if type(args[-1]) is list else None
    walked = method == "synthesize" or engine_count(args[1]) != 0
    plant_mutators(args, hook=lambda: linear.synthesize(0, IDENTITY3))
    params = CALLABLES["LinearFunctionSynthesis." + method]
    result = outcome(lambda: getattr(linear, method)(*args), params,
                     [r"Solution not found in linear function synthesis",
                      r"No solution found in \d+ linear function synthesis runs\."],
                     valid=not changes and solvable(model_id, data))
    if result is not None:
        assert_pair_list(result)
        if walked and model_id == 0 and data is not None and len(data) == 9 and all(v in (0, 1) for v in data):
            verify.linear(np.array(data, dtype=np.uint8).reshape(3, 3), result)
    assert linear.synthesize(0, IDENTITY3) == []


# ---- the configurable synthesis classes ---------------------------------------------------------------------

def count_text(rnd, right, small, huge=()):
    """A numeric model_info value: mostly `right`, else a small, malformed or oversized text."""
    if rnd.random() < 0.8:
        return str(right)
    return rnd.choice([str(rnd.randrange(small + 1)), f"+{right}", "", "+", "-1", " 3", "0x3", "\u0663",
                       "18446744073709551616"] + [str(v) for v in huge])


def index_list(rnd, size, bound):
    """A permutation of range(size), or a random list of indices below `bound`."""
    if rnd.random() < 0.7:
        return rnd.sample(range(size), size)
    return [rnd.randrange(bound) for _ in range(rnd.randrange(size + 3))]


def action_list(rnd, n, names):
    """Action gates on n qubits; now and then a qubit past n, or a list of the wrong length."""
    faulty = rnd.random() < 0.2
    gates = []
    for _ in range(rnd.randrange(1, 3 * n + 2)):
        name = rnd.choice(names)
        width = 2 if name in ("cx", "cnot") else 1
        if faulty and rnd.random() < 0.3:
            width = rnd.choice([0, 1, 3])
        gates.append((name, [rnd.randrange(n + 2 if faulty else n) for _ in range(width)]))
    return gates


def config_args(rnd, models, extra_keys, tables, path, huge_qubits=UNALLOCATABLE):
    """Constructor arguments for some of `models` ({name: qubits}): model_info, then one per-model
    dict per entry of `tables` (each a function of (rnd, n)), then models_path."""
    chosen = rnd.sample(sorted(models), rnd.randint(0, len(models)))
    info = []
    for name in chosen:
        n = models[name]
        entry = {"model_name": name, "qubits": count_text(rnd, n, 10, huge_qubits),
                 "default_n_steps": count_text(rnd, rnd.randrange(25), 25), "topology": "t"}
        entry.update({key: make(rnd, n) for key, make in extra_keys.items()})
        info.append({k: v for k, v in entry.items() if k == "model_name" or rnd.random() < 0.92})
    dicts = [{name: make(rnd, models[name]) for name in chosen if rnd.random() < 0.92} for make in tables]
    return [info, *dicts, path if rnd.random() < 0.9 else rnd.choice(["", path + "/", path.upper()])]


def payload_calls(rnd, names, payload):
    """One to three calls (method, arguments)."""
    calls = []
    for _ in range(rnd.randint(1, 3)):
        name = rnd.choice(names + ["unknown model"])
        if rnd.random() < 0.5:
            calls.append(("synthesize", [name, *payload(rnd)]))
        else:
            calls.append(("run", [name, rnd.randrange(4), *payload(rnd)]))
    return calls


def within_budget(make_args, huge):
    """False for configurations whose walks would be long or whose sizes would take real memory:
    numbers above 100 other than the oversized values `huge` allows for their key."""
    info = make_args[0] if make_args else None
    if type(info) not in (list, ListSub):
        return True
    for entry in info:
        if not isinstance(entry, dict):
            continue
        for key in ("default_n_steps", "qubits", "horizon"):
            value = unsigned_text(entry.get(key))
            if value is not None and value > 100 and value not in huge.get(key, ()):
                return False
    return True


SYNTHESIS_RUNTIME = {
    "CliffordSynthesis": "clifford synthesis",
    "PermutationSynthesis": "permutation synthesis",
    "PauliSynthesis": "pauli network synthesis",
}


def check_configured(native, cls, make_args, calls, changes, rnd, probe, shape, huge):
    """Builds an object from the (changed) configuration, makes the (changed) calls on it, then
    checks that it still answers: `probe` is a valid payload for `synthesize` with an unknown model."""
    apply_changes([make_args] + [args for _, args in calls], changes, rnd)
    if not within_budget(make_args, huge):
        return
    plant_mutators([make_args, calls])
    family = SYNTHESIS_RUNTIME[cls]
    runtime = [r"Model .* not found", rf"Solution not found in {family}",
               rf"No solution found in \d+ {family} runs( for model .*)?\."]
    obj = outcome(lambda: getattr(native, cls)(*make_args), CALLABLES[cls], [])
    if obj is None:
        return
    for method, args in calls:
        result = outcome(lambda: getattr(obj, method)(*args), CALLABLES[f"{cls}.{method}"], runtime)
        if result is not None:
            shape(result)
    with pytest.raises(RuntimeError, match="^Model no such model not found$"):
        obj.synthesize("no such model", *probe)


CLIFFORD_MODELS = {"mc_ft_3qL_v2": 3, "vec_4qL_v1": 4, "vec_4qT_v1": 4, "unknown_model": 3}


def clifford_grid(rnd, n):
    kind = rnd.choice(["identity", "codes", "codes", "length"])
    if kind == "identity":
        return [9 if i % (n + 1) == 0 else 0 for i in range(n * n)]
    if kind == "codes":
        return [rnd.choice([0, 0, 9, 6, 11, 15, rnd.randrange(20)]) for _ in range(n * n)]
    return [rnd.randrange(16) for _ in range(rnd.randrange(30))]


@fuzz(150)
@given(seed=st.integers(0, 2**32 - 1), changes=hostility())
def test_clifford_synthesis(native, seed, changes):
    rnd = random.Random(seed)
    names = ["h", "s", "cx", "cx", "cnot", "sx", "x"]
    make_args = config_args(rnd, CLIFFORD_MODELS, {}, [
        lambda rnd, n: action_list(rnd, n, names),
        lambda rnd, n: [index_list(rnd, n * n, n * n + 2) for _ in range(rnd.randrange(4))],
        lambda rnd, n: [[rnd.randrange(3 * n + 2) for _ in range(4 * n - 1)] for _ in range(rnd.randrange(4))],
    ], "/models/clifford-ai-models", huge_qubits=HUGE_GRIDS)
    calls = payload_calls(rnd, list(CLIFFORD_MODELS), lambda rnd: [clifford_grid(rnd, rnd.choice([3, 3, 4, 2]))])
    check_configured(native, "CliffordSynthesis", make_args, calls, changes, rnd, [[9]], assert_gate_list,
                     {"qubits": HUGE_GRIDS})


PERMUTATION_MODELS = {"permutation_sb3_8qL_v1": 8, "permutation_sb3_12qO_v1": 12, "unknown_model": 8}


def permutation_data(rnd, n):
    size = rnd.choice([n, n, n, n - 1, n + 1, 0, rnd.randrange(15)])
    if rnd.random() < 0.8:
        return rnd.sample(range(size), size)
    return [rnd.randrange(size + 2) for _ in range(size)]


@fuzz(150)
@given(seed=st.integers(0, 2**32 - 1), changes=hostility())
def test_permutation_synthesis(native, seed, changes):
    rnd = random.Random(seed)
    make_args = config_args(rnd, PERMUTATION_MODELS, {"coupling_map_hash": lambda rnd, n: "h"}, [
        lambda rnd, n: [(rnd.randrange(n + 1), rnd.randrange(n + 1)) for _ in range(rnd.randrange(2 * n))],
        lambda rnd, n: [index_list(rnd, n, n + 2) for _ in range(rnd.randrange(4))],
    ], "/models/permutation-ai-models")
    calls = payload_calls(rnd, list(PERMUTATION_MODELS), lambda rnd: [permutation_data(rnd, rnd.choice([8, 12, 3]))])
    check_configured(native, "PermutationSynthesis", make_args, calls, changes, rnd, [[0]], assert_pair_list,
                     {"qubits": UNALLOCATABLE})


PAULI_MODELS = {"pauli_network_4q_L_4": 4, "pauli_network_5q_T_4": 5, "unknown_model": 4}
LABEL_COEFFICIENTS = ["", "", "", "-", "i", "-i", "+j", "1", "+1", "-1", "--", "2", "ii", "x"]


def pauli_payload(rnd):
    n = rnd.choice([4, 4, 5, 2, 1, 0])
    side = 2 * n
    cells = [int(r == c) if rnd.random() < 0.8 else rnd.choice([0, 1, 2, 255]) for r in range(side) for c in range(side)]
    if rnd.random() < 0.15:
        cells = cells[:rnd.randrange(len(cells) + 2)]
    tableau = rnd.choice([bytes, bytes, bytearray, list, tuple])(cells)
    labels = []
    for _ in range(rnd.randrange(7)):
        width = rnd.choice([n, n, n, max(n - 1, 0), n + 1])
        labels.append(rnd.choice(LABEL_COEFFICIENTS) + "".join(rnd.choice("IXYZ") for _ in range(width)))
    return [tableau, labels]


@fuzz(150)
@given(seed=st.integers(0, 2**32 - 1), changes=hostility())
def test_pauli_synthesis(native, seed, changes):
    rnd = random.Random(seed)
    names = ["h", "s", "sx", "cx", "cx", "cnot", "x"]
    horizons = [2**62, 2**63, 2**64 - 1]  # observations of 2n(2n + horizon) bytes beyond any array
    make_args = config_args(rnd, PAULI_MODELS, {"horizon": lambda rnd, n: count_text(rnd, 6, 9, horizons)}, [
        lambda rnd, n: action_list(rnd, n, names),
        lambda rnd, n: [index_list(rnd, n, n + 2) for _ in range(rnd.randrange(4))],
        lambda rnd, n: [[rnd.randrange(3 * n + 2) for _ in range(5 * n - 1)] for _ in range(rnd.randrange(4))],
    ], "/models/pauli-ai-models")
    calls = payload_calls(rnd, list(PAULI_MODELS), pauli_payload)
    check_configured(native, "PauliSynthesis", make_args, calls, changes, rnd, [b"", []], assert_gate_list,
                     {"qubits": UNALLOCATABLE, "horizon": horizons})


# ---- CircuitRouting ---------------------------------------------------------------------------------------

ROUTE_RUNTIME = [r"qubits \d+ and \d+ can never interact: the coupling map does not connect them",
                 r"routing made no progress: .*", r"routing stopped after .*"]
METRIC_NAMES = ["noise", "layers", "n_cnots", "n_gates", "cnot_layers"]
ODD_METRIC_NAMES = ["NOISE", "N_Gates", "Cnot_Layers", "depth", "", "n_cnotſ", "K", "noİse"]


def routing_args(rnd):
    """A device of up to 7 qubits whose distances either follow its coupling map or call every pair
    adjacent, rows cut short now and then, and a circuit on it (qubits sometimes just past it);
    whether all of it is well formed."""
    n = rnd.randrange(8)
    faulty = rnd.random() < 0.3

    def qubit():
        return rnd.randrange(n + 2) if faulty and rnd.random() < 0.1 or not n else rnd.randrange(n)

    edges = [(qubit(), qubit()) for _ in range(rnd.randrange(10))]
    follows_map = rnd.random() < 0.5
    if follows_map:
        dists = bfs_distances(n, [(a, b) for a, b in edges if a < n and b < n])
    else:
        dists = [[rnd.choice([0, 1, 1, -1, -2**31]) for _ in range(n)] for _ in range(n)]
    cut = n and rnd.random() < 0.2
    if cut:
        row = rnd.randrange(n)
        dists[row] = dists[row][:rnd.randrange(n)]
        if rnd.random() < 0.5:
            dists = dists[:rnd.randrange(n)]
    err_map = {(qubit(), qubit()): rnd.choice([0.01, 0.0, 1.0, 2.0, -1.0, math.nan, math.inf, 1e308])
               for _ in range(rnd.randrange(5))}
    codes = [0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 2**63]
    circuit = [(rnd.choice(codes if faulty else codes[:7]), (qubit(), qubit())) for _ in range(rnd.randrange(11))]
    runs = rnd.choice([0, 1, 1, 2, 2, 3] * 8 + UNALLOCATABLE)
    names = [rnd.choice(METRIC_NAMES * 4 + ODD_METRIC_NAMES if faulty else METRIC_NAMES + ODD_METRIC_NAMES[:3])
             for _ in range(rnd.randrange(4))]
    num_qubits = n if not faulty or rnd.random() < 0.5 else rnd.choice([0, 1, n + 1, n + 3] + UNALLOCATABLE)
    valid = n > 0 and not faulty and follows_map and not cut and runs not in UNALLOCATABLE
    return [circuit, runs, edges, dists, err_map, names, num_qubits], n, valid


def may_stall(edges, dists, n):
    """Whether the distances may keep a run from progress for long: some entry of 2 or more that
    is not the distance along the coupling map of the device's n qubits."""
    try:
        plain_edges = [(engine_count(a), engine_count(b)) for a, b in edges]
        rows = [[engine_int(v) for v in row] for row in dists]
    except Exception:  # noqa: BLE001 - the module's conversion refuses these too
        return False
    bfs = bfs_distances(n, [(a, b) for a, b in plain_edges if a is not None and b is not None and a < n and b < n])
    return any(v is not None and v >= 2 and (r >= n or c >= n or v != bfs[r][c])
               for r, row in enumerate(rows) for c, v in enumerate(row))


@pytest.fixture(scope="module")
def router(native):
    return native.CircuitRouting()


def routing_sanity(router):
    line = [(0, 1), (1, 2)]
    result = router.route([(0, (0, 2))], 2, line, [[0, 1, 2], [1, 0, 1], [2, 1, 0]], {}, ["n_cnots"], 3)
    verify.routing([(0, (0, 2))], result, line, 3)


def check_routing_result(result, circuit, edges, dists, err_map, num_qubits, plain, kind, placements=()):
    """Shape and layouts always; when passes ran with plain arguments on a device whose distances
    follow its map, the independent verifier too. Not for gates on one qubit, which have no meaning
    it could check, nor for error rates outside [0, 1]: those can push "noise" to the largest value,
    and a run scored that way never beats the empty initial record, which is then returned."""
    gates, layouts = result
    n = engine_count(num_qubits)
    assert type(gates) is list and type(layouts) is tuple and len(layouts) == 3
    for code, (q0, q1) in gates:
        assert type(code) is int and code not in (7, 8, 9) and 0 <= q0 < n and 0 <= q1 < n
    if all(sorted(p[:n]) == list(range(n)) for p in placements):  # else garbage in, garbage out
        assert all(sorted(layout) == list(range(n)) for layout in layouts)
    if (plain and all(a < n and b < n for a, b in edges) and dists == bfs_distances(n, edges)
            and all(a != b for _, (a, b) in circuit) and all(0 <= rate <= 1 for rate in err_map.values())):
        verify.routing(circuit, result, edges, n, kind=kind)


@fuzz(250)
@given(seed=st.integers(0, 2**32 - 1), changes=hostility())
def test_route(router, seed, changes):
    rnd = random.Random(seed)
    args, n, valid = routing_args(rnd)
    apply_changes([args], changes, rnd)
    if may_stall(args[2], args[3], n):
        return
    circuit, _, edges, dists, err_map, _, num_qubits = args
    plant_mutators(args, hook=lambda: routing_sanity(router))
    result = outcome(lambda: router.route(*args), CALLABLES["CircuitRouting.route"], ROUTE_RUNTIME,
                     valid=valid and not changes)
    if result is not None:
        check_routing_result(result, circuit, edges, dists, err_map, num_qubits, not changes and args[1] > 0, "route")
    routing_sanity(router)


def transpile_args(rnd):
    (circuit, runs, edges, dists, err_map, names, num_qubits), n, valid = routing_args(rnd)
    if runs in UNALLOCATABLE:
        runs = 2
    layout = [rnd.sample(range(n), n) if rnd.random() < 0.8 else [rnd.randrange(n + 2) for _ in range(rnd.randrange(n + 2))]
              for _ in range(rnd.randrange(4))]
    shots = rnd.randrange(4)
    valid = valid and shots <= len(layout) and all(sorted(p) == list(range(n)) for p in layout)
    return [circuit, runs, rnd.randrange(4), rnd.randrange(3), shots, layout, edges, dists, err_map,
            names, num_qubits, rnd.choice([0, 0, 0, 1])], n, valid


@fuzz(150)
@given(seed=st.integers(0, 2**32 - 1), changes=hostility())
def test_transpile(router, seed, changes):
    rnd = random.Random(seed)
    args, n, valid = transpile_args(rnd)
    valid = valid and not changes
    apply_changes([args], changes, rnd)
    passes = math.prod(engine_count(v) or 0 for v in args[2:5])
    if may_stall(args[6], args[7], n) or passes > 64 and engine_count(args[11]) != 0:
        return  # a long search: bounded only by its budget of up to 9 s
    circuit, edges, dists, err_map, num_qubits = args[0], args[6], args[7], args[8], args[10]
    ran = not changes and min(args[1:5]) > 0
    try:  # what the shots start from: the permutation check applies only when these are permutations
        placements = [[engine_count(v) for v in p] for p in list(args[5])[:engine_count(args[4]) or 0]]
    except Exception:  # noqa: BLE001 - the module refuses these too
        placements = [[]]
    plant_mutators(args, hook=lambda: routing_sanity(router))
    # Faults found inside the search come back as "Panic error": never for a valid call.
    result = outcome(lambda: router.transpile(*args), CALLABLES["CircuitRouting.transpile"],
                     ROUTE_RUNTIME + ([] if valid else ["Panic error"]), valid)
    if result is not None:
        check_routing_result(result, circuit, edges, dists, err_map, num_qubits, ran, "transpile", placements)
    routing_sanity(router)


# ---- regressions found by the fuzzing above -----------------------------------------------------------------

@pytest.mark.parametrize("qubits", [2**32, 2**64 - 1, 2**32 + 1])
def test_clifford_qubit_count_whose_grid_overflows_aborts_the_constructor(native, qubits):
    """The grid's square wrapped around 64 bits (to 0, 1, or a size far below the cells written),
    and the transpose map was written past its end."""
    name = "mc_ft_3qL_v2"
    with pytest.raises(BaseException) as info:
        native.CliffordSynthesis([{"model_name": name, "qubits": str(qubits), "default_n_steps": "3"}],
                                 {name: [("h", [0])]}, {name: [list(range(9))]}, {name: [[0] * 11]},
                                 "/models/clifford-ai-models")
    assert is_native_abort(info.value) and f"{qubits} qubits" in str(info.value)
