"""Devices in the shapes that CircuitRouting.route and transpile take.

    dev = device("heavy_hex_127")
    router.route(circuit, 8, dev.coupling_map, dev.dists, dev.err_map, ["n_cnots"], dev.num_qubits)
    router.route(circuit, 8, metrics_names=["n_cnots"], **dev.routing_args())

Names: "falcon_27" (the 27-qubit IBM Falcon map of FakeKolkata, FakeMontreal, ...), "line_N",
"ring_N", "grid_RxC", "heavy_hex_RxC" (R full rows of C qubits), "heavy_hex_27", "heavy_hex_33",
"heavy_hex_127", "heavy_hex_133", "linear_function_K" (the graph of built-in linear-function model K),
"27q_mirla" / "33q_dovrin" (the devices of the 27- and 33-qubit permutation models, the same maps as
falcon_27 and heavy_hex_33), and the IBM fake backends of qiskit-ibm-runtime by name ("fake_kolkata",
"FakeSherbrooke", "torino", "fez", ...).

heavy_hex_27 is a heavy-hex patch of 27 qubits (heavy_hex_33 two columns narrower), not the Falcon
graph: the two are not isomorphic, and no stock model serves heavy_hex_27. "27 qubits" of a real
device, and of the 27-qubit permutation model, means falcon_27.

`device` also takes a Qiskit Target, a BackendV2 or a CouplingMap; `from_target` reads the two-qubit
error rates of a Target or backend into the error map, which the router's "noise" metric uses.
"""
from __future__ import annotations

import functools
import re
from dataclasses import dataclass, field

from . import catalog, graphs

# Row spans of the large heavy-hex lattices: 127 qubits are seven rows of fifteen columns less a
# dangling corner at each end (144 edges); 133 qubits are a top row of fifteen, five rows of sixteen
# and a bottom row of fourteen (150 edges). Both have four bridges between each pair of rows.
_LARGE_HEAVY_HEX = {
    127: [(0, 13)] + [(0, 14)] * 5 + [(1, 14)],
    133: [(0, 14)] + [(0, 15)] * 5 + [(2, 15)],
}


@dataclass(frozen=True)
class Device:
    """A coupling graph with its routing inputs.

    coupling_map holds each undirected edge once, as (low, high); dists[a][b] is the number of edges
    on a shortest path (2147483647 where no path exists); err_map maps both orders of an edge to the
    two-qubit error rate (empty when no rates are given).
    """

    num_qubits: int
    coupling_map: list[tuple[int, int]]
    dists: list[list[int]] = field(repr=False)
    err_map: dict[tuple[int, int], float] = field(repr=False)
    layout: graphs.Layout | None = field(default=None, repr=False, compare=False)

    @classmethod
    def from_edges(cls, num_qubits: int, edges, err_map=None, layout=None) -> "Device":
        edges = graphs.canonical_edges(edges)
        for a, b in edges:
            if b >= num_qubits:
                raise ValueError(f"edge {a}-{b} leaves the {num_qubits} qubits")
        return cls(num_qubits, edges, graphs.distances(num_qubits, edges), _error_map(edges, err_map), layout)

    def with_errors(self, err_map) -> "Device":
        """The same device with error rates: one rate for every edge, or a dict from edge to rate."""
        return Device(self.num_qubits, self.coupling_map, self.dists, _error_map(self.coupling_map, err_map),
                      self.layout)

    def routing_args(self) -> dict:
        """The device's keyword arguments of route and transpile."""
        return {"coupling_map": self.coupling_map, "dists": self.dists, "err_map": self.err_map,
                "num_qubits": self.num_qubits}

    def drawing(self) -> str:
        if self.layout is None:
            raise ValueError("this device has no drawing")
        return self.layout.drawing()


def _error_map(edges, rates) -> dict[tuple[int, int], float]:
    if rates is None:
        return {}
    if isinstance(rates, (int, float)):
        rates = {edge: float(rates) for edge in edges}
    out = {}
    for (a, b), rate in rates.items():
        if (min(a, b), max(a, b)) not in edges:
            raise ValueError(f"error rate given for {a}-{b}, which is not an edge")
        out[(a, b)] = out[(b, a)] = float(rate)
    return out


def _from_layout(layout: graphs.Layout, err_map=None) -> Device:
    return Device.from_edges(layout.num_qubits, layout.edges, err_map, layout)


def heavy_hex(num_qubits: int) -> Device:
    """The heavy-hex patch of 27, 33, 127 or 133 qubits. The 127- and 133-qubit ones are the Eagle
    and Heron r1 maps, the 33-qubit one the 33-qubit permutation model's device; the 27-qubit one is
    that patch two columns narrower, not the Falcon map (falcon_27, the 27-qubit permutation model's
    device), with which it is not isomorphic."""
    if num_qubits in _LARGE_HEAVY_HEX:
        return _from_layout(graphs.heavy_hex_patch(_LARGE_HEAVY_HEX[num_qubits], range(6)))
    if num_qubits == 27:
        return _from_layout(graphs.heavy_hex_patch([(0, 9), (0, 9)], range(-1, 2), 1))
    if num_qubits == 33:
        return _from_layout(catalog.DEVICE_LAYOUTS["33q_dovrin"])
    raise ValueError(f"no heavy-hex device of {num_qubits} qubits; use heavy_hex_RxC for a lattice")


