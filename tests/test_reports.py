"""The quality figures the package ships are the factory's reports, and are found from anywhere."""
import json
import subprocess
import sys
from pathlib import Path

import pytest

from korvel_zul import reports

REPORTS = Path(__file__).resolve().parent.parent / "training" / "reports"


def test_shipped_figures_are_the_factory_reports():
    assert reports.load() == reports.load(REPORTS)
    assert reports.load()  # the stock models are trained: an empty file would pass the line above


def test_an_installed_package_shows_the_figures_from_any_directory(tmp_path):
    code = "from korvel_zul import reports; print(len(reports.load()))"
    out = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, check=True)
    assert int(out.stdout) == len(reports.load(REPORTS))


@pytest.mark.parametrize("text", ["{", '{"runs": 3}', '{"models": [1, 2]}'])
def test_a_malformed_report_is_refused_by_name(tmp_path, text):
    (tmp_path / "linear.json").write_text(text)
    with pytest.raises(ValueError, match="cannot read the quality report"):
        reports.load(tmp_path)


def test_untrained_entries_are_left_out(tmp_path):
    (tmp_path / "linear.json").write_text(json.dumps({"models": {"0": {"trained": False}, "1": {"solved": 1.0}}}))
    assert reports.load(tmp_path) == {("linear", "1"): {"solved": 1.0}}
