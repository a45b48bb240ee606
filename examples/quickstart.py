"""Mask a 1024 x 1024 grid of points against a polygon with a hole.

Run:  python examples/quickstart.py
"""
from pathlib import Path

import numpy as np

import vartelon_mask

HERE = Path(__file__).resolve().parent


def load_outline(path=HERE / "data" / "frame.csv"):
    """Vertices as an (m, 2) float64 array, one row per vertex."""
    return np.loadtxt(path, delimiter=",", comments="#", dtype=np.float64)


def grid(side=1024, lo=-1.0, hi=1.0):
    """Cell centres of a side x side grid over [lo, hi]^2, row by row."""
    step = (hi - lo) / side
    centres = (lo + (np.arange(side) + 0.5) * step).astype(np.float32)
    gx, gy = np.meshgrid(centres, centres)
    return gx.ravel(), gy.ravel()


def classify(x, y, poly):
    """True where (x[i], y[i]) lies inside the outline."""
    return vartelon_mask.contains(x, y, poly)


def main():
    poly = load_outline()
    x, y = grid()
    inside = classify(x, y, poly)
    print(f"polygon: {len(poly)} vertices; points: {len(x)}")
    print(f"inside: {int(inside.sum())} points")

    # A few points whose answer is known from the drawing.
    known = {
        (0.5, 0.5): 1,    # in the frame
        (0.0, 0.0): 0,    # in the hole
        (0.9, 0.9): 0,    # beyond the outer square
        (0.5, 0.0): 1,    # on the bridge, which is no boundary at all
        (0.8, 0.5): 1,    # right side: on the boundary, counts as inside
        (-0.8, 0.5): 0,   # left side: on the boundary, counts as outside
    }
    px = np.array([p[0] for p in known], dtype=np.float32)
    py = np.array([p[1] for p in known], dtype=np.float32)
    got = classify(px, py, poly)
    for (point, expected), value in zip(known.items(), got):
        status = "ok" if value == expected else "WRONG"
        print(f"  {point}: {int(value)} (expected {expected}) {status}")
    if not np.array_equal(got, np.array(list(known.values()), dtype=bool)):
        raise SystemExit("known points misclassified")


if __name__ == "__main__":
    main()
