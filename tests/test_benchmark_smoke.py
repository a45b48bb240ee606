"""The benchmark program's machinery on tiny sizes, with vartelon and numpy only.

Nothing here asserts a speed: the benchmark prints its ratios, the tests check
that it measures what it says (the workload, the sub-sampling, the agreement
count, the table) and that a missing peer is skipped rather than fatal.
"""
import json
import math
from pathlib import Path

import numpy as np
import pytest

import vartelon
from support import MASK_CAPACITY, load_script

ROOT = Path(__file__).resolve().parents[1]
SIDE = 64                     # n = 4096 points per case
N = SIDE * SIDE


bench = load_script(ROOT / "benchmarks" / "bench.py", "bench")


def quiet(*_):
    pass


def vartelon_mask(case):
    mask = np.zeros(MASK_CAPACITY, dtype=np.int8)
    return vartelon.vartelon(case.n, case.x, case.y, case.m, case.poly, mask)[:case.n].copy()


def shoelace_area(poly):
    x, y = poly[:, 0], poly[:, 1]
    return 0.5 * abs(float(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1))))


class AllInside(bench.Contender):
    """A fake peer that calls every point inside."""
    name = "all-inside"

    def prepare(self, case):
        def run(idx):
            return (lambda: None), (lambda: np.ones(idx.size, dtype=np.int8))
        return run


class NotInstalled(bench.Contender):
    name = "not-installed"

    def version(self):
        return bench._need("no_such_module_for_the_benchmark").__version__

    def prepare(self, case):
        bench._need("no_such_module_for_the_benchmark")


class Broken(bench.Contender):
    name = "broken"

    def prepare(self, case):
        raise RuntimeError("peer fell over")


@pytest.fixture(scope="module")
def small_run():
    return bench.run_benchmark(vertex_counts=(4, 64), contenders=["vartelon", "floor"],
                               side=SIDE, repeat=2, budget=60.0, log=quiet)


def test_every_case_is_timed_once_with_finite_positive_times(small_run):
    keys = [(r.family, r.layout, r.m) for r in small_run]
    assert sorted(keys) == sorted((f, lay, m) for f in bench.FAMILIES
                                  for lay in bench.LAYOUTS for m in (4, 64))
    for r in small_run:
        assert r.n == N
        for name in ("vartelon", "floor"):
            t = r.timings[name]
            assert t.status == "ok", (r.case, name, t.note)
            assert math.isfinite(t.seconds) and t.seconds > 0
            assert 2 <= t.runs <= 8          # short calls get four times the runs
            assert len(t.times) == t.runs and min(t.times) > 0
            # A generous budget: all points timed, nothing scaled.
            assert t.points_timed == N and t.scaled_from == 0


def test_markdown_tables_have_one_well_formed_row_per_case(small_run):
    times, agree = bench.markdown_tables(small_run)
    assert agree == ""                       # no peer ran, nothing to compare
    lines = times.splitlines()
    width = lines[0].count("|")
    assert all(line.count("|") == width for line in lines)
    assert len(lines) == 2 + len(small_run)
    head = [c.strip() for c in times.splitlines()[0].strip("|").split("|")]
    assert head[:7] == ["family", "layout", "m", "inside", "vartelon", "floor",
                        "vartelon/floor"]
    for line, r in zip(times.splitlines()[2:], small_run):
        cells = [c.strip() for c in line.strip("|").split("|")]
        assert cells[:3] == [r.family, r.layout, str(r.m)]
        ratio = float(cells[6].rstrip("×").replace(",", ""))
        expected = r.timings["vartelon"].seconds / r.timings["floor"].seconds
        assert ratio == pytest.approx(expected, rel=6e-3)


@pytest.mark.parametrize("family", bench.FAMILIES)
@pytest.mark.parametrize("layout", bench.LAYOUTS)
def test_workload_covers_the_polygon_and_its_surroundings(family, layout):
    case = bench.make_case(family, layout, 64, SIDE)
    assert case.poly.shape == (64, 2) and case.x.dtype == np.float32 == case.y.dtype
    # All points lie in the bounding box plus margin, which holds the polygon.
    assert case.x.min() >= case.lo[0] and case.x.max() <= case.hi[0]
    assert case.y.min() >= case.lo[1] and case.y.max() <= case.hi[1]
    assert (case.poly.min(axis=0) > case.lo).all() and (case.poly.max(axis=0) < case.hi).all()
    # The fraction inside is the polygon's share of the box.
    box = float(np.prod(case.hi - case.lo))
    share = shoelace_area(case.poly) / box
    inside = vartelon_mask(case).mean()
    assert inside == pytest.approx(share, abs=0.05)
    if layout == "grid":
        rows = case.y.reshape(SIDE, SIDE)
        assert (rows == rows[:, :1]).all()          # each row a run of equal y
        assert (np.diff(rows[:, 0]) > 0).all()      # rows from the bottom up


