"""Time `vartelon_mask.contains` against matplotlib and shapely, and against
the raw kernel calls it is built on, per call and per point.

Run:  python benchmarks/bench_mask.py            # 10, 10^4, 10^6, 10^7 points
      python benchmarks/bench_mask.py --quick    # 10, 10^4, 10^6 points

Every contender classifies the same float32 points, uniform in the bounding
box of a 64-vertex star, with everything that is not the call itself done
beforehand: matplotlib gets a built `Path` and the points as one (n, 2)
float64 array, shapely a prepared polygon with its index built, the raw
kernel a preallocated mask and a column-major polygon (its time includes
slicing the points into chunks of 2^20 and copying each chunk's mask out).
`contains` gets the (m, 2) vertex array and the x and y arrays, as a user
calls it; its default mode shifts every coordinate by the polygon's centre,
`exact=True` does not.

The contenders run in turns, round after round, so that a slow spell of the
machine hits them all; each time is the median over the rounds of the mean
time of a batch of calls.  Ratios above 1 mean the other contender is
slower.  Masks are compared with `contains`' on every point; the peers work
in float64 and shapely leaves the boundary out, so a few points on the
outline may differ.
"""
from __future__ import annotations

import argparse
import gc
import statistics
import sys
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from bench import format_seconds, machine_description  # noqa: E402  (the kernel benchmark)

CHUNK = 1 << 20
FULL_SIZES = (10, 10_000, 1_000_000, 10_000_000)
QUICK_SIZES = (10, 10_000, 1_000_000)


def star(m=64, outer=1.0, inner=0.5):
    angle = 2 * np.pi * np.arange(m) / m
    radius = np.where(np.arange(m) % 2 == 0, outer, inner)
    return np.column_stack([radius * np.cos(angle), radius * np.sin(angle)])


def points(n, poly, seed=1):
    lo, hi = poly.min(axis=0), poly.max(axis=0)
    rng = np.random.default_rng(seed)
    return (rng.uniform(lo[0], hi[0], n).astype(np.float32),
            rng.uniform(lo[1], hi[1], n).astype(np.float32))


def contenders(poly, x, y):
    """name -> (call, result as a bool array), each with its set-up done.
    A peer that is not installed is left out."""
    import vartelon
    import vartelon_mask

    found = {
        "contains": lambda: vartelon_mask.contains(x, y, poly),
        "contains exact": lambda: vartelon_mask.contains(x, y, poly, exact=True),
    }
    mask = np.zeros(CHUNK, dtype=np.int8)
    column_major = np.asfortranarray(poly)
    out = np.empty(len(x), dtype=np.int8)

    def raw():
        for start in range(0, len(x), CHUNK):
            stop = min(start + CHUNK, len(x))
            vartelon.vartelon(stop - start, x[start:stop], y[start:stop],
                              len(poly), column_major, mask)
            out[start:stop] = mask[: stop - start]
        return out.view(np.bool_)
    found["raw calls"] = raw
    try:
        from matplotlib.path import Path as MplPath
    except ImportError:
        print("matplotlib: not installed, skipped")
    else:
        path = MplPath(poly)
        xy = np.column_stack([x, y]).astype(np.float64)
        found["matplotlib"] = lambda: path.contains_points(xy)
    try:
        import shapely
    except ImportError:
        print("shapely: not installed, skipped")
    else:
        geometry = shapely.Polygon(poly)
        shapely.prepare(geometry)
        shapely.contains_xy(geometry, x[:1], y[:1])  # builds the index
        found["shapely"] = lambda: shapely.contains_xy(geometry, x, y)
    return found


def batch_time(call, number):
    enabled = gc.isenabled()
    gc.disable()
    try:
        start = time.perf_counter()
        for _ in range(number):
            call()
        return (time.perf_counter() - start) / number
    finally:
        if enabled:
            gc.enable()


def measure(n, rounds, target=0.05, log=print):
    """{name: seconds per call} for n points: the median over `rounds`
    rounds; a round times each contender on a batch lasting about `target`
    seconds (one call at least)."""
    poly = star()
    x, y = points(n, poly)
    calls = contenders(poly, x, y)
    reference = np.asarray(calls["contains"](), dtype=bool)
    differ = {}
    numbers = {}
    for name, call in calls.items():
        got = np.asarray(call(), dtype=bool)
        differ[name] = int((got != reference).sum())
        once = batch_time(call, 1)
        numbers[name] = max(1, int(target / max(once, 1e-9)))
    slow = max(numbers[name] == 1 and batch_time(calls[name], 1) > 1.0 for name in calls)
    times = {name: [] for name in calls}
    for _ in range(min(rounds, 3) if slow else rounds):
        for name, call in calls.items():
            times[name].append(batch_time(call, numbers[name]))
    result = {name: statistics.median(t) for name, t in times.items()}
    log(f"n={n}: " + ", ".join(f"{k} {format_seconds(v)}" for k, v in result.items()))
    return result, differ


RATIOS = [
    ("contains / matplotlib", "contains", "matplotlib"),
    ("contains / shapely", "contains", "shapely"),
    ("contains / raw calls", "contains", "raw calls"),
    ("exact / raw calls", "contains exact", "raw calls"),
]


def table(results):
    """The markdown table: time per call (and per point from 10^4 points
    on) for each contender, then the ratios."""
    names = list(next(iter(results.values()))[0])
    head = ["points"] + names + [label for label, a, b in RATIOS
                                 if a in names and b in names]
    rows = []
    for n, (times, _) in results.items():
        cells = [f"{n:,}"]
        for name in names:
            cell = format_seconds(times[name])
            if n >= 10_000:
                cell += f" ({times[name] / n * 1e9:.3g} ns/pt)"
            cells.append(cell)
        cells += [f"{times[a] / times[b]:.2f}×" for label, a, b in RATIOS
                  if a in names and b in names]
        rows.append(cells)
    align = ["---:"] * len(head)
    return "\n".join("| " + " | ".join(r) + " |" for r in [head, align] + rows)


def agreement(results):
    lines = []
    for n, (_, differ) in results.items():
        parts = [f"{name} {count}" for name, count in differ.items() if count]
        lines.append(f"- {n:,} points: " + (", ".join(parts) if parts else "all agree"))
    return "\n".join(lines)


def machine():
    m = machine_description()
    return (f"{m['cpu']}; {m['cores']} cores; Python {m['python']}; "
            f"NumPy {np.__version__}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="up to 10^6 points")
    parser.add_argument("--sizes", type=int, nargs="+", help="numbers of points")
    parser.add_argument("--rounds", type=int, default=9, help="rounds (median reported)")
    parser.add_argument("--out", type=Path, default=None,
                        help="write the table to this markdown file")
    args = parser.parse_args(argv)
    sizes = args.sizes or (QUICK_SIZES if args.quick else FULL_SIZES)
    print(machine())
    results = {n: measure(n, args.rounds) for n in sizes}
    text = "\n".join([
        f"Machine: {machine()}. Star of 64 vertices; float32 points in its box; "
        f"median of {args.rounds} rounds (3 where a call takes over 1 s).",
        "", table(results), "",
        "Points whose mask differs from `contains`' (default mode):",
        agreement(results), ""])
    print()
    print(text)
    if args.out:
        args.out.write_text(text)
    return results


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
