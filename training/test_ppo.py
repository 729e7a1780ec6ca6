"""Policy optimisation on a toy walk whose best policy is known."""
import numpy as np
import pytest

torch = pytest.importorskip("torch")

from training import ppo  # noqa: E402

STEPS_NEEDED = 3
ACTIONS = 4


class Corridor:
    """Each walk needs STEPS_NEEDED presses of action 0; the other actions only cost a step.
    The observation is the one-hot count of presses still needed."""

    def __init__(self, walks: int):
        self.left = np.full(walks, STEPS_NEEDED)
        self.taken = np.zeros(walks, dtype=np.int64)

    def observations(self):
        return np.eye(STEPS_NEEDED + 1, dtype=np.float32)[self.left]

    def step(self, actions):
        self.taken += 1
        self.left -= actions == 0
        ended = self.left == 0
        lengths = self.taken[ended].tolist()
        self.left[ended], self.taken[ended] = STEPS_NEEDED, 0
        return ended, lengths


def learner(config: ppo.Config) -> ppo.Learner:
    torch.manual_seed(0)
    policy = torch.nn.Sequential(torch.nn.Linear(STEPS_NEEDED + 1, 16), torch.nn.Tanh(),
                                 torch.nn.Linear(16, ACTIONS))
    return ppo.Learner(policy, ppo.value_net(STEPS_NEEDED + 1), config)


def test_walks_become_as_short_as_they_can_be():
    fast = learner(ppo.Config(horizon=32, lr=1e-2, minibatch=512, value_warmup=2))
    walks = Corridor(64)
    first = ppo.iterate(fast, walks)
    assert np.mean(first) > 2 * STEPS_NEEDED  # a near-uniform policy presses 0 a quarter of the time
    for _ in range(12):
        last = ppo.iterate(fast, walks)
    assert np.mean(last) < 1.2 * STEPS_NEEDED
    with torch.no_grad():
        p = torch.softmax(fast.policy(torch.from_numpy(walks.observations())), dim=-1)
    assert (p[:, 0] > 0.9).all()


def test_the_policy_waits_while_the_critic_warms_up():
    slow = learner(ppo.Config(horizon=8, lr=3e-3, minibatch=64, value_warmup=2))
    before = [w.clone() for w in slow.policy.parameters()]
    critic = [w.clone() for w in slow.value.parameters()]
    walks = Corridor(16)
    for _ in range(2):
        ppo.iterate(slow, walks)
    assert all(torch.equal(a, b) for a, b in zip(before, slow.policy.parameters()))
    assert not all(torch.equal(a, b) for a, b in zip(critic, slow.value.parameters()))
    ppo.iterate(slow, walks)
    assert not all(torch.equal(a, b) for a, b in zip(before, slow.policy.parameters()))


def test_a_resumed_learner_continues_where_it_stopped():
    config = ppo.Config(horizon=8, lr=3e-3, minibatch=64, value_warmup=0)
    original = learner(config)
    ppo.iterate(original, Corridor(16))
    resumed = learner(config)
    resumed.load_state_dict(original.state_dict())
    assert resumed.iterations == 1
    for a, b in zip(original.policy.parameters(), resumed.policy.parameters()):
        assert torch.equal(a, b)
    assert resumed.policy_opt.state_dict()["state"][0]["step"] == original.policy_opt.state_dict()["state"][0]["step"]
    slower = learner(ppo.Config(horizon=8, lr=1e-4, value_lr=2e-4, minibatch=64, value_warmup=0))
    slower.load_state_dict(original.state_dict())  # resumed with new rates: those hold, not the saved ones
    assert [g["lr"] for opt in (slower.policy_opt, slower.value_opt) for g in opt.param_groups] == [1e-4, 2e-4]


class Toll:
    """Every action ends the walk at once; action 0 costs a full step, the others a tenth of one
    (an environment that reports `costs`)."""

    def __init__(self, walks: int):
        self.costs = np.zeros(walks, dtype=np.float32)

    def observations(self):
        return np.ones((len(self.costs), STEPS_NEEDED + 1), dtype=np.float32)

    def step(self, actions):
        self.costs = np.where(actions == 0, 1.0, 0.1).astype(np.float32)
        return np.ones(len(actions), dtype=bool), [1] * len(actions)


def test_a_walk_that_reports_its_costs_is_trained_on_them_instead_of_its_steps():
    cheap = learner(ppo.Config(horizon=16, lr=1e-2, minibatch=256, value_warmup=1))
    walks = Toll(64)
    for _ in range(15):
        ppo.iterate(cheap, walks)
    with torch.no_grad():
        p = torch.softmax(cheap.policy(torch.from_numpy(walks.observations()[:1])), dim=-1)[0]
    assert p[0] < 0.05  # a quarter at the start; every action is one step, so only the costs tell them apart


def test_the_greedy_share_of_walks_takes_the_first_maximal_output():
    """The first quarter of the walks takes the policy's first maximum at every step, as the
    product does; the rest sample (here a fixed policy whose maximum, action 2, has a quarter of
    the mass, so sampled walks take it only now and then)."""
    policy = torch.nn.Linear(STEPS_NEEDED + 1, ACTIONS)
    with torch.no_grad():
        policy.weight.zero_()
        policy.bias.copy_(torch.tensor([0.0, 0.0, 0.01, 0.01]))
    walker = ppo.Learner(policy, ppo.value_net(STEPS_NEEDED + 1), ppo.Config(horizon=8, greedy=0.25))
    torch.manual_seed(1)
    batch, _ = ppo.collect(walker, Corridor(64))
    actions = batch["actions"].reshape(8, 64)
    assert (actions[:, :16] == 2).all()
    assert (actions[:, 16:] != 2).float().mean() > 0.5


@pytest.mark.parametrize("weight, holds", [(0.0, False), (5.0, True)])
def test_an_anchor_term_holds_the_policy_to_its_labels(weight, holds):
    """On Toll the walks teach the policy to leave action 0; an anchor labelling action 0 as the
    move to make keeps it there when weighted, and changes nothing at weight 0."""
    from training import trainer

    walks = Toll(64)
    seen = torch.from_numpy(walks.observations()[:8])
    label = torch.zeros(8, ACTIONS, dtype=torch.bool)
    label[:, 0] = True
    anchored = learner(ppo.Config(horizon=16, lr=1e-2, minibatch=256, value_warmup=1, anchor=weight))
    anchored.anchor = lambda policy: trainer.set_cross_entropy(policy(seen), label)
    for _ in range(15):
        ppo.iterate(anchored, walks)
    with torch.no_grad():
        p = torch.softmax(anchored.policy(seen[:1]), dim=-1)[0]
    assert (p[0] > 0.5) if holds else (p[0] < 0.05)
