"""The stock model catalogue: topologies, configurations and their consistency with the engines."""
import itertools
import json
import random
import re
from pathlib import Path

import pytest

import engine_model as em
from korvel_zul import catalog, graphs

ROOT = Path(__file__).resolve().parent.parent
INVENTORY = json.loads((ROOT / "models" / "inventory.json").read_text())
CONFIGURABLE = ("clifford", "permutation", "pauli")
CLASSES = {"clifford": "CliffordSynthesis", "permutation": "PermutationSynthesis", "pauli": "PauliSynthesis"}
OUTPUT_LAYER = {"clifford": "7.weight", "permutation": "4.weight", "pauli": "4.weight"}
STOCK = [(family, name) for family in CONFIGURABLE for name in catalog.models(family)]


def inventory_entry(family, name):
    return next(e for e in INVENTORY[family] if e["name"] == name)


@pytest.fixture(scope="module")
def configs():
    return {family: catalog.config(family) for family in CONFIGURABLE}


def edge_set(edges):
    return {(min(a, b), max(a, b)) for a, b in edges}


def arms(n, edges, centre):
    """The qubit counts of the pieces left when the centre is cut out, shortest first."""
    cut = graphs.distances(n, [e for e in edges if centre not in e])
    return sorted(n - cut[v].count(graphs.DISTS_MAX_VALUE) for v in graphs.adjacency(n, edges)[centre])


def tree_canon(n, edges):
    """A canonical text of a tree (rooted at its centre), equal for isomorphic trees only."""
    adj = graphs.adjacency(n, edges)
    degree = [len(a) for a in adj]
    layer = [q for q in range(n) if degree[q] <= 1]
    remaining = n
    while remaining > 2:
        remaining -= len(layer)
        nxt = []
        for leaf in layer:
            for v in adj[leaf]:
                degree[v] -= 1
                if degree[v] == 1:
                    nxt.append(v)
        layer = nxt

    def rooted(v, parent):
        return "(" + "".join(sorted(rooted(w, v) for w in adj[v] if w != parent)) + ")"

    return min(rooted(c, None) for c in layer)


# --- the model list and its sizes --------------------------------------------------------------------


@pytest.mark.parametrize("family", CONFIGURABLE)
def test_models_are_the_embedded_inventory_in_order(family):
    assert catalog.models(family) == [e["name"] for e in INVENTORY[family]]


def test_linear_models_are_the_ids_of_the_embedded_graphs():
    assert catalog.models("linear") == list(range(len(INVENTORY["linear_function"])))
    for k in catalog.models("linear"):
        n = catalog.num_qubits("linear", k)
        edges = catalog.topology("linear", k)
        assert n == INVENTORY["linear_function"][k]["qubits"]
        assert len(edges) == n - 1 and len(graphs.automorphisms(n, edges)) >= 1
        assert all(d < graphs.DISTS_MAX_VALUE for d in graphs.distances(n, edges)[0])


@pytest.mark.parametrize("family,name", STOCK)
def test_sizes_match_the_embedded_policy(configs, family, name):
    entry = inventory_entry(family, name)
    cfg = configs[family]
    n = catalog.num_qubits(family, name)
    info = next(i for i in cfg["model_info"] if i["model_name"] == name)
    assert int(info["qubits"]) == n == entry["qubits"]
    outputs = entry["tensors"][OUTPUT_LAYER[family]][0]
    if family == "permutation":
        assert len(cfg["cmap"][name]) + 1 == outputs
        assert entry["tensors"]["0.weight"][1] == n * n
    else:
        assert len(cfg["act_gates"][name]) + 1 == outputs
        inputs = {"clifford": ("3.weight", 16 * n * n), "pauli": ("0.weight", 2 * n * (2 * n + catalog.PAULI_HORIZON))}
        layer, size = inputs[family]
        assert entry["tensors"][layer][1] == size
    assert entry["key"] == cfg["models_path"] + "/" + name + ".safetensors"


@pytest.mark.parametrize("family", CONFIGURABLE)
def test_model_info_holds_the_required_strings(configs, family):
    required = {"model_name", "qubits", "default_n_steps", "topology"}
    required |= {"permutation": {"coupling_map_hash"}, "pauli": {"horizon"}}.get(family, set())
    hashes = set()
    for info in configs[family]["model_info"]:
        assert required <= set(info)
        assert all(isinstance(v, str) for v in info.values())
        assert re.fullmatch(r"\d+", info["default_n_steps"]) and int(info["default_n_steps"]) >= 1
        if family == "pauli":
            assert info["horizon"] == "6"
        if family == "permutation":
            hashes.add(info["coupling_map_hash"])
    if family == "permutation":
        assert len(hashes) == len(configs[family]["model_info"])


