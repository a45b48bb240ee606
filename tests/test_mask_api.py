"""The everyday interface `vartelon_mask`: the same bits as the raw call where
it promises them, every polygon form, every point shape and dtype, the
precision of the default shift, errors that name the argument, threads and
Ctrl-C."""
import doctest
import signal
import threading
import warnings

import numpy as np
import pytest

import vartelon
import vartelon_mask
from support import MASK_CAPACITY as CAPACITY
from support import load_script, run_in_threads, unit_square

SQUARE = unit_square()


def raw_mask(x, y, poly):
    """The raw call's mask of any number of float32 points, chunk by chunk,
    as booleans."""
    x = np.ascontiguousarray(x, dtype=np.float32)
    y = np.ascontiguousarray(y, dtype=np.float32)
    out = np.empty(len(x), dtype=bool)
    mask = np.zeros(CAPACITY, dtype=np.int8)
    for start in range(0, len(x), CAPACITY):
        stop = min(start + CAPACITY, len(x))
        vartelon.vartelon(stop - start, x[start:stop], y[start:stop], len(poly), poly, mask)
        out[start:stop] = mask[: stop - start] == 1
    return out


def star(m, outer=1.0, inner=0.5, centre=(0.0, 0.0)):
    angle = 2 * np.pi * np.arange(m) / m
    radius = np.where(np.arange(m) % 2 == 0, outer, inner)
    return np.column_stack([radius * np.cos(angle) + centre[0],
                            radius * np.sin(angle) + centre[1]])


def bbox_centre(*rings):
    """The default shift: the centre of the rings' box, as a float32."""
    both = np.concatenate(rings)
    return ((both.min(axis=0) + both.max(axis=0)) / 2).astype(np.float32).astype(np.float64)


def shifted(values, c):
    """float32(float64(values - c)): a coordinate as the default mode hands
    it to the kernel."""
    return (np.asarray(values, dtype=np.float64) - c).astype(np.float32)


def uniform(n, lo, hi, seed=0):
    rng = np.random.default_rng(seed)
    return (rng.uniform(lo[0], hi[0], n).astype(np.float32),
            rng.uniform(lo[1], hi[1], n).astype(np.float32))


def edge_points(poly, seed=0, count=20_000):
    """Points on and next to the outline (vertices, edge points, each nudged
    by one float32 step) where rounding decides."""
    rng = np.random.default_rng(seed)
    k = rng.integers(0, len(poly), count)
    t = rng.uniform(0, 1, count)
    a, b = poly[k], poly[(k + 1) % len(poly)]
    p = (a + t[:, None] * (b - a)).astype(np.float32)
    p = np.concatenate([p, poly.astype(np.float32)])
    steps = rng.integers(-1, 2, p.shape).astype(np.float32)
    p = np.where(steps > 0, np.nextafter(p, np.float32(np.inf)),
                 np.where(steps < 0, np.nextafter(p, np.float32(-np.inf)), p))
    return np.ascontiguousarray(p[:, 0]), np.ascontiguousarray(p[:, 1])


STAR = star(64, centre=(3.0, 7.0))


# --------------------------------------------------------------------------
# Same bits as the raw call


@pytest.mark.parametrize("n", [CAPACITY - 1, CAPACITY, CAPACITY + 1, 3 * CAPACITY + 5])
def test_exact_equals_chunked_raw_calls_across_chunk_boundaries(n):
    x, y = uniform(n, (1.9, 5.9), (4.1, 8.1), seed=n)
    got = vartelon_mask.contains(x, y, STAR, exact=True)
    assert got.dtype == np.bool_ and got.shape == (n,)
    want = raw_mask(x, y, STAR)
    assert 0 < want.sum() < n
    np.testing.assert_array_equal(got, want)
    # The default: the kernel's rule on the coordinates shifted by the centre.
    c = bbox_centre(STAR)
    np.testing.assert_array_equal(
        vartelon_mask.contains(x, y, STAR),
        raw_mask(shifted(x, c[0]), shifted(y, c[1]), STAR - c))


def test_exact_float32_points_reach_the_kernel_uncopied(monkeypatch):
    n = 2 * CAPACITY + 3
    x, y = uniform(n, (1.9, 5.9), (4.1, 8.1))
    seen = []
    kernel = vartelon_mask._kernel

    def spy(k, px, py, m, poly, mask):
        seen.append(np.shares_memory(px, x) and np.shares_memory(py, y))
        return kernel(k, px, py, m, poly, mask)

    monkeypatch.setattr(vartelon_mask, "_kernel", spy)
    vartelon_mask.contains(x, y, STAR, exact=True)
    assert seen == [True, True, True]
    seen.clear()
    vartelon_mask.contains(x[:1000], y[:1000], STAR, exact=True)
    assert seen == [True]


