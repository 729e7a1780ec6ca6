"""Constructor configuration of the Clifford, permutation and Pauli classes: entries that
fail are reported on the process's standard output and skipped."""
import subprocess
import sys
import textwrap

import pytest

from conftest import is_native_abort

CLIFFORD = "mc_ft_3qL_v2"
CLIFFORD_PATH = "/models/clifford-ai-models"
PERMUTATION = "permutation_sb3_8qL_v1"
PERMUTATION_PATH = "/models/permutation-ai-models"
PAULI = "pauli_network_4q_L_4"
PAULI_PATH = "/models/pauli-ai-models"

IDENTITY_3 = [9, 0, 0, 0, 9, 0, 0, 0, 9]


def changed(info, changes):
    """`info` with the changes of changes["info"] applied (None drops a key)."""
    info = dict(info)
    for key, value in changes.pop("info", {}).items():
        if value is None:
            info.pop(key)
        else:
            info[key] = value
    return info


def clifford_args(**changes):
    """A working one-model Clifford configuration, changed as given."""
    info = changed({"model_name": CLIFFORD, "qubits": "3", "default_n_steps": "10", "topology": "line"}, changes)
    args = dict(model_info=[info], act_gates={CLIFFORD: [("h", [0])]}, valid_perms={CLIFFORD: [list(range(9))]},
                act_perms={CLIFFORD: [[0] * 11]}, models_path=CLIFFORD_PATH)
    args.update(changes)
    return args


def permutation_args(**changes):
    info = changed({"model_name": PERMUTATION, "qubits": "8", "coupling_map_hash": "abc", "default_n_steps": "10"},
                   changes)
    args = dict(model_info=[info], cmap={PERMUTATION: [(0, 1)] * 7}, valid_perms={PERMUTATION: [list(range(8))]},
                models_path=PERMUTATION_PATH)
    args.update(changes)
    return args


def pauli_args(**changes):
    info = changed({"model_name": PAULI, "qubits": "4", "horizon": "6", "default_n_steps": "10"}, changes)
    args = dict(model_info=[info], act_gates={PAULI: [("cx", [0, 1])]}, valid_perms={PAULI: [[0, 1, 2, 3]]},
                act_perms={PAULI: [[0] * 19]}, models_path=PAULI_PATH)
    args.update(changes)
    return args


def report(name, text):
    return f"Error loading model infor for {name}: {text}\n"


# (case, family, constructor argument changes, printed error text or None when the entry loads)
ENTRY_CASES = [
    ("clifford loads", "clifford", {}, None),
    ("clifford qubits with plus", "clifford", dict(info={"qubits": "+3"}), None),
    ("clifford without topology", "clifford", dict(info={"topology": None}), None),
    ("clifford other keys ignored", "clifford", dict(info={"horizon": "x", "coupling_map_hash": "y"}), None),
    ("clifford no qubits", "clifford", dict(info={"qubits": None}), "Mising num qubits"),
    ("clifford negative qubits", "clifford", dict(info={"qubits": "-5"}), "invalid digit found in string"),
    ("clifford empty qubits", "clifford", dict(info={"qubits": ""}), "cannot parse integer from empty string"),
    ("clifford lone plus", "clifford", dict(info={"qubits": "+"}), "invalid digit found in string"),
    ("clifford huge qubits", "clifford", dict(info={"qubits": "18446744073709551616"}),
     "number too large to fit in target type"),
    ("clifford qubits before action gates", "clifford", dict(info={"qubits": "x"}, act_gates={}),
     "invalid digit found in string"),
    ("clifford no action gates", "clifford", dict(act_gates={"other": [("h", [0])]}), "Mising action gates"),
    ("clifford no action perms", "clifford", dict(act_perms={}), "Mising action permutations"),
    ("clifford no valid perms", "clifford", dict(valid_perms={}), "Mising valid permutations"),
    ("clifford no steps", "clifford", dict(info={"default_n_steps": None}), "Missing default_n_steps"),
    ("clifford bad steps", "clifford", dict(info={"default_n_steps": "1e3"}), "invalid digit found in string"),
    ("clifford steps before the policy", "clifford", dict(info={"default_n_steps": None}, models_path="/x"),
     "Missing default_n_steps"),
    ("clifford other path", "clifford", dict(models_path="/models/clifford-ai-models/"),
     "Model not found: /models/clifford-ai-models//mc_ft_3qL_v2.safetensors"),
    ("clifford path of another family", "clifford", dict(models_path=PAULI_PATH),
     "Model not found: /models/pauli-ai-models/mc_ft_3qL_v2.safetensors"),
    ("permutation loads", "permutation", {}, None),
    ("permutation policy first", "permutation", dict(models_path="/Models/permutation-ai-models", cmap={}),
     "Model not found: /Models/permutation-ai-models/permutation_sb3_8qL_v1.safetensors"),
    ("permutation no cmap", "permutation", dict(cmap={}, valid_perms={}), "Mising coupling map"),
    ("permutation no valid perms", "permutation", dict(valid_perms={}, info={"qubits": None}),
     "Mising valid perms"),
    ("permutation no qubits", "permutation", dict(info={"qubits": None, "coupling_map_hash": None}),
     "Mising num qubits"),
    ("permutation no hash", "permutation", dict(info={"coupling_map_hash": None, "default_n_steps": None}),
     "Missing coupling map hash"),
    ("permutation no steps", "permutation", dict(info={"default_n_steps": None}), "Missing default_n_steps"),
    ("permutation bad steps", "permutation", dict(info={"default_n_steps": "-1"}), "invalid digit found in string"),
    ("pauli loads", "pauli", {}, None),
    ("pauli qubits first", "pauli", dict(info={"qubits": None}, models_path="/x"), "Mising num qubits"),
    ("pauli policy second", "pauli", dict(models_path="/x", act_gates={}),
     "Model not found: /x/pauli_network_4q_L_4.safetensors"),
    ("pauli no action gates", "pauli", dict(act_gates={}, act_perms={}), "Mising action gates"),
    ("pauli no action perms", "pauli", dict(act_perms={}, valid_perms={}), "Mising action permutations"),
    ("pauli no valid perms", "pauli", dict(valid_perms={}), "Mising valid permutations"),
    ("pauli no horizon", "pauli", dict(info={"horizon": None, "default_n_steps": None}),
     "Missing horizon value in model config."),
    ("pauli bad horizon", "pauli", dict(info={"horizon": "six"}), "invalid digit found in string"),
    ("pauli no steps", "pauli", dict(info={"default_n_steps": None}), "Missing default_n_steps"),
]

