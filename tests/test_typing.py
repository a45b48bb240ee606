"""The hand-written stub: installed where type checkers look, consistent with
the module (stubtest) and usable from typed code (mypy on a usage program that
is also run).  The same for the inline annotations of `vartelon_mask`."""
import runpy
import subprocess
import sys
from pathlib import Path

import pytest

import vartelon

USAGE = Path(__file__).resolve().parent / "typecheck" / "usage.py"
MASK_USAGE = USAGE.with_name("mask_usage.py")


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


def test_mask_package_installed_beside_the_extension_and_marked_typed():
    import vartelon_mask
    package = Path(vartelon_mask.__file__).parent
    assert package.parent == Path(vartelon.__file__).parent
    assert (package / "py.typed").is_file()


def test_mask_package_passes_stubtest(tmp_path):
    # The allowlist names only the typing and NumPy aliases that some Python,
    # NumPy and mypy versions cannot compare; entries unused on this one are
    # no error.
    allow = USAGE.with_name("stubtest-allowlist.txt")
    run_mypy_tool("mypy.stubtest", "vartelon_mask", "--allowlist", str(allow),
                  "--ignore-unused-allowlist", cwd=tmp_path)


def test_mask_package_passes_strict_checks(tmp_path):
    run_mypy_tool("mypy", "--strict", "-p", "vartelon_mask", cwd=tmp_path)


def test_mask_usage_type_checks_strictly(tmp_path):
    run_mypy_tool("mypy", "--strict", str(MASK_USAGE), cwd=tmp_path)


def test_mask_usage_runs(capsys):
    runpy.run_path(str(MASK_USAGE), run_name="__main__")
    assert capsys.readouterr().out.strip() == "typed mask usage ok"