@pytest.mark.parametrize("exact", [False, True])
def test_a_polygon_changed_in_place_is_seen_and_left_writeable(exact):
    poly = np.asfortranarray(SQUARE.copy())
    assert vartelon_mask.contains(0.5, 0.5, poly, exact=exact)
    poly += 2  # the same array object, new vertices
    assert poly.flags.writeable
    assert not vartelon_mask.contains(0.5, 0.5, poly, exact=exact)
    assert vartelon_mask.contains(2.5, 2.5, poly, exact=exact)


def test_exact_on_the_outline_itself():
    x, y = edge_points(STAR)
    np.testing.assert_array_equal(vartelon_mask.contains(x, y, STAR, exact=True),
                                  raw_mask(x, y, STAR))


# --------------------------------------------------------------------------
# Points: shapes and dtypes


def as_float64(v):
    return np.asarray(v).astype(np.float64)


POINT_FORMS = {
    "float64": lambda v: v,
    "float32": lambda v: v.astype(np.float32),
    "float16": lambda v: v.astype(np.float16),
    "int32": lambda v: (v * 4).astype(np.int32),
    "uint8": lambda v: (v * 4).astype(np.uint8),
    "big-endian": lambda v: v.astype(">f8"),
    "every second": lambda v: np.repeat(v, 2)[::2],
    "list": lambda v: v.tolist(),
    "fortran 2-D": lambda v: np.asfortranarray(v.reshape(25, 40)),
}


@pytest.mark.parametrize("exact", [False, True])
@pytest.mark.parametrize("form", list(POINT_FORMS))
def test_point_dtypes_and_layouts_give_the_mask_of_their_values(form, exact):
    rng = np.random.default_rng(3)
    base = np.round(rng.uniform(-0.25, 1.25, (2, 1000)) * 16) / 16
    px, py = (POINT_FORMS[form](v) for v in base)
    poly = SQUARE * (4 if form in ("int32", "uint8") else 1)
    got = vartelon_mask.contains(px, py, poly, exact=exact)
    shape = np.shape(px)
    assert got.shape == shape and got.dtype == np.bool_
    fx, fy = as_float64(px).ravel(), as_float64(py).ravel()
    want = vartelon_mask.contains(fx, fy, poly, exact=exact).reshape(shape)
    np.testing.assert_array_equal(got, want)
    if exact:
        np.testing.assert_array_equal(got.ravel(), raw_mask(fx, fy, poly))
    assert 0 < got.sum() < got.size


@pytest.mark.parametrize("scale, offset", [(1.0, 0.0), (1e4, 5e6), (1e-30, 1e-28), (2.5e38, 0.0)])
def test_float32_points_shift_as_in_float64(scale, offset):
    # float32 points are shifted in float32 arithmetic; the centre is a
    # float32, so that must give the bits of the float64 shift.
    poly = star(64, 1.0, 0.999) * scale + offset
    x, y = (v.astype(np.float64) * scale * 1.2 + offset
            for v in uniform(CAPACITY + 10, (-1, -1), (1, 1), seed=4))
    x32, y32 = x.astype(np.float32), y.astype(np.float32)
    c = bbox_centre(poly)
    want = raw_mask(shifted(x32, c[0]), shifted(y32, c[1]), poly - c)
    assert want.any() and not want.all()
    np.testing.assert_array_equal(vartelon_mask.contains(x32, y32, poly), want)
    np.testing.assert_array_equal(
        vartelon_mask.contains(x32.astype(np.float64), y32.astype(np.float64), poly), want)


@pytest.mark.parametrize("exact", [False, True])
@pytest.mark.parametrize("x, y, shape", [
    (0.5, 0.5, ()),
    (np.float32(2.0), 0.5, ()),
    ([], [], (0,)),
    (np.empty((3, 0)), np.empty((3, 0)), (3, 0)),
    (np.linspace(-0.5, 1.5, 9), 0.5, (9,)),
    (np.linspace(-0.5, 1.5, 9)[None, :], np.linspace(-0.5, 1.5, 7)[:, None], (7, 9)),
    (np.zeros((2, 1, 3)), np.zeros((4, 1)), (2, 4, 3)),
])
def test_shapes_broadcast_as_numpy_does(x, y, shape, exact):
    got = vartelon_mask.contains(x, y, SQUARE, exact=exact)
    assert isinstance(got, np.ndarray) and got.dtype == np.bool_ and got.shape == shape
    bx, by = np.broadcast_arrays(np.asarray(x, dtype=float), np.asarray(y, dtype=float))
    want = vartelon_mask.contains(bx.ravel().copy(), by.ravel().copy(), SQUARE, exact=exact)
    np.testing.assert_array_equal(got.ravel(), want)


