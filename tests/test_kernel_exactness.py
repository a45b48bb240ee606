"""Exactness of the kernel's fast paths against the plain rule.

The C++ program tests/kernel_exactness.cpp runs every SIMD width compiled
into the kernel, with the scanline runs, the band index and the slab
thresholds forced on and off, against classify_reference on adversarial
inputs; it is built here by meson as the build's kernel_exactness target,
with the flags the module ships with.  Built with a known mistake in the slab
thresholds or in the point blocks' layer table (the
kernel_exactness_slab_fault_N and kernel_exactness_layer_fault_N targets), it
must report mismatches.  The installed module, whose dispatched path is the one users get, is
checked against a float32 NumPy model of the rule on large inputs, and every
SIMD width this CPU runs, through the library of forced widths (meson's
simd_width_library target), against the module.
"""
import re
import subprocess
import zlib

import numpy as np
import pytest

import vartelon
from meson_target import build_target
from support import MASK_CAPACITY, model_mask


def test_every_fast_path_matches_the_reference(meson_build_dir, capsys):
    exe = build_target("kernel_exactness", meson_build_dir)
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
    assert re.search(r"dispatched width: \w+, the widest supported, 0 failures", run.stdout)
    assert re.search(r"side margin: [1-9]\d* decisions, 0 violations", run.stdout)
    assert re.search(r"^layer margin: [1-9]\d* decisions, 0 violations", run.stdout, re.M)
    assert re.search(r"^fused layer margin: [1-9]\d* decisions, 0 violations", run.stdout, re.M)
    # Injected faults, margins too small, are seen: directly and as mismatches.
    faults = re.findall(r"(?:side|layer) margin x \S+ \(injected fault\): (\d+) violations",
                        run.stdout)
    assert len(faults) == 6 and all(int(f) > 0 for f in faults), run.stdout
    thin = re.findall(r"margins / 2\^20 \(injected fault\) +cases +\d+ +points +\d+ +"
                      r"mismatches (\d+)", run.stdout)
    assert thin and all(int(f) > 0 for f in thin), run.stdout
    raised = re.findall(r"sure-left raised \(injected fault\) +cases +\d+ +points +\d+ +"
                        r"mismatches (\d+)", run.stdout)
    assert raised and all(int(f) > 0 for f in raised), run.stdout
    chains = re.findall(r"sure cells\+chains, [a-z ]+ \(injected fault\) +cases +\d+ +points +"
                        r"\d+ +mismatches (\d+)", run.stdout)
    assert len(chains) >= 2 and all(int(f) > 0 for f in chains), run.stdout
    assert re.search(r"sure-left bound: [1-9]\d* edges with a bound, [1-9]\d* with a bound as "
                     r"a set, 0 violations", run.stdout)
    assert "scalar slabs" in run.stdout and "scalar long runs+slabs" in run.stdout


# Known mistakes built into the kernel on purpose (the targets
# kernel_exactness_<part>_fault_<n>): the program's flag that runs the paths
# the part serves, and those paths' lines.  The slab thresholds serve the
# forced slab paths of every width; the layer table the blocks and the index
# of every SIMD width (the scalar width does not use it).  A mistake in what
# only some widths run is sought on their lines alone, as FAULT_WIDTHS says,
# with the reason to skip where this machine runs none of them.
FAULT_PARTS = {
    "slab": ("--slabs-only", r"^\w+ slabs +cases .* mismatches (\d+)"),
    "layer": ("--layers-only", r"^\w+ (?:blocks|index) +cases .* mismatches (\d+)"),
}
FAULT_WIDTHS = {
    ("slab", 5): (r"^avx2 slabs +cases .* mismatches (\d+)", "no AVX2 on this machine"),
    ("slab", 6): (r"^avx(?:2|512) slabs +cases .* mismatches (\d+)", "no AVX2 on this machine"),
}
FAULTS = {
    ("slab", 1): "spanning test not strict at the bottom",
    ("slab", 2): "threshold without the minimum with max(x1, x2)",
    ("slab", 3): "unsure edges sought by Tlo > px - widest width",
    ("slab", 4): "first unsure edge searched for in the unsorted upper bounds",
    ("slab", 5): "sampled search keys taken one entry early",
    ("slab", 6): "fused step's columns left unsorted",
    ("layer", 1): "layer margins 2^20 times too small",
    ("layer", 2): "edges ending at a layer's lower height left out of it",
    ("layer", 3): "layer lines taken at the start vertex instead of the base",
}


@pytest.mark.parametrize("fault", FAULTS, ids=FAULTS.values())
def test_exactness_program_catches_known_faults(meson_build_dir, fault):
    """Each known mistake must show as mismatches on every path it touches."""
    part, number = fault
    flag, path_line = FAULT_PARTS[part]
    skip_reason = "no SIMD width on this machine" if part == "layer" else None
    path_line, skip_reason = FAULT_WIDTHS.get(fault, (path_line, skip_reason))
    exe = build_target(f"kernel_exactness_{part}_fault_{number}", meson_build_dir)
    run = subprocess.run([str(exe), flag], capture_output=True, text=True, timeout=600)
    counts = re.findall(path_line, run.stdout, re.M)
    if not counts and skip_reason:
        pytest.skip(skip_reason)
    assert run.returncode != 0, run.stdout
    assert counts and all(int(count) > 0 for count in counts), run.stdout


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
    "uniform, jagged circle m=600 (band index)":
        lambda rng: (uniform(rng, 200_000), outline(600, 1.0, rng)),
    "uniform, jagged star m=3000 (slab thresholds)":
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


@pytest.mark.parametrize("case", CASES)
def test_every_simd_width_gives_the_mask_of_the_module(width_library, case):
    rng = np.random.default_rng(zlib.crc32(case.encode()))
    points, poly = CASES[case](rng)
    x, y = points if points is not None else grid_rows(1000, poly)
    poly = np.asfortranarray(poly, dtype=np.float64)
    expected = vartelon.vartelon(len(x), x, y, len(poly), poly,
                                 np.zeros(MASK_CAPACITY, np.int8))
    assert width_library.dispatched in width_library.supported
    assert "scalar" in width_library.supported
    for width in width_library.widths:
        mask = np.full(MASK_CAPACITY, 7, np.int8)
        if width not in width_library.supported:
            with pytest.raises(ValueError, match="not compiled in or this CPU lacks it"):
                width_library.classify(width, len(x), x, y, poly, mask)
            assert np.all(mask == 7)      # nothing written
            continue
        width_library.classify(width, len(x), x, y, poly, mask)
        wrong = np.flatnonzero(mask[: len(x)] != expected[: len(x)])
        assert wrong.size == 0, f"{width}: {wrong.size} points differ, first at {wrong[:5]}"
        assert np.all(mask[len(x):] == 7)


def test_width_library_refuses_an_unknown_width(width_library):
    x = y = np.zeros(4, np.float32)
    poly = np.asfortranarray(outline(4, 1.0))
    mask = np.full(MASK_CAPACITY, 7, np.int8)
    with pytest.raises(ValueError, match="not compiled in"):
        width_library.classify("no such width", 4, x, y, poly, mask)
    assert np.all(mask == 7)
