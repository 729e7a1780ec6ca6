"""Linear function synthesis on a 9-qubit model: the native walk against the same
network and walk written with PyTorch (batch size 1, one thread) and with NumPy.

Each policy step evaluates the network n*n -> 512 -> 256 -> 2n-1 on the current
matrix, samples an action by Gumbel-max and applies it as a row addition. The
dense weights are also compared with the time it takes merely to read them.
"""
import ctypes
import subprocess
import tempfile
import time
from pathlib import Path

import numpy as np

import korvel_zul_ai_local_transpiler_rs as native
from training import inventory, safetensors_io

MODEL_ID = 19
EDGES = [(0, 1), (1, 3), (2, 4), (3, 5), (4, 7), (5, 6), (6, 7), (7, 8)]  # model 19's coupling graph
N = 9
STEP_CAP = 1_000_000  # policy steps the engine allows one walk
RUNS = 100
PEER_STEPS = 3000  # steps timed per peer implementation


def actions():
    directed = sorted(EDGES + [(b, a) for a, b in EDGES])
    return directed + [(0, 0)]


def random_invertible(rng):
    while True:
        m = rng.integers(0, 2, size=(N, N))
        if round(abs(np.linalg.det(m))) % 2 == 1:  # odd determinant: invertible over GF(2)
            return m.astype(np.float32)


def load_layers():
    entry = inventory.entries("linear_function")[MODEL_ID]
    tensors = safetensors_io.read(inventory.MODELS / entry["file"])
    return [(tensors[f"{k}.weight"], tensors[f"{k}.bias"]) for k in ("0", "2", "4")]


def mean_per_call(fn, calls):
    """Mean time per call, the same statistic as the native walk's."""
    start = time.perf_counter()
    for _ in range(calls):
        fn()
    return (time.perf_counter() - start) / calls


class NumpyWalk:
    def __init__(self, layers, matrix):
        self.layers = layers
        self.m = matrix.copy()
        self.eye = np.eye(N, dtype=np.float32)
        self.rng = np.random.default_rng()
        self.actions = actions()

    def policy(self):
        x = self.m.reshape(-1)
        for i, (w, b) in enumerate(self.layers):
            x = w @ x + b
            if i < 2:
                x = np.tanh(x)
        u = self.rng.random(x.shape[0], dtype=np.float32)
        with np.errstate(divide="ignore"):
            return int(np.argmax(x - np.log(-np.log(u))))

    def step(self):
        if np.array_equal(self.m, self.eye):
            return
        p, q = self.actions[self.policy()]
        if p != q:
            self.m[q] = np.abs(self.m[p] - self.m[q])


class TorchWalk:
    def __init__(self, torch, layers, matrix):
        self.torch = torch
        linears = []
        for w, b in layers:
            layer = torch.nn.Linear(w.shape[1], w.shape[0])
            with torch.no_grad():
                layer.weight.copy_(torch.from_numpy(w))
                layer.bias.copy_(torch.from_numpy(b))
            linears.append(layer)
        self.net = torch.nn.Sequential(linears[0], torch.nn.Tanh(), linears[1], torch.nn.Tanh(), linears[2]).eval()
        self.m = torch.from_numpy(matrix.copy())
        self.eye = torch.eye(N)
        self.actions = actions()

    def policy(self):
        with self.torch.inference_mode():
            logits = self.net(self.m.reshape(1, -1))[0]
            u = self.torch.rand(logits.shape[0])
            return int(self.torch.argmax(logits - self.torch.log(-self.torch.log(u))))

    def step(self):
        if self.torch.equal(self.m, self.eye):
            return
        p, q = self.actions[self.policy()]
        if p != q:
            self.m[q] = (self.m[p] - self.m[q]).abs()


