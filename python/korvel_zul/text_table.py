"""Plain-text tables for the command line's reports."""
from __future__ import annotations


def table(header, rows) -> str:
    """The rows under the header, each column as wide as its widest cell, with a rule below the header."""
    widths = [max(len(str(r[k])) for r in [header] + rows) for k in range(len(header))]
    lines = ["  ".join(str(c).ljust(w) for c, w in zip(header, widths)).rstrip(),
             "  ".join("-" * w for w in widths)]
    lines += ["  ".join(str(c).ljust(w) for c, w in zip(row, widths)).rstrip() for row in rows]
    return "\n".join(lines)
