"""The Qiskit layer: routing pass, resynthesis pass, plugins and pass manager, checked against
Qiskit's Operator (unitary circuits) and the branching simulator of circuit_oracle (measurements
and classical control), with the layouts the passes report."""
import pytest
from qiskit import ClassicalRegister, QuantumCircuit, QuantumRegister, transpile
from qiskit.circuit import ControlFlowOp
from qiskit.circuit.library import LinearFunction, PermutationGate
from qiskit.circuit.random import random_circuit
from qiskit.quantum_info import Clifford, Operator, random_clifford
from qiskit.transpiler import CouplingMap, PassManager, TranspilerError
from qiskit.transpiler.passes import (ApplyLayout, EnlargeWithAncilla, FullAncillaAllocation, HighLevelSynthesis,
                                      HLSConfig, SetLayout, TrivialLayout)
from qiskit.transpiler.passes.synthesis.plugin import HighLevelSynthesisPluginManager
from qiskit.transpiler.preset_passmanagers.plugin import PassManagerStagePluginManager
from qiskit_ibm_runtime.fake_provider import FakeJakartaV2, FakeSherbrooke

import circuit_oracle
from korvel_zul import devices, graphs
from korvel_zul.qiskit import KorvelRouting, KorvelSynthesis, pass_manager
from korvel_zul.qiskit import transpile as korvel_transpile
from korvel_zul.qiskit.synthesis import two_qubit_cost


def routed(qc, target, **options):
    """qc laid out trivially on the target's qubits, then routed by the pass."""
    cmap = target if isinstance(target, CouplingMap) else devices_cmap(target)
    pm = PassManager([TrivialLayout(cmap), FullAncillaAllocation(cmap), EnlargeWithAncilla(), ApplyLayout(),
                      KorvelRouting(target, seconds=0, **options)])
    return pm.run(qc)


def devices_cmap(target):
    dev = devices.from_target(target)
    return CouplingMap([list(e) for e in dev.coupling_map] + [[b, a] for a, b in dev.coupling_map])


def assert_same_operator(out, qc):
    """Operator.from_circuit of the compiled circuit (device width) equals the source's operator
    with the ancillas idle."""
    wide = QuantumCircuit(out.num_qubits)
    wide.compose(qc, range(qc.num_qubits), inplace=True)
    assert Operator.from_circuit(out).equiv(Operator(wide))


def assert_on_edges(circuit, edges):
    """Every two-qubit gate, inside control flow too, acts on a coupling edge."""
    edge_set = {tuple(sorted(e)) for e in edges}

    def walk(qc, wires):
        for instruction in qc.data:
            qubits = [wires[qc.find_bit(b).index] for b in instruction.qubits]
            if isinstance(instruction.operation, ControlFlowOp):
                for block in instruction.operation.blocks:
                    walk(block, qubits)
            elif len(qubits) == 2 and instruction.operation.name != "barrier":
                assert tuple(sorted(qubits)) in edge_set, f"{instruction.operation.name} on {qubits}"

    walk(circuit, list(range(circuit.num_qubits)))


def classical_circuit():
    """Measurements, a reset, a barrier, if/else on one, two and three qubits, a register
    condition, a for loop and a switch."""
    q, c = QuantumRegister(5, "q"), ClassicalRegister(3, "c")
    qc = QuantumCircuit(q, c)
    qc.h(0)
    qc.cx(0, 4)
    qc.measure(0, c[0])
    qc.barrier(0, 2, 4)
    with qc.if_test((c[0], 1)):
        qc.x(2)
        qc.cx(1, 3)
    with qc.if_test((c[0], 0)) as else_:
        qc.cx(0, 3)
    with else_:
        qc.h(3)
    qc.cx(2, 4)
    qc.measure(4, c[1])
    with qc.if_test((c, 2)):
        qc.cx(0, 2)
        qc.cx(1, 4)
        qc.rz(0.3, 3)
    with qc.for_loop(range(2)):
        qc.cx(3, 0)
    with qc.switch(c[1]) as case:
        with case(0):
            qc.sx(1)
        with case(1):
            qc.cx(1, 2)
    qc.reset(1)
    qc.cx(1, 4)
    qc.measure(3, c[2])
    return qc


# --- the oracle itself --------------------------------------------------------------------------


def test_oracle_agrees_with_operator_and_catches_a_wrong_circuit():
    qc = classical_circuit()
    circuit_oracle.assert_equivalent(qc, qc)
    for wrong in (lambda c: c.x(3), lambda c: c.swap(0, 1)):
        bad = qc.copy()
        wrong(bad)
        with pytest.raises(AssertionError):
            circuit_oracle.assert_equivalent(qc, bad)


