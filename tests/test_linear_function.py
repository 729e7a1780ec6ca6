"""LinearFunctionSynthesis: CNOT circuits for invertible binary matrices on the built-in coupling graphs."""
import itertools
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from korvel_zul.gf2 import random_invertible

# Qubit count of every built-in model, by model_id.
QUBITS = [3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8] + [9] * 10
MODEL0_CNOTS = {(0, 2), (2, 0), (1, 2), (2, 1)}  # both directions of model 0's edges 0-2 and 1-2


@pytest.fixture(scope="module")
def synth(native):
    return native.LinearFunctionSynthesis()


def identity(n):
    return np.eye(n).reshape(-1).tolist()


def gf2_invertible(m):
    """Odd integer determinant: invertible over GF(2). Exact for 0/1 matrices up to 3x3."""
    return round(np.linalg.det(m)) % 2 == 1


def apply_cnots(m, pairs):
    """Each (control, target) adds row control to row target, mod 2."""
    m = np.array(m, dtype=np.int64)
    for control, target in pairs:
        m[target] ^= m[control]
    return m


def check_solution(m, pairs, n=3, cnots=MODEL0_CNOTS):
    assert all(type(p) is tuple and len(p) == 2 for p in pairs)
    assert set(pairs) <= cnots, set(pairs) - cnots
    np.testing.assert_array_equal(apply_cnots(np.reshape(m, (n, n)), pairs), np.eye(n, dtype=np.int64))


# ---- results ------------------------------------------------------------------------------------------------

def test_every_3x3_binary_matrix_is_solved_or_refused(synth):
    """All 512 binary 3x3 matrices: the invertible ones come back as circuits on model 0's graph
    that reduce them to the identity; the singular ones are refused before any walk."""
    solved = refused = 0
    for bits in itertools.product([0, 1], repeat=9):
        m = np.array(bits).reshape(3, 3)
        if gf2_invertible(m):
            pairs = synth.synthesize(0, list(bits))
            check_solution(m, pairs)
            assert (pairs == []) == (m == np.eye(3)).all()
            solved += 1
        else:
            with pytest.raises(ValueError, match="not invertible over GF"):
                synth.synthesize(0, list(bits))
            refused += 1
    assert (solved, refused) == (168, 344)  # |GL(3, 2)| = 168


def test_run_returns_valid_circuits_and_keeps_the_shortest(synth):
    rng = np.random.default_rng(5)
    for _ in range(10):
        m = random_invertible(3, rng)
        data = m.reshape(-1).astype(float).tolist()
        check_solution(m, synth.run(0, 10, data))
        check_solution(m, synth.run(0, 1, data))
    # Two CNOTs away from the identity, and not one: the shortest circuit has two. A uniform walk
    # (equal logits, as with the placeholder weights) takes such a path with probability at least
    # 1/16 (its first two CNOTs, no-ops aside, are the right ones), so 300 walks all miss it with
    # probability below 1e-8; a trained policy favours short paths.
    two_away = apply_cnots(np.eye(3, dtype=np.int64), [(0, 2), (2, 1)])
    best = synth.run(0, 300, two_away.reshape(-1).tolist())
    check_solution(two_away, best)
    assert len(best) == 2


def test_synthesize_accepts_keywords_and_int_entries(synth):
    assert synth.synthesize(model_id=0, data=[1, 0, 0, 0, 1, 0, 0, 0, 1]) == []
    pairs = synth.synthesize(data=(1, 0, 0, 0, 1, 0, 1, 0, 1), model_id=0)
    check_solution([1, 0, 0, 0, 1, 0, 1, 0, 1], pairs)


@pytest.mark.parametrize("model_id", range(29))
def test_identity_needs_no_cnots_on_every_model(synth, model_id):
    n = QUBITS[model_id]
    assert synth.synthesize(model_id, identity(n)) == []
    assert synth.run(model_id, 3, identity(n)) == []


def test_run_without_walks_returns_an_empty_list(synth):
    assert synth.run(0, 0, [1, 1, 0, 0, 1, 0, 0, 0, 1]) == []
    assert synth.run(0, 0, [0.0] * 9) == []  # not even checked: nothing is run


def test_a_longer_sequence_that_starts_with_the_identity_returns_empty(synth):
    assert synth.synthesize(0, identity(3) + [7.0]) == []
    assert synth.run(0, 2, identity(3) + [0.5, 1]) == []


# ---- refusals -----------------------------------------------------------------------------------------------

def singular(n):
    m = np.eye(n)
    m[n - 1] = m[0]  # two equal rows
    return m.reshape(-1).tolist()


def not_binary(n, value):
    m = np.eye(n)
    m[0, n - 1] = value
    return m.reshape(-1).tolist()


