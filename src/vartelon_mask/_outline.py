"""A polygon part made ready for the kernel: its rings joined into as few
outlines as exactness allows, and the window outside which no point can be
inside it.

Everything here is decided on the coordinates exactly as the kernel will
see them: the vertices rounded to float32 (after the shift by the polygon's
centre, when there is one).
"""
from __future__ import annotations

import math
from typing import List, NamedTuple, Optional, Tuple

import numpy as np

from ._forms import Array, Part, Ring, Shape

FLOAT32_MAX = float(np.finfo(np.float32).max)

# A ring needs three distinct vertices to enclose anything.  A ring of two
# vertices walks one segment there and back, and the two walks form their
# crossing abscissas from opposite ends, so the bare rule can call points on
# a slanted segment inside; such rings are dropped instead.
MIN_VERTICES = 3


class Window(NamedTuple):
    """Bounds in the frame of the points compared with them: a point is a
    candidate when x_lo <= x <= x_hi and y_lo < y <= y_hi; every other point
    is outside."""
    x_lo: float
    x_hi: float
    y_lo: float
    y_hi: float


class Outline(NamedTuple):
    """One part in the kernel's frame: the exclusive or of the masks of
    `loops` (column-major (M, 2) float64 arrays, usually just one) is the
    part's mask; `rings` are its rings in the same frame, unjoined."""
    loops: List[Array]
    rings: List[Array]


def centre(shape: Shape) -> Tuple[float, float]:
    """Centre of the bounding box of all vertices, rounded to the nearest
    float32; NaN vertices are left out, and an axis whose centre is not a
    finite float32 is not shifted.

    A float32 centre makes the shift of float32 points exact to do in
    float32: float32(float64(x - c)) is the correctly rounded x - c, which
    is what float32 subtraction gives, as float64 carries more than twice
    float32's digits (double rounding is then innocuous).
    """
    rings = [ring for part in shape for ring in part if len(ring)]
    if not rings:
        return 0.0, 0.0
    allv = rings[0] if len(rings) == 1 else np.concatenate(rings)
    if len(allv) <= 32:
        # Few vertices: Python's min and max cost less than two reductions.
        xs, ys = allv.T.tolist()
        if all(v == v for v in xs) and all(v == v for v in ys):
            return _mid(min(xs), max(xs)), _mid(min(ys), max(ys))
    lo = np.fmin.reduce(allv, axis=0).tolist()
    hi = np.fmax.reduce(allv, axis=0).tolist()
    return _mid(lo[0], hi[0]), _mid(lo[1], hi[1])


def _mid(lo: float, hi: float) -> float:
    mid = lo * 0.5 + hi * 0.5
    if not abs(mid) <= FLOAT32_MAX:  # also NaN
        return 0.0
    return float(np.float32(mid))


def _open(ring: Ring) -> Ring:
    """The ring without a repeated first vertex at its end.  The kernel's
    walk gives the same edges either way (the repeat adds an edge of zero
    length); this only matters for counting vertices."""
    if len(ring) > 1 and ring[0, 0] == ring[-1, 0] and ring[0, 1] == ring[-1, 1]:
        return ring[:-1]
    return ring


def _rounded(ring: Array) -> Array:
    with np.errstate(over="ignore"):  # beyond float32's range: +-inf, as the kernel rounds
        return ring.astype(np.float32)


def prepare(part: Part, cx: float, cy: float, shifted: bool) -> Optional[Outline]:
    """The part in the kernel's frame (shifted by (cx, cy) when `shifted`),
    or None when it encloses nothing."""
    rings = [r for r in map(_open, part) if len(r) >= MIN_VERTICES]
    if not rings:
        return None
    if shifted:
        shift = np.array([[cx], [cy]])
        # Transposed and back: column-major, as the kernel reads it.
        rings = [(r.T - shift).T for r in rings]
    else:
        # Copies: an outline may be kept (see vartelon_mask._items_of), and
        # must not follow later changes to the caller's array.
        rings = [np.array(r, dtype=np.float64, order="F") for r in rings]
    if len(rings) == 1:
        loops = rings
    elif all(np.isfinite(_rounded(r)).all() for r in rings):
        loops = [np.asfortranarray(join(rings))]
    else:
        loops = rings
    return Outline(loops, rings)


