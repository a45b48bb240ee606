"""Time the installed kernel on 2^20 points, one core, against circle and star
outlines, for uniform and grid-ordered points; numpy's x + y as the floor.

Run:  python tools/time_kernel.py [repeats]
"""
import argparse
import time

import numpy as np

import vartelon

N = 1 << 20
MS = (4, 64, 1024, 16384, 262144)


def outline(m, inner):
    a = 2 * np.pi * np.arange(m) / m
    r = np.where(np.arange(m) % 2 == 1, inner, 1.0)
    return np.column_stack([r * np.cos(a), r * np.sin(a)])


def points(layout, rng):
    if layout == "uniform":
        return (rng.uniform(-1.1, 1.1, N).astype(np.float32),
                rng.uniform(-1.1, 1.1, N).astype(np.float32))
    c = np.linspace(-1.1, 1.1, 1024, dtype=np.float32)
    gx, gy = np.meshgrid(c, c)
    return gx.ravel(), gy.ravel()


def best(f, repeats):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return float(np.median(times))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("repeats", nargs="?", type=int, default=5,
                        help="timed calls per case, of which the median is shown (default 5)")
    repeats = parser.parse_args().repeats
    rng = np.random.default_rng(1)
    mask = np.zeros(N, np.int8)
    print(f"{'layout':8} {'family':7} " + " ".join(f"{'m=' + str(m):>10}" for m in MS))
    for layout in ("uniform", "grid"):
        x, y = points(layout, rng)
        floor = best(lambda: x + y, repeats)
        for family, inner in (("circle", 1.0), ("star", 0.5)):
            row = []
            for m in MS:
                poly = np.asfortranarray(outline(m, inner))
                call = lambda: vartelon.vartelon(N, x, y, m, poly, mask)
                reps = repeats if m < 16384 or family == "circle" or layout == "grid" else 1
                row.append(best(call, reps))
            print(f"{layout:8} {family:7} " + " ".join(f"{t * 1e3:8.2f}ms" for t in row))
        print(f"{layout:8} floor x+y {floor * 1e3:.3f} ms")


if __name__ == "__main__":
    main()
