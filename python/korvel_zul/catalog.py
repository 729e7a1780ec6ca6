"""The stock model catalogue: which device every embedded policy serves, and its configuration.

For each configurable model this is the single source of truth for its coupling graph, its action
list (`act_gates`), the symmetries the search may look through (`valid_perms`), how a policy output
is mapped through each symmetry (`act_perms`) and its `model_info` strings. The model factory trains
each policy for exactly this configuration; `config(family)` hands it to the native constructors.

Symmetry conventions (why act_perms is what it is): every symmetry is a graph automorphism π read as
"observed qubit i is real qubit π(i)".

- Clifford: the observation is obs[a] = cells[σ[a]]; with σ[i·n + j] = π(i)·n + π(j) the policy sees
  the operator relabelled by π. A gate on observed qubits (q0, q1) is the gate on real qubits
  (π(q0), π(q1)), on the same side, so act_perms[m][v] is the index of act_gates[v] with its qubits
  mapped by π.
- Pauli: the network relabels rows and tableau columns with new i = old perm[i], so perm = π and
  act_perms is built exactly as for Clifford.
- Permutation: the observation is σ ∘ perm ∘ σ⁻¹, so observed position j is real position σ⁻¹(j) and
  a swap of observed (a, b) is the real swap (σ⁻¹(a), σ⁻¹(b)). The engine swaps (σ(a), σ(b)); both
  agree for every edge only when σ = σ⁻¹, so permutation models list only involutive automorphisms.
"""
from __future__ import annotations

import copy
import functools
import hashlib

from . import graphs

FAMILIES = ("clifford", "permutation", "pauli", "linear")

MODELS_PATH = {
    "clifford": "/models/clifford-ai-models",
    "permutation": "/models/permutation-ai-models",
    "pauli": "/models/pauli-ai-models",
}

PAULI_HORIZON = 6

# Every tree is drawn as a connected piece of a heavy-hex lattice: rows run left to right, bridges
# hang below a row qubit. T: a line with one pendant qubit. Y: three arms from one degree-3 qubit.
# H: two degree-3 qubits joined by a path, each with two arms. Numbered variants are other trees of
# the same family with the same qubit count; see docs/models.md for the arm lengths of each.
SHAPES = {
    "3L": "0 - 1 - 2",
    "4L": "0 - 1 - 2 - 3",
    "4T": """\
0 - 1 - 2
    |
    3""",
    "5L": "0 - 1 - 2 - 3 - 4",
    "5T": """\
0 - 1 - 2 - 3
    |
    4""",
    "6L": "0 - 1 - 2 - 3 - 4 - 5",
    "6T": """\
0 - 1 - 2 - 3 - 4
        |
        5""",
    "6Y": """\
0 - 1 - 2
    |
    3
    |
    4 - 5""",
    "7L": "0 - 1 - 2 - 3 - 4 - 5 - 6",
    "7T": """\
0 - 1 - 2 - 3 - 4 - 5
        |
        6""",
    "7T2": """\
0 - 1 - 2 - 3 - 4 - 5
    |
    6""",
    "7Y": """\
0 - 1 - 2 - 3 - 4
        |
        5
        |
        6""",
    "7H": """\
0 - 1 - 2
    |
    3
    |
4 - 5 - 6""",
    "8L": "0 - 1 - 2 - 3 - 4 - 5 - 6 - 7",
    "8T": """\
0 - 1 - 2 - 3 - 4 - 5 - 6
            |
            7""",
    "8T2": """\
0 - 1 - 2 - 3 - 4 - 5 - 6
        |
        7""",
    "8Y": """\
0 - 1 - 2 - 3 - 4
        |
        5
        |
        6 - 7""",
    "8Y2": """\
0 - 1 - 2
    |
    3
    |
    4 - 5 - 6 - 7""",
    "8H": """\
0 - 1 - 2
    |
    3
    |
4 - 5 - 6 - 7""",
    "9L": "0 - 1 - 2 - 3 - 4 - 5 - 6 - 7 - 8",
    "9T": """\
0 - 1 - 2 - 3 - 4 - 5 - 6 - 7
            |
            8""",
    "9Y": """\
0 - 1 - 2 - 3 - 4 - 5
        |
        6
        |
        7 - 8""",
    "9Y2": """\
0 - 1 - 2 - 3 - 4
        |
        5
        |
        6 - 7 - 8""",
    "9H": """\
0 - 1 - 2 - 3
    |
    4
    |
5 - 6 - 7 - 8""",
    "9H2": """\
    0 - 1 - 2
        |
        3
        |
4 - 5 - 6 - 7 - 8""",
    "9H3": """\
0 - 1 - 2
    |
    3
    |
4 - 5 - 6 - 7 - 8""",
    "9H4": """\
    0               1
    |               |
2 - 3 - 4 - 5 - 6 - 7 - 8""",
    "12O": """\
0 - 1 - 2 - 3 - 4 - 5
|                   |
11- 10- 9 - 8 - 7 - 6""",
}

