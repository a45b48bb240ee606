"""Point-in-polygon masks for any number of points, as boolean arrays.

The everyday interface to the exact float32 kernel `vartelon.vartelon`:

- `contains(x, y, polygon)`: which points lie inside a polygon (with holes,
  or a MultiPolygon), in the broadcast shape of `x` and `y`;
- `which_polygon(x, y, polygons)`: for each point, the index of the first
  polygon that contains it, or -1.

A polygon is an (m, 2) array of vertices, a sequence of rings (outer ring
first, then holes; the result is the exclusive or of the rings' masks), or
any object with `__geo_interface__` or a GeoJSON-like mapping of type
Polygon or MultiPolygon (the union of its polygons).

Inside means the even-odd rule of `vartelon.vartelon`, evaluated in IEEE
single precision.  By default every coordinate is first shifted, in float64,
by the centre of the polygon's bounding box (rounded to a float32), so
precision follows the size of the polygon rather than its distance from the
origin; `exact=True` skips the shift and gives the raw call's mask bit for
bit.
"""
from __future__ import annotations

import math
import threading
from collections.abc import Mapping
from typing import Any, Callable, Dict, List, NamedTuple, Protocol, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

import vartelon as _vartelon

from . import _forms, _outline
from ._forms import Array
from ._outline import Outline, Window

__all__ = ["contains", "which_polygon", "PolygonLike", "SupportsGeoInterface"]


class SupportsGeoInterface(Protocol):
    """A geometry that describes itself as a GeoJSON-like mapping (shapely,
    GeoPandas, fiona and most geometry libraries)."""

    @property
    def __geo_interface__(self) -> Mapping[str, Any]: ...


#: Polygon forms accepted: (m, 2) vertices, a sequence of rings, a
#: GeoJSON-like mapping, or an object with ``__geo_interface__``.
PolygonLike = Union[npt.ArrayLike, Sequence[npt.ArrayLike], Mapping[str, Any],
                    SupportsGeoInterface]

# The raw call, looked up as a module global at each chunk.
_kernel = _vartelon.vartelon

#: Points per kernel call: the raw call's fixed mask length, 2^20.
CHUNK = 1 << 20


# One scratch mask per thread, taken out while a call uses it, so that a
# call made while another is under way on the same thread (a signal
# handler, a callback in a conversion) gets a fresh one instead of sharing.
_scratch = threading.local()


def _take_mask() -> Array:
    mask: Array | None = _scratch.__dict__.pop("mask", None)
    if mask is None:
        mask = np.empty(CHUNK, dtype=np.int8)
    return mask


def _give_back(mask: Array) -> None:
    _scratch.mask = mask


# --------------------------------------------------------------------------
# Points


def _points(x: Any, y: Any) -> Tuple[Array, Array, Tuple[int, ...]]:
    xa = _forms.real(np.asarray(x), "x")
    ya = _forms.real(np.asarray(y), "y")
    if xa.shape == ya.shape:
        return xa, ya, xa.shape
    try:
        shape = np.broadcast_shapes(xa.shape, ya.shape)
    except ValueError:
        raise ValueError("x and y must have the same shape or shapes that "
                         f"broadcast together; got {xa.shape} and {ya.shape}") from None
    return xa, ya, shape


Chunk = Callable[[int, int], Array]


def _chunks_of(a: Array, shape: Tuple[int, ...], c: float, shifted: bool,
               size: int) -> Chunk:
    """chunk(start, stop): the flat points start..stop-1 of `a` broadcast to
    `shape`, as contiguous float32 in the kernel's frame.  Contiguous native
    float32 points in the kernel's frame are not copied."""
    if a.shape != shape:
        # Broadcast: bring the small array into the kernel's frame first,
        # then copy out each chunk of the broadcast view.
        flat = np.broadcast_to(_framed(a, c, shifted), shape).flat
        return lambda start, stop: flat[start:stop]
    points = a.reshape(-1)
    if not shifted and points.dtype == np.float32 and points.dtype.isnative:
        return lambda start, stop: points[start:stop]
    buffer = np.empty(size, dtype=np.float32)

    def chunk(start: int, stop: int) -> Array:
        return _framed(points[start:stop], c, shifted, buffer[: stop - start])
    return chunk