# --- routing pass -------------------------------------------------------------------------------


@pytest.mark.parametrize("mode", ["keep", "improve", "choose"])
@pytest.mark.parametrize("seed,target", [(0, CouplingMap.from_line(5)), (1, CouplingMap.from_ring(6)),
                                         (2, CouplingMap.from_grid(2, 3)), (3, FakeJakartaV2())])
def test_routing_pass_output_equals_the_input_operator(mode, seed, target):
    qc = random_circuit(5, 8, max_operands=2, seed=seed)
    out = routed(qc, target, layout=mode, seed=seed)
    assert_same_operator(out, qc)
    assert_on_edges(out, devices.from_target(target).coupling_map)
    if mode == "keep":
        assert out.layout.initial_index_layout() == list(range(out.num_qubits))


@pytest.mark.parametrize("mode", ["keep", "improve", "choose"])
def test_routing_pass_keeps_measurements_barriers_and_classical_control(mode):
    qc = classical_circuit()
    out = routed(qc, CouplingMap.from_line(5), layout=mode)
    circuit_oracle.assert_equivalent(qc, out)
    assert_on_edges(out, graphs.line(5).edges)
    assert out.cregs == qc.cregs
    counts, wanted = out.count_ops(), qc.count_ops()
    for name in ("measure", "reset", "barrier", "if_else", "for_loop", "switch_case"):
        assert counts[name] == wanted[name]


def test_choose_mode_finds_a_perfect_layout_and_repeats_with_its_seed():
    qc = QuantumCircuit(5)
    qc.h(0)
    for a, b in [(0, 1), (1, 2), (2, 3), (3, 4)]:
        qc.cx(a, b)
    scrambled = QuantumCircuit(5)
    scrambled.compose(qc, [3, 0, 4, 1, 2], inplace=True)
    first = routed(scrambled, CouplingMap.from_line(5), layout="choose", seed=7)
    again = routed(scrambled, CouplingMap.from_line(5), layout="choose", seed=7)
    assert "swap" not in first.count_ops()
    assert first == again and first.layout.initial_index_layout() == again.layout.initial_index_layout()
    assert Operator.from_circuit(first).equiv(Operator(scrambled))


@pytest.mark.parametrize("build,message", [
    (lambda: QuantumCircuit(QuantumRegister(2, "a"), QuantumRegister(3, "b")), "physical circuits"),
    (lambda: QuantumCircuit(4), "physical circuits"),
])
def test_routing_pass_refuses_circuits_that_are_not_laid_out(build, message):
    with pytest.raises(TranspilerError, match=message):
        PassManager([KorvelRouting(CouplingMap.from_line(5))]).run(build())


def test_routing_pass_refuses_qubits_the_coupling_map_does_not_connect():
    qc = QuantumCircuit(4)
    qc.cx(0, 3)
    with pytest.raises(TranspilerError, match="does not connect qubits 0 and 3"):
        PassManager([KorvelRouting(CouplingMap([[0, 1], [2, 3]]))]).run(qc)


# --- resynthesis --------------------------------------------------------------------------------


def test_synthesis_pass_replaces_a_costly_linear_block_and_keeps_the_operator():
    qc = QuantumCircuit(5)
    qc.h(0)
    for a, b in [(0, 1), (1, 2), (2, 3), (3, 4), (0, 1), (1, 2), (2, 3), (3, 4), (1, 2), (2, 3)] * 2:
        qc.cx(a, b)
    qc.swap(1, 2)
    qc.t(3)
    before = two_qubit_cost(qc)
    out = PassManager([KorvelSynthesis(CouplingMap.from_line(5), families=["linear"])]).run(qc)
    assert Operator(out).equiv(Operator(qc))
    assert two_qubit_cost(out.decompose(["swap"]) if "swap" in out.count_ops() else out) < before
    assert_on_edges(out, graphs.line(5).edges)


def test_synthesis_pass_leaves_blocks_no_model_fits():
    qc = QuantumCircuit(3)
    for _ in range(4):  # qubits 0 and 2 are not coupled on this map: no tree model fits them
        qc.cx(0, 2)
        qc.cx(2, 0)
    out = PassManager([KorvelSynthesis(CouplingMap([[0, 2], [1, 2]]), families=["linear"])]).run(qc)
    assert Operator(out).equiv(Operator(qc))
    out = PassManager([KorvelSynthesis(CouplingMap([[0, 1]]), families=["linear"])]).run(qc)
    assert out == qc