# The devices of the two large permutation models. 27q_mirla is the 27-qubit IBM Falcon map in IBM's
# numbering, the device users compile for at that size; 33q_dovrin is a heavy-hex patch of our own,
# two rows of twelve joined by three bridges (two heavy hexagons) with pendant bridges above and below.
DEVICE_LAYOUTS = {
    "27q_mirla": graphs.falcon_27(),
    "33q_dovrin": graphs.heavy_hex_patch([(0, 11), (0, 11)], range(-1, 2), 1),
}

# (model name, shape) in the order of the embedded inventory.
CLIFFORD_MODELS = [
    ("mc_ft_3qL_v2", "3L"), ("mc_ft_5qL_v1", "5L"), ("mc_ft_5qT_v1", "5T"), ("mc_ft_7qH_v3", "7H"),
    ("vec_4qL_v1", "4L"), ("vec_4qT_v1", "4T"), ("vec_8qL_v9_r1", "8L"), ("vec_9qH3_v2", "9H3"),
    ("vec_9qL_v4", "9L"), ("vec_9qT_v2", "9T"), ("vec_ft_6qL_v1", "6L"), ("vec_ft_6qT_v1", "6T"),
    ("vec_ft_6qY_v1", "6Y"), ("vec_ft_7qL_v1", "7L"), ("vec_ft_7qT2_v1", "7T2"), ("vec_ft_7qT_v1", "7T"),
    ("vec_ft_7qY_v1", "7Y"), ("vec_ft_8qH_v1", "8H"), ("vec_ft_8qT2_v1", "8T2"), ("vec_ft_8qT_v1", "8T"),
    ("vec_ft_8qY2_v1", "8Y2"), ("vec_ft_8qY_v1", "8Y"), ("vec_ft_9qH2_v1", "9H2"), ("vec_ft_9qH4_v1", "9H4"),
    ("vec_ft_9qH_v1", "9H"), ("vec_ft_9qY2_v1", "9Y2"), ("vec_ft_9qY_v1", "9Y"),
]
PAULI_MODELS = [
    ("pauli_network_4q_L_4", "4L"), ("pauli_network_4q_T_1", "4T"), ("pauli_network_5q_L_4", "5L"),
    ("pauli_network_5q_T_4", "5T"), ("pauli_network_6q_L_3_ft", "6L"), ("pauli_network_6q_T_1_ft", "6T"),
    ("pauli_network_6q_Y_1_ft", "6Y"),
]
PERMUTATION_MODELS = [
    ("permutation_sb3_8qL_v1", "8L"), ("permutation_sb3_12qO_v1", "12O"),
    ("permutation_sb3_27q_mirla_v1", "27q_mirla"), ("permutation_sb3_33q_dovrin_v1", "33q_dovrin"),
]

# The coupling graphs of the 29 built-in linear-function models, by model_id.
LINEAR_FUNCTION_GRAPHS = [
    "0-2 1-2",
    "0-1 0-3 2-3",
    "0-3 1-3 2-3",
    "0-1 1-2 2-3 3-4",
    "0-2 1-2 2-3 3-4",
    "0-1 1-2 2-3 3-4 4-5",
    "0-2 1-2 2-3 3-4 4-5",
    "0-1 1-3 2-3 3-4 4-5",
    "0-1 1-3 2-3 3-4 4-5 5-6",
    "0-2 1-2 2-3 3-4 4-5 4-6",
    "0-1 1-2 2-4 3-6 4-5 5-6",
    "0-2 1-2 2-3 3-4 4-5 5-6",
    "0-1 1-2 2-3 2-5 3-4 5-6",
    "0-1 1-3 2-3 3-4 4-5 5-6 6-7",
    "0-2 1-2 2-3 3-4 4-5 4-6 6-7",
    "0-1 1-3 2-4 3-5 4-7 5-6 6-7",
    "0-2 1-2 2-3 3-5 4-7 5-6 6-7",
    "0-1 1-2 2-3 3-4 3-6 4-5 6-7",
    "0-1 1-2 2-4 3-6 4-5 4-7 5-6",
    "0-1 1-3 2-4 3-5 4-7 5-6 6-7 7-8",
    "0-1 1-3 2-4 3-5 4-7 5-6 5-8 6-7",
    "0-2 1-2 2-3 3-5 4-7 5-6 6-7 7-8",
    "0-1 1-3 2-3 3-4 4-5 5-6 5-7 7-8",
    "0-2 1-2 2-3 3-4 4-5 4-7 5-6 7-8",
    "0-2 1-2 2-3 3-5 4-7 5-6 5-8 6-7",
    "0-1 1-4 2-3 2-5 4-6 5-8 6-7 7-8",
    "0-2 1-2 2-4 3-5 4-6 5-8 6-7 7-8",
    "0-2 1-3 2-4 3-6 4-5 4-7 5-6 7-8",
    "0-1 1-2 2-4 3-6 4-5 4-7 5-6 7-8",
]

