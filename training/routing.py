"""Tune the routing policy by black-box search.

    python -m training.routing [--budget-minutes M] [--runs 4] [--population 12]

The router feeds its network only the signs x[c, l] of how much candidate SWAP
c shortens the operations of lookahead layer l, and the hand-built weights
(training/routing_handmade.py) score each candidate from its own 8 inputs
through its own 16 hidden units, the same block for all 16 candidates. The
search keeps that structure and tunes the shared block: an 8 x 16 input
matrix, 16 hidden biases and 16 output weights (160 numbers, which expand to
the 37,136 parameters with every off-block entry zero). Sharing the block
keeps the policy indifferent to the candidates' order, which the router
shuffles anyway; b_out stays zero, since a bias common to all slots changes
no decision.

The search is CMA-ES started from the hand-built block. A candidate is scored
by routing every training circuit with korvel_factory (the product's own
`route`, `--runs` runs, best by CNOTs then layers) and taking the mean over
circuits of log(CNOTs / hand-built CNOTs), a SWAP counting as 3: 0 is the
hand-built policy, -0.05 is about 5% fewer CNOTs. The circuits are random
CNOT circuits of three densities and the two-qubit skeletons of
../shared/circuits, on line, grid and heavy-hex maps of 16 to 127 qubits; a
fixed part of them is held out for validation. Every few generations the
search mean is scored on the validation circuits, with the weights rounded
as the export rounds them; the best is exported to models/ when it beats the
hand-built weights there and a SWAP that helps the front layer still always
outscores doing nothing (front_gain_beats_doing_nothing), and the search stops when validation has not
improved for `--patience` checks. The search state is checkpointed after
every generation in training/checkpoints/, so a run resumes where the last
one stopped.
"""
from __future__ import annotations

import argparse
import json
import math
import time
import zlib
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

from korvel_zul import devices
from training import export, routing_handmade

ROOT = Path(__file__).resolve().parent.parent
CIRCUITS = ROOT.parent / "shared" / "circuits"
CHECKPOINTS = Path(__file__).resolve().parent / "checkpoints"
CACHE = Path(__file__).resolve().parent / "cache"
REPORTS = Path(__file__).resolve().parent / "reports"
METRICS = ["n_cnots", "layers"]

LAYERS = routing_handmade.LAYERS
CANDIDATES = routing_handmade.CANDIDATES
BLOCK_HIDDEN = routing_handmade.HIDDEN // CANDIDATES  # hidden units per candidate
DIM = LAYERS * BLOCK_HIDDEN + 2 * BLOCK_HIDDEN

# Devices of the training set, and the random circuits on each: CNOTs per qubit.
DEVICES = ("line_16", "grid_4x4", "heavy_hex_27", "grid_6x6", "heavy_hex_127")
DENSITIES = (2, 5, 10)
MAX_SKELETON_GATES = 2500  # keeps one evaluation of the whole set to seconds
VALIDATION_SHARE = 3  # one instance in three is held out
# Validation gain (mean log ratio) needed before weights are exported: routing is randomised, and
# the hand-built policy's own score wanders by a few tenths of a percent between measurements.
MIN_GAIN = -0.005


# The policy from the shared block -------------------------------------------------------------

def expand(theta: np.ndarray) -> dict[str, np.ndarray]:
    """The full policy arrays of a block vector: candidate c reads inputs 8c..8c+7 through
    hidden units 16c..16c+15."""
    theta = np.asarray(theta, np.float32)
    w_block = theta[: LAYERS * BLOCK_HIDDEN].reshape(LAYERS, BLOCK_HIDDEN)
    b_block = theta[LAYERS * BLOCK_HIDDEN: LAYERS * BLOCK_HIDDEN + BLOCK_HIDDEN]
    out_block = theta[LAYERS * BLOCK_HIDDEN + BLOCK_HIDDEN:]
    w_in = np.zeros((CANDIDATES * LAYERS, CANDIDATES * BLOCK_HIDDEN), np.float32)
    w_out = np.zeros((CANDIDATES * BLOCK_HIDDEN, CANDIDATES), np.float32)
    for c in range(CANDIDATES):
        w_in[c * LAYERS:(c + 1) * LAYERS, c * BLOCK_HIDDEN:(c + 1) * BLOCK_HIDDEN] = w_block
        w_out[c * BLOCK_HIDDEN:(c + 1) * BLOCK_HIDDEN, c] = out_block
    return {"w_in": w_in, "b_in": np.tile(b_block, CANDIDATES), "w_out": w_out,
            "b_out": np.zeros(CANDIDATES, np.float32)}


