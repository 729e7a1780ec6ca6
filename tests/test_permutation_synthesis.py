"""PermutationSynthesis end to end. As for the Clifford tests, no assumption is made about which
output the embedded policy prefers: every edge of the coupling map is the same pair, so a step
swaps the pair its random symmetry maps that edge to, or (last output) nothing."""
import random

import pytest

from conftest import is_native_abort

PATH = "/models/permutation-ai-models"
NAME = "permutation_sb3_8qL_v1"  # 8 qubits, 7 edges + the no-op output


def synthesis(native, symmetries, qubits=8, steps=100_000, edge=(0, 1)):
    info = {"model_name": NAME, "qubits": str(qubits), "coupling_map_hash": "h", "default_n_steps": str(steps)}
    return native.PermutationSynthesis([info], {NAME: [edge] * 7}, {NAME: symmetries}, PATH)


def compose(swaps, length):
    """p with p = s1 o s2 o ... o sK (sK acts first)."""
    p = []
    for i in range(length):
        x = i
        for a, b in reversed(swaps):
            x = b if x == a else a if x == b else x
        p.append(x)
    return p


def relabelling(pair):
    """A permutation of 8 qubits that sends 0 and 1 to the given pair."""
    rest = [q for q in range(8) if q not in pair]
    return list(pair) + rest


def test_random_walks_return_swaps_that_compose_to_the_input(native):
    # Symmetries map edge (0, 1) onto the three pairs of qubits 2, 5 and 6: a walk over S3.
    obj = synthesis(native, [relabelling(p) for p in [(2, 5), (5, 6), (6, 2)]])
    rng = random.Random(5)
    for _ in range(30):
        data = list(range(8))
        for _ in range(rng.randrange(1, 6)):
            a, b = rng.sample([2, 5, 6], 2)
            data[a], data[b] = data[b], data[a]
        result = obj.run(NAME, 2, data) if rng.random() < 0.5 else obj.synthesize(NAME, data)
        assert all(type(pair) is tuple and len(pair) == 2 for pair in result)
        assert {frozenset(pair) for pair in result} <= {frozenset(p) for p in [(2, 5), (5, 6), (6, 2)]}
        assert compose(result, 8) == data


def test_identity_inputs_return_no_swaps(native):
    obj = synthesis(native, [list(range(8))], qubits=6, steps=0)
    for data in (list(range(8)), [0, 1, 2, 3, 4, 5, 7, 6], list(range(6))):
        assert obj.synthesize(NAME, data) == []
        assert obj.run(NAME, 1, data) == []
    empty = synthesis(native, [list(range(8))], qubits=0, steps=0)
    assert empty.synthesize(NAME, [3, 0, 1]) == []


def test_one_swap_with_a_zero_step_limit(native):
    obj = synthesis(native, [list(range(8))], steps=0)
    data = [1, 0, 2, 3, 4, 5, 6, 7]
    # Either a swap of (0, 1) or, if the policy picks its last output, no solution.
    try:
        assert obj.synthesize(model_id=NAME, data=data) == [(0, 1)]
    except RuntimeError as error:
        assert str(error) == "Solution not found in permutation synthesis"


def test_search_failures(native):
    stuck = synthesis(native, [list(range(8))], steps=3, edge=(4, 4))  # a self-edge swaps nothing
    data = [1, 0, 2, 3, 4, 5, 6, 7]
    with pytest.raises(RuntimeError, match=r"^Solution not found in permutation synthesis$"):
        stuck.synthesize(NAME, data)
    with pytest.raises(RuntimeError, match=r"^No solution found in 4 permutation synthesis runs\.$"):
        stuck.run(NAME, 4, data)
    with pytest.raises(RuntimeError, match=r"^No solution found in 0 permutation synthesis runs\.$"):
        stuck.run(NAME, 0, list(range(8)))
    for call in (lambda: stuck.run("nope", 0, data), lambda: stuck.synthesize("nope", data)):
        with pytest.raises(RuntimeError, match=r"^Model nope not found$"):
            call()


@pytest.mark.parametrize("data,repeated", [([0, 0, 2, 3, 4, 5, 6, 7], 0), ([7] * 8, 7), ([1, 0, 2, 3, 4, 5, 6, 6], 6)])
def test_lists_that_are_no_permutation_are_refused_before_any_walk(native, data, repeated):
    obj = synthesis(native, [list(range(8))])
    message = f"^data is not a permutation: {repeated} appears more than once$"
    for call in (lambda: obj.synthesize(NAME, data), lambda: obj.run(NAME, 3, data), lambda: obj.run(NAME, 0, data)):
        with pytest.raises(ValueError, match=message):
            call()
    # Past the model's qubits nothing is read once the identity test passes.
    assert obj.synthesize(NAME, list(range(8)) + [3]) == []


def test_runs_with_a_qubit_outside_the_model_are_reported_and_dropped(native, capfd):
    # A one-qubit model: the swap (0, 1) that solves [1, 0] names qubit 1, which it does not have.
    obj = synthesis(native, [[0, 1]], qubits=1, steps=100)
    capfd.readouterr()
    with pytest.raises(RuntimeError, match=r"^No solution found in 3 permutation synthesis runs\.$"):
        obj.run(NAME, 3, [1, 0])
    line = "Something went wrong getting permutation metrics: Invalid qubit 1\n"
    assert capfd.readouterr().out == line * 3
    assert obj.synthesize(NAME, [1, 0]) == [(0, 1)]  # synthesize computes no metrics
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("symmetries,data", [
    ([], [1, 0, 2, 3, 4, 5, 6, 7]),                  # no symmetry to draw
    ([list(range(8))], [0, 1, 2]),                    # shorter than the model, matching the identity
    ([[0, 9, 2, 3, 4, 5, 6, 7]], [1, 0, 2, 3, 4, 5, 6, 7]),  # a symmetry past the list
    ([list(range(8))], [1, 0, 2, 3, 4, 5, 6, 7, 8, 9]),  # one-hot input past the policy's inputs
])
def test_faults_abort(native, symmetries, data):
    obj = synthesis(native, symmetries)
    with pytest.raises(BaseException) as info:
        obj.synthesize(NAME, data)
    assert is_native_abort(info.value)
    with pytest.raises(BaseException) as info:
        obj.run(NAME, 2, data)
    assert is_native_abort(info.value)
