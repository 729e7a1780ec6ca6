"""A small pure-Python model of how the synthesis engines observe their state and apply an action.

Written from the engines' documented rules (block-code tables, observation through a symmetry,
Pauli network row operations), not from the catalogue's own code, so that the catalogue's symmetry
tables can be checked against it.
"""
from __future__ import annotations

import math

# --- Clifford grid ----------------------------------------------------------------------------------


def _bits(code):
    return code >> 3 & 1, code >> 2 & 1, code >> 1 & 1, code & 1


def _code(a, b, c, d):
    return 8 * a + 4 * b + 2 * c + d


def _cx_cells(cells, control_index, target_index, input_side):
    ac, bc, cc, dc = _bits(cells[control_index])
    at, bt, ct, dt = _bits(cells[target_index])
    if input_side:
        cells[control_index] = _code(ac ^ at, bc, cc ^ ct, dc)
        cells[target_index] = _code(at, bt ^ bc, ct, dt ^ dc)
    else:
        cells[control_index] = _code(ac, bc, cc ^ ct, dc ^ dt)
        cells[target_index] = _code(at ^ ac, bt ^ bc, ct, dt)


def clifford_apply(cells, gate, input_side):
    """Applies an action gate (name, qubits) to the grid on the input side (columns) or the output
    side (rows), in place."""
    name, qubits = gate
    n = math.isqrt(len(cells))
    for other in range(n):
        if name == "cx":
            c, t = qubits
            if input_side:
                _cx_cells(cells, other * n + c, other * n + t, True)
            else:
                _cx_cells(cells, c * n + other, t * n + other, False)
            continue
        k = other * n + qubits[0] if input_side else qubits[0] * n + other
        a, b, c, d = _bits(cells[k])
        if name == "h":
            cells[k] = _code(b, a, d, c) if input_side else _code(c, d, a, b)
        elif name == "s":
            cells[k] = _code(a ^ b, b, c ^ d, d) if input_side else _code(a, b, c ^ a, d ^ b)
        else:
            raise ValueError(f"no grid rule for {name}")


def clifford_observe(cells, sigma, inverse):
    """obs[a] = cells[σ[a]]; on the inverse side the transposed grid with bits a and d exchanged."""
    obs = [cells[s] for s in sigma]
    if inverse:
        n = math.isqrt(len(obs))
        swap_ad = [0, 8, 2, 10, 4, 12, 6, 14, 1, 9, 3, 11, 5, 13, 7, 15]
        obs = [swap_ad[obs[(k % n) * n + k // n]] for k in range(n * n)]
    return obs


def clifford_engine_step(cells, model_config, m, v, inverse):
    """One engine step with symmetry m and policy output v: the real grid after the action."""
    gates = model_config["act_gates"]
    gate = gates[model_config["act_perms"][m][v]]
    out = list(cells)
    clifford_apply(out, gate, input_side=not inverse)
    return out


# --- Permutation ------------------------------------------------------------------------------------


def inverse_permutation(p):
    out = [0] * len(p)
    for i, v in enumerate(p):
        out[v] = i
    return out


def permutation_observe(perm, sigma):
    tau = inverse_permutation(sigma)
    return [sigma[perm[tau[j]]] for j in range(len(tau))]


def permutation_engine_step(perm, cmap, sigma, v):
    a, b = cmap[v]
    x, y = sigma[a], sigma[b]
    out = list(perm)
    out[x], out[y] = out[y], out[x]
    return out


# --- Pauli network ----------------------------------------------------------------------------------


def pauli_apply(matrix, n, gate):
    """The network's row operations for one action gate, in place (rows: x0.., z0..)."""
    name, qubits = gate
    q = qubits[0]
    if name == "h":
        matrix[q], matrix[n + q] = matrix[n + q], matrix[q]
    elif name == "s":
        matrix[n + q] = [u ^ w for u, w in zip(matrix[n + q], matrix[q])]
    elif name == "sx":
        matrix[q] = [u ^ w for u, w in zip(matrix[q], matrix[n + q])]
    else:
        q0, q1 = qubits
        matrix[q0] = [u ^ w for u, w in zip(matrix[q0], matrix[q1])]
        matrix[n + q1] = [u ^ w for u, w in zip(matrix[n + q1], matrix[n + q0])]


def pauli_observe(matrix, n, perm):
    """Rows relabelled (new row i = old row perm[i], also for the z rows), then the tableau block's
    columns likewise; rotation columns only follow the rows."""
    rows = [matrix[perm[i]] for i in range(n)] + [matrix[n + perm[i]] for i in range(n)]
    out = []
    for row in rows:
        block = [row[perm[i]] for i in range(n)] + [row[n + perm[i]] for i in range(n)]
        out.append(block + row[2 * n:])
    return out