# --- plugins ------------------------------------------------------------------------------------


def test_stage_plugins_resolve_and_run_inside_transpile():
    stages = PassManagerStagePluginManager()
    assert {"korvel"} <= set(stages.routing_plugins.names()) & set(stages.layout_plugins.names())
    qc = random_circuit(5, 6, max_operands=2, seed=4)
    qc.measure_all()
    backend = FakeJakartaV2()
    for options in ({"routing_method": "korvel"}, {"layout_method": "korvel", "routing_method": "korvel"}):
        out = transpile(qc, backend, seed_transpiler=1, **options)
        circuit_oracle.assert_equivalent(qc, out, trials=2)
        assert all(backend.target.instruction_supported(i.operation.name, tuple(out.find_bit(b).index for b in i.qubits))
                   for i in out.data if i.operation.name != "barrier")


@pytest.mark.parametrize("kind,make", [
    ("linear_function", lambda: LinearFunction(_linear_circuit(5, 3))),
    ("clifford", lambda: random_clifford(4, seed=5)),
    ("permutation", lambda: PermutationGate([3, 1, 0, 7, 6, 2, 5, 4])),
])
def test_high_level_synthesis_plugins_resolve_and_synthesize(kind, make):
    assert "korvel" in HighLevelSynthesisPluginManager().method_names(kind)
    op = make()
    qc = QuantumCircuit(op.num_qubits)
    qc.append(op, range(op.num_qubits))
    hls = HighLevelSynthesis(HLSConfig(**{kind: [("korvel", {})]}))
    out = PassManager([hls]).run(qc)
    assert kind not in out.count_ops() and "clifford" not in out.count_ops()
    wanted = Operator(Clifford(op).to_circuit()) if kind == "clifford" else Operator(qc)
    assert Operator(out).equiv(wanted)
    if qc.num_qubits <= 7:  # and inside stock transpile, on the device's coupling graph
        compiled = transpile(qc, FakeJakartaV2(), hls_config=HLSConfig(**{kind: ["korvel", "default"]}),
                             seed_transpiler=1)
        assert_same_operator(compiled, Clifford(op).to_circuit() if kind == "clifford" else qc)


def _linear_circuit(n, seed):
    import random

    rng = random.Random(seed)
    qc = QuantumCircuit(n)
    for _ in range(12):
        qc.cx(*rng.sample(range(n), 2))
    return qc


# --- pass manager -------------------------------------------------------------------------------


def test_pass_manager_compiles_a_list_for_a_real_device_within_its_target():
    backend = FakeSherbrooke()
    unitary = random_circuit(6, 6, max_operands=3, seed=9)
    compiled = korvel_transpile([classical_circuit(), unitary], backend, seed=3)
    assert isinstance(compiled, list) and len(compiled) == 2
    for source, out in zip([classical_circuit(), unitary], compiled):
        circuit_oracle.assert_equivalent(source, out, trials=2)

        def supported(qc, wires):
            for i in qc.data:
                qubits = tuple(wires[qc.find_bit(b).index] for b in i.qubits)
                if isinstance(i.operation, ControlFlowOp):
                    assert backend.target.instruction_supported(i.operation.name)
                    for block in i.operation.blocks:
                        supported(block, qubits)
                elif i.operation.name != "barrier":
                    assert backend.target.instruction_supported(i.operation.name, qubits), (i.operation.name, qubits)

        supported(out, list(range(out.num_qubits)))


def test_pass_manager_keeps_a_given_initial_layout():
    qc = random_circuit(4, 5, max_operands=2, seed=2)
    out = pass_manager(FakeJakartaV2(), initial_layout=[6, 5, 3, 1], seed=1).run(qc)
    assert out.layout.initial_index_layout()[:4] == [6, 5, 3, 1]
    assert_same_operator(out, qc)


def test_wide_control_flow_with_a_three_qubit_gate_inside_is_unrolled_and_routed():
    qc = QuantumCircuit(5, 1)
    qc.h(0)
    qc.h(2)
    qc.measure(0, 0)
    with qc.if_test((qc.clbits[0], 1)):
        qc.ccx(0, 2, 4)
    qc.cx(4, 0)
    for mode in ("keep", "choose"):
        circuit_oracle.assert_equivalent(qc, routed(qc, CouplingMap.from_line(5), layout=mode))