FAMILIES = {
    "clifford": ("CliffordSynthesis", clifford_args, CLIFFORD),
    "permutation": ("PermutationSynthesis", permutation_args, PERMUTATION),
    "pauli": ("PauliSynthesis", pauli_args, PAULI),
}


@pytest.mark.parametrize("case", ENTRY_CASES, ids=[c[0] for c in ENTRY_CASES])
def test_entry_steps_report_their_first_failure(native, capfd, case):
    _, family, changes, text = case
    cls, make_args, name = FAMILIES[family]
    capfd.readouterr()
    obj = getattr(native, cls)(**make_args(**changes))
    out = capfd.readouterr().out
    assert out == ("" if text is None else report(name, text))
    if family == "pauli":
        return  # the Pauli search is not wired to its table yet
    data = IDENTITY_3 if family == "clifford" else list(range(8))
    if text is None:
        assert obj.synthesize(name, data) == []
    else:
        with pytest.raises(RuntimeError, match=f"^Model {name} not found$"):
            obj.synthesize(name, data)


@pytest.mark.parametrize("family", sorted(FAMILIES))
def test_dicts_without_a_name_are_reported_and_skipped(native, capfd, family):
    cls, make_args, name = FAMILIES[family]
    args = make_args()
    args["model_info"] = [{}, {"qubits": "3"}] + args["model_info"]
    capfd.readouterr()
    getattr(native, cls)(**args)
    assert capfd.readouterr().out == "Error getting model_name\nError getting model_name\n"


def test_empty_dict_gives_an_empty_table(native, capfd):
    capfd.readouterr()
    obj = native.CliffordSynthesis([{}], {}, {}, {}, CLIFFORD_PATH)
    assert capfd.readouterr().out == "Error getting model_name\n"
    for call in (lambda: obj.synthesize("anything", [9]), lambda: obj.run("", 0, [9])):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) in ("Model anything not found", "Model  not found")


def test_the_last_entry_of_a_name_wins(native, capfd):
    # "qubits" 4 prepares the 3-qubit policy for a 4-qubit grid: its first step aborts.
    good = {"model_name": CLIFFORD, "qubits": "3", "default_n_steps": "10"}
    bad = {**good, "qubits": "4"}
    args = clifford_args()
    h0_grid = [6, 0, 0, 0, 9, 0, 0, 0, 9]
    kept_good = native.CliffordSynthesis(**{**args, "model_info": [bad, good]})
    assert kept_good.synthesize(CLIFFORD, h0_grid) == [("h", (0, 0), (0, 0))]
    kept_bad = native.CliffordSynthesis(**{**args, "model_info": [good, bad]})
    with pytest.raises(BaseException) as info:
        kept_bad.synthesize(CLIFFORD, h0_grid)
    assert is_native_abort(info.value)
    assert capfd.readouterr().out == ""


def test_every_entry_is_reported_in_list_order(native, capfd):
    args = permutation_args()
    info = args["model_info"][0]
    args["model_info"] = [{**info, "qubits": "q"}, {}, {**info, "model_name": "nope"}, info]
    capfd.readouterr()
    obj = native.PermutationSynthesis(**args)
    assert capfd.readouterr().out == (
        report(PERMUTATION, "invalid digit found in string") + "Error getting model_name\n"
        + report("nope", "Model not found: /models/permutation-ai-models/nope.safetensors"))
    assert obj.synthesize(PERMUTATION, list(range(8))) == []


@pytest.mark.parametrize("family", ["clifford", "pauli"])
@pytest.mark.parametrize("entry", [("h", []), ("cx", [1]), ("cnot", []), ("sx", [])])
def test_action_gate_with_too_few_qubits_aborts_the_constructor(native, family, entry):
    cls, make_args, name = FAMILIES[family]
    with pytest.raises(BaseException) as info:
        getattr(native, cls)(**make_args(act_gates={name: [("h", [0]), entry]}))
    assert is_native_abort(info.value)


def test_reports_bypass_python_level_stdout():
    code = textwrap.dedent(f"""
        import io, sys
        import korvel_zul_ai_local_transpiler_rs as native
        sys.stdout = io.StringIO()
        native.CliffordSynthesis([{{}}, {{"model_name": "m"}}], {{}}, {{}}, {{}}, "")
        sys.stderr.write("PYTHON-LEVEL:" + sys.stdout.getvalue())
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "Error getting model_name\nError loading model infor for m: Mising num qubits\n"
    assert out.stderr.endswith("PYTHON-LEVEL:")
