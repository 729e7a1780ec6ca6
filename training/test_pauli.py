"""The Pauli-network factory: the engine with caller-supplied weights agrees with the PyTorch
network on its own observations, the expert's Python network agrees with the engine, and the
expert solves what it is given."""
import numpy as np
import pytest

torch = pytest.importorskip("torch")
korvel_factory = pytest.importorskip("korvel_factory")
pytest.importorskip("qiskit")

from korvel_zul import verify  # noqa: E402
from training import export, inventory, model, pauli, pauli_problem  # noqa: E402
from training.experts.pauli_reduction import Network, PauliExpert  # noqa: E402


@pytest.fixture(scope="module", params=[0, 1])
def problem(request):
    return pauli_problem.Problem(request.param)


def random_net(problem, seed):
    torch.manual_seed(seed)
    return model.for_entry("pauli", inventory.entries("pauli")[problem.model_id])


def test_engine_logits_match_the_pytorch_network_on_observed_states(problem):
    net = random_net(problem, 1)
    policy = problem.engine(net, 50)
    tableau, labels = pauli_problem.random_target(problem.n, np.random.default_rng(2))
    raw, _, _ = policy.rollout(tableau, labels, 15)
    width = 2 * problem.n * (2 * problem.n + problem.horizon)
    observations = np.frombuffer(raw, dtype=np.uint8).reshape(-1, width)
    assert len(observations) == 15
    rounded = random_net(problem, 0)
    model.load_arrays(rounded, {k: export.round_to_half(v) for k, v in model.state_arrays(net).items()})
    with torch.no_grad():
        expected = rounded(torch.as_tensor(observations.astype(np.float32))).numpy()
    for obs, want in zip(observations, expected):
        assert np.allclose(policy.logits(obs.tobytes()), want, atol=1e-4)


def test_random_policies_solve_or_report_unfinished(problem):
    # Measured over 30 repeats: of these three random policies, with ten runs, one never solves a
    # lone one-qubit rotation on the identity and the other two nearly always do; with two runs none
    # ever solved a random target. So both outcomes must come up.
    identity = bytes(np.eye(2 * problem.n, dtype=np.uint8).reshape(-1))
    rng = np.random.default_rng(3)
    solved = []
    for seed in range(3):
        policy = problem.engine(random_net(problem, 10 + seed), 40 * problem.n)
        cases = [(10, identity, ["Z" + "I" * (problem.n - 1)])] * 2
        cases += [(2, *pauli_problem.random_target(problem.n, rng)) for _ in range(3)]
        for runs, tableau, labels in cases:
            try:
                gates = policy.run(runs, tableau, labels)
            except RuntimeError as error:
                assert f"No solution found in {runs} pauli network synthesis runs" in str(error)
                solved.append(False)
                continue
            verify.pauli(tableau, labels, gates, problem.edges)
            solved.append(True)
    assert any(solved) and not all(solved), solved


def test_loop_states_are_the_observations_a_walk_revisits():
    a, b, c, d = (np.full(3, k, dtype=np.uint8) for k in range(4))
    walk = np.array([a, b, c, d, c, d, c])
    assert sorted(row.tobytes() for row in pauli_problem.loop_states(walk)) == [c.tobytes(), d.tobytes()]


def test_failed_walk_samples_weight_the_loop_only():
    a, b, c, d = (np.full(3, k, dtype=np.uint8) for k in range(4))
    samples = pauli_problem.failed_walk_samples(np.array([a, b, c, d, c, d, c]))
    counts = {row.tobytes(): int(k) for row, k in zip(*np.unique(samples, axis=0, return_counts=True))}
    assert counts == {c.tobytes(): pauli_problem.LOOP_WEIGHT, d.tobytes(): pauli_problem.LOOP_WEIGHT}


def test_dagger_weights_the_loop_of_a_stuck_walk(problem):
    # A policy that always picks the same cx slot never finishes: it ends up cycling through the
    # states those cx gates (one per relabelling) reach, and only those come back, weighted.
    net = random_net(problem, 4)
    cx = next(i for i, (name, _) in enumerate(problem.actions) if name == "cx")
    with torch.no_grad():
        net[4].weight.zero_()
        net[4].bias.zero_()
        net[4].bias[cx] = 1.0
    policy = problem.engine(net, 200)
    loop = pauli_problem.dagger_observations(problem, policy, 0, 200, np.random.default_rng(6), loop_walks=1)
    states, counts = np.unique(loop, axis=0, return_counts=True)
    assert 2 <= len(states) <= 200 // 2  # each one seen at least twice in the 200 steps
    assert (counts == pauli_problem.LOOP_WEIGHT).all()