def _framed(a: Array, c: float, shifted: bool,
            out: Array | None = None) -> Array:
    """`a` in the kernel's frame, float32(float64(a - c)) or float32(a), in
    `out` or a new array.  The centre c is a float32 value, so for float32
    points float32 subtraction gives the same bits (see _outline.centre)."""
    if out is None:
        out = np.empty(a.shape, dtype=np.float32)
    if not shifted:
        np.copyto(out, a, casting="unsafe")
    elif a.dtype == np.float32:
        np.subtract(a, np.float32(c), out=out)
    else:
        np.subtract(a, c, out=out, dtype=np.float64, casting="unsafe")
    return out


def _run(n: int, x_chunk: Chunk, y_chunk: Chunk, loops: List[Array],
         out: Array) -> None:
    """Kernel masks of points 0..n-1 into the int8 array `out`: the
    exclusive or over `loops`, chunk by chunk through the scratch mask.
    A pending KeyboardInterrupt surfaces between chunks."""
    mask = _take_mask()
    try:
        for start in range(0, n, CHUNK):
            stop = min(start + CHUNK, n)
            k = stop - start
            px = x_chunk(start, stop)
            py = y_chunk(start, stop)
            for i, loop in enumerate(loops):
                _kernel(k, px, py, len(loop), loop, mask)
                if i == 0:
                    out[start:stop] = mask[:k]
                else:
                    out[start:stop] ^= mask[:k]
    finally:
        _give_back(mask)


_FLOAT64 = np.dtype(np.float64)
_FLOAT32 = np.dtype(np.float32)


def _shifted(a: Array, c: float, c32: np.float32) -> Any:
    """a - c in float64 (float32 points: in float32, the same bits), for the
    raw call to round to float32.  Any other dtype, including a float32 or
    float64 that is not NumPy's own native one, goes the general way."""
    if a.dtype is _FLOAT64:
        return a - c
    if a.dtype is _FLOAT32:
        return a - c32
    return np.subtract(a, c, dtype=np.float64)


def _one_chunk(n: int, xa: Array, ya: Array, points: Tuple[int, ...],
               item: _Item, shifted: bool) -> npt.NDArray[np.bool_]:
    """One kernel call for up to 2^20 points of equal shapes.  The raw call
    rounds points of other dtypes to float32 itself, with numpy's cast."""
    px = xa if xa.ndim == 1 else xa.reshape(-1)
    py = ya if ya.ndim == 1 else ya.reshape(-1)
    if shifted:
        px = _shifted(px, item.cx, item.cx32)
        py = _shifted(py, item.cy, item.cy32)
    (loop,) = item.outline.loops
    mask = _take_mask()
    try:
        _kernel(n, px, py, len(loop), loop, mask)
        inside = mask[:n].astype(np.bool_)
        return inside if xa.ndim == 1 else inside.reshape(points)
    finally:
        _give_back(mask)


# --------------------------------------------------------------------------
# Several parts or polygons: each one only meets the points in its window


class _Item(NamedTuple):
    """One part of polygon `label`, with the centre its frame is shifted by
    (float32 values, also kept as float32 scalars for float32 points)."""
    label: int
    outline: Outline
    cx: float
    cy: float
    cx32: np.float32
    cy32: np.float32


