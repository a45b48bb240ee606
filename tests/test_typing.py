"""The hand-written stub: installed where type checkers look, consistent with
the module (stubtest) and usable from typed code (mypy on a usage program that
is also run)."""
import runpy
import subprocess
import sys
from pathlib import Path

import pytest

import vartelon

USAGE = Path(__file__).resolve().parent / "typecheck" / "usage.py"


def run_mypy_tool(*args, cwd):
    """Runs `python -m <args>` from `cwd`, a directory holding no copy of the
    stub, so that the installed stub is the one checked."""
    pytest.importorskip("mypy")
    result = subprocess.run(
        [sys.executable, "-m", *args], cwd=cwd,
        capture_output=True, text=True, timeout=600,
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_stub_installed_next_to_module_and_as_stub_package():
    site = Path(vartelon.__file__).parent
    beside = site / "vartelon.pyi"
    package = site / "vartelon-stubs" / "__init__.pyi"
    assert beside.is_file() and package.is_file()
    assert beside.read_bytes() == package.read_bytes()
    assert "vartelon: _Routine" in beside.read_text()


def test_stubtest_finds_stub_consistent_with_module(tmp_path):
    run_mypy_tool("mypy.stubtest", "vartelon", cwd=tmp_path)


def test_usage_type_checks_strictly(tmp_path):
    run_mypy_tool("mypy", "--strict", str(USAGE), cwd=tmp_path)


def test_usage_runs(capsys):
    runpy.run_path(str(USAGE), run_name="__main__")
    assert capsys.readouterr().out.strip() == "typed usage ok"