# Provisional step limits (default_n_steps), generous multiples of the expected solution lengths,
# until the factory sets them from measured ones.
STEP_LIMITS = {
    "clifford": lambda n: 10 * n * n,
    "pauli": lambda n: 250 * n,
    "permutation": lambda n: 2 * n * n,
}

# Step limits of trained models, set by the model factory from the lengths of the policy's own
# walks, with margin (`python -m training.step_limits FAMILY`): permutations and Pauli networks
# twice the 90th percentile of the walks that finish or 1.5 times the longest, whichever is more (a
# walk that loops never finishes, so the limit mostly bounds the steps it wastes); Clifford models
# 1.5 times the longest of the walks the search needed (the shortest of ten per target, measured
# under four times the provisional limit), never below the provisional limit; mc_ft_3qL_v2,
# vec_4qL_v1 and vec_4qT_v1 were measured before that as 1.5 times the longest single walk.
MEASURED_STEP_LIMITS: dict[str, dict[str, int]] = {
    "permutation": {"permutation_sb3_8qL_v1": 40, "permutation_sb3_12qO_v1": 60,
                    "permutation_sb3_27q_mirla_v1": 210, "permutation_sb3_33q_dovrin_v1": 310},
    "pauli": {"pauli_network_4q_L_4": 200, "pauli_network_4q_T_1": 200, "pauli_network_5q_L_4": 270,
              "pauli_network_5q_T_4": 260, "pauli_network_6q_L_3_ft": 400, "pauli_network_6q_T_1_ft": 360,
              "pauli_network_6q_Y_1_ft": 360},
    "clifford": {"mc_ft_3qL_v2": 78, "mc_ft_5qL_v1": 250, "mc_ft_5qT_v1": 250, "vec_4qL_v1": 228,
                 "vec_4qT_v1": 213, "vec_ft_6qL_v1": 360, "vec_ft_6qT_v1": 360, "vec_ft_6qY_v1": 360,
                 "mc_ft_7qH_v3": 490, "vec_ft_7qL_v1": 490, "vec_ft_7qT_v1": 490, "vec_ft_7qT2_v1": 490,
                 "vec_ft_7qY_v1": 490, "vec_8qL_v9_r1": 640, "vec_ft_8qH_v1": 640, "vec_ft_8qT_v1": 640,
                 "vec_ft_8qY_v1": 640, "vec_ft_8qT2_v1": 640, "vec_ft_8qY2_v1": 640, "vec_9qH3_v2": 810,
                 "vec_9qT_v2": 810, "vec_9qL_v4": 810, "vec_ft_9qH_v1": 810, "vec_ft_9qH2_v1": 810,
                 "vec_ft_9qH4_v1": 810, "vec_ft_9qY_v1": 810, "vec_ft_9qY2_v1": 810},
}

_SINGLE_QUBIT_ACTIONS = {"clifford": ("h", "s"), "pauli": ("h", "s", "sx")}
_TABLES = {"clifford": CLIFFORD_MODELS, "pauli": PAULI_MODELS, "permutation": PERMUTATION_MODELS}


def _check_family(family: str, allowed=FAMILIES) -> None:
    if family not in allowed:
        raise ValueError(f"unknown model family {family!r}; expected one of {', '.join(allowed)}")


def models(family: str) -> list:
    """The stock model names of a family, in embedding order ("linear": the ids 0..28)."""
    _check_family(family)
    if family == "linear":
        return list(range(len(LINEAR_FUNCTION_GRAPHS)))
    return [name for name, _ in _TABLES[family]]


def shape(family: str, model) -> str:
    """The shape key of a model: "7T2", "12O", "27q_mirla" ..."""
    _check_family(family, tuple(_TABLES))
    for name, key in _TABLES[family]:
        if name == model:
            return key
    raise KeyError(f"no {family} model named {model!r}")


@functools.cache
def _graph(family: str, model) -> tuple[int, tuple[graphs.Edge, ...]]:
    if family == "linear":
        if not isinstance(model, int) or not 0 <= model < len(LINEAR_FUNCTION_GRAPHS):
            raise KeyError(f"no linear-function model {model!r}; ids are 0..{len(LINEAR_FUNCTION_GRAPHS) - 1}")
        edges = graphs.parse_edge_text(LINEAR_FUNCTION_GRAPHS[model])
        return len(edges) + 1, tuple(edges)
    key = shape(family, model)
    if key in DEVICE_LAYOUTS:
        layout = DEVICE_LAYOUTS[key]
        return layout.num_qubits, tuple(layout.edges)
    n, edges = graphs.parse_drawing(SHAPES[key])
    return n, tuple(edges)


