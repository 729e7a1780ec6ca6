"""Covariance matrix adaptation evolution strategy (Hansen's standard update rules), with its
state as plain arrays so that a search can be checkpointed and resumed."""
from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np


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