class _Bands:
    """The points in horizontal bands of equal height, sorted by band and
    then by x under one key, so that the candidates of a window are a run
    of the sorted points in each band it overlaps, found by bisection.

    key = band + 0.999 * (x - x_min) / (x_max - x_min), clipped: every step
    rounds monotonically, so the key never decreases as x grows within a
    band, and a band's keys stay below the next band's.  A run found from
    the keys of a window's x bounds therefore holds every point of the band
    between them (and perhaps a few more with equal keys, which the exact
    test after it drops).  Points with a NaN coordinate or an infinite y
    are left out: no polygon with a window holds them."""

    def __init__(self, wx: Array, wy: Array):
        valid = np.flatnonzero(np.isfinite(wy) & ~np.isnan(wx))
        self.count = len(valid)
        x = wx[valid].astype(np.float64)
        y = wy[valid].astype(np.float64)
        finite_x = x[np.isfinite(x)]
        self.x0 = float(finite_x.min()) if finite_x.size else 0.0
        span = float(finite_x.max()) - self.x0 if finite_x.size else 0.0
        self.x_scale = 0.999 / span if span > 0 else 0.0
        self.y0 = float(y.min()) if y.size else 0.0
        bands = max(1, min(4096, self.count // 256))
        height = (float(y.max()) - self.y0) if y.size else 0.0
        self.y_scale = bands / height if height > 0 else 0.0
        self.bands = bands
        key = self._band(y) + self._along(x)
        order = np.argsort(key)
        self.keys = key[order]
        self.perm = valid[order]

    def _band(self, y: Any) -> Any:
        return np.clip(np.floor((y - self.y0) * self.y_scale), 0, self.bands - 1)

    def _along(self, x: Any) -> Any:
        return np.clip((x - self.x0) * self.x_scale, 0.0, 0.999)

    def candidates(self, w: Window) -> Array:
        if not self.count:
            return np.empty(0, dtype=np.intp)
        first, last = self._band(np.array([w.y_lo, w.y_hi]))
        bands = np.arange(first, last + 1)
        lo = np.searchsorted(self.keys, bands + self._along(w.x_lo), side="left")
        hi = np.searchsorted(self.keys, bands + self._along(w.x_hi), side="right")
        lengths = np.maximum(hi - lo, 0)
        total = int(lengths.sum())
        # The runs lo[i]..hi[i]-1, one after another.
        runs = np.repeat(lo - (np.cumsum(lengths) - lengths), lengths)
        return np.asarray(self.perm[runs + np.arange(total)])


# Above this many parts, indexing the points pays for its sort.
_INDEX_FROM = 8


def _assign(wx: Array, wy: Array, items: List[_Item],
            shifted: bool) -> Array:
    """For each point of the flat working arrays (float32 in the kernel's
    frame without shift, float64 in the caller's frame with it), the label
    of the first item that contains it, or -1."""
    n = len(wx)
    labels = np.full(n, -1, dtype=np.intp)
    bands = _Bands(wx, wy) if len(items) > _INDEX_FROM and n > 4 * CHUNK // 64 else None
    for item in items:
        w = _outline.window(item.outline, item.cx, item.cy, shifted)
        if w is None:
            candidates = np.flatnonzero(labels < 0)
        elif bands is not None:
            candidates = bands.candidates(w)
            cx, cy = wx[candidates], wy[candidates]
            keep = ((cy > w.y_lo) & (cy <= w.y_hi) & (cx <= w.x_hi) & (cx >= w.x_lo)
                    & (labels[candidates] < 0))
            candidates = candidates[keep]
        else:
            candidates = np.flatnonzero((wy > w.y_lo) & (wy <= w.y_hi) & (wx <= w.x_hi)
                                        & (wx >= w.x_lo) & (labels < 0))
        k = len(candidates)
        if not k:
            continue
        px = _framed(wx[candidates], item.cx, shifted)
        py = _framed(wy[candidates], item.cy, shifted)
        inside = np.empty(k, dtype=np.int8)
        _run(k, _slicer(px), _slicer(py), item.outline.loops, inside)
        labels[candidates[inside.view(np.bool_)]] = item.label
    return labels


def _slicer(a: Array) -> Chunk:
    return lambda start, stop: a[start:stop]


def _working(a: Array, shape: Tuple[int, ...], shifted: bool) -> Array:
    """The points flat, as float64 (to be shifted per polygon) or as the
    kernel's float32."""
    out = np.empty(shape, dtype=np.float64 if shifted else np.float32)
    np.copyto(out, a, casting="unsafe")
    return out.reshape(-1)


# Prepared small vertex arrays, by content (so a changed array is a new
# entry): most calls with few points spend more on the polygon than on the
# points.  Entries are tuples of read-only arrays, shared by all threads.
_prepared: Dict[Tuple[bytes, int, bool], List[_Item]] = {}
_PREPARED_VERTICES = 64
_PREPARED_ENTRIES = 256


def _items_of(polygon: Any, exact: bool) -> List[_Item]:
    """The prepared parts of `polygon`, the argument of `contains`."""
    small = (isinstance(polygon, np.ndarray) and polygon.dtype == np.float64
             and polygon.ndim == 2 and polygon.shape[1] == 2
             and len(polygon) <= _PREPARED_VERTICES)
    if not small:
        return _items(0, _forms.shape_of(polygon, "polygon"), exact)
    key = (polygon.tobytes(), len(polygon), exact)
    items = _prepared.get(key)
    if items is None:
        items = _items(0, _forms.shape_of(polygon, "polygon"), exact)
        for item in items:
            for loop in item.outline.loops:
                loop.flags.writeable = False
        if len(_prepared) >= _PREPARED_ENTRIES:
            _prepared.clear()
        _prepared[key] = items
    return items


def _items(label: int, shape: _forms.Shape, exact: bool) -> List[_Item]:
    cx, cy = (0.0, 0.0) if exact else _outline.centre(shape)
    items = []
    for part in shape:
        outline = _outline.prepare(part, cx, cy, shifted=not exact)
        if outline is not None:
            items.append(_Item(label, outline, cx, cy, np.float32(cx), np.float32(cy)))
    return items


# --------------------------------------------------------------------------
# The interface


def contains(x: npt.ArrayLike, y: npt.ArrayLike, polygon: PolygonLike, *,
             exact: bool = False) -> npt.NDArray[np.bool_]:
    """Which points (x, y) lie inside a polygon, by the even-odd rule.

    Parameters
    ----------
    x, y : array_like
        Point coordinates, of any real dtype, in equal shapes or shapes that
        broadcast together.  Any number of points: they go through the
        kernel 2^20 at a time.
    polygon : array_like, sequence of rings, or geometry
        An (m, 2) array of vertices, one (x, y) row per vertex (closing
        implicitly; repeating the first vertex at the end changes nothing);
        or a sequence of rings, each (m_i, 2), the outer ring first and then
        the holes, whose mask is the exclusive or of the rings' masks; or
        an object with ``__geo_interface__`` (shapely, GeoPandas, fiona) or
        a GeoJSON-like mapping of type Polygon, MultiPolygon (the union of
        its polygons) or Feature holding one of them.  A ring of fewer than
        3 vertices encloses nothing.
    exact : bool, default False
        False: every coordinate, points and vertices, is shifted in float64
        by the centre of the polygon's bounding box (rounded to the nearest
        float32) before it is rounded to float32, so precision follows the
        polygon's size, not its distance from the origin.  True: the coordinates are rounded to float32 as
        given, and a one-ring polygon gives the very mask of the raw call
        ``vartelon.vartelon``; contiguous float32 points are not copied.

    Returns
    -------
    numpy.ndarray of bool
        True where the point is inside, in the broadcast shape of x and y
        (0-d for scalars, empty for empty inputs).

    Raises
    ------
    TypeError
        Non-numeric coordinates, or a geometry other than a Polygon or a
        MultiPolygon.
    ValueError
        x and y shapes that do not broadcast, or a polygon that is not an
        (m, 2) array or a sequence of such rings (a (2, m) array, a flat
        array, rows of unequal lengths).

    Notes
    -----
    The rule is the raw call's: a ray from the point towards +x crosses an
    odd number of edges, each spanning the heights above its lower end up
    to and including its upper end and counting when the point lies on it
    or to its left.  So points on the bottom and left sides of a square are
    outside and points on its top and right sides are inside; a NaN
    coordinate is never inside.  With the default shift this holds for the
    shifted coordinates.

    Examples
    --------
    >>> import numpy as np
    >>> import vartelon_mask
    >>> square = [(0, 0), (1, 0), (1, 1), (0, 1)]
    >>> vartelon_mask.contains([0.5, 2.0], [0.5, 0.5], square)
    array([ True, False])

    A square with a square hole, as rings, and as a GeoJSON mapping:

    >>> hole = [(0.25, 0.25), (0.75, 0.25), (0.75, 0.75), (0.25, 0.75)]
    >>> vartelon_mask.contains([0.1, 0.5], 0.5, [square, hole])
    array([ True, False])
    >>> geo = {"type": "Polygon", "coordinates": [square, hole]}
    >>> vartelon_mask.contains(0.5, 0.5, geo)
    array(False)

    A grid broadcast from a row and a column:

    >>> vartelon_mask.contains(np.linspace(0.25, 1.75, 4), np.c_[[0.5, 3.0]], square)
    array([[ True,  True, False, False],
           [False, False, False, False]])
    """
    items = _items_of(polygon, exact)
    xa, ya, points = _points(x, y)
    n = math.prod(points)
    shifted = not exact
    if n == 0 or not items:
        return np.zeros(points, dtype=np.bool_)
    if len(items) == 1:
        item = items[0]
        loops = item.outline.loops
        if n <= CHUNK and xa.shape == ya.shape and len(loops) == 1:
            return _one_chunk(n, xa, ya, points, item, shifted)
        size = min(n, CHUNK)
        out = np.empty(n, dtype=np.int8)
        _run(n, _chunks_of(xa, points, item.cx, shifted, size),
             _chunks_of(ya, points, item.cy, shifted, size), loops, out)
        return out.view(np.bool_).reshape(points)
    labels = _assign(_working(xa, points, shifted), _working(ya, points, shifted),
                     items, shifted)
    return (labels >= 0).reshape(points)


def which_polygon(x: npt.ArrayLike, y: npt.ArrayLike,
                  polygons: Sequence[PolygonLike], *,
                  exact: bool = False) -> npt.NDArray[np.intp]:
    """For each point, the index of the first polygon that contains it.

    Parameters
    ----------
    x, y : array_like
        Point coordinates, as for `contains`.
    polygons : sequence of polygons
        Each in any form `contains` takes (vertices, rings or a geometry);
        an iterable such as a GeoPandas GeoSeries works too.
    exact : bool, default False
        As for `contains`; each polygon is shifted by its own centre, so the
        answer for polygon i is ``contains(x, y, polygons[i], exact=exact)``.

    Returns
    -------
    numpy.ndarray of numpy.intp
        In the broadcast shape of x and y: the smallest i such that polygon
        i contains the point, or -1 where none does.

    Raises
    ------
    TypeError, ValueError
        As for `contains`, naming the polygon (``polygons[i]``) at fault.

    Notes
    -----
    Each polygon classifies only the points inside its bounding box that no
    earlier polygon has claimed; with many polygons the points are first
    sorted into bands, so each polygon finds its candidates by binary
    search.  Bounding boxes are taken on the coordinates as the kernel sees
    them, so the filter never changes an answer.

    Examples
    --------
    >>> import vartelon_mask
    >>> left = [(0, 0), (1, 0), (1, 1), (0, 1)]
    >>> right = [(1, 0), (2, 0), (2, 1), (1, 1)]
    >>> vartelon_mask.which_polygon([0.5, 1.5, 3.0], 0.5, [left, right])
    array([ 0,  1, -1])
    """
    shapes = [_forms.shape_of(p, f"polygons[{i}]") for i, p in enumerate(polygons)]
    xa, ya, points = _points(x, y)
    items = [item for i, s in enumerate(shapes) for item in _items(i, s, exact)]
    if not items or 0 in points:
        return np.full(points, -1, dtype=np.intp)
    shifted = not exact
    labels = _assign(_working(xa, points, shifted), _working(ya, points, shifted),
                     items, shifted)
    return labels.reshape(points)
