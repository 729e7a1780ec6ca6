import pytest


@pytest.fixture
def fit_starts(monkeypatch):
    """The weights each training round starts from, in order: trainer.fit is watched."""
    from training import trainer

    starts = []
    fit = trainer.fit

    def watched(net, *args, **kwargs):
        starts.append({k: v.detach().clone() for k, v in net.state_dict().items()})
        return fit(net, *args, **kwargs)

    monkeypatch.setattr(trainer, "fit", watched)
    return starts


def exported_weights(family, entry, path):
    """A fresh network of `entry` loaded with the weights exported to `path`."""
    from training import model

    net = model.for_entry(family, entry)
    assert model.load_exported(net, path)
    return net.state_dict()


def same_weights(a, b):
    import torch

    return a.keys() == b.keys() and all(torch.equal(a[k], b[k]) for k in a)
