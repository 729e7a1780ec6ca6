"""Tune the routing policy by black-box search.

    python -m training.routing [--budget-minutes M] [--runs 4] [--population 12] ... (training/cli.py)

The router's network scores each candidate SWAP through one block shared by all candidates
(training/routing_block.py); the search tunes that block's 160 numbers.

CMA-ES from the hand-built block scores each candidate by routing every training circuit
(training/routing_scores.py): 0 is the hand-built policy, -0.05 about 5% fewer CNOTs. Every
`validate_every` generations the search mean is scored on held-out circuits with the weights
rounded as the export rounds them; the best is exported when it gains MIN_GAIN or more and a SWAP
that helps the front layer still outscores doing nothing, and the search stops after `patience`
checks without a gain. Its state is checkpointed every generation, so a run resumes.
"""
from __future__ import annotations

import json
import time
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

from training import cli, export
from training.cma import Cma
from training.progress import CHECKPOINTS, published_row
from training.routing_block import blob, expand, front_gain_beats_doing_nothing, handmade_theta
from training.routing_instances import Instance, instances, split
from training.routing_scores import baseline_counts, objective, route_counts, validation_score

# Validation gain (mean log ratio) needed before weights are exported: routing is randomised, and
# the hand-built policy's own score wanders by a few tenths of a percent between measurements.
MIN_GAIN = -0.005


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


def start(settings: Settings, keys: list[str], ckpt: Path, progress_path: Path) -> tuple[dict, Cma]:
    """The search's progress record and state: resumed where they were saved for the same
    instances, else fresh from the hand-built block with its counts as the baseline."""
    if ckpt.exists() and progress_path.exists() and json.loads(progress_path.read_text())["keys"] == keys:
        progress = json.loads(progress_path.read_text())
        cma = Cma.from_state(np.load(ckpt))
        print(f"resumed at generation {cma.generation}, best validation {progress['best_val']:+.4f}", flush=True)
        return progress, cma
    train, val = split(settings.items)
    print(f"{len(train)} training and {len(val)} validation instances; measuring the hand-built policy", flush=True)
    progress = {"keys": keys, "baseline": baseline_counts(settings.items, settings.runs), "best_val": 0.0,
                "best_theta": handmade_theta().tolist(), "stale": 0, "history": [], "exported": False, "done": False}
    return progress, Cma(handmade_theta(), settings.sigma, settings.population)


def validate(cma: Cma, progress: dict, val: list[Instance], val_base: list[float], settings: Settings) -> float:
    """Scores the search mean on the validation instances; a new best is kept, and exported when
    it gains enough and a helpful SWAP still beats doing nothing."""
    score = validation_score(cma.mean, val, val_base, settings.runs, settings.val_repeats)
    if score >= progress["best_val"]:
        progress["stale"] += 1
        return score
    progress.update(best_val=score, best_theta=cma.mean.tolist(), stale=0)
    if score < MIN_GAIN and front_gain_beats_doing_nothing(cma.mean):
        export.export_model("routing", "routing_policy", expand(cma.mean), models_dir=settings.models_dir)
        progress["exported"] = True
    return score


def tune(settings: Settings) -> dict:
    """Runs (or resumes) the search until the budget is spent or validation stops improving;
    returns the progress record."""
    train, val = split(settings.items)
    ckpt = settings.checkpoints / "routing_cma.npz"
    progress_path = settings.checkpoints / "routing_progress.json"
    settings.checkpoints.mkdir(parents=True, exist_ok=True)
    progress, cma = start(settings, [i.key for i in settings.items], ckpt, progress_path)
    if progress["done"]:
        print("search finished earlier (validation stopped improving); nothing to do")
        return progress
    base = dict(zip(progress["keys"], progress["baseline"]))
    train_base, val_base = [base[i.key] for i in train], [base[i.key] for i in val]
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
            record["val"] = validate(cma, progress, val, val_base, settings)
        progress["history"].append(record)
        progress["done"] = progress["stale"] >= settings.patience
        np.savez(ckpt, **cma.state())
        progress_path.write_text(json.dumps(progress) + "\n")
        gen_seconds.append(time.monotonic() - t0)
        elapsed = time.monotonic() - started
        print(generation_line(record, progress, settings, gen_seconds, elapsed), flush=True)
        if progress["done"]:
            print("validation stopped improving: done")
            return progress
        if elapsed + gen_seconds[-1] > settings.budget_s:
            print("budget spent; run again to resume")
            return progress


def generation_line(record: dict, progress: dict, settings: Settings, gen_seconds: list[float],
                    elapsed: float) -> str:
    """A generation's scores and the time left: the search ends at the budget, or earlier once
    validation stops improving."""
    per_generation = float(np.mean(gen_seconds))
    checks_left = (settings.patience - progress["stale"]) * settings.validate_every
    stale_eta = min(settings.budget_s - elapsed, checks_left * per_generation)
    return (f"generation {record['generation']}: train best {record['train_best']:+.4f} "
            f"median {record['train_median']:+.4f}, sigma {record['sigma']:.4f}"
            + (f", validation {record['val']:+.4f}" if "val" in record else "")
            + f", best validation {progress['best_val']:+.4f}; {gen_seconds[-1]:.0f} s per generation; "
            f"ETA {max(settings.budget_s - elapsed, 0) / 60:.1f} min (budget), "
            f"{max(stale_eta, 0) / 60:.1f} min if validation gains nothing more")


def main() -> None:
    args = cli.parse(__doc__, Settings, models="0", defaults={"patience": 6})
    published = published_row("routing", "routing_policy") or {}
    if published.get("gate_met") and published.get("beyond_met") and not args.past_gate:
        print("routing_policy: the published report meets the gate and the 10% goal; skipped")
        return
    tune(cli.settings(args, Settings, items=instances()))


if __name__ == "__main__":
    main()