def test_meshgrid_and_broadcast_grid_beyond_one_chunk():
    side = 1100  # 1.21 million points: two chunks, the second one partial
    cells = np.linspace(1.9, 4.1, side)
    gx, gy = np.meshgrid(cells, cells + 4)
    whole = vartelon_mask.contains(gx, gy, STAR)
    assert whole.shape == (side, side)
    np.testing.assert_array_equal(whole, vartelon_mask.contains(cells[None, :], cells[:, None] + 4, STAR))
    np.testing.assert_array_equal(
        vartelon_mask.contains(gx, gy, STAR, exact=True).ravel(),
        raw_mask(gx.ravel(), gy.ravel(), STAR))


# --------------------------------------------------------------------------
# Polygon forms


def rings_and_points(seed):
    """An outer star with 1 to 4 star holes of different sizes and vertex
    counts, each starting at its own height, and points on all of them and
    on the lines the bridges would take."""
    rng = np.random.default_rng(seed)
    outer = star(2 * rng.integers(3, 40), 10, 6, centre=rng.uniform(-50, 50, 2))
    rings = [outer]
    for _ in range(rng.integers(1, 5)):
        c = outer[0] * 0 + rng.uniform(-3, 3, 2) + bbox_centre(outer)
        hole = star(2 * rng.integers(2, 12), rng.uniform(0.5, 2), 0.3, centre=c)
        rings.append(np.roll(hole, rng.integers(0, len(hole)), axis=0))
    pieces = [edge_points(r, seed, 3000) for r in rings]
    s = outer[0]
    lo, hi = bbox_centre(outer) - 11, bbox_centre(outer) + 11
    for r in rings:  # along the bridge from s to each ring's first vertex
        ys = np.linspace(min(s[1], r[0, 1]), max(s[1], r[0, 1]), 500)
        pieces.append((np.full(500, s[0]), ys))
        pieces.append((np.linspace(lo[0], hi[0], 500), np.full(500, r[0, 1])))
    pieces.append(uniform(20_000, lo, hi, seed))
    x = np.concatenate([p[0] for p in pieces]).astype(np.float32)
    y = np.concatenate([p[1] for p in pieces]).astype(np.float32)
    return rings, x, y


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("exact", [False, True])
def test_rings_give_the_exclusive_or_of_their_own_masks(seed, exact):
    rings, x, y = rings_and_points(seed)
    got = vartelon_mask.contains(x, y, rings, exact=exact)
    if exact:
        parts = [raw_mask(x, y, r) for r in rings]
    else:
        c = bbox_centre(*rings)
        parts = [raw_mask(shifted(x, c[0]), shifted(y, c[1]), r - c) for r in rings]
    want = np.logical_xor.reduce(parts)
    assert want.any() and not want.all()
    np.testing.assert_array_equal(got, want)


def test_rings_with_a_non_finite_vertex_still_give_the_exclusive_or():
    outer = np.array([[0, 0], [4, 0], [4, 4], [0, 4]], dtype=float)
    hole = np.array([[1, 1], [3, 1], [np.nan, 2], [3, 3], [1, 3]])
    far = np.array([[5, 5], [1e39, 5], [6, 6]])  # rounds to +inf
    x, y = uniform(50_000, (-1, -1), (7, 7))
    got = vartelon_mask.contains(x, y, [outer, hole, far], exact=True)
    want = raw_mask(x, y, outer) ^ raw_mask(x, y, hole) ^ raw_mask(x, y, far)
    np.testing.assert_array_equal(got, want)


HOLE = np.array([[0.25, 0.25], [0.75, 0.25], [0.75, 0.75], [0.25, 0.75]])


class Geometry:
    """A foreign geometry that only speaks the geo interface."""

    def __init__(self, mapping):
        self.__geo_interface__ = mapping


def closed(ring):
    return [tuple(v) for v in ring] + [tuple(ring[0])]


@pytest.mark.parametrize("form", [
    [SQUARE, HOLE],
    [SQUARE.tolist(), HOLE.tolist()],
    (closed(SQUARE), closed(HOLE)),
    np.stack([SQUARE, HOLE]),
    {"type": "Polygon", "coordinates": [closed(SQUARE), closed(HOLE)]},
    {"type": "MultiPolygon", "coordinates": [[closed(SQUARE), closed(HOLE)]]},
    {"type": "Feature", "properties": {},
     "geometry": {"type": "Polygon", "coordinates": [closed(SQUARE), closed(HOLE)]}},
    Geometry({"type": "Polygon", "coordinates": (closed(SQUARE), closed(HOLE))}),
], ids=["arrays", "lists", "closed tuples", "3-D array", "Polygon", "MultiPolygon",
        "Feature", "__geo_interface__"])
