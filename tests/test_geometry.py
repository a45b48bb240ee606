"""The even-odd rule: boundaries, walk order, special values, float32 steps."""
import math

import numpy as np
import pytest

import vartelon
from support import MASK_CAPACITY, UNIT_SQUARE, classify, f32, model_mask

NAN = float("nan")
INF = float("inf")


def up(v):
    """The float32 number next above float32(v)."""
    return float(np.nextafter(f32(v), f32(INF)))


def star(radius=10.0):
    """Five-pointed star in drawing order: every second tip of a pentagon."""
    angles = [90, 234, 18, 162, 306]
    return [(radius * math.cos(math.radians(a)), radius * math.sin(math.radians(a)))
            for a in angles]


TRIANGLE_A = [(0, 0), (4, 0), (0, 4)]
TRIANGLE_B = [(0, 0), (2, 0), (1, 2)]
DIAMOND = [(0, 0), (2, 1), (0, 2), (-2, 1)]
BOW_TIE = [(0, 0), (2, 2), (2, 0), (0, 2)]
SLIVER = [(0, 0), (3, 7), (5, 0)]
NEAR_3_7 = up(3 / 7)

CASES = {
    "square inside and outside": (
        UNIT_SQUARE,
        [(0.5, 0.5), (-1, 0.5), (2, 0.5), (0.5, 2), (0.5, -1)],
        [1, 0, 0, 0, 0]),
    # bottom, top, left, right side; then the corners (0,0) (1,0) (1,1) (0,1)
    "square sides and corners": (
        UNIT_SQUARE,
        [(0.5, 0), (0.5, 1), (0, 0.5), (1, 0.5), (0, 0), (1, 0), (1, 1), (0, 1)],
        [0, 1, 0, 1, 0, 0, 1, 0]),
    "square clockwise": (
        UNIT_SQUARE[::-1],
        [(0.5, 0.5), (0.5, 0), (0.5, 1), (0, 0.5), (1, 0.5), (0, 0), (1, 0), (1, 1), (0, 1)],
        [1, 0, 1, 0, 1, 0, 0, 1, 0]),
    "square from another vertex, first vertex repeated": (
        UNIT_SQUARE[2:] + UNIT_SQUARE[:2] + UNIT_SQUARE[2:3],
        [(0.5, 0.5), (0.5, 0), (0.5, 1), (0, 0.5), (1, 0.5), (0, 0), (1, 0), (1, 1), (0, 1)],
        [1, 0, 1, 0, 1, 0, 0, 1, 0]),
    "triangle: slanted side in, vertical side and vertices out": (
        TRIANGLE_A,
        [(2, 2), (3, 1), (0, 2), (1, 1), (0, 0), (4, 0), (0, 4)],
        [1, 1, 0, 1, 0, 0, 0]),
    "ray through the apex": (
        TRIANGLE_B,
        [(1, 2), (-1, 2), (1.5, 1), (2, 1), (1, 1)],
        [0, 0, 1, 0, 1]),
    "ray through a vertex where the outline goes on": (
        DIAMOND,
        [(0, 1), (2, 1), (-2, 1), (-3, 1), (3, 1)],
        [1, 1, 0, 0, 0]),
    "self-intersecting bow tie": (
        BOW_TIE,
        [(0.5, 1), (1.5, 1), (1, 0.5), (1, 1.5), (1, 1)],
        [1, 1, 0, 0, 1]),
    "star: the doubly enclosed pentagon is outside": (
        star(), [(0, 0), (0, 8)], [0, 1]),
    "square walked twice": (
        UNIT_SQUARE * 2, [(0.5, 0.5), (1, 1), (0.5, 1)], [0, 0, 0]),
    "one vertex": ([(0, 0)], [(0, 0), (1, 1)], [0, 0]),
    "vertical segment": ([(0, 0), (0, 2)], [(0, 1), (-1, 1), (1, 1)], [0, 0, 0]),
    "NaN point": (UNIT_SQUARE, [(NAN, 0.5), (0.5, NAN), (NAN, NAN)], [0, 0, 0]),
    "NaN x drops the vertex's two edges": (
        [(0, 0), (1, 0), (NAN, 1), (0, 1)], [(0.5, 0.5), (-0.5, 0.5)], [0, 1]),
    "NaN y drops the vertex's two edges": (
        [(0, 0), (1, 0), (1, NAN), (0, 1)], [(0.5, 0.5), (-0.5, 0.5)], [0, 1]),
    "infinite points": (UNIT_SQUARE, [(-INF, 0.5), (INF, 0.5)], [0, 0]),
    "double corners beyond float32 become infinite": (
        [(-1e39, -1e39), (1e39, -1e39), (1e39, 1e39), (-1e39, 1e39)], [(0, 0)], [1]),
    "vertices rounded to float32 first": (
        [(0, 0.1), (1, 0.1), (1, 1), (0, 1)],
        [(0.5, float(f32(0.1))), (0.5, up(0.1))],
        [0, 1]),
    "xc from the start vertex: one walk order": (SLIVER, [(NEAR_3_7, 1)], [1]),
    "xc from the start vertex: the other walk order": (SLIVER[::-1], [(NEAR_3_7, 1)], [0]),
    "xc from the start vertex: the segment alone": (SLIVER[:2], [(NEAR_3_7, 1)], [1]),
    "shared diagonal, first triangle": (
        [(0, 0), (1, 1), (0, 1)], [(0.5, 0.5), (0.025, 0.025)], [1, 1]),
    "shared diagonal, second triangle": (
        [(0, 0), (1, 0), (1, 1)], [(0.5, 0.5), (0.025, 0.025)], [0, 1]),
    "product overflows to infinity: no crossing": (
        [(0, 0), (2e30, 0), (0, 2e30)], [(5e29, 5e29)], [0]),
    "product underflows to zero: xc is the start x": (
        [(0, 0), (2e-30, 0), (0, 2e-30)], [(1.9e-30, 5e-31)], [1]),
    "subnormal square": (
        [(0, 0), (1e-40, 0), (1e-40, 1e-40), (0, 1e-40)],
        [(5e-41, 5e-41), (1.5e-40, 5e-41)], [1, 0]),
}