def join(rings: List[Ring]) -> Array:
    """All rings as one outline whose mask is the exclusive or of theirs.

    Every ring after the first is reached from the first ring's start vertex
    s by a bridge of two axis-aligned segments, walked out and back:

        s -> (s.x, v.y) -> v, the ring v ... back to v, v -> (s.x, v.y) -> s

    where v is the ring's first vertex.  The mask is the parity of the
    crossing edges, and each edge's decision depends on its own two
    vertices alone, so it is enough that the added edges cancel:
    - (s.x, v.y) -> v and back are horizontal after rounding (both ends
      carry the same float64 y, so the same float32 y): a horizontal edge
      never spans a ray's height, so it never counts;
    - s -> (s.x, v.y) and back are vertical (both ends carry s.x): the span
      test and `px <= max(x1, x2)` use only the unordered pair of ends, and
      a vertical edge that passes them counts without forming an abscissa,
      so both walks decide alike and the pair adds 0 or 2 crossings;
    - the first ring is closed explicitly at s and the outline's own
      closing edge runs from s to s, of zero length;
    - each ring's own edges are walked in its own order, from the same
      first vertex of each edge, so each forms the same crossing abscissa
      as the ring alone.
    This needs finite rounded coordinates (a NaN would make the span test
    depend on the order of the ends); callers join only then.  A slanted
    bridge would not do: its two walks form the abscissa from opposite ends
    and can differ by a rounding step.
    """
    s = rings[0][0]
    pieces = [rings[0], s[None]]
    for ring in rings[1:]:
        v = ring[0]
        corner = np.array([[s[0], v[1]]])
        pieces += [corner, ring, v[None], corner, s[None]]
    return np.concatenate(pieces)


def _below(value: float) -> float:
    return float(np.nextafter(np.float32(value), np.float32(-np.inf)))


def _above(value: float) -> float:
    return float(np.nextafter(np.float32(value), np.float32(np.inf)))


def window(outline: Outline, cx: float, cy: float, shifted: bool) -> Optional[Window]:
    """The part's window, from its rings rounded as the kernel rounds them;
    None when a vertex is not finite.

    y: an edge counts only where min(y1, y2) < py <= max(y1, y2), and x: only
    where px <= max(x1, x2), so points outside those bounds of all vertices
    are outside, exactly.

    Left of the box the rule gives no such guarantee by itself: a point
    there crosses every edge that spans its height (an even number, since
    the ring returns to where it started), unless a rounded abscissa falls
    left of the point.  With a = x2 - x1, b = py - y1 and d = y2 - y1 as
    rounded, |b| <= |d|, and the abscissa is x1 + a*b/d with three more
    roundings; each gains at most a relative 2^-24, and the product at most
    an absolute 2^-150 in the subnormal range, which the division by d can
    magnify to 2^-150/|d|.  So the abscissa lies at or right of
        min_x - width * 2^-21 - 2^-148 / min|d| - 2^-148
    (while width * height cannot overflow float32), and points left of that
    are outside.
    """
    rounded = [_rounded(r) for r in outline.rings]
    if not all(np.isfinite(r).all() for r in rounded):
        return None
    both = rounded[0] if len(rounded) == 1 else np.concatenate(rounded)
    lo = both.min(axis=0).astype(np.float64)
    hi = both.max(axis=0).astype(np.float64)
    x_lo, y_lo = float(lo[0]), float(lo[1])
    x_hi, y_hi = float(hi[0]), float(hi[1])
    width, height = x_hi - x_lo, y_hi - y_lo
    steps = [np.abs(np.diff(np.append(r[:, 1], r[:1, 1]))) for r in rounded]
    steps = [d[d > 0] for d in steps]
    least = min((float(d.min()) for d in steps if d.size), default=0.0)
    if least > 0 and width * height < 2.0 ** 120:
        margin = width * 2.0 ** -21 + 2.0 ** -148 / least + 2.0 ** -148
        bound = x_lo - margin
        left = float(np.float32(bound)) if bound > -FLOAT32_MAX else -math.inf
        if left > bound:
            left = _below(left)
    else:
        left = -math.inf
    if not shifted:
        return Window(left, x_hi, y_lo, y_hi)
    # In the caller's frame: a point p reaches the kernel as
    # float32(float64(p - c)), which is monotonic in p.  Below the next
    # float32 under a lower bound (or above the next over an upper bound)
    # before rounding means beyond the bound after it; the slack covers the
    # float64 sums of bound and centre.
    def back(bound: float, c: float, sign: float) -> float:
        if not math.isfinite(bound):
            return bound
        total = bound + c
        return total + sign * 2.0 ** -50 * (abs(bound) + abs(c))

    return Window(back(_below(left), cx, -1.0), back(_above(x_hi), cx, 1.0),
                  back(y_lo, cy, -1.0), back(_above(y_hi), cy, 1.0))
