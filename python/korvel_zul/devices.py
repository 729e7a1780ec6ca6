"""Devices in the shapes that CircuitRouting.route and transpile take.

    dev = device("heavy_hex_127")
    router.route(circuit, 8, dev.coupling_map, dev.dists, dev.err_map, ["n_cnots"], dev.num_qubits)
    router.route(circuit, 8, metrics_names=["n_cnots"], **dev.routing_args())

Names: "line_N", "ring_N", "grid_RxC", "heavy_hex_RxC" (R full rows of C qubits), "heavy_hex_27",
"heavy_hex_33", "heavy_hex_127", "heavy_hex_133", "linear_function_K" (the graph of built-in
linear-function model K) and "27q_mirla" / "33q_dovrin" (the permutation models' devices, the same
maps as heavy_hex_27 and heavy_hex_33).
"""
from __future__ import annotations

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
    """The heavy-hex device of 27, 33, 127 or 133 qubits."""
    if num_qubits in _LARGE_HEAVY_HEX:
        return _from_layout(graphs.heavy_hex_patch(_LARGE_HEAVY_HEX[num_qubits], range(6)))
    key = {27: "27q_mirla", 33: "33q_dovrin"}.get(num_qubits)
    if key is None:
        raise ValueError(f"no heavy-hex device of {num_qubits} qubits; use heavy_hex_RxC for a lattice")
    return _from_layout(graphs.heavy_hex_patch(*catalog.DEVICE_PATCHES[key]))


_GENERATORS = [
    (re.compile(r"line_(\d+)"), lambda n: graphs.line(n)),
    (re.compile(r"ring_(\d+)"), lambda n: graphs.ring(n)),
    (re.compile(r"grid_(\d+)x(\d+)"), lambda r, c: graphs.grid(r, c)),
    (re.compile(r"heavy_hex_(\d+)x(\d+)"), lambda r, c: graphs.heavy_hex(r, c)),
]


def device(name: str, err_map=None) -> Device:
    """A named device (see the module docstring), optionally with error rates (one rate for all
    edges, or a dict from edge to rate)."""
    if name in ("27q_mirla", "33q_dovrin"):
        name = "heavy_hex_" + name[:2]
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
    raise ValueError(f"unknown device {name!r}")