def replay(problem, tableau, labels, records):
    """Replays the engine's Clifford records on the Python network; returns the rotations it
    emitted after each CX, next to those the engine emitted."""
    net = problem.network((tableau, labels))
    ours, theirs = [], []
    for name, qubits, (index, _) in records:
        if name in ("rx", "ry", "rz"):
            theirs[-1].append(index)
            continue
        before = set(net.pending)
        net.apply(name, qubits if name == "cx" else qubits[:1])
        if name == "cx":
            ours.append(sorted(before - set(net.pending)))
            theirs.append([])
    return ours, [sorted(t) for t in theirs], net


def test_the_expert_network_follows_the_engine(problem):
    rng = np.random.default_rng(4)
    policy = problem.engine(random_net(problem, 5), 40 * problem.n)
    for _ in range(5):
        tableau, labels = pauli_problem.random_target(problem.n, rng)
        raw, records, solved = policy.rollout(tableau, labels, 60)
        ours, theirs, net = replay(problem, tableau, labels, records)
        assert ours == theirs
        assert net.solved() == solved


def test_expert_walks_solve_through_the_engine_verifier(problem):
    rng = np.random.default_rng(5)
    for _ in range(20):
        target = pauli_problem.random_target(problem.n, rng)
        net = problem.network(target)
        for _ in range(2000):
            if net.solved():
                break
            choices = np.flatnonzero(problem.expert.labels([net.observe(problem.horizon)])[0])
            assert len(choices) and choices.max() < len(problem.actions)
            name, qubits = problem.actions[int(rng.choice(choices))]
            net.apply(name, qubits)
        assert net.solved()


def cx_optimum(tableau, rotations, edges, actions):
    """Fewest CX gates that solve a tiny network (single-qubit gates free): 0-1 breadth-first search."""
    from collections import deque

    def key(net):
        return net.m.tobytes(), tuple(net.pending)

    start = Network(tableau.copy(), rotations)
    best = {key(start): 0}
    queue = deque([(0, start)])
    while queue:
        cost, net = queue.popleft()
        if best.get(key(net), cost) < cost:
            continue
        if net.solved():
            return cost
        for name, qubits in actions:
            nxt = Network.__new__(Network)
            nxt.n, nxt.m, nxt.pending = net.n, net.m.copy(), list(net.pending)
            nxt.apply(name, qubits)
            step = cost + (name == "cx")
            if step < best.get(key(nxt), 1 << 30):
                best[key(nxt)] = step
                (queue.append if name == "cx" else queue.appendleft)((step, nxt))
    raise AssertionError("unsolvable")


def test_expert_on_two_qubits_against_the_optimum():
    edges, n = [(0, 1)], 2
    actions = [(g, [q]) for q in range(n) for g in ("h", "s", "sx")] + [("cx", [0, 1]), ("cx", [1, 0])]
    expert = PauliExpert(n, edges, actions, 6)
    rng = np.random.default_rng(6)
    total, optimum = 0, 0
    for _ in range(12):
        target = pauli_problem.random_target(n, rng)
        tableau = np.frombuffer(target[0], dtype=np.uint8).reshape(4, 4)
        rotations = [pauli_problem.pauli_vector(label, n) for label in target[1][:2]]
        net, cx = Network(tableau.copy(), rotations), 0
        while not net.solved():
            choices = np.flatnonzero(expert.labels([net.observe(6)])[0])
            name, qubits = actions[int(choices[0])]
            cx += net.apply(name, qubits) >= 0 and name == "cx"
        best = cx_optimum(tableau, rotations, edges, actions)
        assert cx >= best
        total, optimum = total + cx, optimum + best
    assert total <= 2 * optimum


def random_choice(rng, choices, preference):
    return int(rng.choice(choices))


def preferred_choice(rng, choices, preference):
    return int(choices[np.argmin(preference[choices])])


@pytest.mark.parametrize("first_rotation", [False, True])
@pytest.mark.parametrize("choose", [random_choice, preferred_choice])
@pytest.mark.parametrize("model_id", range(7))
def test_expert_walks_through_the_engines_relabellings_finish(model_id, choose, first_rotation):
    """The engine shows each step through a random symmetry; an expert whose choice hung on the
    qubit labels undid its own work in another labelling and never finished. A trained network
    takes the same move of a label set whenever it sees the same state, so walks that keep one
    fixed preference among the labelled moves must finish too (label sets that reduced every
    rotation tied for the smallest subtree let such walks cycle on a quarter of the networks)."""
    problem = pauli_problem.Problem(model_id, first_rotation)
    rng = np.random.default_rng(40 + model_id)
    for _ in range(15):
        net = problem.network(pauli_problem.random_target(problem.n, rng))
        preference = rng.permutation(len(problem.actions))
        steps = 0
        while not net.solved():
            assert steps < 60 * problem.n, "the expert walk does not finish"
            k = int(rng.integers(len(problem.symmetries)))
            obs = net.observe(problem.horizon, problem.symmetries[k])
            choice = choose(rng, np.flatnonzero(problem.expert.labels([obs])[0]), preference)
            name, qubits = problem.actions[problem.act_perms[k][choice]]
            net.apply(name, qubits)
            steps += 1