@pytest.mark.parametrize("exact", [False, True])
def test_every_form_of_a_square_with_a_hole(form, exact):
    x, y = uniform(20_000, (-0.5, -0.5), (1.5, 1.5), seed=5)
    want = vartelon_mask.contains(x, y, [SQUARE, HOLE], exact=exact)
    if exact:
        np.testing.assert_array_equal(want, raw_mask(x, y, SQUARE) ^ raw_mask(x, y, HOLE))
    assert 0.17 < want.mean() < 0.2  # 0.75 of the 4 square units
    np.testing.assert_array_equal(vartelon_mask.contains(x, y, form, exact=exact), want)


def test_rings_of_different_lengths_as_lists():
    triangle = [[0.1, 0.1], [0.2, 0.1], [0.15, 0.2]]
    x, y = uniform(20_000, (-0.5, -0.5), (1.5, 1.5), seed=6)
    got = vartelon_mask.contains(x, y, [SQUARE.tolist(), HOLE.tolist(), triangle], exact=True)
    want = raw_mask(x, y, SQUARE) ^ raw_mask(x, y, HOLE) ^ raw_mask(x, y, np.array(triangle))
    np.testing.assert_array_equal(got, want)


def test_multipolygon_is_the_union_even_where_parts_overlap():
    a = SQUARE
    b = SQUARE + 0.5          # overlaps a in [0.5, 1]^2
    far = SQUARE + [5, 0]     # a part far to the right, with a hole
    geo = {"type": "MultiPolygon",
           "coordinates": [[closed(a)], [closed(b)], [closed(far), closed(HOLE + [5, 0])]]}
    x, y = uniform(100_000, (-0.5, -0.5), (6.5, 2), seed=7)
    for exact in (False, True):
        got = vartelon_mask.contains(x, y, geo, exact=exact)
        parts = [vartelon_mask.contains(x, y, p, exact=exact)
                 for p in ([a], [b], [far, HOLE + [5, 0]])]
        want = parts[0] | parts[1] | parts[2]
        assert (parts[0] & parts[1]).any()   # the overlap exists and stays inside
        np.testing.assert_array_equal(got, want)
    assert vartelon_mask.contains(0.75, 0.75, geo)


def test_shapely_geometries_pass_in_directly():
    shapely = pytest.importorskip("shapely")
    x, y = uniform(50_000, (-0.5, -0.5), (3.5, 1.5), seed=8)
    polygon = shapely.Polygon(SQUARE, holes=[HOLE])
    np.testing.assert_array_equal(vartelon_mask.contains(x, y, polygon),
                                  vartelon_mask.contains(x, y, [SQUARE, HOLE]))
    multi = shapely.MultiPolygon([polygon, shapely.Polygon(SQUARE + [2, 0])])
    np.testing.assert_array_equal(
        vartelon_mask.contains(x, y, multi),
        vartelon_mask.contains(x, y, [SQUARE, HOLE])
        | vartelon_mask.contains(x, y, SQUARE + [2, 0]))
    # Away from the outline, shapely itself agrees.
    inner = shapely.contains_xy(polygon.buffer(-1e-3), x, y)
    outer = shapely.contains_xy(polygon.buffer(1e-3), x, y)
    got = vartelon_mask.contains(x, y, polygon)
    assert not (inner & ~got).any() and not (got & ~outer).any()
    assert not vartelon_mask.contains(x, y, shapely.Polygon()).any()


@pytest.mark.parametrize("exact", [False, True])
@pytest.mark.parametrize("ring", [
    [],
    [[0, 0]],
    [[0, 0], [1, 1]],
    [[0, 0], [1, 1], [0, 0]],        # two vertices, closed
    [[0, 0], [1, 0.3], [0, 0]],
    [[0.25, 0.5], [0.75, 0.5]],      # horizontal
])
def test_rings_of_fewer_than_three_vertices_enclose_nothing(ring, exact):
    # Points on the segment too, where its two walks could disagree.
    t = np.linspace(0, 1, 10_001)
    seg = np.array(ring[:2] if len(ring) >= 2 else [[0, 0], [1, 1]], dtype=float)
    x = seg[0, 0] + t * (seg[-1, 0] - seg[0, 0])
    y = seg[0, 1] + t * (seg[-1, 1] - seg[0, 1])
    assert not vartelon_mask.contains(x, y, np.array(ring, dtype=float).reshape(-1, 2),
                                      exact=exact).any()
    assert not vartelon_mask.contains(x, y, [SQUARE + 3, ring], exact=exact).any()
    assert not vartelon_mask.which_polygon(x, y, [ring], exact=exact).max() >= 0


