"""What the family trainers share: model-id ranges, the progress file in training/checkpoints/
and the published report's verdict."""
from __future__ import annotations

import fcntl
import json
from pathlib import Path

CHECKPOINTS = Path(__file__).resolve().parent / "checkpoints"
REPORTS = Path(__file__).resolve().parent / "reports"


def parse_ids(text: str, count: int | None = None) -> list[int]:
    """"0-3,5" -> [0, 1, 2, 3, 5]; with `count`, an id outside 0..count-1 is an error."""
    ids: list[int] = []
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        ids.extend(range(int(lo), int(hi or lo) + 1))
    if count is not None and any(not 0 <= i < count for i in ids):
        raise SystemExit(f"model ids run from 0 to {count - 1}: {text}")
    return ids


def load(family: str, checkpoints: Path = CHECKPOINTS) -> dict:
    path = checkpoints / f"{family}_progress.json"
    return json.loads(path.read_text()) if path.exists() else {}


def record(family: str, key: str, row: dict, checkpoints: Path = CHECKPOINTS) -> None:
    """Updates one model's row of the family's progress file, keeping the rows that runs for
    other models wrote meanwhile (runs for different models may go on side by side). The read,
    update and rewrite hold a lock on the file's lock file, so two runs recording at once neither
    lose a row nor move each other's half-written copy into place."""
    checkpoints.mkdir(parents=True, exist_ok=True)
    path = checkpoints / f"{family}_progress.json"
    with open(path.with_suffix(".lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        report = load(family, checkpoints)
        report[key] = row
        ordered = {k: report[k] for k in sorted(report, key=lambda k: (len(k), k))}
        tmp = path.with_suffix(".tmp")
        tmp.write_text(json.dumps(ordered, indent=1, sort_keys=True) + "\n")
        tmp.replace(path)


def resume(ckpt: Path, net) -> tuple | None:
    """Loads a checkpoint into `net`; returns its (states, masks), or None without one."""
    import torch

    if not ckpt.exists():
        return None
    state = torch.load(ckpt, weights_only=True)
    net.load_state_dict(state["net"])
    print(f"{ckpt.stem}: resumed with {len(state['states'])} samples", flush=True)
    return state["states"].numpy(), state["masks"].numpy()


def save(ckpt: Path, net, states, masks) -> None:
    import torch

    ckpt.parent.mkdir(parents=True, exist_ok=True)
    torch.save({"net": net.state_dict(), "states": torch.from_numpy(states), "masks": torch.from_numpy(masks)}, ckpt)


def published_row(family: str, model: str) -> dict | None:
    """The model's row of the published report (the product module on the full target set), or
    None when it has none."""
    path = REPORTS / f"{family}.json"
    return json.loads(path.read_text()).get("models", {}).get(model) if path.exists() else None


def published_verdict(family: str, model: str) -> bool | None:
    """The gate verdict of the published report, or None when it has no row for the model."""
    row = published_row(family, model)
    return None if row is None or "gate_met" not in row else bool(row["gate_met"])


def published_gate_met(family: str, model: str) -> bool:
    return published_verdict(family, model) is True


def gate_verdict(family: str, model: str, row: dict | None) -> bool:
    """Whether a model meets its gate: the published report's word where it has one, since a
    trainer's selection targets are fewer and can say "met" by noise; else the trainer's row."""
    published = published_verdict(family, model)
    return published if published is not None else bool((row or {}).get("gate_met"))