def test_config_returns_a_fresh_copy():
    first = catalog.config("clifford")
    first["act_gates"]["mc_ft_3qL_v2"].clear()
    assert catalog.config("clifford")["act_gates"]["mc_ft_3qL_v2"]


@pytest.mark.parametrize("bad", ["linear_function", "Clifford", ""])
def test_unknown_family_is_refused(bad):
    with pytest.raises(ValueError, match="unknown model family"):
        catalog.models(bad)


# --- topologies ------------------------------------------------------------------------------------


def shape_letter(family, name):
    key = catalog.shape(family, name)
    return re.fullmatch(r"\d+([A-Z])\d?", key).group(1) if re.fullmatch(r"\d+[A-Z]\d?", key) else key


@pytest.mark.parametrize("family,name", [s for s in STOCK if s[0] != "permutation"])
def test_tree_models_have_the_shape_their_name_says(family, name):
    n = catalog.num_qubits(family, name)
    edges = catalog.topology(family, name)
    adj = graphs.adjacency(n, edges)
    assert len(edges) == n - 1 and max(graphs.distances(n, edges)[0]) < graphs.DISTS_MAX_VALUE
    branch = [q for q in range(n) if len(adj[q]) == 3]
    assert max(len(a) for a in adj) <= 3
    # heavy-hex pieces: two degree-3 qubits are never neighbours
    assert not any(b in adj[a] for a in branch for b in branch)
    letter = shape_letter(family, name)
    if letter == "L":
        assert branch == []
    elif letter in "TY":
        assert len(branch) == 1
        arm_lengths = arms(n, edges, branch[0])
        assert sum(arm_lengths) == n - 1
        if letter == "T":
            assert arm_lengths[0] == 1, "a T is a line with one pendant qubit"
    else:
        assert letter == "H" and len(branch) == 2


def test_shapes_of_one_size_and_family_differ():
    seen = {}
    for family, name in STOCK:
        key = catalog.shape(family, name)
        if family != "permutation":
            canon = tree_canon(catalog.num_qubits(family, name), catalog.topology(family, name))
            assert seen.setdefault(canon, key) == key, f"{key} and {seen[canon]} are the same tree"


def test_pauli_and_clifford_models_of_one_shape_share_the_graph():
    for name, key in catalog.PAULI_MODELS:
        clifford_name = next(n for n, k in catalog.CLIFFORD_MODELS if k == key)
        assert catalog.topology("pauli", name) == catalog.topology("clifford", clifford_name)


def test_permutation_devices():
    def degrees(name):
        n = catalog.num_qubits("permutation", name)
        return n, sorted(len(a) for a in graphs.adjacency(n, catalog.topology("permutation", name)))

    assert degrees("permutation_sb3_8qL_v1") == (8, [1, 1] + [2] * 6)
    assert degrees("permutation_sb3_12qO_v1") == (12, [2] * 12)
    for name, (n, m) in {"permutation_sb3_27q_mirla_v1": (27, 28), "permutation_sb3_33q_dovrin_v1": (33, 34)}.items():
        assert catalog.num_qubits("permutation", name) == n
        assert len(catalog.topology("permutation", name)) == m
    for name in catalog.models("permutation"):
        n = catalog.num_qubits("permutation", name)
        assert max(graphs.distances(n, catalog.topology("permutation", name))[0]) < graphs.DISTS_MAX_VALUE


def test_docs_show_every_model_and_drawing():
    text = (ROOT / "docs" / "models.md").read_text()
    for family, name in STOCK:
        assert name in text
        assert catalog.drawing(family, name) in text, f"docs/models.md lacks the drawing of {name}"


@pytest.mark.parametrize("family,name", STOCK)
def test_drawing_is_the_topology(family, name):
    assert graphs.parse_drawing(catalog.drawing(family, name)) == (catalog.num_qubits(family, name),
                                                                     catalog.topology(family, name))


# --- symmetries -------------------------------------------------------------------------------------