def topology(family: str, model) -> list[graphs.Edge]:
    """The model's undirected coupling edges, each (low, high), sorted."""
    return list(_graph(family, model)[1])


def num_qubits(family: str, model) -> int:
    return _graph(family, model)[0]


def drawing(family: str, model) -> str:
    """The picture of the model's coupling graph shown in docs/models.md."""
    key = shape(family, model)
    if key in DEVICE_LAYOUTS:
        return DEVICE_LAYOUTS[key].drawing()
    return SHAPES[key]


def action_gates(family: str, model) -> list[tuple[str, list[int]]]:
    """The action list: the single-qubit actions on every qubit (qubit by qubit, in the order h, s
    and, for Pauli, sx), then "cx" both ways on every edge: (a, b) then (b, a), edges as in
    `topology`."""
    _check_family(family, tuple(_SINGLE_QUBIT_ACTIONS))
    n = num_qubits(family, model)
    gates = [(name, [q]) for q in range(n) for name in _SINGLE_QUBIT_ACTIONS[family]]
    for a, b in topology(family, model):
        gates += [("cx", [a, b]), ("cx", [b, a])]
    return gates


def symmetries(family: str, model) -> list[tuple[int, ...]]:
    """The qubit automorphisms the search may use, identity first."""
    _check_family(family, tuple(_TABLES))
    found = graphs.automorphisms(*_graph(family, model))
    if family == "permutation":
        # The engine maps a chosen edge through σ itself while it observes through σ and σ⁻¹; the
        # two agree only for σ = σ⁻¹ (see the module docstring).
        found = [p for p in found if graphs.is_involution(p)]
    return found


def action_permutation(gates, pi) -> list[int]:
    """For each action v, the index of the same gate on the real qubits π(q) (see module docstring)."""
    index = {(name, tuple(qubits)): k for k, (name, qubits) in enumerate(gates)}
    return [index[(name, tuple(pi[q] for q in qubits))] for name, qubits in gates]


def cell_permutation(pi) -> list[int]:
    """The grid-cell map of a qubit map: observed cell (i, j) is real cell (π(i), π(j))."""
    n = len(pi)
    return [pi[i] * n + pi[j] for i in range(n) for j in range(n)]


def coupling_map_hash(edges) -> str:
    return hashlib.sha256(graphs.edge_text(edges).encode()).hexdigest()[:16]


def model_info(family: str, model) -> dict[str, str]:
    _check_family(family, tuple(_TABLES))
    n = num_qubits(family, model)
    edges = topology(family, model)
    info = {
        "model_name": model,
        "qubits": str(n),
        "default_n_steps": str(MEASURED_STEP_LIMITS.get(family, {}).get(model, STEP_LIMITS[family](n))),
        "topology": f"{shape(family, model)} {graphs.edge_text(edges)}",
    }
    if family == "permutation":
        info["coupling_map_hash"] = coupling_map_hash(edges)
    if family == "pauli":
        info["horizon"] = str(PAULI_HORIZON)
    return info


@functools.cache
def _config(family: str) -> dict:
    names = models(family)
    if family == "linear":
        return {}
    out = {"model_info": [model_info(family, m) for m in names]}
    if family == "permutation":
        out["cmap"] = {m: topology(family, m) for m in names}
        out["valid_perms"] = {m: [list(p) for p in symmetries(family, m)] for m in names}
    else:
        out["act_gates"] = {m: action_gates(family, m) for m in names}
        cells = family == "clifford"
        out["valid_perms"] = {m: [cell_permutation(p) if cells else list(p) for p in symmetries(family, m)]
                              for m in names}
        out["act_perms"] = {m: [action_permutation(out["act_gates"][m], p) for p in symmetries(family, m)]
                            for m in names}
    out["models_path"] = MODELS_PATH[family]
    return out


def config(family: str) -> dict:
    """The keyword arguments of the family's constructor holding every stock model, e.g.
    CliffordSynthesis(**config("clifford")). Each call returns a fresh copy."""
    _check_family(family)
    return copy.deepcopy(_config(family))


def synthesis(family: str):
    """A ready synthesis object of the native module with every stock model of the family."""
    _check_family(family)
    import korvel_zul_ai_local_transpiler_rs as native

    if family == "linear":
        return native.LinearFunctionSynthesis()
    cls = {"clifford": native.CliffordSynthesis, "permutation": native.PermutationSynthesis,
           "pauli": native.PauliSynthesis}[family]
    return cls(**_config(family))