def test_star_alternates_and_coastline_is_deterministic_and_simple():
    s = bench.star(16)
    r = np.hypot(s[:, 0], s[:, 1])
    assert np.allclose(r[0::2], 1.0) and np.allclose(r[1::2], 0.5)
    with pytest.raises(ValueError):
        bench.star(7)
    c = bench.coastline(1024)
    assert np.array_equal(c, bench.coastline(1024))
    radius = np.hypot(c[:, 0], c[:, 1])
    assert radius.min() >= 0.2 - 1e-12 and radius.std() > 0.05
    # Angles strictly increasing: star-shaped about the origin, so simple.
    angle = np.unwrap(np.arctan2(c[:, 1], c[:, 0]))
    assert (np.diff(angle) > 0).all()


@pytest.mark.parametrize("layout", bench.LAYOUTS)
def test_sub_samples_are_spread_nested_and_whole_rows_on_the_grid(layout):
    case = bench.make_case("circle", layout, 4, SIDE)
    small, large = case.sample(4 * SIDE), case.sample(16 * SIDE)
    assert small.size == 4 * SIDE and large.size == 16 * SIDE
    assert np.isin(small, large).all()
    assert len(np.unique(small)) == small.size
    assert small.min() == 0 and small.max() >= N * 3 // 4   # spread, not a prefix
    if layout == "grid":
        rows = np.unique(small // SIDE)
        assert rows.size == 4
        # One row alone is the middle one, which crosses the polygon.
        assert np.array_equal(case.sample(SIDE), (SIDE // 2) * SIDE + np.arange(SIDE))
        assert np.array_equal(np.sort(small), (rows[:, None] * SIDE + np.arange(SIDE)).ravel())
    assert np.array_equal(case.sample(N), np.arange(N))


def test_over_budget_peer_is_timed_on_a_sample_and_scaled_but_vartelon_never():
    results = bench.run_benchmark(families=["circle"], vertex_counts=(64,),
                                  contenders=["vartelon", "floor", AllInside()],
                                  side=SIDE, repeat=5, budget=0.0, pilot_min=0.0,
                                  log=quiet)
    for r in results:
        peer = r.timings["all-inside"]
        assert peer.status == "ok"
        assert 0 < peer.scaled_from < N and peer.points_timed == peer.scaled_from
        assert peer.runs <= 3
        assert math.isfinite(peer.seconds) and peer.seconds > 0
        # vartelon's cost is not linear in the points, and the floor is the
        # floor: both are always timed on all of them.
        for name in ("vartelon", "floor"):
            assert r.timings[name].scaled_from == 0 and r.timings[name].points_timed == N
        # Agreement is counted on the points both evaluated: the sample.
        assert peer.compared == peer.points_timed
        times, _ = bench.markdown_tables([r])
        cells = [c.strip() for c in times.splitlines()[2].strip("|").split("|")]
        assert "†" not in cells[3] and "†" not in cells[4]   # inside, vartelon's time
        assert cells[-1].endswith(f" †{peer.scaled_from}")                 # the peer's time


def test_agreement_counts_every_point_where_a_peer_differs():
    results = bench.run_benchmark(families=["star"], layouts=["uniform"],
                                  vertex_counts=(64,),
                                  contenders=["vartelon", AllInside()],
                                  side=SIDE, repeat=1, budget=60.0, log=quiet)
    (r,) = results
    outside = int((vartelon_mask(bench.make_case("star", "uniform", 64, SIDE)) == 0).sum())
    peer = r.timings["all-inside"]
    assert peer.compared == N
    assert peer.differing == outside > 0
    assert peer.differs == pytest.approx(outside / N)
    _, agree = bench.markdown_tables(results)
    lines = agree.splitlines()
    assert len(lines) == 3 and all(line.count("|") == 5 for line in lines)
    assert lines[2].endswith(f"| {outside} ({100 * outside / N:.2g}%) ⚠ |")


def test_missing_or_broken_peer_is_reported_not_fatal():
    results = bench.run_benchmark(families=["circle"], layouts=["grid"], vertex_counts=(4,),
                                  contenders=["vartelon", NotInstalled(), Broken()],
                                  side=SIDE, repeat=1, budget=60.0, log=quiet)
    (r,) = results
    assert r.timings["vartelon"].status == "ok"
    assert r.timings["not-installed"].status == "skipped"
    assert "not installed" in r.timings["not-installed"].note
    assert r.timings["broken"].status == "error"
    times, _ = bench.markdown_tables(results)
    row = times.splitlines()[2]
    assert "skipped" in row and "error" in row
    vers = bench.versions([NotInstalled()])
    assert vers["not-installed"].startswith("skipped")
    text = bench.report(results, bench.machine_description(), vers,
                        {"n": N, "side": SIDE, "repeat": 1, "budget": 60.0})
    assert "not-installed: not installed" in text and "peer fell over" in text


def test_rasterizer_runs_on_the_grid_only():
    case = bench.make_case("circle", "uniform", 4, SIDE)
    timing, mask = bench.time_contender(bench.CONTENDERS["rasterio"], case, 1, 60.0)
    assert timing.status == "skipped" and (mask == -1).all()


def test_command_line_writes_the_report(tmp_path, width_library):
    # Without --width-library: the library of forced widths built for the run.
    bench.main(["--side", str(SIDE), "--m", "4", "8", "--contenders", "vartelon", "floor",
                "--repeat", "2", "--out", str(tmp_path), "--label", "smoke"])
    text = (tmp_path / "results.md").read_text()
    assert text.startswith("# Benchmark results: smoke")
    # On an AVX-512 machine AVX2 is timed besides, and the line says so.
    extra = bench.extra_widths(width_library.supported, width_library.dispatched, [])
    line = f"- vartelon's SIMD width: {width_library.dispatched}"
    assert (line + ("; also timed with " + ", ".join(extra) if extra else "\n")) in text
    assert "CPU:" in text and "| family | layout | m |" in text
    data = json.loads((tmp_path / "results.json").read_text())
    assert len(data["cases"]) == len(bench.FAMILIES) * len(bench.LAYOUTS) * 2
    assert all(c["timings"]["vartelon"]["seconds"] > 0 for c in data["cases"])
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        assert not (tmp_path / "bench.png").exists()
    else:
        assert (tmp_path / "bench.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("supported, dispatched, asked, extra", [
    (["scalar", "sse2", "avx2", "avx512"], "avx512", [], ["avx2"]),
    (["scalar", "sse2", "avx2", "avx512"], "avx512", ["sse2", "avx2"], ["sse2", "avx2"]),
    (["scalar", "sse2", "avx2"], "avx2", [], []),
    # The module's own width, one the CPU lacks, an unknown one and a repeat
    # add nothing.
    (["scalar", "sse2", "avx2"], "avx2", ["avx2", "avx512", "bogus", "sse2", "sse2"],
     ["sse2"]),
    (["scalar", "neon"], "neon", ["scalar"], ["scalar"]),
])
def test_widths_timed_besides_the_modules(supported, dispatched, asked, extra):
    assert bench.extra_widths(supported, dispatched, asked) == extra


def test_forced_width_is_timed_through_the_library_and_gets_a_column(tmp_path,
                                                                      width_library):
    # As on an AVX-512 machine, where AVX2 is timed besides: here the
    # narrowest vector width is asked for.
    bench.main(["--side", str(SIDE), "--m", "4", "64", "--families", "star",
                "--contenders", "vartelon", "floor", "--repeat", "2",
                "--also-width", "sse2", "--width-library", str(width_library.path),
                "--out", str(tmp_path)])
    text = (tmp_path / "results.md").read_text()
    dispatched = width_library.dispatched
    extra = bench.extra_widths(width_library.supported, dispatched, ["sse2"])
    if not extra:
        assert f"vartelon's SIMD width: {dispatched}\n" in text
        assert "vartelon sse2" not in text
        return
    assert f"vartelon's SIMD width: {dispatched}; also timed with {', '.join(extra)} " in text
    data = json.loads((tmp_path / "results.json").read_text())
    assert data["settings"]["extra_widths"] == extra
    for width in extra:
        assert f"vartelon {width} (/vartelon)" in text
        for c in data["cases"]:
            t = c["timings"][f"vartelon {width}"]
            assert t["status"] == "ok" and t["seconds"] > 0
            # The same mask as the module's, on every point both evaluated.
            assert t["compared"] > 0 and t["differing"] == 0


def test_benchmark_without_the_library_reports_the_width_unknown(tmp_path, capsys):
    bench.main(["--side", str(SIDE), "--m", "4", "--families", "circle", "--layouts", "grid",
                "--contenders", "vartelon", "--repeat", "1", "--also-width", "sse2",
                "--width-library", str(tmp_path / "no-such-library.so"),
                "--out", str(tmp_path)])
    assert "vartelon SIMD width: unknown (no library of forced widths:" in capsys.readouterr().out
    text = (tmp_path / "results.md").read_text()
    assert "SIMD width" not in text and "vartelon sse2" not in text