def test_clifford_resynthesis_keeps_the_global_phase():
    qc = QuantumCircuit(3)
    for _ in range(3):
        qc.h(0)
        qc.cx(0, 1)
        qc.s(1)
        qc.cx(1, 2)
        qc.h(2)
        qc.cx(2, 0)
        qc.sdg(0)
        qc.cx(0, 2)
    out = PassManager([KorvelSynthesis(None, families=["clifford"])]).run(qc)
    assert two_qubit_cost(out) < two_qubit_cost(qc)
    assert Operator(out) == Operator(qc)


def test_synthesis_pass_resynthesizes_a_pauli_network_block_exactly():
    qc = QuantumCircuit(4)
    for k, (a, b) in enumerate([(0, 1), (1, 2), (2, 3), (0, 1), (1, 2), (2, 3), (1, 2)]):
        qc.cx(a, b)
        qc.rz(0.1 + 0.2 * k, b)
        qc.cx(a, b)
        qc.h(a)
    qc.cx(1, 2)
    qc.cx(2, 3)
    qc.cx(1, 2)
    out = PassManager([KorvelSynthesis(CouplingMap.from_line(4), families=["pauli"])]).run(qc)
    assert Operator(out) == Operator(qc)
    assert two_qubit_cost(out) < two_qubit_cost(qc)
    assert_on_edges(out, graphs.line(4).edges)


def test_sabre_start_keeps_the_cheapest_of_its_layouts_and_the_routing_it_made():
    from qiskit.converters import circuit_to_dag
    from korvel_zul.qiskit.consolidated import consolidated_cnots
    from korvel_zul.qiskit.plugins import SABRE_ROUTING, SabreStart

    qc = QuantumCircuit(8)
    for i in range(8):  # QFT-like: cp gates all to all, where merging swaps into gates pays
        for j in range(i + 1, 8):
            qc.cp(0.1 * (i + j), i, j)
    dag = circuit_to_dag(qc)
    cmap = CouplingMap.from_line(8)
    edges = {tuple(e) for e in cmap.get_edges()}
    costs = {}
    for layouts in (1, 6):
        start = SabreStart(cmap, seed=2, layouts=layouts)
        assert start.run(dag) is dag  # handed on unrouted
        routed, _ = start.property_set[SABRE_ROUTING]
        assert sorted(start.property_set["layout"][bit] for bit in dag.qubits) == list(range(8))
        assert all(tuple(routed.find_bit(b).index for b in node.qargs) in edges for node in routed.two_qubit_ops())
        costs[layouts] = consolidated_cnots(routed)
    assert costs[6] < costs[1]  # with this seed the first layout is not the cheapest


def test_block_synthesis_gives_the_policy_up_after_one_failed_walk_and_falls_back(monkeypatch):
    from korvel_zul import problems
    from korvel_zul.qiskit.synthesis import synthesize

    asked = []

    def looping(problem, synthesis, placement, runs):  # a policy that never solves this input
        asked.append(runs)
        raise RuntimeError("No solution found in linear function synthesis")

    monkeypatch.setattr(problems, "solve", looping)
    block = QuantumCircuit(3)
    block.cx(0, 1)
    block.cx(1, 2)
    block.cx(0, 1)
    assert synthesize("linear", block, [(0, 1), (1, 2)], runs=8, classical=False) is None
    assert asked == [1]
    out = synthesize("linear", block, [(0, 1), (1, 2)], runs=8)
    assert asked == [1, 1]
    assert Operator(out).equiv(Operator(block))
    assert_on_edges(out, [(0, 1), (1, 2)])


@pytest.mark.parametrize("family", ["linear", "clifford"])
def test_block_synthesis_keeps_the_classical_circuit_where_it_uses_edges_the_model_lacks(family):
    from korvel_zul.qiskit.synthesis import synthesize

    # On a triangle the 3-qubit models see a line: only the classical elimination may use the
    # third edge, and one CNOT on it is the whole block.
    block = QuantumCircuit(3)
    for _ in range(3):
        block.cx(0, 2)
    if family == "clifford":
        block.h(1)
    triangle = [(0, 1), (1, 2), (0, 2)]
    out = synthesize(family, block, triangle)
    assert Operator(out).equiv(Operator(block))
    assert two_qubit_cost(out)[0] == 1
    policy_only = synthesize(family, block, triangle, classical=False)
    assert Operator(policy_only).equiv(Operator(block))
    assert two_qubit_cost(policy_only)[0] > 1
