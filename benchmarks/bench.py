"""Time vartelon against other point-in-polygon masks on the same arrays.

Run:  python benchmarks/bench.py            # full run, writes results.md, bench.png
      python benchmarks/bench.py --quick    # smoke run, m in {4, 64}

Every contender classifies the same 2^20 float32 points against the same
polygon: uniform random points in the polygon's bounding box (plus a margin)
and a 1024 x 1024 grid of cell centres taken row by row (runs of equal y).
Polygons come in three families (circle, star with alternating radii, and a
coastline-like outline whose radius is fractal noise) at m vertices.

A contender whose full call would exceed the time budget is timed on an evenly
spread sub-sample of the points (whole rows for the grid) and its time scaled
linearly in the number of points; the table says so.  The cost of a
crossing-number loop is linear in the number of points, so the scaling is
fair for brute-force contenders; the rasterizer works per grid cell rather
than per point, and vartelon's indexes share their setup among the points,
so neither is ever sub-sampled.  Ratios are peer time / vartelon
time (above 1: vartelon is faster) and vartelon time / floor time, where the
floor is numpy's `x + y` on the same arrays: reading the two coordinate
arrays once is the least any method must do.

Each contender's mask is compared with vartelon's on the points both
evaluated.  The peers work in double precision and some have other boundary
rules (shapely's `contains` excludes the boundary, GDAL tests pixel centres
with its own scanline rule), so a few differing points on the outline are
expected; a large fraction means the benchmark itself is wrong, and it is
flagged.
"""
from __future__ import annotations

import argparse
import gc
import json
import math
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools"))
import meson_target  # noqa: E402
import simd_width_library  # noqa: E402

MASK_CAPACITY = 1 << 20

FAMILIES = ("circle", "star", "coastline")
LAYOUTS = ("uniform", "grid")
FULL_VERTEX_COUNTS = (4, 64, 1024, 16384, 262144)
QUICK_VERTEX_COUNTS = (4, 64)
MARGIN = 0.05            # of the bounding box's size, on every side
DISAGREEMENT_FLAG = 1e-3  # a larger fraction of differing points is suspect


# --------------------------------------------------------------------------
# Workload: polygons and points


def circle(m):
    """m vertices evenly spaced on the unit circle."""
    angle = 2.0 * np.pi * np.arange(m) / m
    return np.column_stack([np.cos(angle), np.sin(angle)])


def star(m, inner=0.5):
    """m vertices alternating between radius 1 and `inner` (m even)."""
    if m % 2:
        raise ValueError("a star needs an even number of vertices")
    angle = 2.0 * np.pi * np.arange(m) / m
    radius = np.where(np.arange(m) % 2 == 0, 1.0, inner)
    return np.column_stack([radius * np.cos(angle), radius * np.sin(angle)])


_COASTLINE_HARMONICS = FULL_VERTEX_COUNTS[-1] // 2
_COASTLINE_SEED = 20261220


def _coastline_spectrum():
    # One fixed random spectrum, amplitude ~ 1/k as for a closed random walk
    # (Brownian noise): every resolution of the outline is the same coast,
    # finer vertex counts only add finer detail.
    rng = np.random.default_rng(_COASTLINE_SEED)
    k = np.arange(1, _COASTLINE_HARMONICS + 1)
    coeff = (rng.standard_normal(k.size) + 1j * rng.standard_normal(k.size)) / k
    # sum_k Re(c_k e^{ik theta}) would have this rms; coastline() takes each
    # term twice, so the full-detail radius deviates from 1 by 0.36 (rms).
    half_rms = math.sqrt(float(np.sum(np.abs(coeff) ** 2)) / 2.0)
    return coeff * (0.18 / half_rms)


