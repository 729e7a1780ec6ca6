"""CliffordSynthesis end to end, with stim as the independent judge of the block-code conventions.

The embedded policies may be placeholders or trained, so these tests make no assumption about which
output a policy prefers: every output of a symmetry stands for the same gate (the action list is
padded to the policy's width, so no output means "apply nothing"), and the symmetry is drawn at
random, so a search is a random walk over the configured gates on random sides."""
import random

import numpy as np
import pytest
import stim

from conftest import is_native_abort

PATH = "/models/clifford-ai-models"
MODELS = {3: "mc_ft_3qL_v2", 4: "vec_4qL_v1", 5: "mc_ft_5qL_v1", 6: "vec_ft_6qL_v1", 7: "vec_ft_7qL_v1",
          8: "vec_8qL_v9_r1", 9: "vec_9qL_v4"}


def encode(tableau, n=None):
    """Block codes of a stim tableau: cell (i, j) = 8a + 4b + 2c + d with a = [image of X_j has X on i],
    b = [image of Z_j has X on i], c = [image of X_j has Z on i], d = [image of Z_j has Z on i]."""
    if n is not None and len(tableau) < n:
        tableau = tableau + stim.Tableau(n - len(tableau))
    x2x, x2z, z2x, z2z, _, _ = tableau.to_numpy()
    grid = 8 * x2x.T.astype(int) + 4 * z2x.T + 2 * x2z.T + z2z.T
    return [int(v) for v in grid.flatten()]


def gate_matrix(name, qubits, n):
    """The symplectic gate matrices as written down for the grid, ordered (x0, z0, x1, z1, ...)."""
    m = np.eye(2 * n, dtype=np.uint8)
    q = qubits[0]
    if name == "h":
        m[[2 * q, 2 * q + 1]] = m[[2 * q + 1, 2 * q]]
    elif name == "s":
        m[2 * q + 1, 2 * q] = 1
    else:
        c, t = qubits
        m[2 * t, 2 * c] = 1
        m[2 * c + 1, 2 * t + 1] = 1
    return m


def grid_from_matrices(gates, n):
    m = np.eye(2 * n, dtype=np.uint8)
    for name, qubits in gates:
        m = gate_matrix(name, qubits, n) @ m % 2
    a, b, c, d = m[0::2, 0::2], m[0::2, 1::2], m[1::2, 0::2], m[1::2, 1::2]
    return [int(v) for v in (8 * a + 4 * b + 2 * c + d).flatten()]


def stim_circuit(gates):
    circuit = stim.Circuit()
    for name, qubits in gates:
        circuit.append({"h": "H", "s": "S", "cx": "CX"}[name], qubits)
    return circuit


def grid_of(gates, n):
    return encode(stim.Tableau.from_circuit(stim_circuit(gates)), n) if gates else encode(stim.Tableau(n))


def random_gates(rng, n, length):
    gates = []
    while len(gates) < length:
        kind = rng.choice(["h", "s", "cx"] if n > 1 else ["h", "s"])
        if kind == "cx":
            gates.append(("cx", rng.sample(range(n), 2)))
        else:
            gates.append((kind, [rng.randrange(n)]))
    return gates


def inverse_view(cells, n):
    swap_ad = [0, 8, 2, 10, 4, 12, 6, 14, 1, 9, 3, 11, 5, 13, 7, 15]
    return [swap_ad[cells[j * n + i]] for i in range(n) for j in range(n)]


def synthesis(native, n, gates, steps, symmetries=None):
    """One model of n qubits whose symmetry m makes every policy output stand for gates[m]."""
    name = MODELS[n]
    cells = list(range(n * n))
    outputs = 4 * n - 1
    padded = list(gates) + [gates[-1]] * (outputs - len(gates))
    return native.CliffordSynthesis(
        [{"model_name": name, "qubits": str(n), "default_n_steps": str(steps)}],
        {name: [(g, list(q)) for g, q in padded]},
        {name: [cells] * len(gates) if symmetries is None else symmetries},
        {name: [[m] * outputs for m in range(len(gates))]},
        PATH), name


def test_identity_encodes_as_nines_on_the_diagonal():
    assert encode(stim.Tableau(3)) == [9, 0, 0, 0, 9, 0, 0, 0, 9]
    assert encode(stim.Tableau.from_named_gate("H")) == [6]
    assert encode(stim.Tableau.from_named_gate("S")) == [11]
    assert grid_of([("s", [0]), ("h", [0])], 1) == [14]
    assert grid_of([("h", [0]), ("s", [0])], 1) == [7]


def test_block_codes_of_real_circuits_match_the_gate_matrices():
    rng = random.Random(1)
    for trial in range(200):
        n = 1 + trial % 9
        gates = random_gates(rng, n, rng.randrange(0, 40))
        tableau = stim.Tableau.from_circuit(stim_circuit(gates)) if gates else stim.Tableau(n)
        cells = encode(tableau, n)
        assert cells == grid_from_matrices(gates, n), gates
        assert encode(tableau.inverse(), n) == inverse_view(cells, n)