def test_empty_polygon_geometries_enclose_nothing():
    for geo in ({"type": "Polygon", "coordinates": []},
                {"type": "MultiPolygon", "coordinates": []}):
        got = vartelon_mask.contains([0.5, 0.2], [0.5, 0.2], geo)
        assert got.tolist() == [False, False]


# --------------------------------------------------------------------------
# which_polygon


def float64_tiles(count, seed):
    """`count` stars scattered over a plane, some overlapping, one with a
    hole, one a MultiPolygon mapping, one with an infinite vertex."""
    rng = np.random.default_rng(seed)
    polygons = []
    for i in range(count):
        c = rng.uniform(0, 100, 2)
        p = star(2 * rng.integers(3, 30), rng.uniform(2, 12), 1.5, centre=c)
        if i % 7 == 3:
            polygons.append([p, star(8, 1, 0.5, centre=c)])
        elif i % 7 == 5:
            polygons.append({"type": "MultiPolygon",
                             "coordinates": [[closed(p)], [closed(SQUARE * 3 + c + 9)]]})
        else:
            polygons.append(p)
    polygons.append(np.array([[50, 50], [np.inf, 50], [60, 60]]))
    return polygons


@pytest.mark.parametrize("count", [3, 40])  # a scan of the windows; the band index
@pytest.mark.parametrize("exact", [False, True])
def test_which_polygon_equals_a_loop_of_contains(count, exact):
    polygons = float64_tiles(count, seed=count)
    x, y = uniform(300_000, (-10, -10), (110, 110), seed=9)
    x[:50] = np.nan
    y[50:100] = np.nan
    got = vartelon_mask.which_polygon(x, y, polygons, exact=exact)
    assert got.dtype == np.intp and got.shape == x.shape
    want = np.full(x.shape, -1, dtype=np.intp)
    for i in reversed(range(len(polygons))):
        want[vartelon_mask.contains(x, y, polygons[i], exact=exact)] = i
    assert (want >= 0).mean() > 0.04 and len(np.unique(want)) > min(count, 10)
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("exact", [False, True])
def test_windows_never_change_an_answer_at_the_edges_of_a_box(exact):
    # Points on each polygon's bounding box and one float32 step either side
    # of it, against polygons whose heights differ by tiny amounts.
    polygons = [
        STAR,
        np.array([[0, 0], [1, 1e-30], [2, 0], [1, 3e-30]]) + [5, 0],
        np.array([[0, 0], [1, 0], [1, 1e-42], [0, 2e-43]]) + [-3, 0],
        np.array([[0, 1e-44], [1, 0], [2, 1e-44], [0.5, 3e-44]]) + [-6, 0],
        (STAR - [3, 7]) * 1e-20,
    ] * 3
    xs, ys = [], []
    up, down = np.float32(np.inf), np.float32(-np.inf)
    for p in polygons[:5]:
        lo = p.min(axis=0).astype(np.float32)
        hi = p.max(axis=0).astype(np.float32)
        for bx in (lo[0], hi[0]):
            for vx in (np.nextafter(bx, down), bx, np.nextafter(bx, up)):
                vy = np.linspace(lo[1], hi[1], 2001, dtype=np.float32)
                xs.append(np.full_like(vy, vx))
                ys.append(vy)
        for by in (lo[1], hi[1]):
            for vy in (np.nextafter(by, down), by, np.nextafter(by, up)):
                vx = np.linspace(lo[0] - (hi[0] - lo[0]), hi[0], 2001, dtype=np.float32)
                xs.append(vx)
                ys.append(np.full_like(vx, vy))
        ex, ey = edge_points(p)
        xs.append(ex)
        ys.append(ey)
    x, y = np.concatenate(xs), np.concatenate(ys)
    got = vartelon_mask.which_polygon(x, y, polygons, exact=exact)
    want = np.full(x.shape, -1, dtype=np.intp)
    for i in reversed(range(5)):
        want[vartelon_mask.contains(x, y, polygons[i], exact=exact)] = i
    assert len(np.unique(want)) == 6
    np.testing.assert_array_equal(got, want)