def coastline(m):
    """A closed, simple, coast-like outline of m vertices (deterministic).

    The radius is 1 plus fractal noise in the angle, truncated to the
    harmonics that m vertices resolve; it is clipped at 0.2 so the outline
    stays star-shaped about the origin and hence simple.
    """
    if m < 4:
        raise ValueError("a coastline needs at least 4 vertices")
    coeff = _coastline_spectrum()
    spectrum = np.zeros(m // 2 + 1, dtype=np.complex128)
    usable = min(m // 2 - 1, coeff.size)
    spectrum[1:usable + 1] = coeff[:usable]
    # irfft adds each term and its conjugate and divides by m, so this is
    # sum_k 2 Re(c_k e^{ik theta}).
    noise = np.fft.irfft(spectrum, n=m) * m
    radius = np.maximum(1.0 + noise, 0.2)
    angle = 2.0 * np.pi * np.arange(m) / m
    return np.column_stack([radius * np.cos(angle), radius * np.sin(angle)])


POLYGONS = {"circle": circle, "star": star, "coastline": coastline}


def bounds_with_margin(poly, margin=MARGIN):
    lo = poly.min(axis=0)
    hi = poly.max(axis=0)
    pad = (hi - lo) * margin
    return lo - pad, hi + pad


def uniform_points(n, lo, hi, seed=1):
    rng = np.random.default_rng(seed)
    x = rng.uniform(lo[0], hi[0], n).astype(np.float32)
    y = rng.uniform(lo[1], hi[1], n).astype(np.float32)
    return x, y


def grid_points(side, lo, hi):
    """Cell centres of a side x side grid over the box, row by row from the
    lowest y up, so each row is a run of `side` points with equal y."""
    cx = lo[0] + (np.arange(side) + 0.5) * ((hi[0] - lo[0]) / side)
    cy = lo[1] + (np.arange(side) + 0.5) * ((hi[1] - lo[1]) / side)
    gx, gy = np.meshgrid(cx.astype(np.float32), cy.astype(np.float32))
    return gx.ravel(), gy.ravel()


@dataclass
class Case:
    family: str
    layout: str
    m: int
    poly: np.ndarray          # (m, 2) float64, one row per vertex
    x: np.ndarray             # float32, n points
    y: np.ndarray
    side: int                 # grid side; n == side * side
    lo: np.ndarray
    hi: np.ndarray

    @property
    def n(self):
        return self.x.size

    @property
    def name(self):
        return f"{self.family}/{self.layout}/m={self.m}"

    def sample(self, k):
        """Indices of an evenly spread sub-sample of k points.

        Uniform points are random already, so every (n/k)-th point is taken.
        For the grid, whole rows are taken, so the runs of equal y stay
        intact: every (side/rows)-th row counted from the middle one, so that
        a one-row sample crosses the polygon rather than the margin below it.
        Sample sizes are powers of two, so a smaller sample is always
        contained in a larger one.
        """
        n = self.n
        if k >= n:
            return np.arange(n)
        if self.layout == "grid":
            rows = max(1, k // self.side)
            stride = self.side // rows
            picked = np.sort((self.side // 2 + stride * np.arange(rows)) % self.side)
            return (picked[:, None] * self.side + np.arange(self.side)).ravel()
        return np.arange(0, n, n // k)[:k]


def make_case(family, layout, m, side):
    poly = POLYGONS[family](m)
    lo, hi = bounds_with_margin(poly)
    n = side * side
    if layout == "uniform":
        x, y = uniform_points(n, lo, hi)
    else:
        x, y = grid_points(side, lo, hi)
    return Case(family, layout, m, poly, x, y, side, lo, hi)


# --------------------------------------------------------------------------
# Contenders
#
# A contender's `prepare(case)` does everything that is not the call itself
# (imports, building a Path or a prepared geometry, compiling, allocating the
# mask) and returns `run(idx) -> (call, collect)`: `call()` is the timed
# work on the points case.x[idx], case.y[idx], whose arrays are made before
# timing; `collect()` turns the last call's result into an int8 0/1 array
# of len(idx) for the agreement check.


class Skipped(Exception):
    """The contender cannot run here (not installed, or not for this case)."""


class Contender:
    name = ""
    sampled = True        # may be timed on a sub-sample and scaled
    layouts = LAYOUTS

    def version(self):
        return ""

    def prepare(self, case):
        raise NotImplementedError


def _need(module):
    import importlib
    try:
        return importlib.import_module(module)
    except ImportError as exc:
        raise Skipped(f"not installed ({exc.name or module})") from None


class Vartelon(Contender):
    name = "vartelon"
    # Always timed on all points: its cost is not linear in the number of
    # points (the band index and the slabs share their setup among them), so
    # a sub-sample scaled up would overstate it.
    sampled = False

    def version(self):
        _need("vartelon")
        from importlib.metadata import PackageNotFoundError, version
        try:
            return version("vartelon")
        except PackageNotFoundError:
            return "(not from an installed package)"

    def classifier(self):
        """classify(n, x, y, m, poly, mask), called as the module's function is."""
        return _need("vartelon").vartelon

    def prepare(self, case):
        classify = self.classifier()
        poly = case.poly
        m = len(poly)
        mask = np.zeros(MASK_CAPACITY, dtype=np.int8)   # allocated once

        def run(idx):
            px = np.ascontiguousarray(case.x[idx])
            py = np.ascontiguousarray(case.y[idx])
            k = px.size
            return (lambda: classify(k, px, py, m, poly, mask),
                    lambda: mask[:k].copy())
        return run


class VartelonAtWidth(Vartelon):
    """vartelon's kernel at another SIMD width than the module's, through the
    library of forced widths (ctypes; the polygon converted to the kernel's
    column order in every call, as the module converts it)."""

    def __init__(self, library, width):
        self.library, self.width = library, width
        self.name = f"vartelon {width}"

    def version(self):
        return f"{self.width} width through {self.library.path.name}"

    def classifier(self):
        library, width = self.library, self.width

        def classify(n, x, y, m, poly, mask):
            return library.classify(width, n, x, y, np.asfortranarray(poly), mask)
        return classify


class Floor(Contender):
    name = "floor"
    sampled = False

    def version(self):
        return f"numpy {np.__version__}"

    def prepare(self, case):
        def run(idx):
            px = case.x[idx] if idx.size < case.n else case.x
            py = case.y[idx] if idx.size < case.n else case.y
            return (lambda: px + py), None
        return run


class PointArrayContender(Contender):
    """A peer that takes the points as one (n, 2) float64 array.  The array
    is built outside the timing: the peer would convert to it anyway."""
    module = ""

    def version(self):
        return _need(self.module).__version__

    def classifier(self, case):
        """Return classify(points) -> boolean array, for this case's polygon."""
        raise NotImplementedError

    def prepare(self, case):
        _need(self.module)
        classify = self.classifier(case)

        def run(idx):
            points = np.column_stack([case.x[idx], case.y[idx]]).astype(np.float64)
            out = {}

            def call():
                out["r"] = classify(points)
            return call, lambda: out["r"].astype(np.int8)
        return run


class Matplotlib(PointArrayContender):
    name = module = "matplotlib"

    def classifier(self, case):
        from matplotlib.path import Path as MplPath
        return MplPath(case.poly).contains_points


class ScikitImage(PointArrayContender):
    name = "skimage"
    module = "skimage"

    def classifier(self, case):
        from skimage.measure import points_in_poly
        verts = case.poly
        return lambda points: points_in_poly(points, verts)


class Shapely(Contender):
    name = "shapely"

    def version(self):
        mod = _need("shapely")
        geos = ".".join(map(str, mod.geos_version))
        return f"{mod.__version__} (GEOS {geos})"

    def prepare(self, case):
        shapely = _need("shapely")
        if int(shapely.__version__.split(".")[0]) < 2:
            raise Skipped(f"needs shapely 2, found {shapely.__version__}")
        geom = shapely.Polygon(case.poly)
        shapely.prepare(geom)
        # The prepared geometry builds its edge index on first use; one call
        # outside the timing builds it.
        shapely.contains_xy(geom, case.x[:1], case.y[:1])

        def run(idx):
            px = np.ascontiguousarray(case.x[idx])
            py = np.ascontiguousarray(case.y[idx])
            out = {}

            def call():
                out["r"] = shapely.contains_xy(geom, px, py)
            return call, lambda: out["r"].astype(np.int8)
        return run


_numba_kernel = None


def _numba_crossing_number():
    global _numba_kernel
    if _numba_kernel is not None:
        return _numba_kernel
    numba = _need("numba")

    @numba.njit(parallel=True, cache=False)
    def crossing_number(x, y, vx, vy, out):
        # Points in parallel, edges m -> 1, 1 -> 2, ... in turn; the same
        # half-open span and tie rule as vartelon, in double precision.
        m = vx.shape[0]
        for i in numba.prange(x.shape[0]):
            px = np.float64(x[i])
            py = np.float64(y[i])
            inside = 0
            x1 = vx[m - 1]
            y1 = vy[m - 1]
            for k in range(m):
                x2 = vx[k]
                y2 = vy[k]
                if (y1 < py) != (y2 < py):
                    xc = (x2 - x1) * (py - y1) / (y2 - y1) + x1
                    if px <= xc:
                        inside ^= 1
                x1 = x2
                y1 = y2
            out[i] = inside

    _numba_kernel = crossing_number
    return crossing_number


class Numba(Contender):
    name = "numba"

    def version(self):
        mod = _need("numba")
        return f"{mod.__version__}, {mod.get_num_threads()} threads"

    def prepare(self, case):
        kernel = _numba_crossing_number()
        vx = np.ascontiguousarray(case.poly[:, 0], dtype=np.float64)
        vy = np.ascontiguousarray(case.poly[:, 1], dtype=np.float64)
        out = np.zeros(case.n, dtype=np.int8)
        kernel(case.x[:64], case.y[:64], vx, vy, out[:64])   # compile, warm up

        def run(idx):
            px = np.ascontiguousarray(case.x[idx])
            py = np.ascontiguousarray(case.y[idx])
            res = out[:px.size]
            return (lambda: kernel(px, py, vx, vy, res)), lambda: res.copy()
        return run


class Rasterio(Contender):
    name = "rasterio"
    sampled = False       # works per grid cell, not per point
    layouts = ("grid",)

    def version(self):
        mod = _need("rasterio")
        return f"{mod.__version__} (GDAL {mod.__gdal_version__})"

    def prepare(self, case):
        _need("rasterio")
        shapely = _need("shapely")
        from rasterio.features import geometry_mask
        from rasterio.transform import from_bounds
        side = case.side
        transform = from_bounds(case.lo[0], case.lo[1], case.hi[0], case.hi[1],
                                side, side)
        geom = shapely.Polygon(case.poly)

        def run(idx):
            out = {}

            def call():
                out["r"] = geometry_mask([geom], out_shape=(side, side),
                                         transform=transform, invert=True)

            # Raster row 0 is the top (highest y); the grid's row 0 the bottom.
            return call, lambda: out["r"][::-1].ravel().astype(np.int8)
        return run


CONTENDERS = {c.name: c for c in (Vartelon(), Floor(), Matplotlib(),
                                  ScikitImage(), Shapely(), Numba(), Rasterio())}
PEERS = ("matplotlib", "skimage", "shapely", "numba", "rasterio")


# --------------------------------------------------------------------------
# Timing


@dataclass
class Timing:
    contender: str
    status: str = "ok"        # "ok", "skipped", "error"
    note: str = ""
    seconds: float = math.nan  # median for all n points (scaled if sampled)
    points_timed: int = 0      # points per timed call
    runs: int = 0
    scaled_from: int = 0       # nonzero: timed on this many points, scaled
    differs: float = math.nan  # fraction of compared points unlike vartelon
    differing: int = 0         # how many points that is
    compared: int = 0          # out of how many (both evaluated)
    times: list = field(default_factory=list)   # each run, seconds per call


@dataclass
class CaseResult:
    case: str
    family: str
    layout: str
    m: int
    n: int
    inside: float = math.nan   # fraction of points inside, by vartelon
    inside_of: int = 0         # on how many points (vartelon's sample)
    timings: dict = field(default_factory=dict)


def _time_once(call):
    enabled = gc.isenabled()
    gc.disable()
    try:
        start = time.perf_counter()
        call()
        return time.perf_counter() - start
    finally:
        if enabled:
            gc.enable()


def _sample_sizes(n, start):
    k = min(start, n)
    while k < n:
        yield k
        k *= 4
    yield n


FAST_CALL = 0.01   # seconds; calls this short are noisy and cheap to repeat


def runs_for(seconds, repeat, budget):
    """Runs for a call of this length: `repeat`, four times as many for a
    very short call, at most 3 for one that would overrun the budget."""
    if seconds < FAST_CALL:
        return 4 * repeat
    return repeat if seconds * repeat <= 2 * budget else min(repeat, 3)


def plan(per_point, n, k_pilot, repeat, budget):
    """How many points to time and how many runs, from a pilot's cost per
    point.  A full call projected above the budget is sub-sampled to the
    largest sample size (a power-of-two multiple of the pilot's) whose call
    takes at most half the budget; slow contenders get at most 3 runs."""
    full = per_point * n
    if full <= budget:
        return n, runs_for(full, repeat, budget)
    k = k_pilot
    while k * 4 <= n and per_point * k * 4 <= budget / 2:
        k *= 4
    return k, min(repeat, 3)


def time_contender(contender, case, repeat, budget, pilot_min=0.05):
    """Time one contender on one case.

    Returns the Timing and the contender's mask over all n points, with -1
    where a point was not evaluated (a sub-sampled contender)."""
    timing = Timing(contender.name)
    results = np.full(case.n, -1, dtype=np.int8)
    if case.layout not in contender.layouts:
        timing.status = "skipped"
        timing.note = "grid layout only"
        return timing, results
    try:
        run = contender.prepare(case)
        gc.collect()   # once here; collection is off during each timed call
        if contender.sampled:
            # Pilot calls on growing sub-samples, until one lasts long enough
            # to project the cost of all n points from.
            first = case.side if case.layout == "grid" else 1024
            for k in _sample_sizes(case.n, first):
                idx = case.sample(k)
                call, collect = run(idx)
                pilot = _time_once(call)
                if pilot >= pilot_min or idx.size == case.n:
                    break
            k, runs = plan(pilot / idx.size, case.n, idx.size, repeat, budget)
        else:
            idx = np.arange(case.n)
            call, collect = run(idx)
            pilot = _time_once(call)
            k, runs = case.n, runs_for(pilot, repeat, budget)
        if k == idx.size:
            times = [pilot] + [_time_once(call) for _ in range(runs - 1)]
        else:
            idx = case.sample(k)
            call, collect = run(idx)
            times = [_time_once(call) for _ in range(runs)]
        timing.times = times
        timing.runs = len(times)
        timing.points_timed = idx.size
        timing.seconds = statistics.median(times) * (case.n / idx.size)
        if idx.size < case.n:
            timing.scaled_from = idx.size
        if collect is not None:
            results[idx] = collect()
    except Skipped as why:
        timing.status, timing.note = "skipped", str(why)
    except Exception as exc:  # a peer that breaks is reported, not fatal
        timing.status, timing.note = "error", f"{type(exc).__name__}: {exc}"
        print(f"  {contender.name} on {case.name}: {timing.note}", file=sys.stderr)
    return timing, results


def disagreement(a, b):
    """(differing, compared): of the points evaluated in both a and b (-1
    marks a point not evaluated), how many, and on how many they differ."""
    both = (a >= 0) & (b >= 0)
    return int(np.count_nonzero(a[both] != b[both])), int(both.sum())


def run_benchmark(families=FAMILIES, layouts=LAYOUTS, vertex_counts=FULL_VERTEX_COUNTS,
                  contenders=None, side=1024, repeat=5, budget=2.0, log=print,
                  pilot_min=0.05):
    """Time every contender on every case; returns a list of CaseResult.

    `contenders` holds names from CONTENDERS or Contender objects; vartelon
    must be among them, as every other mask is compared with its.  A pilot
    call lasting `pilot_min` seconds is long enough to project from."""
    if side & (side - 1):
        raise ValueError("the grid side must be a power of two")
    names = list(contenders) if contenders is not None else list(CONTENDERS)
    chosen = [CONTENDERS[c] if isinstance(c, str) else c for c in names]
    if "vartelon" not in [c.name for c in chosen]:
        raise ValueError("vartelon is the reference contender and must be included")
    out = []
    for family in families:
        for m in vertex_counts:
            for layout in layouts:
                case = make_case(family, layout, m, side)
                result = CaseResult(case.name, family, layout, m, case.n)
                masks = {}
                for contender in chosen:
                    timing, mask = time_contender(contender, case, repeat, budget,
                                                  pilot_min)
                    result.timings[contender.name] = timing
                    masks[contender.name] = mask
                ref = masks["vartelon"]
                evaluated = ref >= 0
                if evaluated.any():
                    result.inside = float(ref[evaluated].mean())
                    result.inside_of = int(evaluated.sum())
                for name, timing in result.timings.items():
                    if name in ("vartelon", "floor") or timing.status != "ok":
                        continue
                    timing.differing, timing.compared = disagreement(ref, masks[name])
                    if timing.compared:
                        timing.differs = timing.differing / timing.compared
                log(_progress_line(result))
                out.append(result)
    return out


# --------------------------------------------------------------------------
# Reporting


def format_seconds(s):
    if not math.isfinite(s):
        return "—"
    if s >= 100.0:
        return f"{s:.0f} s"
    if s >= 1.0:
        return f"{s:.3g} s"
    if s >= 1e-3:
        return f"{s * 1e3:.3g} ms"
    return f"{s * 1e6:.3g} µs"


def format_ratio(r):
    if not math.isfinite(r):
        return "—"
    if r >= 1000:
        return f"{r:,.0f}×"
    return f"{r:.3g}×"


def _cell(timing, ref_seconds=None):
    if timing is None:
        return "—"
    if timing.status == "skipped":
        return "skipped"
    if timing.status == "error":
        return "error"
    text = format_seconds(timing.seconds)
    if ref_seconds is not None:
        text += f" ({format_ratio(timing.seconds / ref_seconds)})"
    if timing.scaled_from:
        text += f" †{timing.scaled_from}"
    return text


def _progress_line(result):
    parts = [f"{result.case:<28}"]
    for name, t in result.timings.items():
        parts.append(f"{name}={_cell(t)}")
    return "  ".join(parts)


def table_columns(results):
    present = []
    for r in results:
        for name in r.timings:
            if name not in present:
                present.append(name)
    peers = [p for p in present if p not in ("vartelon", "floor")]
    return peers


def markdown_table(head, rows, text_columns=2):
    """A markdown table; columns after the first `text_columns` align right."""
    align = ["---"] * text_columns + ["---:"] * (len(head) - text_columns)
    return "\n".join("| " + " | ".join(cells) + " |" for cells in [head, align] + rows)


def _agreement_cell(t):
    if t is None or t.status != "ok" or not math.isfinite(t.differs):
        return "—"
    if t.differing == 0:
        return "0"
    flag = " ⚠" if t.differs > DISAGREEMENT_FLAG else ""
    return f"{t.differing} ({100 * t.differs:.2g}%){flag}"


def markdown_tables(results):
    """The time table (with ratios) and the agreement table, as markdown; the
    latter is empty when no peer ran."""
    peers = table_columns(results)
    head = ["family", "layout", "m", "inside", "vartelon", "floor", "vartelon/floor"]
    head += [f"{p} (/vartelon)" for p in peers]
    rows = []
    for r in results:
        v = r.timings.get("vartelon")
        f = r.timings.get("floor")
        v_s = v.seconds if v is not None and v.status == "ok" else math.nan
        f_s = f.seconds if f is not None and f.status == "ok" else math.nan
        inside = f"{100 * r.inside:.1f}%" if math.isfinite(r.inside) else "—"
        if 0 < r.inside_of < r.n:
            inside += f" †{r.inside_of}"
        row = [r.family, r.layout, str(r.m), inside,
               _cell(v), _cell(f), format_ratio(v_s / f_s)]
        rows.append(row + [_cell(r.timings.get(p), v_s) for p in peers])
    times = markdown_table(head, rows)
    if not peers:
        return times, ""
    agree = markdown_table(["family", "layout", "m"] + peers,
                           [[r.family, r.layout, str(r.m)]
                            + [_agreement_cell(r.timings.get(p)) for p in peers]
                            for r in results])
    return times, agree


def machine_description():
    model = platform.processor() or platform.machine()
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    cores = os.cpu_count() or 0
    try:
        usable = len(os.sched_getaffinity(0))
    except AttributeError:
        usable = cores
    return {"cpu": model, "cores": cores, "usable_cores": usable,
            "python": platform.python_version(), "platform": platform.platform()}


# vartelon's module runs the widest SIMD width the CPU has, and nothing else.
# The library of forced widths (tools/simd_width_library.py: the same kernel
# with the same flags, built on request) names the width the module runs
# and times the others.


def load_width_library(path, work_dir):
    """(library, "") from the built library at `path`, or built under
    work_dir when path is None; (None, why) when it cannot be had."""
    try:
        if path is not None:
            return simd_width_library.WidthLibrary(path), ""
        return simd_width_library.build(work_dir), ""
    except (meson_target.BuildError, OSError) as exc:
        return None, str(exc).splitlines()[0]


def extra_widths(supported, dispatched, asked):
    """Widths to time vartelon with besides the module's: those asked for
    that the CPU runs, and AVX2 on an AVX-512 machine (the width most users'
    machines have)."""
    extra = [w for w in dict.fromkeys(asked) if w in supported and w != dispatched]
    if dispatched == "avx512" and "avx2" in supported and "avx2" not in extra:
        extra.append("avx2")
    return extra


def _git_commit():
    try:
        return subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=HERE,
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return ""


def versions(contenders):
    out = {}
    for c in contenders:
        try:
            out[c.name] = c.version()
        except Skipped as why:
            out[c.name] = f"skipped: {why}"
        except Exception as exc:
            out[c.name] = f"unknown ({type(exc).__name__})"
    return out


def report(results, machine, vers, settings, label=""):
    times, agree = markdown_tables(results)
    skipped = {}
    for r in results:
        for name, t in r.timings.items():
            if t.status in ("skipped", "error") and t.note:
                skipped.setdefault(f"{name}: {t.note}", []).append(r.case)
    title = "# Benchmark results" + (f": {label}" if label else "")
    lines = [title, "",
             f"- CPU: {machine['cpu']}; {machine['cores']} cores "
             f"({machine['usable_cores']} usable); Python {machine['python']}",
             f"- {settings['n']} points per case ({settings['side']} x {settings['side']} "
             f"grid, or uniform random); median of {settings['repeat']} runs "
             f"({4 * settings['repeat']} for calls under {FAST_CALL * 1e3:g} ms, "
             "at most 3 for slow ones); "
             f"sub-sampled when a call is projected above {settings['budget']:g} s",
             "- versions: " + "; ".join(f"{k} {v}" for k, v in vers.items())]
    if settings.get("commit"):
        lines.append(f"- vartelon commit: {settings['commit']}")
    if settings.get("simd_width"):
        line = f"- vartelon's SIMD width: {settings['simd_width']}"
        if settings.get("extra_widths"):
            line += ("; also timed with " + ", ".join(settings["extra_widths"]) +
                     " (columns `vartelon <width>`: the same kernel through the "
                     "library of forced widths, ratio to the module's width)")
        lines.append(line)
    lines += ["",
              "Times are for all points of a case. `(k×)` is the peer's time over "
              "vartelon's (above 1: vartelon is faster); vartelon/floor compares "
              "vartelon with numpy's `x + y` on the same arrays. "
              "`†k`: timed on an evenly spread sub-sample of k points and scaled "
              "linearly to all points (for `inside`: the share inside among "
              "vartelon's sample). matplotlib and scikit-image get a prebuilt "
              "(n, 2) float64 array; shapely's polygon is prepared, with its index "
              "built, outside the timing; numba is compiled outside the timing and "
              "runs on all cores; rasterio rasterizes onto the grid (grid layout only).",
              "", times, ""]
    if agree:
        lines += ["Points where the peer's mask differs from vartelon's, among the "
                  "points both evaluated (all of them unless a sub-sample was "
                  f"timed); ⚠ marks more than {100 * DISAGREEMENT_FLAG:g}% of them:",
                  "", agree, ""]
    if skipped:
        lines.append("Not run:")
        for what, cases in skipped.items():
            lines.append(f"- {what} ({len(cases)} cases)")
        lines.append("")
    return "\n".join(lines)


def plot(results, path, label=""):
    """Log-log time against m, one panel per family and layout."""
    try:
        import matplotlib
    except ImportError:
        return False
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    families = [f for f in FAMILIES if any(r.family == f for r in results)]
    layouts = [lay for lay in LAYOUTS if any(r.layout == lay for r in results)]
    names = []
    for r in results:
        for name, t in r.timings.items():
            if t.status == "ok" and name not in names:
                names.append(name)
    fig, axes = plt.subplots(len(layouts), len(families), squeeze=False,
                             figsize=(4.2 * len(families), 3.6 * len(layouts)),
                             sharex=True, sharey=True)
    markers = dict(zip(CONTENDERS, "os^Dvx<>"))
    for i, layout in enumerate(layouts):
        for j, family in enumerate(families):
            ax = axes[i][j]
            rows = sorted((r for r in results if r.family == family and r.layout == layout),
                          key=lambda r: r.m)
            for k, name in enumerate(names):
                pts = [(r.m, r.timings[name]) for r in rows
                       if name in r.timings and r.timings[name].status == "ok"]
                if not pts:
                    continue
                ms = [p[0] for p in pts]
                ts = [p[1].seconds for p in pts]
                line, = ax.plot(ms, ts, marker=markers.get(name, "o"),
                                linestyle="--" if name == "floor" else "-",
                                linewidth=2.2 if name == "vartelon" else 1.2,
                                markersize=4, label=name, color=f"C{k}")
                # Hollow markers: scaled from a sub-sample.
                sc = [(p[0], p[1].seconds) for p in pts if p[1].scaled_from]
                if sc:
                    ax.plot(*zip(*sc), linestyle="none", marker=markers.get(name, "o"),
                            markersize=8, markerfacecolor="white",
                            markeredgecolor=line.get_color())
            ax.set_xscale("log")
            ax.set_yscale("log")
            ticks = sorted({r.m for r in results})
            ax.set_xticks(ticks, [str(t) for t in ticks], fontsize=8)
            ax.minorticks_off()
            ax.set_title(f"{family}, {layout} points", fontsize=10)
            ax.grid(True, which="major", alpha=0.3)
            if i == len(layouts) - 1:
                ax.set_xlabel("vertices m")
            if j == 0:
                ax.set_ylabel("seconds for all points")
    handles, labels = [], []
    for ax in axes.flat:
        for h, lab in zip(*ax.get_legend_handles_labels()):
            if lab not in labels:
                handles.append(h)
                labels.append(lab)
    fig.legend(handles, labels, loc="lower center", ncol=len(labels), frameon=False)
    title = "Point-in-polygon mask, time against polygon size"
    fig.suptitle(title + (f" ({label})" if label else "") +
                 "; hollow: scaled from a sub-sample", fontsize=11)
    fig.tight_layout(rect=(0, 0.06, 1, 0.95))
    fig.savefig(path, dpi=110)
    plt.close(fig)
    shrink_png(path)
    return True


def shrink_png(path):
    """Rewrites a plot PNG with a 256-colour palette: the same picture at a
    fraction of the size, small enough to keep in the repository."""
    try:
        from PIL import Image
    except ImportError:
        return
    with Image.open(path) as image:
        small = image.convert("RGB").quantize(colors=256)
    small.save(path, optimize=True)


def results_json(results, machine, vers, settings, label):
    return {
        "label": label, "machine": machine, "versions": vers, "settings": settings,
        "cases": [
            {"family": r.family, "layout": r.layout, "m": r.m, "n": r.n,
             "inside": r.inside,
             "timings": {name: {k: (None if isinstance(v, float) and not math.isfinite(v)
                                    else v)
                                for k, v in vars(t).items()}
                         for name, t in r.timings.items()}}
            for r in results],
    }


# --------------------------------------------------------------------------
# Command line


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true",
                    help="smoke run: m in {4, 64}, 2 runs, small budget")
    ap.add_argument("--repeat", type=int, default=None,
                    help="runs per timing, median reported (default 5; quick 2)")
    ap.add_argument("--budget", type=float, default=None,
                    help="a contender whose call on all points is projected to "
                         "take longer (seconds) is timed on a sub-sample and "
                         "scaled (default 2; quick 0.25)")
    ap.add_argument("--m", type=int, nargs="+", default=None, help="vertex counts")
    ap.add_argument("--families", nargs="+", choices=FAMILIES, default=list(FAMILIES))
    ap.add_argument("--layouts", nargs="+", choices=LAYOUTS, default=list(LAYOUTS))
    ap.add_argument("--contenders", nargs="+", choices=list(CONTENDERS),
                    default=list(CONTENDERS))
    ap.add_argument("--side", type=int, default=1024,
                    help="grid side, a power of two; n = side^2 (default 1024)")
    ap.add_argument("--out", type=Path, default=HERE,
                    help="directory for results.md, results.json and bench.png "
                         "(quick mode writes results-quick.* and bench-quick.png)")
    ap.add_argument("--label", default="", help="title suffix, e.g. 'plain kernel'")
    ap.add_argument("--also-width", nargs="+", default=[], metavar="WIDTH",
                    help="also time vartelon's kernel at these SIMD widths (scalar, "
                         "sse2, avx2, avx512: those the CPU runs), through the "
                         "library of forced widths; AVX2 is added on AVX-512 machines")
    ap.add_argument("--width-library", type=Path, default=None, metavar="PATH",
                    help="the library of forced widths, built already (python3 "
                         "tools/meson_target.py simd_width_library); default: "
                         "built for this run in a temporary directory")
    args = ap.parse_args(argv)

    repeat = args.repeat or (2 if args.quick else 5)
    budget = args.budget if args.budget is not None else (0.25 if args.quick else 2.0)
    counts = args.m or (QUICK_VERTEX_COUNTS if args.quick else FULL_VERTEX_COUNTS)
    if "star" in args.families and any(m % 2 for m in counts):
        ap.error("the star family needs even vertex counts")
    if min(counts) < 4 and "coastline" in args.families:
        ap.error("the coastline family needs at least 4 vertices")
    contenders = list(dict.fromkeys(["vartelon"] + args.contenders))

    machine = machine_description()
    vers = versions([CONTENDERS[c] for c in contenders])
    print(f"CPU: {machine['cpu']}; {machine['cores']} cores "
          f"({machine['usable_cores']} usable)")
    for name, v in vers.items():
        print(f"  {name}: {v}")
    for var in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
        if var in os.environ:
            print(f"  note: {var}={os.environ[var]} is set")
    with tempfile.TemporaryDirectory() as tmp:
        if args.width_library is None:
            print("  building the library of forced SIMD widths")
        library, why = load_width_library(args.width_library, Path(tmp))
    if library is None:
        dispatched, extra = None, []
        print(f"  vartelon SIMD width: unknown (no library of forced widths: {why})")
    else:
        dispatched = library.dispatched
        extra = extra_widths(library.supported, dispatched, args.also_width)
        for width in args.also_width:
            if width not in library.supported:
                print(f"  note: width {width} not timed: "
                      + ("this CPU lacks it" if width in library.widths
                         else f"not one of {', '.join(library.widths)}"))
        print(f"  vartelon SIMD width: {dispatched}"
              + (f"; also timing {', '.join(extra)}" if extra else ""))
    settings = {"n": args.side * args.side, "side": args.side, "repeat": repeat,
                "budget": budget, "vertex_counts": list(counts),
                "commit": _git_commit(), "simd_width": dispatched, "extra_widths": extra}

    start = time.perf_counter()
    results = run_benchmark(args.families, args.layouts, counts,
                            contenders + [VartelonAtWidth(library, w) for w in extra],
                            side=args.side, repeat=repeat, budget=budget)
    elapsed = time.perf_counter() - start

    text = report(results, machine, vers, settings, args.label)
    print()
    print(text)
    print(f"benchmark took {elapsed:.0f} s")

    suffix = "-quick" if args.quick else ""
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / f"results{suffix}.md").write_text(text)
    (args.out / f"results{suffix}.json").write_text(
        json.dumps(results_json(results, machine, vers, settings, args.label), indent=1))
    png = args.out / f"bench{suffix}.png"
    if plot(results, png, args.label):
        print(f"wrote {args.out / f'results{suffix}.md'} and {png}")
    else:
        print(f"wrote {args.out / f'results{suffix}.md'} (no plot: matplotlib missing)")
    return results


if __name__ == "__main__":
    main()
