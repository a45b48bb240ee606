"""The README's examples, run as they stand, so that the documentation cannot
drift from the module: every Python block is executed, every example command
names a script and options that exist, every image is there."""
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
README = ROOT / "README.md"
OPTIONAL = {"dask", "distributed", "matplotlib"}


def blocks(language):
    """(heading, code) of each fenced block in `language`, in order; the code
    is preceded by blank lines so that its line numbers are the README's."""
    text = README.read_text()
    heading, found = "top", []
    for match in re.finditer(r"^## ([^\n]+)$|^```(\w*)\n(.*?)^```$",
                             text, re.MULTILINE | re.DOTALL):
        if match.group(1):
            heading = match.group(1)
        elif match.group(2) == language:
            lines_before = text.count("\n", 0, match.start(3))
            found.append((heading, "\n" * lines_before + match.group(3)))
    return found


def slug(heading):
    return re.sub(r"\W+", "-", heading.lower()).strip("-")


PYTHON_BLOCKS = blocks("python")


def test_every_documented_recipe_is_a_block_that_runs():
    # A block fenced other than ```python would silently drop out of the run.
    headings = {h for h, _ in PYTHON_BLOCKS}
    assert headings >= {"Quickstart", "What counts as inside",
                        "Polygons with holes", "The raw kernel from ctypes",
                        "More than 2^20 points, on one machine or a cluster"}
    assert re.search(r"^## Benchmark$", README.read_text(), re.MULTILINE)


@pytest.mark.parametrize(
    "code", [code for _, code in PYTHON_BLOCKS],
    ids=[f"{i}-{slug(h)}" for i, (h, _) in enumerate(PYTHON_BLOCKS)])
def test_python_block_runs(code, tmp_path, monkeypatch):
    for module in OPTIONAL & set(re.findall(r"^import (\w+)", code, re.MULTILINE)):
        pytest.importorskip(module)
    monkeypatch.chdir(tmp_path)
    exec(compile(code, str(README), "exec"), {"__name__": "readme"})


def script_commands():
    """(script, options) of every `python3 SCRIPT ...` the README shows, in
    command blocks or in the text."""
    pattern = r"python3 ((?:examples|benchmarks|tools)/\w+\.py)([^`\n]*)"
    for found in re.finditer(pattern, README.read_text()):
        yield found.group(1), re.findall(r"(--[\w-]+)", found.group(2))


def test_commands_name_real_scripts_and_options():
    commands = list(script_commands())
    assert {script for script, _ in commands} >= {
        "examples/quickstart.py", "examples/plot_mask.py", "examples/dask_mask.py",
        "benchmarks/bench.py", "tools/time_kernel.py"}
    for script, options in commands:
        assert (ROOT / script).is_file(), script
        # The examples without options take none; every other program
        # explains itself.
        if not options and script.startswith("examples/"):
            continue
        help_text = subprocess.run(
            [sys.executable, str(ROOT / script), "--help"], cwd=(ROOT / script).parent,
            capture_output=True, text=True, timeout=120)
        if help_text.returncode and "ModuleNotFoundError" in help_text.stderr:
            continue  # an optional extra is not installed
        assert help_text.returncode == 0, help_text.stderr
        assert help_text.stdout.startswith("usage:"), (script, help_text.stdout)
        for option in options:
            assert option in help_text.stdout, (script, option)


def test_images_exist_and_are_small_pngs():
    images = re.findall(r"!\[[^\]]*\]\(([^)]+)\)", README.read_text())
    assert images
    for image in images:
        data = (ROOT / image).read_bytes()
        assert data[:8] == b"\x89PNG\r\n\x1a\n", image
        assert 5000 < len(data) < 200_000, (image, len(data))
