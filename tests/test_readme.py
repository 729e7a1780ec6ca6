"""The README's Python example runs as written and compiles correctly."""
import re
from pathlib import Path

import circuit_oracle

README = Path(__file__).resolve().parent.parent / "README.md"


def test_use_from_qiskit_example_runs_and_its_results_are_equivalent():
    section = README.read_text().split("## Use from Qiskit", 1)[1]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    scope = {}
    exec(compile(code, "README.md", "exec"), scope)
    for compiled in (scope["ours"], scope["plugged"]):
        circuit_oracle.assert_equivalent(scope["qc"], compiled, trials=2)