@pytest.mark.parametrize("vertices, points, expected", CASES.values(), ids=CASES.keys())
def test_classification(vertices, points, expected):
    assert classify(points, vertices) == expected


def test_result_does_not_depend_on_position():
    others = [(2, 0.5), (-1, -1), (0.5, 1.5)]
    centre = (0.5, 0.5)
    assert classify([centre], UNIT_SQUARE) == [1]
    assert classify([centre] + others, UNIT_SQUARE)[0] == 1
    assert classify(others + [centre], UNIT_SQUARE)[-1] == 1


def sentinel_mask():
    mask = np.full(MASK_CAPACITY, 7, dtype=np.int8)
    mask[1::2] = -3
    return mask


@pytest.mark.parametrize("n", [0, -1, -2147483648])
def test_no_points_leaves_the_mask_alone(n):
    mask = sentinel_mask()
    before = mask.copy()
    classify([(0.5, 0.5)] * (1 if n == 0 else 3), UNIT_SQUARE, n=n, mask=mask)
    assert np.array_equal(mask, before)


@pytest.mark.parametrize("m, vertices", [(0, [(0.5, 0.5)]), (-1, UNIT_SQUARE), (-7, [])])
def test_no_vertices_zeroes_exactly_n_bytes(m, vertices):
    mask = sentinel_mask()
    before = mask.copy()
    # Points inside the unit square: with m <= 0 the polygon is not looked at.
    out = classify([(0.5, 0.5)] * 3, vertices if vertices else np.empty((0, 2)), m=m, mask=mask)
    assert out == [0, 0, 0]
    assert np.array_equal(mask[3:], before[3:])


def test_only_the_first_n_bytes_change_and_end_as_0_or_1():
    mask = sentinel_mask()
    before = mask.copy()
    out = classify([(0.5, 0.5), (3, 3)], UNIT_SQUARE, mask=mask)
    assert out == [1, 0]
    assert np.array_equal(mask[2:], before[2:])


# ---------------------------------------------------------------------------
# Differential check against the float32 NumPy statement of the rule.

def adversarial_points(vertices, rng, count):
    """Points on edges, one float32 step either side, and at vertex heights."""
    v = np.asarray(vertices, dtype=np.float64).astype(np.float32)
    a, b = v, np.roll(v, -1, axis=0)
    t = rng.random((count, 1)).astype(np.float32)
    k = rng.integers(0, len(v), count)
    on_edge = (a[k] + t * (b[k] - a[k])).astype(np.float32)
    px, py = on_edge[:, 0], on_edge[:, 1]
    step = rng.integers(-1, 2, count)
    px = np.where(step < 0, np.nextafter(px, np.float32(-np.inf)),
                  np.where(step > 0, np.nextafter(px, np.float32(np.inf)), px))
    # Every third point sits exactly at a vertex's height.
    heights = v[rng.integers(0, len(v), count), 1]
    py = np.where(np.arange(count) % 3 == 0, heights, py)
    lo, hi = v.min(axis=0), v.max(axis=0)
    span = hi - lo
    ux = (lo[0] - span[0] * 0.1 + rng.random(count) * span[0] * 1.2).astype(np.float32)
    uy = (lo[1] - span[1] * 0.1 + rng.random(count) * span[1] * 1.2).astype(np.float32)
    x = np.concatenate([px, ux, v[:, 0]]).astype(np.float32)
    y = np.concatenate([py, uy, v[:, 1]]).astype(np.float32)
    return x, y


def random_polygon(rng, m, scale=1.0, grid=False):
    if grid:  # integer vertices: many horizontal and vertical edges, shared heights
        return rng.integers(-4, 5, (m, 2)).astype(np.float64) * scale
    return rng.normal(size=(m, 2)) * scale


@pytest.mark.parametrize("seed, m, scale, grid, nans", [
    (1, 3, 1.0, False, 0), (2, 7, 1.0, True, 0), (3, 25, 1.0, False, 0), (4, 60, 1.0, True, 0),
    (5, 200, 1.0, False, 0), (6, 12, 1e30, False, 0), (7, 12, 1e-30, False, 0),
    (8, 9, 1e-39, False, 0), (9, 40, 3.0, True, 0),
    # NaN coordinates, x or y, on their own and on neighbouring vertices
    (10, 30, 1.0, False, 6), (11, 40, 1.0, True, 15), (12, 5, 1.0, False, 3),
])
def test_matches_float32_model(seed, m, scale, grid, nans):
    rng = np.random.default_rng(seed)
    vertices = random_polygon(rng, m, scale, grid)
    x, y = adversarial_points(vertices, rng, 3000)
    # The points were placed on the whole outline; some vertices now lose a
    # coordinate, so the points lie on edges that drop out and on their
    # neighbours, which stay.
    holes = rng.choice(vertices.size, nans, replace=False)
    vertices.reshape(-1)[holes] = np.nan
    mask = np.zeros(MASK_CAPACITY, dtype=np.int8)
    out = vartelon.vartelon(len(x), x, y, m, vertices, mask)
    expected = model_mask(x, y, vertices)
    mismatches = np.flatnonzero(out[: len(x)] != expected)
    assert mismatches.size == 0, (mismatches[:10], x[mismatches[:10]], y[mismatches[:10]])