def test_one_step_solves_exactly_the_grids_stim_calls_that_gate(native):
    """A single gate on a random side reduces the grid to the identity iff stim says the
    grid's operator is that gate (up to Pauli factors)."""
    rng = random.Random(2)
    same = differs = 0
    for trial in range(200):
        n = 3 + trial % 7
        gate = random_gates(rng, n, 1)[0]
        if trial % 2:
            circuit = [gate]
            if gate[0] == "cx":  # the same operator written another way
                c, t = gate[1]
                circuit = [("h", [c]), ("h", [t]), ("cx", [t, c]), ("h", [c]), ("h", [t])]
        else:
            circuit = [gate] + random_gates(rng, n, rng.randrange(1, 4))
        cells = grid_of(circuit, n)
        stim_equal = cells == grid_of([gate], n)
        obj, name = synthesis(native, n, [gate], steps=0)
        try:
            result = obj.synthesize(name, cells)
        except RuntimeError as error:
            assert str(error) == "Solution not found in clifford synthesis"
            result = None
        if cells == grid_of([], n):
            assert result == []  # already the identity: no step taken
            continue
        assert (result is not None) == stim_equal, (circuit, gate)
        if result is not None:
            name_, qubits = gate
            assert result == [(name_, (qubits[0], qubits[1] if name_ == "cx" else 0), (0, 0))]
        same += stim_equal
        differs += not stim_equal
    assert same >= 90 and differs >= 50


def walk_case(rng, native, steps):
    """A random circuit over two qubits of a 3..9-qubit grid, and a synthesis over its gate set.
    Those gates generate a group of 720 elements, so a random walk finds the identity quickly."""
    n = rng.randrange(3, 10)
    a, b = rng.sample(range(n), 2)
    gates = [("h", [a]), ("s", [a]), ("h", [b]), ("s", [b]), ("cx", [a, b])]
    circuit = [rng.choice(gates) for _ in range(rng.randrange(1, 30))]
    obj, name = synthesis(native, n, gates, steps)
    return n, gates, circuit, obj, name


def check_walk(native, seed, cases):
    rng = random.Random(seed)
    for _ in range(cases):
        n, gates, circuit, obj, name = walk_case(rng, native, 100_000)
        cells = grid_of(circuit, n)
        result = obj.run(name, 1, cells) if rng.random() < 0.5 else obj.synthesize(name, cells)
        allowed = {(g, (q[0], q[1] if g == "cx" else 0), (0, 0)) for g, q in gates}
        assert set(result) <= allowed
        returned = [(g, list(q if g == "cx" else q[:1])) for g, q, _ in result]
        # The returned gates, applied first to last, are the input operator up to Pauli factors.
        assert grid_of(returned, n) == cells


@pytest.mark.parametrize("seed,cases", [(3, 20), pytest.param(4, 180, marks=pytest.mark.slow)])
def test_returned_gates_rebuild_the_input_operator(native, seed, cases):
    check_walk(native, seed, cases)


def test_identity_and_empty_inputs_return_no_gates(native):
    obj, name = synthesis(native, 3, [("h", [0])], steps=0)
    for cells in ([9, 0, 0, 0, 9, 0, 0, 0, 9], [], [9, 0, 0, 0, 9, 0, 0, 0, 9, 15]):
        assert obj.synthesize(name, cells) == []
        assert obj.run(name, 1, cells) == []


def test_result_shape(native):
    obj, name = synthesis(native, 3, [("cnot", [2, 0])], steps=0)
    result = obj.synthesize(model_id=name, circuit=grid_of([("cx", [2, 0])], 3))
    assert result == [("cx", (2, 0), (0, 0))]
    assert type(result) is list and all(type(r) is tuple for r in result)


def test_search_failures(native):
    obj, name = synthesis(native, 3, [("h", [1])], steps=5)
    h0 = grid_of([("h", [0])], 3)
    with pytest.raises(RuntimeError, match=r"^Solution not found in clifford synthesis$"):
        obj.synthesize(name, h0)
    with pytest.raises(RuntimeError, match=r"^No solution found in 3 clifford synthesis runs\.$"):
        obj.run(name, 3, h0)
    with pytest.raises(RuntimeError, match=r"^No solution found in 0 clifford synthesis runs\.$"):
        obj.run(name, 0, [9, 0, 0, 0, 9, 0, 0, 0, 9])
    for call in (lambda: obj.run("vec_4qL_v1", 0, h0), lambda: obj.synthesize("vec_4qL_v1", h0)):
        with pytest.raises(RuntimeError, match=r"^Model vec_4qL_v1 not found$"):
            call()


@pytest.mark.parametrize("gates,cells,message", [
    ([("sx", [0])], None, "Unsupported operation for Cliffords."),
    ([("x", [0])], None, "Unsupported operation for Cliffords."),
    ([("h", [3])], None, None),                        # a qubit outside the 3-qubit grid
    ([("h", [0])], [6, 0, 0, 0, 9, 0, 0, 0, 16], None),  # a code above 15
    ([("h", [0])], [6, 0, 0, 0, 9, 0, 0, 0], None),      # eight cells: a 2-qubit grid for a 3-qubit model
])
def test_faults_abort_and_leave_the_object_usable(native, gates, cells, message):
    obj, name = synthesis(native, 3, gates, steps=1000)
    with pytest.raises(BaseException) as info:
        try:
            obj.synthesize(name, cells or grid_of([("h", [0])], 3))
        except Exception:  # noqa: BLE001 - an abort must not be an Exception
            pytest.fail("the abort was caught as an Exception")
    assert is_native_abort(info.value)
    if message is not None:
        assert str(info.value) == message
    assert obj.synthesize(name, [9, 0, 0, 0, 9, 0, 0, 0, 9]) == []


def test_symmetry_cells_past_the_input_abort(native):
    obj, name = synthesis(native, 3, [("h", [0])], steps=10, symmetries=[list(range(8)) + [9]])
    with pytest.raises(BaseException) as info:
        obj.synthesize(name, grid_of([("h", [0])], 3))
    assert is_native_abort(info.value)