def test_a_point_left_of_the_box_can_be_inside_and_stays_so():
    # The edge (1, 0) -> (0.29, 5 * 2^-149): with b = d = 5 * 2^-149 the
    # product a * b = -3.55 * 2^-149 rounds to -4 * 2^-149 in the subnormal
    # range, so the abscissa comes out at 1 - 0.8 = 0.2, left of the box;
    # the point (0.25, 5 * 2^-149) crosses only the vertical side: inside.
    tiny = 5 * 2.0 ** -149
    sliver = np.array([[1, 0], [0.29, tiny], [1, 1]])
    x = np.array([0.25, 0.21, 0.19], dtype=np.float32)
    y = np.full(3, tiny, dtype=np.float32)
    want = raw_mask(x, y, sliver)
    assert want.tolist() == [True, True, False]
    np.testing.assert_array_equal(vartelon_mask.contains(x, y, sliver, exact=True), want)
    many = 30_000  # enough points for the band index to be built
    for count, copies in ((1, 1), (20, many)):  # windows scanned; found in bands
        got = vartelon_mask.which_polygon(np.tile(x, copies), np.tile(y, copies),
                                          [sliver] * count, exact=True)
        np.testing.assert_array_equal(got, np.tile(np.where(want, 0, -1), copies))


def test_which_polygon_takes_any_iterable_and_shapes():
    tiles = (SQUARE + [i, 0] for i in range(3))
    got = vartelon_mask.which_polygon(np.array([[0.5, 1.5], [2.5, 3.5]]), 0.5, tiles)
    assert got.tolist() == [[0, 1], [2, -1]]
    assert vartelon_mask.which_polygon(0.5, 0.5, []).tolist() == -1
    assert vartelon_mask.which_polygon([], [], [SQUARE]).shape == (0,)


# --------------------------------------------------------------------------
# Precision of the default shift


def float64_inside(x, y, poly):
    """The same even-odd rule with the same half-open spans, in float64."""
    x = np.asarray(x, dtype=np.float64)[:, None]
    y = np.asarray(y, dtype=np.float64)[:, None]
    x1, y1 = np.roll(poly, 1, axis=0).T
    x2, y2 = poly.T
    spans = (np.minimum(y1, y2) < y) & (y <= np.maximum(y1, y2))
    with np.errstate(divide="ignore", invalid="ignore"):
        xc = (x2 - x1) * (y - y1) / (y2 - y1) + x1
    return (np.sum(spans & ((x1 == x2) & (x <= x1) | (x <= xc)), axis=1) % 2) == 1


def test_utm_sized_polygon_follows_a_float64_model():
    # About 10 km across at a northing of 5.5e6 m: the float32 step of the
    # raw coordinates is 0.5 m, of the shifted ones under 1 mm.
    rng = np.random.default_rng(10)
    m = 40
    angle = np.sort(rng.uniform(0, 2 * np.pi, m))
    radius = rng.uniform(3000, 5000, m)
    poly = np.column_stack([500_000 + radius * np.cos(angle),
                            5_500_000 + radius * np.sin(angle)])
    poly = np.vstack([poly, [[poly[:, 0].max() + 1000, poly[0, 1]],
                            [poly[:, 0].max() + 1000, poly[0, 1] + 3000.25]]])
    edges = np.roll(poly, 1, axis=0), poly
    k = rng.integers(0, len(poly), 100_000)
    t = rng.uniform(0.02, 0.98, k.size)
    a, b = edges[0][k], edges[1][k]
    normal = np.column_stack([-(b - a)[:, 1], (b - a)[:, 0]])
    normal /= np.hypot(*normal.T)[:, None]
    offset = rng.choice([-1, 1], k.size) * rng.uniform(0.1, 0.5, k.size)
    p = a + t[:, None] * (b - a) + offset[:, None] * normal
    x, y = p.T.copy()

    want = float64_inside(x, y, poly)
    got = vartelon_mask.contains(x, y, poly)
    assert 0.3 < want.mean() < 0.7
    np.testing.assert_array_equal(got, want)
    # Rounding the raw coordinates to float32 moves them by up to 0.25 m.
    assert (vartelon_mask.contains(x, y, poly, exact=True) != want).sum() > 1000


def test_utm_sized_polygon_agrees_except_within_float32_steps_of_its_scale():
    poly = star(64, 5000, 2500, centre=(512_345.6, 5_432_109.8))
    x, y = uniform(200_000, poly.min(axis=0) - 100, poly.max(axis=0) + 100, seed=11)
    x, y = x.astype(np.float64) + 0.123, y.astype(np.float64) + 0.456
    got = vartelon_mask.contains(x, y, poly)
    want = float64_inside(x, y, poly)
    differ = np.flatnonzero(got != want)
    # Any disagreement lies within a few float32 steps (at 5000: 2^-11) of
    # an edge.
    a, b = np.roll(poly, 1, axis=0), poly
    for i in differ:
        q = np.array([x[i], y[i]])
        t = np.clip(np.sum((q - a) * (b - a), axis=1) / np.sum((b - a) ** 2, axis=1), 0, 1)
        assert np.min(np.hypot(*(a + t[:, None] * (b - a) - q).T)) < 8 * 2.0 ** -11
    assert len(differ) < 10