def qubit_maps(family, cfg, name):
    n = catalog.num_qubits(family, name)
    if family == "clifford":
        return [tuple(cells[i * n + i] // n for i in range(n)) for cells in cfg["valid_perms"][name]]
    return [tuple(p) for p in cfg["valid_perms"][name]]


@pytest.mark.parametrize("family,name", STOCK)
def test_symmetries_are_every_automorphism(configs, family, name):
    cfg = configs[family]
    n = catalog.num_qubits(family, name)
    edges = edge_set(catalog.topology(family, name))
    maps = qubit_maps(family, cfg, name)
    assert maps[0] == tuple(range(n))
    assert len(set(maps)) == len(maps)
    for pi in maps:
        assert sorted(pi) == list(range(n))
        assert edge_set((pi[a], pi[b]) for a, b in edges) == edges
        if family == "clifford":
            assert cfg["valid_perms"][name][maps.index(pi)] == [pi[i] * n + pi[j] for i in range(n) for j in range(n)]
        if family == "permutation":
            assert all(pi[pi[q]] == q for q in range(n))
    if n <= 8:
        every = [p for p in itertools.permutations(range(n)) if edge_set((p[a], p[b]) for a, b in edges) == edges]
        if family == "permutation":
            every = [p for p in every if all(p[p[q]] == q for q in range(n))]
        assert sorted(maps) == every


def test_ring_lists_its_involutions_only():
    # The dihedral group of the 12-ring has 24 elements; its involutions are the identity, the
    # half turn and the twelve reflections.
    maps = catalog.symmetries("permutation", "permutation_sb3_12qO_v1")
    assert len(maps) == 14
    assert len(graphs.automorphisms(12, catalog.topology("permutation", "permutation_sb3_12qO_v1"))) == 24


@pytest.mark.parametrize("family,name", [s for s in STOCK if s[0] != "permutation"])
def test_action_lists_follow_the_documented_order(configs, family, name):
    n = catalog.num_qubits(family, name)
    gates = configs[family]["act_gates"][name]
    singles = ("h", "s") if family == "clifford" else ("h", "s", "sx")
    assert gates[:len(singles) * n] == [(g, [q]) for q in range(n) for g in singles]
    cx = gates[len(singles) * n:]
    assert cx[0::2] == [("cx", [a, b]) for a, b in catalog.topology(family, name)]
    assert cx[1::2] == [("cx", [b, a]) for a, b in catalog.topology(family, name)]


@pytest.mark.parametrize("family,name", [s for s in STOCK if s[0] != "permutation"])
def test_act_perms_map_each_output_to_the_same_gate_on_mapped_qubits(configs, family, name):
    cfg = configs[family]
    gates = cfg["act_gates"][name]
    maps = qubit_maps(family, cfg, name)
    assert len(cfg["act_perms"][name]) == len(maps)
    for pi, act in zip(maps, cfg["act_perms"][name]):
        assert sorted(act) == list(range(len(gates)))
        for v, k in enumerate(act):
            assert gates[k] == (gates[v][0], [pi[q] for q in gates[v][1]])


def random_grid(rng, n):
    return [rng.randrange(16) for _ in range(n * n)]


@pytest.mark.parametrize("name", catalog.models("clifford"))
def test_clifford_policy_sees_its_action_applied_in_its_own_frame(configs, name):
    """Whatever symmetry and side the engine draws, the next observation is the current one with
    the chosen output's gate applied to it (on the input side of what the policy sees)."""
    cfg = {k: configs["clifford"][k][name] for k in ("act_gates", "act_perms", "valid_perms")}
    rng = random.Random(name)
    n = catalog.num_qubits("clifford", name)
    for m, sigma in enumerate(cfg["valid_perms"]):
        cells = random_grid(rng, n)
        for inverse in (False, True):
            seen = em.clifford_observe(cells, sigma, inverse)
            for v, gate in enumerate(cfg["act_gates"]):
                after = em.clifford_engine_step(cells, cfg, m, v, inverse)
                expected = list(seen)
                em.clifford_apply(expected, gate, input_side=True)
                assert em.clifford_observe(after, sigma, inverse) == expected, (m, v, inverse)


def test_frame_check_catches_the_opposite_direction(configs):
    # Mapping outputs through π⁻¹ instead of π breaks the frame as soon as π is not an involution.
    name = "vec_ft_7qY_v1"
    cfg = {k: configs["clifford"][k][name] for k in ("act_gates", "valid_perms")}
    maps = qubit_maps("clifford", configs["clifford"], name)
    cfg["act_perms"] = [catalog.action_permutation(cfg["act_gates"], em.inverse_permutation(pi)) for pi in maps]
    cells = random_grid(random.Random(1), 7)
    broken = 0
    for m, sigma in enumerate(cfg["valid_perms"]):
        for v, gate in enumerate(cfg["act_gates"]):
            expected = em.clifford_observe(cells, sigma, False)
            em.clifford_apply(expected, gate, input_side=True)
            broken += em.clifford_observe(em.clifford_engine_step(cells, cfg, m, v, False), sigma, False) != expected
    assert broken > 0


@pytest.mark.parametrize("name", catalog.models("pauli"))
def test_pauli_policy_sees_its_action_applied_in_its_own_frame(configs, name):
    cfg = configs["pauli"]
    gates, act_perms = cfg["act_gates"][name], cfg["act_perms"][name]
    n = catalog.num_qubits("pauli", name)
    rng = random.Random(name)
    width = 2 * n + catalog.PAULI_HORIZON
    for m, perm in enumerate(cfg["valid_perms"][name]):
        matrix = [[rng.randrange(2) for _ in range(width)] for _ in range(2 * n)]
        seen = em.pauli_observe(matrix, n, perm)
        for v, gate in enumerate(gates):
            after = [list(r) for r in matrix]
            em.pauli_apply(after, n, gates[act_perms[m][v]])
            expected = [list(r) for r in seen]
            em.pauli_apply(expected, n, gate)
            assert em.pauli_observe(after, n, perm) == expected, (m, v)


@pytest.mark.parametrize("name", catalog.models("permutation"))
def test_permutation_policy_sees_its_swap_applied_in_its_own_frame(configs, name):
    cfg = configs["permutation"]
    cmap = cfg["cmap"][name]
    n = catalog.num_qubits("permutation", name)
    rng = random.Random(name)
    for sigma in cfg["valid_perms"][name]:
        perm = list(range(n))
        rng.shuffle(perm)
        for inverted in (perm, em.inverse_permutation(perm)):
            seen = em.permutation_observe(inverted, sigma)
            for v, (a, b) in enumerate(cmap):
                expected = list(seen)
                expected[a], expected[b] = expected[b], expected[a]
                after = em.permutation_engine_step(inverted, cmap, sigma, v)
                assert em.permutation_observe(after, sigma) == expected, (sigma, v)


def test_a_rotation_of_the_ring_would_break_the_permutation_frame():
    name = "permutation_sb3_12qO_v1"
    cmap = catalog.topology("permutation", name)
    turn = [(q + 1) % 12 for q in range(12)]
    perm = list(range(12))
    random.Random(3).shuffle(perm)
    seen = em.permutation_observe(perm, turn)
    expected = list(seen)
    a, b = cmap[0]
    expected[a], expected[b] = expected[b], expected[a]
    assert em.permutation_observe(em.permutation_engine_step(perm, cmap, turn, 0), turn) != expected


# --- the product constructors ------------------------------------------------------------------------


@pytest.mark.parametrize("family", CONFIGURABLE)
def test_every_stock_model_loads_without_a_printed_error(native, family, capfd):
    capfd.readouterr()
    getattr(native, CLASSES[family])(**catalog.config(family))
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("family", CONFIGURABLE + ("linear",))
def test_synthesis_helper_builds_the_native_object(native, family, capfd):
    obj = catalog.synthesis(family)
    assert type(obj).__name__ == (CLASSES.get(family) or "LinearFunctionSynthesis")
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("family,name", [s for s in STOCK if s[0] != "permutation"] + [("permutation",
                                                                                         "permutation_sb3_12qO_v1")])
def test_isomorphism_finds_a_map_onto_a_relabelled_graph(family, name):
    n, edges = catalog.num_qubits(family, name), catalog.topology(family, name)
    sigma = random.Random(name).sample(range(n), n)
    relabelled = [(sigma[a], sigma[b]) for a, b in edges]
    pi = graphs.isomorphism(n, relabelled, edges)
    assert edge_set((pi[a], pi[b]) for a, b in relabelled) == edge_set(edges)
    assert graphs.isomorphism(n, edges, edges) == tuple(range(n))


@pytest.mark.parametrize("a,b", [("4L", "4T"), ("7T", "7T2"), ("9H", "9H4")])
def test_isomorphism_of_different_shapes_is_none(a, b):
    n, first = graphs.parse_drawing(catalog.SHAPES[a])
    _, second = graphs.parse_drawing(catalog.SHAPES[b])
    assert graphs.isomorphism(n, first, second) is None