def read_bandwidth(nbytes):
    """Bytes per second for reading a warm buffer of `nbytes` (see stream_read.c)."""
    source = Path(__file__).with_name("stream_read.c")
    with tempfile.TemporaryDirectory() as tmp:
        library = Path(tmp) / "stream_read.so"
        subprocess.run(["cc", "-O3", "-march=native", "-shared", "-fPIC", str(source), "-o", str(library)],
                       check=True)
        lib = ctypes.CDLL(str(library))
        lib.best_read_seconds.restype = ctypes.c_double
        lib.best_read_seconds.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int,
                                          ctypes.POINTER(ctypes.c_float)]
        count = nbytes // 4 // 32 * 32
        data = np.random.default_rng(1).random(count, dtype=np.float32)
        sink = ctypes.c_float(0)
        seconds = lib.best_read_seconds(data.ctypes.data, count, 20000, ctypes.byref(sink))
        return count * 4 / seconds


def main():
    import torch

    torch.set_num_threads(1)
    layers = load_layers()
    weight_bytes = sum(w.nbytes for w, _ in layers)
    matrix = random_invertible(np.random.default_rng(2024))
    data = matrix.reshape(-1).tolist()
    print(f"model {MODEL_ID}: {N} qubits, network {N * N} -> 512 -> 256 -> {2 * N - 1}, "
          f"{weight_bytes:,} bytes of dense weights")

    synthesis = native.LinearFunctionSynthesis()
    start = time.perf_counter()
    try:
        pairs = len(synthesis.run(MODEL_ID, 1, data))
    except RuntimeError as error:
        if "No solution found" not in str(error):
            raise
        pairs = None
    walk_seconds = time.perf_counter() - start
    if pairs is None:
        native_steps = STEP_CAP
        print(f"native: the walk ran to the step cap ({STEP_CAP:,} policy steps, as every walk does while the "
              f"embedded weights are zero placeholders) in {walk_seconds:.2f} s")
    else:
        native_steps = max(pairs, 1)
        print(f"native: the walk reached the identity after {pairs} CNOTs in {walk_seconds:.4f} s; its no-ops are "
              f"not counted, so the per-step figure below is an upper bound")
    native_step = walk_seconds / native_steps

    numpy_walk = NumpyWalk(layers, matrix)
    torch_walk = TorchWalk(torch, layers, matrix)
    timings = {}
    for name, walk in (("PyTorch", torch_walk), ("NumPy", numpy_walk)):
        for _ in range(200):
            walk.policy()  # warm-up
        timings[name] = (mean_per_call(walk.policy, PEER_STEPS), mean_per_call(walk.step, PEER_STEPS))

    bandwidth = read_bandwidth(weight_bytes)
    stream = weight_bytes / bandwidth

    us = 1e6
    print("\nOne policy step (network, Gumbel sample; the native figure is a whole walk step, which also holds the")
    print(f"identity test and the row addition). Means over the native walk and over {PEER_STEPS} steps of each "
          "peer.")
    print(f"  native              {native_step * us:8.2f} us")
    for name, (policy, step) in timings.items():
        print(f"  {name:<8} policy     {policy * us:8.2f} us   native is {policy / native_step:5.1f}x faster")
        print(f"  {name:<8} walk step  {step * us:8.2f} us   native is {step / native_step:5.1f}x faster")
    print(f"\nReading the {weight_bytes:,} bytes of dense weights from a warm cache: {bandwidth / 1e9:.1f} GB/s "
          f"(best pass of a 4 x 8-float vector sum over a buffer of that size, bench/stream_read.c) = "
          f"{stream * us:.2f} us")
    print(f"  native step / weight read time = {native_step / stream:.2f} (goal: at most 2)")

    if pairs is None:
        print(f"\nrun({MODEL_ID}, {RUNS}, data): {RUNS} walks of {STEP_CAP:,} steps each, projected from the "
              "per-step times above (the same number of policy steps for all three)")
    else:
        print(f"\nrun({MODEL_ID}, {RUNS}, data): projected as {RUNS} walks of {native_steps} steps for all three")
    total_steps = RUNS * native_steps
    native_run = total_steps * native_step
    print(f"  native   {native_run:12.2f} s")
    for name, (_, step) in timings.items():
        print(f"  {name:<8} {total_steps * step:12.2f} s   native is {step / native_step:5.1f}x faster")
    if pairs is not None:
        start = time.perf_counter()
        best = synthesis.run(MODEL_ID, RUNS, data)
        print(f"  native, measured: {time.perf_counter() - start:.3f} s for {RUNS} walks, best {len(best)} CNOTs")