# --------------------------------------------------------------------------
# Errors name the argument and the shape expected


@pytest.mark.parametrize("polygon, error, words", [
    (SQUARE.T, ValueError, ["polygon", "(m, 2)", "(2, 4)", "transpose"]),
    (SQUARE.ravel(), ValueError, ["polygon", "(m, 2)", "flat", "8"]),
    (SQUARE.ravel().tolist(), ValueError, ["polygon", "flat"]),
    (np.zeros((4, 3)), ValueError, ["polygon", "(m, 2)", "(4, 3)"]),
    ([[0, 0], [1], [1, 1]], ValueError, ["polygon", "unequal"]),
    ([SQUARE, [[0, 0], [1], [1, 1]]], ValueError, ["polygon[1]", "unequal"]),
    ([SQUARE, SQUARE.T], ValueError, ["polygon[1]", "(2, 4)"]),
    ([["a", "b"], ["c", "d"], ["e", "f"]], TypeError, ["polygon", "real numbers"]),
    (np.zeros((3, 2), dtype=complex), TypeError, ["polygon", "real numbers"]),
    ("square", TypeError, ["polygon"]),
    (None, TypeError, ["polygon"]),
    ({"type": "Point", "coordinates": [0, 0]}, TypeError, ["polygon", "Point"]),
    ({"type": "LineString", "coordinates": [[0, 0], [1, 1]]}, TypeError,
     ["polygon", "LineString"]),
    (Geometry({"type": "GeometryCollection", "geometries": []}), TypeError,
     ["polygon", "GeometryCollection"]),
    ({"coordinates": [[[0, 0], [1, 0], [0, 1]]]}, TypeError, ["polygon", "Polygon"]),
    ({"type": "Polygon"}, TypeError, ["polygon", "coordinates"]),
    ({"type": "Polygon", "coordinates": [SQUARE.T]}, ValueError,
     ["polygon['coordinates'][0]", "(2, 4)"]),
    ({"type": "MultiPolygon", "coordinates": [[SQUARE], [[[0, 0], [1]]]]}, ValueError,
     ["polygon['coordinates'][1][0]", "unequal"]),
])
def test_bad_polygons_are_refused_with_what_was_expected(polygon, error, words):
    with pytest.raises(error) as caught:
        vartelon_mask.contains([0.5], [0.5], polygon)
    for word in words:
        assert word in str(caught.value)


@pytest.mark.parametrize("polygon", [
    [[0, 0], [1], [1, 1]],
    [[0, 0], [1, 0], 1],
    [SQUARE, [[0, 0], [1, 0, 2], [1, 1]]],
])
def test_ragged_vertex_rows_give_the_error_without_numpy_warnings(polygon):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        with pytest.raises(ValueError, match="unequal"):
            vartelon_mask.contains([0.5], [0.5], polygon)
    assert [str(w.message) for w in seen] == []


def test_which_polygon_names_the_polygon_at_fault():
    with pytest.raises(ValueError, match=r"polygons\[2\].*\(2, 4\)"):
        vartelon_mask.which_polygon(0.5, 0.5, [SQUARE, SQUARE, SQUARE.T])
    with pytest.raises(TypeError, match=r"polygons\[0\].*LineString"):
        vartelon_mask.which_polygon(0.5, 0.5, [{"type": "LineString", "coordinates": []}])


@pytest.mark.parametrize("x, y, error, words", [
    (np.zeros(3), np.zeros(4), ValueError, ["x and y", "broadcast", "(3,)", "(4,)"]),
    (np.zeros((2, 3)), np.zeros((3, 2)), ValueError, ["(2, 3)", "(3, 2)"]),
    (["a", "b"], [0, 0], TypeError, ["x", "real numbers"]),
    ([0, 0], [1j, 2j], TypeError, ["y", "real numbers"]),
    ([0, "1"], [0, 0], TypeError, ["x", "real numbers"]),
])
@pytest.mark.parametrize("call", ["contains", "which_polygon"])
def test_bad_points_are_refused(x, y, error, words, call):
    with pytest.raises(error) as caught:
        if call == "contains":
            vartelon_mask.contains(x, y, SQUARE)
        else:
            vartelon_mask.which_polygon(x, y, [SQUARE])
    for word in words:
        assert word in str(caught.value)