# The 27-qubit Falcon coupling map (FakeKolkata, FakeMontreal, FakeMumbai, ...), each edge once.
FALCON_27_EDGES = graphs.falcon_27().edges


def fake_backend(name: str):
    """The IBM fake backend of qiskit-ibm-runtime called `name` ("fake_kolkata", "FakeKolkataV2",
    "kolkata"); ValueError when there is none."""
    key = name.lower().replace("_", "").replace("-", "")
    key = key[4:] if key.startswith("fake") else key
    try:
        from qiskit_ibm_runtime import fake_provider
    except ImportError:
        raise ValueError(f"unknown device {name!r} (the IBM fake backends need qiskit-ibm-runtime: "
                         "pip install korvel-zul[qiskit])") from None
    for attr in dir(fake_provider):
        low = attr.lower()
        if low.startswith("fake") and low[4:] in (key, key + "v2"):
            return getattr(fake_provider, attr)()
    raise ValueError(f"unknown device {name!r}")


def _two_qubit_rates(target) -> dict[tuple[int, int], float]:
    """The smallest error rate of any two-qubit operation on each edge of a Target, either order."""
    rates = {}
    for name in target.operation_names:
        props = target[name]
        for qargs, prop in props.items():
            if qargs is None or len(qargs) != 2 or prop is None or prop.error is None:
                continue
            edge = (min(qargs), max(qargs))
            rates[edge] = min(rates.get(edge, 1.0), float(prop.error))
    return rates


def from_target(obj, noise: bool = False) -> Device:
    """The device of a Qiskit Target, BackendV2 or CouplingMap (directed edges become undirected);
    with noise, the Target's two-qubit error rates fill the error map."""
    target = getattr(obj, "target", None) if not hasattr(obj, "build_coupling_map") else obj
    if target is not None:
        cmap = target.build_coupling_map()
        num_qubits = target.num_qubits
        if cmap is None:
            raise ValueError("the target has no two-qubit operation restricted to qubit pairs, so there is "
                             "nothing to route onto")
        edges = cmap.get_edges()
    elif hasattr(obj, "get_edges"):
        edges, num_qubits = obj.get_edges(), obj.size()
    else:
        raise ValueError(f"expected a Target, a BackendV2 or a CouplingMap, not {type(obj).__name__}")
    canonical = graphs.canonical_edges(edges)
    rates = None
    if noise and target is not None:
        rates = {e: r for e, r in _two_qubit_rates(target).items() if e in canonical} or None
    return _device_of(num_qubits, tuple(canonical), None if rates is None else tuple(sorted(rates.items())))


@functools.lru_cache(maxsize=16)
def _device_of(num_qubits: int, edges: tuple, rates: tuple | None) -> Device:
    # A pass manager builds the device of its target for several passes, and a batch for every
    # circuit; the distances of a 133-qubit map take longer than compiling a small circuit.
    return Device.from_edges(num_qubits, list(edges), None if rates is None else dict(rates))


_GENERATORS = [
    (re.compile(r"line_(\d+)"), lambda n: graphs.line(n)),
    (re.compile(r"ring_(\d+)"), lambda n: graphs.ring(n)),
    (re.compile(r"grid_(\d+)x(\d+)"), lambda r, c: graphs.grid(r, c)),
    (re.compile(r"heavy_hex_(\d+)x(\d+)"), lambda r, c: graphs.heavy_hex(r, c)),
]


def device(name, err_map=None) -> Device:
    """A named device (see the module docstring), or the device of a Target, BackendV2 or
    CouplingMap, optionally with error rates (one rate for all edges, or a dict from edge to rate)."""
    if not isinstance(name, str):
        return from_target(name).with_errors(err_map)
    if name == "falcon_27":
        return _from_layout(graphs.falcon_27(), err_map)
    if name in catalog.DEVICE_LAYOUTS:
        return _from_layout(catalog.DEVICE_LAYOUTS[name], err_map)
    m = re.fullmatch(r"heavy_hex_(\d+)", name)
    if m:
        return heavy_hex(int(m.group(1))).with_errors(err_map)
    m = re.fullmatch(r"linear_function_(\d+)", name)
    if m:
        k = int(m.group(1))
        return Device.from_edges(catalog.num_qubits("linear", k), catalog.topology("linear", k), err_map)
    for pattern, make in _GENERATORS:
        m = pattern.fullmatch(name)
        if m:
            sizes = [int(g) for g in m.groups()]
            if min(sizes) < 1:
                raise ValueError(f"device {name!r} has no qubits")
            return _from_layout(make(*sizes), err_map)
    return from_target(fake_backend(name)).with_errors(err_map)
