"""Exactness of the kernel's fast paths against the plain rule.

The C++ program tests/kernel_exactness.cpp runs every SIMD width compiled
into the kernel, with the scanline runs and the band index forced on and off,
against classify_reference on adversarial inputs; it is built here by meson
as the build's kernel_exactness target, with the flags the module ships
with.  The installed module, whose dispatched path is the one users get, is
checked against a float32 NumPy model of the rule on large inputs.
"""
import os
import re
import shutil
import subprocess
import sys
import zlib
from pathlib import Path

import numpy as np
import pytest

import vartelon
from support import MASK_CAPACITY, model_mask

ROOT = Path(__file__).resolve().parents[1]


def build_exactness_program(tmp_path):
    """The exactness program from meson's build target, with the kernel's flags.

    The build files and sources are copied out first: meson refuses NumPy's
    headers from inside the source tree, where a CI virtualenv may live.
    """
    source = tmp_path / "source"
    (source / "tests").mkdir(parents=True)
    shutil.copy(ROOT / "meson.build", source)
    shutil.copy(ROOT / "meson.options", source)
    shutil.copytree(ROOT / "src", source / "src")
    shutil.copy(ROOT / "tests" / "kernel_exactness.cpp", source / "tests")
    bin_dir = str(Path(sys.executable).parent)
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
    meson = shutil.which("meson", path=env["PATH"])
    assert meson is not None, "meson is a test dependency"
    build = tmp_path / "build"
    for args in (["setup", str(build), str(source)],
                 ["compile", "-C", str(build), "kernel_exactness"]):
        done = subprocess.run([meson, *args], env=env, capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
    return build / "kernel_exactness"


def test_every_fast_path_matches_the_reference(tmp_path, capsys):
    exe = build_exactness_program(tmp_path)
    run = subprocess.run([str(exe)], capture_output=True, text=True, timeout=600)
    with capsys.disabled():
        print("\n" + run.stdout, end="")
    assert run.returncode == 0, run.stdout + run.stderr
    summary = re.search(r"paths (\d+): (\d+) mismatches, (\d+) bad bytes", run.stdout)
    assert summary is not None, run.stdout
    # The dispatched entry and the scalar width run on every CPU.
    assert "vartelon_ (dispatched" in run.stdout and "scalar blocks" in run.stdout
    assert summary.group(2) == "0" and summary.group(3) == "0"
    assert "paths not taken as intended: 0" in run.stdout
    assert re.search(r"width choice: widest \w+, 0 failures", run.stdout)
    assert re.search(r"side margin: [1-9]\d* decisions, 0 violations", run.stdout)
    # Injected faults, margins too small, are seen: directly and as mismatches.
    faults = re.findall(r"side margin x \S+ \(injected fault\): (\d+) violations", run.stdout)
    assert len(faults) == 2 and all(int(f) > 0 for f in faults), run.stdout
    thin = re.findall(r"margins / 2\^20 \(injected fault\) +cases +\d+ +points +\d+ +"
                      r"mismatches (\d+)", run.stdout)
    assert thin and all(int(f) > 0 for f in thin), run.stdout
    assert re.search(r"sure-left bound: [1-9]\d* edges with a bound, 0 violations", run.stdout)


def outline(m, inner, rng=None):
    a = 2 * np.pi * np.arange(m) / m
    r = np.where(np.arange(m) % 2 == 1, inner, 1.0)
    if rng is not None:
        r = r * rng.uniform(0.8, 1.2, m)
    return np.column_stack([r * np.cos(a), r * np.sin(a)])


def grid_rows(side, poly):
    """Row-ordered grid points whose rows include every vertex height."""
    heights = np.unique(np.concatenate(
        [np.linspace(-1.2, 1.2, side), poly[:, 1]]).astype(np.float32))
    cols = np.linspace(-1.2, 1.2, side, dtype=np.float32)
    gx, gy = np.meshgrid(cols, heights)
    return gx.ravel()[:MASK_CAPACITY], gy.ravel()[:MASK_CAPACITY]


def uniform(rng, n):
    x = rng.uniform(-1.2, 1.2, n).astype(np.float32)
    y = rng.uniform(-1.2, 1.2, n).astype(np.float32)
    # Special values and exact vertex heights sprinkled in.
    x[::997] = np.nan
    y[5::1009] = np.inf
    y[7::1013] = -0.0
    return x, y


CASES = {
    "uniform, circle m=40 (point blocks)":
        lambda rng: (uniform(rng, MASK_CAPACITY), outline(40, 1.0)),
    "uniform, jagged star m=3000 (band index)":
        lambda rng: (uniform(rng, 200_000), outline(3000, 0.6, rng)),
    "grid rows through vertices, star m=500 (scanline)":
        lambda rng: (None, outline(500, 0.5)),
    "uniform, random self-intersecting m=200":
        lambda rng: (uniform(rng, 300_000), rng.uniform(-1, 1, (200, 2))),
}


@pytest.mark.parametrize("case", CASES)
def test_module_matches_float32_model(case):
    rng = np.random.default_rng(zlib.crc32(case.encode()))
    points, poly = CASES[case](rng)
    x, y = points if points is not None else grid_rows(1000, poly)
    poly = np.asfortranarray(poly, dtype=np.float64)
    mask = np.full(MASK_CAPACITY, 7, np.int8)
    out = vartelon.vartelon(len(x), x, y, len(poly), poly, mask)
    expected = model_mask(x, y, poly)
    wrong = np.flatnonzero(out[: len(x)] != expected)
    assert wrong.size == 0, f"{wrong.size} points differ, first at {wrong[:5]}"
    assert np.all(out[len(x):] == 7)


WIDTH_PROBE = """
import sys, zlib
import numpy as np
import vartelon
rng = np.random.default_rng(5)
x = rng.uniform(-1.2, 1.2, 100_000).astype(np.float32)
y = rng.uniform(-1.2, 1.2, 100_000).astype(np.float32)
a = 2 * np.pi * np.arange(300) / 300
r = np.where(np.arange(300) % 2, 0.5, 1.0)
poly = np.asfortranarray(np.column_stack([r * np.cos(a), r * np.sin(a)]))
mask = np.zeros(1 << 20, np.int8)
print(zlib.crc32(vartelon.vartelon(len(x), x, y, len(poly), poly, mask).tobytes()))
"""


@pytest.mark.parametrize("width", ["scalar", "sse2", "avx2", "avx512", "no such width"])
def test_forced_simd_width_gives_the_same_mask(width):
    def crc(env):
        done = subprocess.run([sys.executable, "-c", WIDTH_PROBE], env=env,
                              capture_output=True, text=True, check=True)
        return done.stdout.strip()
    plain = {k: v for k, v in os.environ.items() if k != "VARTELON_SIMD_WIDTH"}
    assert crc(dict(plain, VARTELON_SIMD_WIDTH=width)) == crc(plain)