# --------------------------------------------------------------------------
# Threads and Ctrl-C


def test_threads_calling_at_once_get_the_single_thread_results():
    jobs = []
    for seed in range(6):
        poly = star(2 * (3 + 5 * seed), 1, 0.4, centre=(seed, -seed))
        x, y = uniform(CAPACITY + 777 * seed + 1, (seed - 1.1, -seed - 1.1),
                       (seed + 1.1, 1.1 - seed), seed=seed)
        jobs.append((x, y, poly, seed % 2 == 0))
    expected = [vartelon_mask.contains(x, y, p, exact=e) for x, y, p, e in jobs]
    results = [[] for _ in jobs]

    def worker(i):
        for _ in range(3):
            x, y, p, e = jobs[i]
            results[i].append(vartelon_mask.contains(x, y, p, exact=e))

    assert run_in_threads(worker, len(jobs)) == []
    for got, want in zip(results, expected):
        assert len(got) == 3
        for g in got:
            np.testing.assert_array_equal(g, want)


@pytest.fixture
def ctrl_c_raises():
    """SIGINT raising KeyboardInterrupt, as in an interactive session, even
    where the test runs in a background job that inherited it as ignored."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


def test_interrupt_between_chunks_returns_nothing(monkeypatch, ctrl_c_raises):
    calls = []
    kernel = vartelon_mask._kernel

    def kernel_then_ctrl_c(*args):
        calls.append(args[0])
        out = kernel(*args)
        if len(calls) == 3:
            signal.raise_signal(signal.SIGINT)
        return out

    monkeypatch.setattr(vartelon_mask, "_kernel", kernel_then_ctrl_c)
    got = None
    x = np.zeros((10_000, 1), dtype=np.float32)
    y = np.zeros((1, 10_000), dtype=np.float32)  # 10^8 points, broadcast
    with pytest.raises(KeyboardInterrupt):
        got = vartelon_mask.contains(x, y, SQUARE)
    assert got is None and calls == [CAPACITY] * 3
    # The scratch mask is back and the next call works.
    assert vartelon_mask.contains(0.5, 0.5, SQUARE)


def test_ctrl_c_from_outside_stops_a_long_call(ctrl_c_raises):
    x = np.full((10_000, 1), 0.5, dtype=np.float32)
    y = np.full((1, 10_000), 0.5, dtype=np.float32)  # 10^8 points
    timer = threading.Timer(0.3, signal.raise_signal, (signal.SIGINT,))
    got = None
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            got = vartelon_mask.contains(x, y, STAR)
    finally:
        timer.cancel()
    assert got is None


# --------------------------------------------------------------------------
# The module as documented


def test_docstring_examples_run():
    failures, tried = doctest.testmod(vartelon_mask, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert tried >= 6 and failures == 0


def test_public_names_signatures_and_help():
    import inspect
    assert vartelon_mask.__all__ == ["contains", "which_polygon", "PolygonLike",
                                     "SupportsGeoInterface"]
    for name in ("contains", "which_polygon"):
        function = getattr(vartelon_mask, name)
        parameters = inspect.signature(function).parameters
        assert list(parameters)[:2] == ["x", "y"]
        assert parameters["exact"].kind is inspect.Parameter.KEYWORD_ONLY
        assert parameters["exact"].default is False
        for section in ("Parameters", "Returns", "Raises", "Examples"):
            assert section in function.__doc__
    with pytest.raises(TypeError):
        vartelon_mask.contains(0, 0, SQUARE, True)


def test_the_raw_module_is_unchanged_by_the_import():
    assert sorted(n for n in vars(vartelon) if not n.startswith("__")) == ["vartelon"]


def test_mask_benchmark_runs_and_prints_its_table(tmp_path, capsys):
    # The benchmark's machinery on tiny sizes; no speed is asserted.
    from pathlib import Path
    path = Path(__file__).resolve().parents[1] / "benchmarks" / "bench_mask.py"
    bench_mask = load_script(path, "bench_mask")
    out = tmp_path / "results.md"
    results = bench_mask.main(["--sizes", "10", "20000", "--rounds", "2", "--out", str(out)])
    assert list(results) == [10, 20_000]
    for times, differ in results.values():
        assert {"contains", "contains exact", "raw calls"} <= set(times)
        assert all(t > 0 for t in times.values())
        assert differ["contains exact"] == differ["raw calls"] == 0
    lines = [line for line in out.read_text().splitlines() if line.startswith("|")]
    assert len(lines) == 4 and "contains / raw calls" in lines[0]
    assert lines[3].startswith("| 20,000 |") and "ns/pt" in lines[3]
    assert "contains / raw calls" in capsys.readouterr().out
