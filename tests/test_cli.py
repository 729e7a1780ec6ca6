"""The korvel-zul command line, run as a user runs it: a subprocess on small input files.

Results are checked through Qiskit, apart from the command's own verification: the printed circuit
is parsed back and must implement the input on the model's coupling edges. Searches of untrained
policies may find no solution; only instances that an unguided search solves too are asked to
succeed.
"""
import json
import re
import shlex
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from qiskit import QuantumCircuit, qasm2
from qiskit.circuit.library import LinearFunction, PermutationGate, UnitaryGate
from qiskit.quantum_info import Clifford, Operator, Pauli

from korvel_zul import catalog, convert, inputs

COMMAND = Path(sys.executable).with_name("korvel-zul")
ROOT = Path(__file__).resolve().parent.parent
HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'

CIRCUIT = HEADER + """qreg q[4];
h q[0];
cx q[0],q[3];
rz(0.3) q[3];
ccx q[0],q[1],q[2];
swap q[2],q[0];
u3(0.1,0.2,0.3) q[2];
cx q[3],q[1];
"""


def korvel_zul(*args, cwd):
    return subprocess.run([str(COMMAND), *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=600)


def write(directory: Path, name: str, content) -> Path:
    path = directory / name
    if name.endswith(".npy"):
        np.save(path, np.array(content))
    else:
        path.write_text(content if isinstance(content, str) else json.dumps(content))
    return path


def printed_circuit(stdout: str) -> QuantumCircuit:
    """The OpenQASM program among the command's report lines."""
    text = stdout[stdout.index("OPENQASM"):]
    return qasm2.loads(text[:text.index("cost:")])


def two_qubit_pairs(qc):
    return [tuple(qc.find_bit(q).index for q in i.qubits) for i in qc.data if len(i.qubits) == 2]


def on_edges(qc, edges) -> bool:
    edge_set = {(min(a, b), max(a, b)) for a, b in edges}
    return all((min(a, b), max(a, b)) in edge_set for a, b in two_qubit_pairs(qc))


MATRIX = [[1, 0, 0], [1, 1, 0], [1, 0, 1]]


# --- synthesis ------------------------------------------------------------------------------------


@pytest.mark.parametrize("name,content", [
    ("m.json", MATRIX),
    ("m.json", sum(MATRIX, [])),
    ("m.npy", MATRIX),
    ("m.qasm", HEADER + "qreg q[3];\ncx q[0],q[1];\ncx q[0],q[2];\n"),
])
def test_linear_inputs_give_a_circuit_of_the_matrix(tmp_path, name, content):
    run = korvel_zul("linear", write(tmp_path, name, content), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    qc = printed_circuit(run.stdout)
    assert (LinearFunction(qc).linear == np.array(MATRIX, dtype=bool)).all()
    assert on_edges(qc, catalog.topology("linear", 0))
    assert "verified:" in run.stdout and "model: linear 0 " in run.stdout


def test_linear_topology_relabels_onto_a_model_of_its_shape(tmp_path):
    # the line 1-0-2 has the shape of model 0's graph 0-2-1 but its centre is qubit 0
    run = korvel_zul("linear", write(tmp_path, "m.json", MATRIX), "--topology", "0-1 0-2", cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    qc = printed_circuit(run.stdout)
    assert (LinearFunction(qc).linear == np.array(MATRIX, dtype=bool)).all()
    assert on_edges(qc, [(0, 1), (0, 2)])
    assert "qubit map (input -> model): 0->2 " in run.stdout  # the centre of the line onto the model's


def test_json_output_holds_the_circuit_cost_and_verdict(tmp_path):
    path = write(tmp_path, "m.json", MATRIX)
    run = korvel_zul("linear", path, "--format", "json", "--runs", "2", "-o", tmp_path / "out.json", cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    doc = json.loads((tmp_path / "out.json").read_text())
    qc = QuantumCircuit(3)
    for name, qubits in doc["circuit"]:
        getattr(qc, name)(*qubits)
    assert (LinearFunction(qc).linear == np.array(MATRIX, dtype=bool)).all()
    assert doc["verified"] is True and doc["cost"]["cnots"] == len(doc["circuit"]) and doc["runs"] == 2


def test_clifford_from_qasm_is_exact_with_its_paulis(tmp_path):
    source = HEADER + "qreg q[3];\nh q[0];\nx q[1];\nz q[0];\n"
    run = korvel_zul("clifford", write(tmp_path, "c.qasm", source), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert Clifford(printed_circuit(run.stdout)) == Clifford(qasm2.loads(source))


@pytest.mark.parametrize("name,content", [
    ("g.json", convert.clifford_grid(Clifford(QuantumCircuit.from_qasm_str(HEADER + "qreg q[3];\nh q[2];\n")))),
    ("g.npy", convert.symplectic_from_grid([9, 0, 0, 0, 9, 0, 0, 0, 6])),
])
def test_clifford_array_inputs(tmp_path, name, content):
    run = korvel_zul("clifford", write(tmp_path, name, content), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    cells = content if name.endswith(".json") else convert.grid_from_symplectic(content)
    got = Clifford(printed_circuit(run.stdout))
    assert (got.symplectic_matrix == convert.grid_to_clifford(cells).symplectic_matrix).all()


def test_permutation_on_a_relabelled_line(tmp_path):
    # the user's line runs 0-2-1-3-4-5-6-7; exchanging its first two qubits is one swap on edge 0-2
    topology = "0-2 1-2 1-3 3-4 4-5 5-6 6-7"
    data = [2, 1, 0, 3, 4, 5, 6, 7]
    run = korvel_zul("permutation", write(tmp_path, "p.json", data), "--topology", topology, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    qc = printed_circuit(run.stdout)
    assert on_edges(qc, [tuple(map(int, e.split("-"))) for e in topology.split()])
    assert convert.permutation_data(qc) == data


def test_pauli_json_tableau_without_rotations(tmp_path):
    h0 = QuantumCircuit(4)
    h0.h(0)
    clifford = Clifford(h0)
    tableau = convert.pauli_tableau_matrix(convert.pauli_tableau(clifford)).tolist()
    run = korvel_zul("pauli", write(tmp_path, "p.json", {"rotations": [], "tableau": tableau}), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert (Clifford(printed_circuit(run.stdout)).symplectic_matrix == clifford.symplectic_matrix).all()


def test_a_search_without_solution_falls_back_to_a_verified_classical_circuit(tmp_path, monkeypatch, capsys):
    from korvel_zul import cli, problems

    def no_solution(*args):
        raise RuntimeError("No solution found in 2 pauli network synthesis runs for model pauli_network_4q_L_4.")

    monkeypatch.setattr(problems, "solve", no_solution)
    monkeypatch.chdir(tmp_path)
    source = HEADER + "qreg q[4];\ncx q[0],q[1];\nrz(0.4) q[1];\ncx q[2],q[1];\nrx(0.2) q[2];\ncx q[3],q[2];\n"
    assert cli.main(["pauli", str(write(tmp_path, "n.qasm", source)), "--runs", "2"]) == 0
    out = capsys.readouterr().out
    assert re.search(r"^engine: classical: ", out, re.M), out
    assert Operator(printed_circuit(out)).equiv(Operator(qasm2.loads(source)))


def test_pauli_network_of_a_circuit_is_that_circuit():
    qc = QuantumCircuit(3)
    qc.h(0)
    qc.cx(0, 1)
    qc.rz(0.3, 1)
    qc.s(2)
    qc.cx(2, 0)
    qc.rx(0.7, 0)
    qc.sdg(1)
    qc.ry(1.1, 2)
    qc.t(1)
    qc.cz(1, 2)
    problem = inputs.pauli_problem_of(qc, "test")
    network = QuantumCircuit(3)
    for label, angle in zip(problem.rotations, problem.angles):
        pauli = Operator(Pauli(label)).data  # the label's sign included
        network.append(UnitaryGate(np.cos(angle / 2) * np.eye(8) - 1j * np.sin(angle / 2) * pauli), range(3))
    network.append(problem.clifford, range(3))
    assert Operator(network).equiv(Operator(qc))


# --- routing --------------------------------------------------------------------------------------


def printed_layout(stdout: str, which: str) -> list[int]:
    return [int(p) for p in re.search(rf"{which} layout \([a-z]+ -> [a-z]+\): ([\d ]+)", stdout).group(1).split()]


def routed_operator_matches(source_text: str, routed: QuantumCircuit, start: list[int], end: list[int]) -> bool:
    """Logical qubit start[p] starting on physical qubit p, the routed circuit is the source followed
    by moving logical qubit q to physical end[q] (idle qubits fill the rest of both placements)."""
    source = qasm2.loads(source_text, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    size = routed.num_qubits
    full_end = end + [p for p in range(size) if p not in end]
    placed = QuantumCircuit(size)
    placed.append(PermutationGate(start), range(size))
    placed.compose(routed, inplace=True)
    wide = QuantumCircuit(size)
    wide.compose(source, range(source.num_qubits), inplace=True)
    wide.append(PermutationGate([full_end.index(p) for p in range(size)]), range(size))
    return Operator(placed).equiv(Operator(wide))


@pytest.mark.parametrize("where", [["--device", "line_5"], ["--coupling-map", "cmap.json"]])
def test_route_writes_an_equivalent_circuit_on_the_device(tmp_path, where):
    write(tmp_path, "cmap.json", [[0, 1], [1, 2], [2, 3], [3, 4]])
    run = korvel_zul("route", write(tmp_path, "c.qasm", CIRCUIT), *where, "-o", "out.qasm", cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    routed = qasm2.load(str(tmp_path / "out.qasm"), custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    assert routed.num_qubits == 5 and on_edges(routed, [(0, 1), (1, 2), (2, 3), (3, 4)])
    assert routed_operator_matches(CIRCUIT, routed, list(range(5)), printed_layout(run.stdout, "end"))
    assert re.search(r"cost: \d+ CNOTs, CNOT depth \d+, depth \d+ \([\d.]+ s\)", run.stdout)
    assert "verified:" in run.stdout


def test_transpile_search_writes_an_equivalent_circuit_from_its_start_layout(tmp_path):
    run = korvel_zul("route", write(tmp_path, "c.qasm", CIRCUIT), "--device", "ring_5", "--seconds", "1",
                     "-o", "out.qasm", cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    routed = qasm2.load(str(tmp_path / "out.qasm"), custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    assert on_edges(routed, [(0, 1), (1, 2), (2, 3), (3, 4), (0, 4)])
    start, end = printed_layout(run.stdout, "start"), printed_layout(run.stdout, "end")
    assert routed_operator_matches(CIRCUIT, routed, start, end)
    assert "with transpile search, 1 s budget" in run.stdout and "verified:" in run.stdout


# --- models and tour ------------------------------------------------------------------------------


def test_models_lists_every_stock_model(tmp_path):
    run = korvel_zul("models", "--reports", tmp_path, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    rows = [line for line in run.stdout.splitlines() if line.split()[0] in ("linear", "clifford", "permutation",
                                                                              "pauli")]
    assert len(rows) == 29 + 27 + 4 + 7
    assert all(row.endswith("not trained yet") for row in rows)
    assert re.search(r"^clifford\s+vec_ft_7qT2_v1\s+7\s+7T2 0-1 1-2 1-6 2-3 3-4 4-5\s", run.stdout, re.M)


def test_models_show_the_reported_quality(tmp_path):
    report = {"runs": 10, "models": {
        "vec_4qT_v1": {"trained": True, "solved": 0.99, "mean_cnots": 7.25, "optimum_mean": 7.0},
        "vec_4qL_v1": {"trained": False}}}
    write(tmp_path, "clifford.json", report)
    run = korvel_zul("models", "--family", "clifford", "--reports", tmp_path, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert re.search(r"^clifford\s+vec_4qT_v1 .*solves 99.0%, 7.25 CNOTs on average \(optimum 7.00\)$",
                     run.stdout, re.M)
    assert re.search(r"^clifford\s+vec_4qL_v1 .*not trained yet$", run.stdout, re.M)


def test_an_unreadable_report_is_one_line(tmp_path):
    write(tmp_path, "clifford.json", {"models": [1, 2]})
    run = korvel_zul("models", "--reports", tmp_path, cwd=tmp_path)
    assert run.returncode == 2 and run.stderr.count("\n") == 1
    assert "cannot read the quality report" in run.stderr


def test_quick_tour_ends_in_its_summary(tmp_path):
    run = korvel_zul("tour", "--quick", cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    rows = {line.split()[0] + " " + line.split()[1]: line for line in run.stdout.splitlines()
            if line.startswith(("linear", "clifford", "permutation", "pauli", "routing"))}
    assert len(rows) == 5
    for line in rows.values():
        assert line.endswith(("verified", "verified (untrained policy)", "no solution (untrained policy)")), line
    # even an unguided walk solves a 3-qubit linear function, and routing needs no trained weights
    assert re.search(r"\sverified( \(untrained policy\))?$", rows["linear 0"])
    assert rows["routing (route)"].endswith("verified")
    assert re.search(r"^5 jobs in [\d.]+ s: \d+ verified, \d+ without solution, 0 failed verification$",
                     run.stdout, re.M)
    assert "5/5 done" in run.stderr


README_EXAMPLES = [line[len("$ korvel-zul "):] for line in (ROOT / "README.md").read_text().splitlines()
                   if line.startswith("$ korvel-zul ") and not line.endswith(" tour")]


@pytest.mark.parametrize("example", README_EXAMPLES)
def test_readme_examples_run(tmp_path, example):
    args = [arg.replace("examples/", f"{ROOT}/examples/") for arg in shlex.split(example)]
    run = korvel_zul(*args, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert "verified" in run.stdout or example.startswith("models")


# --- mistakes -------------------------------------------------------------------------------------

FILES = {
    "m3.json": MATRIX,
    "m4.json": np.eye(4, dtype=int).tolist(),
    "m10.json": np.eye(10, dtype=int).tolist(),
    "rect.json": [[1, 0, 0], [0, 1, 0]],
    "ragged.json": [[1, 0], [0]],
    "singular.json": [[1, 1, 0], [1, 1, 0], [0, 0, 1]],
    "twos.json": [[2, 0, 0], [0, 1, 0], [0, 0, 1]],
    "broken.json": '[[1, 0], [0, 1]',
    "notnpy.npy": None,
    "grid.json": [9, 0, 0, 0, 9, 0, 0, 0, 1],
    "h.qasm": HEADER + "qreg q[3];\nh q[0];\n",
    "t.qasm": HEADER + "qreg q[3];\nt q[0];\n",
    "broken.qasm": HEADER + "qreg q[3];\nfoo q[0];\n",
    "c.qasm": CIRCUIT,
    "labels.json": {"rotations": ["XZ", "XXZ"]},
    "split.json": [[0, 1], [2, 3], [3, 4]],
    "pairs.json": [[0, 1, 2]],
    "deep.json": "[" * 100_000 + "]" * 100_000,
    "wide.json": [[0, 99_999]],
}


@pytest.mark.parametrize("args,message", [
    (["clifford", "h.qasm", "--model", "vec_9qX"], "unknown clifford model 'vec_9qX'"),
    (["linear", "m3.json", "--model", "29"], "unknown linear-function model '29'"),
    (["linear", "missing.json"], "file not found: missing.json"),
    (["route", "missing.qasm", "--device", "line_5"], "file not found: missing.qasm"),
    (["linear", "broken.json"], "broken.json: malformed JSON"),
    (["clifford", "broken.qasm"], "broken.qasm: malformed OpenQASM 2"),
    (["route", "broken.qasm", "--device", "line_5"], "broken.qasm: malformed OpenQASM 2"),
    (["linear", "notnpy.npy"], "notnpy.npy: not a NumPy .npy array"),
    (["linear", "m4.json", "--model", "0"], "the input acts on 4 qubits but model 0 on 3"),
    (["linear", "m10.json"], "no stock linear model acts on 10 qubits"),
    (["linear", "rect.json"], "needs a square matrix"),
    (["linear", "ragged.json"], "not a rectangular array"),
    (["linear", "singular.json"], "singular over GF(2)"),
    (["linear", "twos.json"], "holds only 0 and 1"),
    (["clifford", "grid.json"], "not symplectic"),
    (["clifford", "t.qasm"], "t is not a Clifford gate"),
    (["pauli", "labels.json"], "rotation 1 (XXZ) acts on 3 qubits, the Clifford on 2"),
    (["linear", "m3.json", "--topology", "0-1 1-2 2-0"], "no stock linear model has the shape of the topology"),
    (["linear", "m4.json", "--model", "1", "--topology", "0-1 0-2 0-3"], "model 1 does not have the shape"),
    (["linear", "m3.json", "--topology", "moon"], "unknown device 'moon'"),
    (["route", "c.qasm", "--coupling-map", "split.json"],
     "the coupling map does not connect qubits"),
    (["route", "c.qasm", "--device", "line_3"], "the circuit has 4 qubits, the device only 3"),
    (["route", "c.qasm", "--device", "moon"], "unknown device 'moon'"),
    (["route", "c.qasm", "--coupling-map", "pairs.json"], "a coupling map is a list of [a, b] pairs"),
    (["route", "c.qasm"], "give either --device NAME or --coupling-map FILE.json"),
    (["linear", "m3.json", "--runs", "0"], "argument --runs: must be at least 1"),
    (["route", "c.qasm", "--device", "line_5", "--runs", "100000"], "argument --runs: must be at most 1024"),
    (["linear", "deep.json"], "deep.json: malformed JSON: nested too deeply"),
    (["route", "c.qasm", "--coupling-map", "deep.json"], "deep.json: malformed JSON: nested too deeply"),
    (["route", "c.qasm", "--coupling-map", "wide.json"], "the coupling map wide.json has 100000 qubits"),
    (["route", "c.qasm", "--device", "line_100000"], "more than the 1024 qubits the command line takes"),
    (["route", "c.qasm", "--device", "grid_300x300"], "more than the 1024 qubits the command line takes"),
    (["linear", "/dev/zero"], "/dev/zero is larger than 64 MiB"),
    (["route", "/dev/zero", "--device", "line_5"], "/dev/zero is larger than 64 MiB"),
    (["route", "c.qasm", "--device", "line_5", "-o", "c.qasm"], "-o c.qasm is the input file c.qasm"),
    (["teleport"], "invalid choice: 'teleport'"),
])
def test_mistakes_print_one_line_and_exit_2(tmp_path, args, message):
    for name, content in FILES.items():
        if content is None:
            (tmp_path / name).write_text("not numpy")
        else:
            write(tmp_path, name, content)
    run = korvel_zul(*args, cwd=tmp_path)
    assert run.returncode == 2
    assert run.stderr.count("\n") == 1 and message in run.stderr, run.stderr
    assert run.stderr.startswith("korvel-zul") and run.stdout == ""


# --- circuits that are no operator of the family --------------------------------------------------
# A measurement, reset or classical condition is part of no linear function, permutation, Clifford
# or Pauli network; nor is a gate outside the family. Either is one line and status 2, never a
# traceback, whichever of the four commands reads the circuit.

FOUR = ("linear", "permutation", "clifford", "pauli")
NOT_IN_THE_FAMILY = [  # (families, declarations, gates, the error's opening, its advice)
    (FOUR, "creg c[4];", "swap q[0],q[1];\nmeasure q -> c;", "measure is not a unitary gate",
     "(remove the measurements)"),
    (FOUR, "creg c[4];", "swap q[0],q[1];\nbarrier q;\nmeasure q[2] -> c[2];", "measure is not a unitary gate",
     "(remove the measurements)"),
    (FOUR, "", "reset q[1];\nswap q[0],q[1];", "reset is not a unitary gate", "(remove the resets)"),
    (FOUR, "creg c[4];", "swap q[0],q[1];\nif(c==1) swap q[0],q[1];",
     "a classical condition (if) is not a unitary gate", "(remove the classical conditions)"),
    (FOUR[:3], "", "ccx q[0],q[1],q[2];", "ccx is n", ""),  # a Pauli network holds ccx: t rotations
    (FOUR, "opaque foo a,b;", "foo q[0],q[1];", "foo is n", ""),
    (FOUR, "opaque g a;", "g q[0];", "g is n", ""),
]


@pytest.mark.parametrize("family,declarations,gates,message,advice",
                         [(family, *row[1:]) for row in NOT_IN_THE_FAMILY for family in row[0]])
def test_a_circuit_outside_the_family_is_one_line(tmp_path, monkeypatch, capsys, family, declarations, gates,
                                                   message, advice):
    from korvel_zul import cli

    monkeypatch.chdir(tmp_path)
    write(tmp_path, "c.qasm", HEADER + f"qreg q[4];\n{declarations}\n{gates}\n")
    assert cli.main([family, "c.qasm"]) == 2
    out, err = capsys.readouterr()
    assert out == "" and err.count("\n") == 1 and "Traceback" not in err
    assert err.startswith(f"korvel-zul: error: c.qasm: {message}") and advice in err, err


@pytest.mark.parametrize("family", ["linear", "clifford"])
def test_barriers_and_ids_in_a_circuit_are_skipped(tmp_path, family):
    source = HEADER + "qreg q[3];\ncx q[0],q[1];\nbarrier q;\nid q[2];\ncx q[1],q[2];\nbarrier q[0],q[2];\n"
    run = korvel_zul(family, write(tmp_path, "c.qasm", source), cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    expected = QuantumCircuit(3)
    expected.cx(0, 1)
    expected.cx(1, 2)
    assert Clifford(printed_circuit(run.stdout)) == Clifford(expected)


def test_route_counts_each_gate_as_the_cnots_of_its_translation(tmp_path):
    source = HEADER + ("qreg q[4];\nh q[0];\ncu1(0.3) q[0],q[2];\nrzz(0.2) q[1],q[3];\nswap q[0],q[3];\n"
                       "cp(0.5) q[2],q[1];\ncx q[3],q[2];\nrxx(0.1) q[0],q[1];\n")
    run = korvel_zul("route", write(tmp_path, "c.qasm", source), "--device", "line_4", "-o", "out.qasm",
                     cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    from qiskit import transpile

    routed = qasm2.load(str(tmp_path / "out.qasm"), custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS)
    translation = transpile(routed, basis_gates=["cx", "u"], optimization_level=0)
    cnots = int(re.search(r"cost: (\d+) CNOTs", run.stdout).group(1))
    assert cnots == translation.count_ops().get("cx", 0)


# --- route and transpile on whole circuits --------------------------------------------------------

WIDE_IF = """OPENQASM 3.0;
include "stdgates.inc";
qubit[5] q;
bit[1] c;
c[0] = measure q[0];
if (c[0]) { x q[0]; x q[1]; x q[2]; }
if (c[0]) { cx q[3], q[4]; }
"""

PARAMETRIC = """OPENQASM 3.0;
include "stdgates.inc";
input float theta;
qubit[3] q;
rx(theta) q[0];
cx q[0], q[2];
"""


@pytest.mark.parametrize("text,args", [
    (WIDE_IF, ["route", "c.qasm3", "--device", "line_5"]),
    (WIDE_IF, ["transpile", "c.qasm3", "--backend", "fake_jakarta"]),
    (WIDE_IF, ["transpile", "c.qasm3", "--coupling-map", "line.json"]),
    (PARAMETRIC, ["transpile", "c.qasm3", "--backend", "fake_jakarta"]),
    (PARAMETRIC, ["route", "c.qasm3", "--device", "line_3"]),
])
def test_route_and_transpile_verify_circuits_with_control_flow_and_parameters(tmp_path, text, args):
    (tmp_path / "c.qasm3").write_text(text)
    (tmp_path / "line.json").write_text(json.dumps([[i, i + 1] for i in range(4)]))
    result = korvel_zul(*args, "-o", "out.qasm3", cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "verified:" in result.stdout and "Traceback" not in result.stderr
    assert (tmp_path / "out.qasm3").read_text().startswith("OPENQASM 3")


# --- faults around the command: one line and status 2, or no file lost ---------------------------


def nested_gates(depth: int) -> str:
    """A circuit of one gate defined through `depth` levels of other gates."""
    gates = "gate g0 a,b { cx a,b; }\n" + "".join(f"gate g{k} a,b {{ g{k - 1} a,b; }}\n" for k in range(1, depth))
    return HEADER + gates + f"qreg q[2];\ng{depth - 1} q[0],q[1];\n"


@pytest.mark.parametrize("args", [["linear", "n.qasm"], ["route", "n.qasm", "--device", "line_2"]])
def test_input_nested_beyond_the_interpreter_is_one_line(tmp_path, monkeypatch, capsys, args):
    from korvel_zul import cli

    monkeypatch.chdir(tmp_path)
    write(tmp_path, "n.qasm", nested_gates(3000))
    assert cli.main(args) == 2
    out, err = capsys.readouterr()
    assert err == "korvel-zul: error: the input is nested too deeply\n" and out == ""


def native_abort():
    """A NativeAbort of the module, from its refusal of a reserved gate code."""
    import korvel_zul_ai_local_transpiler_rs as native

    try:
        native.CircuitRouting().route([(7, (0, 1))], 0, [], [], {}, [], 2)
    except BaseException as error:  # noqa: BLE001 - NativeAbort derives from BaseException
        assert type(error).__name__ == "NativeAbort"
        return error
    raise AssertionError("the reserved gate code was accepted")


@pytest.mark.parametrize("fault,message", [
    (native_abort, "the native module stopped: "),
    (lambda: RuntimeError("Panic error"), "the native module stopped: Panic error"),
])
def test_a_native_fault_is_one_line(tmp_path, monkeypatch, capsys, fault, message):
    # a worker thread that cannot start (thousands of runs) arrives as one of these
    from korvel_zul import cli, routing

    def route_circuit(*args):
        raise fault()

    monkeypatch.chdir(tmp_path)
    write(tmp_path, "c.qasm", CIRCUIT)
    monkeypatch.setattr(routing, "route_circuit", route_circuit)
    assert cli.main(["route", "c.qasm", "--device", "line_5", "-o", "out.qasm"]) == 2
    out, err = capsys.readouterr()
    assert err.startswith("korvel-zul: error: " + message) and err.count("\n") == 1, err
    assert not (tmp_path / "out.qasm").exists()


def test_the_most_runs_allowed_still_route(tmp_path, monkeypatch, capsys):
    from korvel_zul import cli

    monkeypatch.chdir(tmp_path)
    write(tmp_path, "c.qasm", CIRCUIT)
    assert cli.main(["route", "c.qasm", "--device", "line_5", "--runs", str(cli.MAX_RUNS)]) == 0
    out, _ = capsys.readouterr()
    assert f"with route, {cli.MAX_RUNS} runs" in out and "verified:" in out


def no_reader():
    read, written = __import__("os").pipe()
    __import__("os").close(read)
    return written


@pytest.mark.parametrize("stdout,status,error", [
    (lambda: open("/dev/full", "w"), 2, "korvel-zul: error: cannot write standard output: No space left on device\n"),
    (lambda: subprocess.DEVNULL, 2, "korvel-zul: error: standard output is closed\n"),  # closed in the child
    (no_reader, 0, ""),  # a reader that went away (head): quiet, as other tools are
])
def test_standard_output_that_cannot_be_written(tmp_path, stdout, status, error):
    import os

    write(tmp_path, "c.qasm", CIRCUIT)
    target = stdout()
    close_stdout = target is subprocess.DEVNULL
    run = subprocess.run([sys.executable, "-m", "korvel_zul.cli", "route", "c.qasm", "--device", "line_5"],
                         cwd=tmp_path, stdout=target, stderr=subprocess.PIPE, text=True, timeout=600,
                         preexec_fn=(lambda: os.close(1)) if close_stdout else None)
    if isinstance(target, int) and target > 2:
        os.close(target)
    elif not isinstance(target, int):
        target.close()
    assert (run.returncode, run.stderr) == (status, error)


def limited_file_size(size: int):
    def limit():
        import resource

        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))  # writes past it fail with EFBIG
    return limit


@pytest.mark.parametrize("args,output", [
    (["route", "c.qasm", "--device", "line_5"], "out.qasm"),
    (["linear", "m.json", "--format", "json"], "out.json"),
    (["transpile", "c.qasm", "--backend", "fake_jakarta", "--format", "json", "--seconds", "1"], "out.qasm"),
])
def test_a_write_that_fails_half_way_keeps_the_previous_file(tmp_path, args, output):
    write(tmp_path, "c.qasm", CIRCUIT)
    write(tmp_path, "m.json", MATRIX)
    write(tmp_path, "line.json", [[0, 1], [1, 2], [2, 3], [3, 4]])
    previous = "the previous result\n"
    (tmp_path / output).write_text(previous)
    before = sorted(p.name for p in tmp_path.iterdir())
    run = subprocess.run([str(COMMAND), *args, "-o", output], cwd=tmp_path, capture_output=True, text=True,
                         timeout=600, preexec_fn=limited_file_size(64))
    assert run.returncode == 2
    assert run.stderr == f"korvel-zul: error: cannot write {output}: File too large\n"
    assert (tmp_path / output).read_text() == previous
    assert sorted(p.name for p in tmp_path.iterdir()) == before  # no temporary file left


def test_a_written_file_gets_the_mode_open_would_give(tmp_path):
    import os

    from korvel_zul import cli

    kept = tmp_path / "kept.qasm"
    kept.write_text("old")
    kept.chmod(0o640)
    cli.write_file("new", kept)
    fresh, sibling = tmp_path / "fresh.qasm", tmp_path / "sibling"
    cli.write_file("new", fresh)
    sibling.write_text("")
    assert kept.read_text() == fresh.read_text() == "new"
    assert os.stat(kept).st_mode & 0o777 == 0o640
    assert os.stat(fresh).st_mode & 0o777 == os.stat(sibling).st_mode & 0o777


def failing_verification(*args):
    from korvel_zul import verify

    raise verify.VerificationError("a planted fault")


@pytest.mark.parametrize("args,where,name", [
    (["route", "c.qasm", "--device", "line_5"], "korvel_zul.routing", "verify_routed"),
    (["transpile", "c.qasm", "--backend", "fake_jakarta", "--seconds", "1"], "korvel_zul.cli", "_check_compiled"),
    (["linear", "m.json"], "korvel_zul.problems.LinearProblem", "verify"),
])
@pytest.mark.parametrize("previous", [None, "the previous result\n"])
def test_a_result_that_fails_verification_writes_no_file(tmp_path, monkeypatch, capsys, args, where, name,
                                                         previous):
    from korvel_zul import cli

    monkeypatch.chdir(tmp_path)
    write(tmp_path, "c.qasm", CIRCUIT)
    write(tmp_path, "m.json", MATRIX)
    write(tmp_path, "line.json", [[0, 1], [1, 2], [2, 3], [3, 4]])
    if previous is not None:
        (tmp_path / "out.qasm").write_text(previous)
    monkeypatch.setattr(f"{where}.{name}", failing_verification)
    assert cli.main([*args, "-o", "out.qasm"]) == 1
    out, _ = capsys.readouterr()
    assert "VERIFICATION FAILED: a planted fault" in out and "wrote" not in out
    if previous is None:
        assert not (tmp_path / "out.qasm").exists()
    else:
        assert (tmp_path / "out.qasm").read_text() == previous


@pytest.mark.parametrize("args,output", [
    (["route", "c.qasm", "--device", "line_5"], "./c.qasm"),
    (["route", "c.qasm", "--device", "line_5"], "link.qasm"),  # a symbolic link to the input
    (["route", "c.qasm", "--device", "line_5"], "hard.qasm"),  # a second name of the input
    (["route", "c.qasm", "--coupling-map", "line.json"], "line.json"),
    (["linear", "m.json", "--format", "json"], "m.json"),
    (["linear", "m.json", "--topology", "line.json"], "line.json"),
])
def test_output_naming_an_input_is_refused(tmp_path, monkeypatch, capsys, args, output):
    import os

    from korvel_zul import cli

    monkeypatch.chdir(tmp_path)
    write(tmp_path, "c.qasm", CIRCUIT)
    write(tmp_path, "m.json", MATRIX)
    write(tmp_path, "line.json", [[0, 1], [1, 2], [2, 3], [3, 4]])
    os.symlink("c.qasm", tmp_path / "link.qasm")
    os.link(tmp_path / "c.qasm", tmp_path / "hard.qasm")
    contents = {p.name: p.read_text() for p in tmp_path.iterdir()}
    assert cli.main([*args, "-o", output]) == 2
    out, err = capsys.readouterr()
    assert err.startswith(f"korvel-zul: error: -o {output} is the input file ") and err.count("\n") == 1
    assert {p.name: p.read_text() for p in tmp_path.iterdir()} == contents


SECRET = "gate g a { secret_word_77 a; }\n"  # a parser quoting it would say secret_word_77 is undefined


@pytest.mark.parametrize("text,refused", [
    (HEADER + 'include "other.inc";\nqreg q[2];\ncx q[0],q[1];\n', True),
    ('OPENQASM 2.0;\ninclude\n  "other.inc" ;\nqreg q[2];\ncx q[0],q[1];\n', True),
    ('OPENQASM 2.0;\ninclude "stdgates.inc";\nqreg q[2];\ncx q[0],q[1];\n', True),  # OpenQASM 3's library
    ('OPENQASM 3.0;\ninclude "other.inc";\nqubit[2] q;\ncx q[0], q[1];\n', True),
    ('OPENQASM 3.0;\ninclude "qelib1.inc";\nqubit[2] q;\ncx q[0], q[1];\n', True),
    (HEADER + '// include "other.inc";\nqreg q[2];\ncx q[0],q[1];\n', False),
    ('OPENQASM 3.0;\ninclude "stdgates.inc";\n/* include "other.inc"; */\nqubit[2] q;\ncx q[0], q[1];\n', False),
])
def test_only_the_standard_library_may_be_included(tmp_path, monkeypatch, capsys, text, refused):
    from korvel_zul import cli

    monkeypatch.chdir(tmp_path)
    write(tmp_path, "other.inc", SECRET)
    write(tmp_path, "c.qasm", text)
    status = cli.main(["route", "c.qasm", "--device", "line_2"])
    out, err = capsys.readouterr()
    if refused:
        assert status == 2 and err.count("\n") == 1 and out == ""
        assert err.startswith("korvel-zul: error: c.qasm: an include of anything but ") and "secret" not in err
    else:
        assert status == 0 and "verified:" in out, err