@pytest.mark.parametrize("model_id", range(29))
def test_unsolvable_matrices_are_refused_on_every_model(synth, model_id):
    n = QUBITS[model_id]
    cases = [(singular(n), "not invertible over GF\\(2\\)"),
             ([0.0] * (n * n), "not invertible over GF\\(2\\)"),
             (not_binary(n, 2.0), "entries must be 0 or 1"),
             (not_binary(n, 0.5), "entries must be 0 or 1"),
             (not_binary(n, -1.0), "entries must be 0 or 1"),
             (not_binary(n, float("nan")), "entries must be 0 or 1")]
    # Refused before any walk: a walk on them would end at the step cap, seconds later, in a
    # RuntimeError of its own.
    for data, message in cases:
        with pytest.raises(ValueError, match=message):
            synth.synthesize(model_id, data)
        with pytest.raises(ValueError, match=message):
            synth.run(model_id, 10, data)


def test_a_matrix_singular_only_over_gf2_is_refused(synth):
    m = [1, 1, 0, 0, 1, 1, 1, 0, 1]  # determinant 2 over the integers
    with pytest.raises(ValueError, match="not invertible over GF"):
        synth.synthesize(0, m)


# ---- aborts and argument errors -----------------------------------------------------------------------------

@pytest.mark.parametrize("call", [
    pytest.param(lambda s: s.synthesize(29, identity(3)), id="synthesize model 29"),
    pytest.param(lambda s: s.run(29, 1, identity(3)), id="run model 29"),
    pytest.param(lambda s: s.run(2**40, 0, []), id="run huge model id without walks"),
    pytest.param(lambda s: s.synthesize(0, identity(3)[:8]), id="8 values"),
    pytest.param(lambda s: s.synthesize(0, [1, 0, 0, 0, 1, 0, 0, 1, 1, 0]), id="10 values, not identity"),
    pytest.param(lambda s: s.run(0, 1, [2, 0, 0, 0, 1, 0, 0, 0, 1, 0]), id="10 values, not binary"),
    pytest.param(lambda s: s.synthesize(0, []), id="no values"),
    pytest.param(lambda s: s.synthesize(19, identity(3)), id="3x3 data on a 9-qubit model"),
])
def test_internal_aborts(synth, native_abort, call):
    with pytest.raises(native_abort):
        call(synth)
    assert synth.synthesize(0, identity(3)) == []  # still usable


def test_native_abort_is_not_an_exception(synth, native_abort):
    assert issubclass(native_abort, BaseException)
    assert not issubclass(native_abort, Exception)
    caught_by_exception = False
    try:
        try:
            synth.synthesize(29, identity(3))
        except Exception:  # noqa: BLE001 - the point: this handler must not see it
            caught_by_exception = True
    except BaseException as error:  # noqa: BLE001
        assert type(error) is native_abort
        assert "29" in str(error)
    assert not caught_by_exception
    assert synth.run(0, 2, identity(3)) == []


@pytest.mark.parametrize("call,exception,text", [
    (lambda s: s.synthesize(-1, identity(3)), OverflowError, ""),
    (lambda s: s.synthesize("0", identity(3)), TypeError, "argument 'model_id': "),
    (lambda s: s.run(0, 1.0, identity(3)), TypeError, "argument 'num_runs': "),
    (lambda s: s.synthesize(0, [1, 0, None]), TypeError, "argument 'data': "),
    (lambda s: s.synthesize(0, {1.0, 0.0}), TypeError, "argument 'data': "),
    (lambda s: s.synthesize(0, np.eye(3).reshape(-1)), None, ""),  # a NumPy vector is a sequence of floats
], ids=["negative model_id", "str model_id", "float num_runs", "None in data", "set as data", "numpy data"])
def test_argument_conversion(synth, call, exception, text):
    if exception is None:
        assert call(synth) == []
        return
    with pytest.raises(exception) as info:
        call(synth)
    assert type(info.value) is exception
    assert str(info.value).startswith(text)


# ---- bounded walks --------------------------------------------------------------------------------------------

@pytest.mark.slow
def test_a_nine_qubit_walk_ends_with_a_circuit_or_the_cap_message():
    """Whatever the weights, a walk ends: with the identity reached or at the step cap."""
    code = textwrap.dedent("""
        import numpy as np, korvel_zul_ai_local_transpiler_rs as m
        rng = np.random.default_rng(9)
        while True:
            a = rng.integers(0, 2, size=(9, 9))
            if round(abs(np.linalg.det(a))) % 2 == 1:
                break
        data = a.reshape(-1).tolist()
        try:
            pairs = m.LinearFunctionSynthesis().synthesize(27, data)
        except RuntimeError as error:
            print("ERROR", error)
        else:
            for c, t in pairs:
                a[t] ^= a[c]
            print("SOLVED", (a == np.eye(9, dtype=a.dtype)).all())
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert out.stdout.strip() in ("ERROR Solution not found in linear function synthesis", "SOLVED True"), \
        out.stdout + out.stderr