def contract(arrays: dict[str, np.ndarray]) -> np.ndarray:
    """The block vector of arrays that have the shared block structure (candidate 0's block)."""
    return np.concatenate([arrays["w_in"][:LAYERS, :BLOCK_HIDDEN].reshape(-1), arrays["b_in"][:BLOCK_HIDDEN],
                           arrays["w_out"][:BLOCK_HIDDEN, 0]]).astype(np.float64)


def handmade_theta() -> np.ndarray:
    theta = contract(routing_handmade.build())
    assert all(np.array_equal(expand(theta)[k], v) for k, v in routing_handmade.build().items())
    return theta


def block_scores(theta: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Every sign pattern of one candidate's 8 inputs ([6561, 8], the front layer first) and the
    score the block gives it, in half precision as exported."""
    arrays = {k: export.round_to_half(v) for k, v in expand(theta).items()}
    w = arrays["w_in"][:LAYERS, :BLOCK_HIDDEN].astype(np.float64)
    b = arrays["b_in"][:BLOCK_HIDDEN].astype(np.float64)
    out = arrays["w_out"][:BLOCK_HIDDEN, 0].astype(np.float64)
    patterns = np.array(np.meshgrid(*[[-1, 0, 1]] * LAYERS, indexing="ij")).reshape(LAYERS, -1).T
    return patterns, np.maximum(patterns @ w + b, 0) @ out


def front_gain_beats_doing_nothing(theta: np.ndarray) -> bool:
    """Whether a candidate that shortens the front layer always outscores an empty slot (all-zero
    inputs), whatever it does to later layers. The hand-built weights go further (see
    routing_handmade); the search may trade that for fewer CNOTs, but weights that could idle while
    a helpful SWAP exists are never exported."""
    patterns, scores = block_scores(theta)
    empty = scores[np.all(patterns == 0, axis=1)][0]
    return bool(np.all(scores[patterns[:, 0] == 1] > empty))


def blob(theta: np.ndarray) -> bytes:
    """The weights as the export writes them (half-precision values)."""
    return export.rounded_blob(expand(theta))


# Instances --------------------------------------------------------------------------------------

@dataclass
class Instance:
    name: str
    device: str
    gates: list  # (code, (q0, q1)) on logical qubits 0..width-1
    width: int

    @property
    def key(self) -> str:
        return f"{self.device}/{self.name}"

    @property
    def validation(self) -> bool:
        return zlib.crc32(self.key.encode()) % VALIDATION_SHARE == 0


def random_circuit(n: int, count: int, rng: np.random.Generator) -> list:
    gates = []
    for _ in range(count):
        a, b = rng.choice(n, 2, replace=False)
        gates.append((0, (int(a), int(b))))
    return gates


def skeletons(max_gates: int = MAX_SKELETON_GATES) -> list[tuple[str, int, list]]:
    """(name, width, gates) of the circuits under ../shared/circuits, small enough to route in
    a fraction of a second. Parsed once and kept in training/cache/."""
    cache = CACHE / "routing_skeletons.json"
    paths = sorted(CIRCUITS.rglob("*.qasm"))
    names = [str(p.relative_to(CIRCUITS)) for p in paths]
    known = json.loads(cache.read_text()) if cache.exists() else {}
    if sorted(known) != sorted(names):
        from training.sabre import skeleton  # Qiskit only when the cache is stale

        known = {}
        for name, path in zip(names, paths):
            width, gates = skeleton(path)
            known[name] = [width, gates]
        CACHE.mkdir(parents=True, exist_ok=True)
        cache.write_text(json.dumps(known))
    return [(name, known[name][0], [(c, tuple(q)) for c, q in known[name][1]]) for name in names
            if 0 < len(known[name][1]) <= max_gates]


def instances(device_names=DEVICES, densities=DENSITIES, max_gates: int = MAX_SKELETON_GATES,
              circuits: bool = True) -> list[Instance]:
    """Random circuits on every device at every density, and every skeleton on every device it
    fits (only the two smallest devices it fits, to keep the set balanced)."""
    out = []
    shared = skeletons(max_gates) if circuits else []
    sizes = {name: devices.device(name).num_qubits for name in device_names}
    for name in device_names:
        n = sizes[name]
        for density in densities:
            rng = np.random.default_rng(zlib.crc32(f"{name}/{density}".encode()))
            out.append(Instance(f"random_d{density}", name, random_circuit(n, density * n, rng), n))
    for circuit, width, gates in shared:
        fitting = sorted((n, name) for name, n in sizes.items() if n >= width)
        for _, name in fitting[:2]:
            out.append(Instance(circuit, name, gates, width))
    return out


def split(items: list[Instance]) -> tuple[list[Instance], list[Instance]]:
    return [i for i in items if not i.validation], [i for i in items if i.validation]


# Scoring ----------------------------------------------------------------------------------------

def cnot_count(gates) -> int:
    return sum(3 if code == 1 else 1 for code, _ in gates)


_DEVICES: dict[str, devices.Device] = {}


def device(name: str) -> devices.Device:
    if name not in _DEVICES:
        _DEVICES[name] = devices.device(name)
    return _DEVICES[name]


def route_counts(weights: bytes, items: list[Instance], runs: int) -> list[float]:
    """CNOTs of the best of `runs` routings of each instance. A policy that gets stuck (the router
    gives up after many decisions without progress) is inf on that instance and every later one:
    it would only get stuck again, at the same cost in time."""
    import korvel_factory

    policy = korvel_factory.RoutingPolicy(weights)
    counts = []
    for item in items:
        dev = device(item.device)
        try:
            routed, _ = policy.route(item.gates, runs, metrics_names=METRICS, **dev.routing_args())
        except RuntimeError:
            return counts + [math.inf] * (len(items) - len(counts))
        counts.append(float(cnot_count(routed)))
    return counts


def objective(counts: list[float], baseline: list[float]) -> float:
    """Mean log ratio to the baseline (one added to both, for circuits that cancel to nothing); a
    failed routing counts as ten times the baseline."""
    return float(np.mean([math.log(min((c + 1) / (b + 1), 10.0)) for c, b in zip(counts, baseline)]))


# CMA-ES -----------------------------------------------------------------------------------------

@dataclass
class Cma:
    """Covariance matrix adaptation evolution strategy (Hansen's standard update rules)."""

    mean: np.ndarray
    sigma: float
    population: int
    cov: np.ndarray = None
    path_c: np.ndarray = None
    path_s: np.ndarray = None
    generation: int = 0

    def __post_init__(self):
        n = len(self.mean)
        if self.cov is None:
            self.cov = np.eye(n)
            self.path_c = np.zeros(n)
            self.path_s = np.zeros(n)
        mu = self.population // 2
        w = np.log(mu + 0.5) - np.log(np.arange(1, mu + 1))
        self.weights = w / w.sum()
        self.mu_eff = 1 / np.sum(self.weights ** 2)
        self.c_c = (4 + self.mu_eff / n) / (n + 4 + 2 * self.mu_eff / n)
        self.c_s = (self.mu_eff + 2) / (n + self.mu_eff + 5)
        self.c_1 = 2 / ((n + 1.3) ** 2 + self.mu_eff)
        self.c_mu = min(1 - self.c_1, 2 * (self.mu_eff - 2 + 1 / self.mu_eff) / ((n + 2) ** 2 + self.mu_eff))
        self.damps = 1 + 2 * max(0, math.sqrt((self.mu_eff - 1) / (n + 1)) - 1) + self.c_s
        self.chi_n = math.sqrt(n) * (1 - 1 / (4 * n) + 1 / (21 * n * n))

    def _factor(self):
        vals, vecs = np.linalg.eigh((self.cov + self.cov.T) / 2)
        vals = np.maximum(vals, 1e-20)
        return vecs, np.sqrt(vals)

    def ask(self, rng: np.random.Generator) -> list[np.ndarray]:
        vecs, d = self._factor()
        z = rng.standard_normal((self.population, len(self.mean)))
        return [self.mean + self.sigma * (vecs @ (d * zi)) for zi in z]

    def tell(self, candidates: list[np.ndarray], scores: list[float]) -> None:
        n = len(self.mean)
        order = np.argsort(scores, kind="stable")
        mu = len(self.weights)
        steps = np.array([(candidates[i] - self.mean) / self.sigma for i in order[:mu]])
        step = self.weights @ steps
        self.mean = self.mean + self.sigma * step
        vecs, d = self._factor()
        inv_sqrt = vecs @ np.diag(1 / d) @ vecs.T
        self.path_s = (1 - self.c_s) * self.path_s + math.sqrt(self.c_s * (2 - self.c_s) * self.mu_eff) * (
            inv_sqrt @ step)
        self.generation += 1
        norm_s = np.linalg.norm(self.path_s)
        h_s = norm_s / math.sqrt(1 - (1 - self.c_s) ** (2 * self.generation)) < (1.4 + 2 / (n + 1)) * self.chi_n
        self.path_c = (1 - self.c_c) * self.path_c + h_s * math.sqrt(self.c_c * (2 - self.c_c) * self.mu_eff) * step
        rank_mu = (steps.T * self.weights) @ steps
        self.cov = ((1 - self.c_1 - self.c_mu) * self.cov
                    + self.c_1 * (np.outer(self.path_c, self.path_c)
                                  + (1 - h_s) * self.c_c * (2 - self.c_c) * self.cov)
                    + self.c_mu * rank_mu)
        self.sigma *= math.exp((self.c_s / self.damps) * (norm_s / self.chi_n - 1))

    def state(self) -> dict[str, np.ndarray]:
        return {"mean": self.mean, "sigma": np.array(self.sigma), "population": np.array(self.population),
                "cov": self.cov, "path_c": self.path_c, "path_s": self.path_s,
                "generation": np.array(self.generation)}

    @classmethod
    def from_state(cls, s) -> "Cma":
        return cls(s["mean"], float(s["sigma"]), int(s["population"]), s["cov"], s["path_c"], s["path_s"],
                   int(s["generation"]))


# The search -------------------------------------------------------------------------------------

@dataclass
class Settings:
    budget_s: float = 20 * 60
    runs: int = 4
    population: int = 12
    sigma: float = 0.03
    validate_every: int = 3
    patience: int = 4  # validation checks without improvement before stopping
    val_repeats: int = 3
    seed: int = 2026
    checkpoints: Path = CHECKPOINTS
    models_dir: Path = export.inventory.MODELS
    items: list = field(default_factory=list)


def baseline_counts(items: list[Instance], runs: int, repeats: int = 3) -> list[float]:
    """Hand-built CNOT counts, averaged over a few repeats since routing is randomised."""
    weights = blob(handmade_theta())
    runs_of = [route_counts(weights, items, runs) for _ in range(repeats)]
    return [float(np.mean(c)) for c in zip(*runs_of)]


def validation_score(theta: np.ndarray, val: list[Instance], val_base: list[float], settings: Settings) -> float:
    """The objective on the validation instances, over a few repeats: one routing of a small
    circuit is too noisy to pick the best mean by."""
    weights = blob(theta)
    repeats = [route_counts(weights, val, settings.runs) for _ in range(settings.val_repeats)]
    return objective([float(np.mean(c)) for c in zip(*repeats)], val_base)


def tune(settings: Settings) -> dict:
    """Runs (or resumes) the search until the budget is spent or validation stops improving;
    returns the progress record."""
    train, val = split(settings.items)
    ckpt = settings.checkpoints / "routing_cma.npz"
    progress_path = settings.checkpoints / "routing_progress.json"
    settings.checkpoints.mkdir(parents=True, exist_ok=True)
    keys = [i.key for i in settings.items]
    if ckpt.exists() and progress_path.exists() and json.loads(progress_path.read_text())["keys"] == keys:
        progress = json.loads(progress_path.read_text())
        cma = Cma.from_state(np.load(ckpt))
        print(f"resumed at generation {cma.generation}, best validation {progress['best_val']:+.4f}", flush=True)
    else:
        print(f"{len(train)} training and {len(val)} validation instances; measuring the hand-built policy",
              flush=True)
        base = baseline_counts(settings.items, settings.runs)
        progress = {"keys": keys, "baseline": base, "best_val": 0.0, "best_theta": handmade_theta().tolist(),
                    "stale": 0, "history": [], "exported": False, "done": False}
        cma = Cma(handmade_theta(), settings.sigma, settings.population)
    if progress["done"]:
        print("search finished earlier (validation stopped improving); nothing to do")
        return progress
    base = dict(zip(keys, progress["baseline"]))
    train_base = [base[i.key] for i in train]
    val_base = [base[i.key] for i in val]
    rng = np.random.default_rng(settings.seed + cma.generation)
    started = time.monotonic()
    gen_seconds: list[float] = []

    while True:
        t0 = time.monotonic()
        candidates = cma.ask(rng)
        scores = [objective(route_counts(blob(c), train, settings.runs), train_base) for c in candidates]
        cma.tell(candidates, scores)
        record = {"generation": cma.generation, "train_best": min(scores), "train_median": float(np.median(scores)),
                  "sigma": cma.sigma}
        if cma.generation % settings.validate_every == 0:
            val_score = validation_score(cma.mean, val, val_base, settings)
            record["val"] = val_score
            if val_score < progress["best_val"]:
                progress.update(best_val=val_score, best_theta=cma.mean.tolist(), stale=0)
                if val_score < MIN_GAIN and front_gain_beats_doing_nothing(cma.mean):
                    export.export_model("routing", "routing_policy", expand(cma.mean),
                                        models_dir=settings.models_dir)
                    progress["exported"] = True
            else:
                progress["stale"] += 1
        progress["history"].append(record)
        np.savez(ckpt, **cma.state())
        if progress["stale"] >= settings.patience:
            progress["done"] = True
        progress_path.write_text(json.dumps(progress) + "\n")

        gen_seconds.append(time.monotonic() - t0)
        elapsed = time.monotonic() - started
        # The search ends at the budget, or earlier once validation stops improving.
        per_generation = float(np.mean(gen_seconds))
        checks_left = (settings.patience - progress["stale"]) * settings.validate_every
        stale_eta = min(settings.budget_s - elapsed, checks_left * per_generation)
        print(f"generation {cma.generation}: train best {min(scores):+.4f} median {record['train_median']:+.4f}, "
              f"sigma {cma.sigma:.4f}" + (f", validation {record['val']:+.4f}" if "val" in record else "")
              + f", best validation {progress['best_val']:+.4f}; {gen_seconds[-1]:.0f} s per generation; "
              f"ETA {max(settings.budget_s - elapsed, 0) / 60:.1f} min (budget), "
              f"{max(stale_eta, 0) / 60:.1f} min if validation gains nothing more", flush=True)
        if progress["done"]:
            print("validation stopped improving: done")
            return progress
        if elapsed + gen_seconds[-1] > settings.budget_s:
            print("budget spent; run again to resume")
            return progress


def published_gate_met() -> bool:
    path = REPORTS / "routing.json"
    if not path.exists():
        return False
    entry = json.loads(path.read_text()).get("models", {}).get("routing_policy", {})
    return bool(entry.get("gate_met")) and bool(entry.get("beyond_met"))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--models", default="", help="ignored: the routing family has one policy")
    parser.add_argument("--budget-minutes", type=float, default=20.0)
    parser.add_argument("--runs", type=int, default=4)
    parser.add_argument("--population", type=int, default=12)
    parser.add_argument("--sigma", type=float, default=0.03)
    parser.add_argument("--patience", type=int, default=6, help="validation checks without improvement")
    args = parser.parse_args()
    if published_gate_met():
        print("routing_policy: the published report meets the gate and the 10% goal; skipped")
        return
    settings = Settings(budget_s=args.budget_minutes * 60, runs=args.runs, population=args.population,
                        sigma=args.sigma, patience=args.patience, items=instances())
    tune(settings)


if __name__ == "__main__":
    main()
