"""The accepted forms of a polygon, read into one shape: a list of parts,
each part a list of rings, each ring an (m, 2) float64 array of vertices.

A part is a polygon with holes: its mask is the exclusive or of its rings'
masks.  A shape of several parts (a MultiPolygon) is their union.  Nothing
here looks at the points or rounds anything; the rings keep the caller's
values in float64.
"""
from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any, List, Type

import numpy as np
import numpy.typing as npt

Array = npt.NDArray[Any]
Ring = Array
Part = List[Ring]
Shape = List[Part]

# The warning NumPy < 1.24 gives (instead of a ValueError) for nested lists
# of unequal lengths; under warnings-as-errors it arrives as an exception.
# numpy.exceptions holds it from NumPy 1.25 on, the top level before 2.0.
VisibleDeprecationWarning: Type[Warning] = getattr(
    getattr(np, "exceptions", np), "VisibleDeprecationWarning")

# Real-valued dtype kinds: bool, signed and unsigned integers, floats.
REAL_KINDS = frozenset("biuf")

EXPECTED = ("an (m, 2) array of vertices, a sequence of rings (outer ring "
            "first, then holes), or a Polygon or MultiPolygon geometry "
            "(__geo_interface__ or a GeoJSON-like mapping)")


def shape_of(polygon: Any, name: str) -> Shape:
    """Reads any accepted polygon form; errors name the argument `name`."""
    geo = getattr(polygon, "__geo_interface__", None)
    if geo is not None:
        if not isinstance(geo, Mapping):
            raise TypeError(f"{name}.__geo_interface__ must be a mapping with "
                            f"'type' and 'coordinates', got {type(geo).__name__}")
        return _from_mapping(geo, name)
    if isinstance(polygon, Mapping):
        return _from_mapping(polygon, name)
    return [_rings_of(polygon, name)]


def _from_mapping(geo: Mapping[str, Any], name: str) -> Shape:
    kind = geo.get("type")
    if kind == "Feature":
        geometry = geo.get("geometry")
        if geometry is None:
            raise TypeError(f"{name} is a Feature without a geometry; expected "
                            "a Polygon or MultiPolygon")
        return shape_of(geometry, f"{name}['geometry']")
    if kind not in ("Polygon", "MultiPolygon"):
        got = f"a {kind}" if isinstance(kind, str) else f"a mapping with type {kind!r}"
        raise TypeError(f"{name} must be a Polygon or MultiPolygon geometry, got {got}")
    if "coordinates" not in geo:
        raise TypeError(f"{name} is a {kind} mapping without 'coordinates'")
    coordinates = geo["coordinates"]
    where = f"{name}['coordinates']"
    if kind == "Polygon":
        return [_ring_list(coordinates, where)]
    if not _is_sequence(coordinates):
        raise TypeError(f"{where} of a MultiPolygon must be a sequence of "
                        f"polygons, got {type(coordinates).__name__}")
    return [_ring_list(polygon, f"{where}[{i}]") for i, polygon in enumerate(coordinates)]


def _is_sequence(obj: Any) -> bool:
    return isinstance(obj, (Sequence, np.ndarray)) and not isinstance(obj, (str, bytes))


def _ring_list(coordinates: Any, name: str) -> Part:
    """A GeoJSON Polygon's coordinates: a sequence of rings, possibly empty."""
    if isinstance(coordinates, np.ndarray):
        if coordinates.ndim == 3 and coordinates.shape[2] == 2:
            return [vertices(r, f"{name}[{i}]") for i, r in enumerate(coordinates)]
        if coordinates.size == 0:
            return []
        raise ValueError(f"{name} must be a sequence of rings, each an (m, 2) "
                         f"array of vertices; got an array of shape {coordinates.shape}")
    if not _is_sequence(coordinates):
        raise TypeError(f"{name} must be a sequence of rings, got "
                        f"{type(coordinates).__name__}")
    return [vertices(ring, f"{name}[{i}]") for i, ring in enumerate(coordinates)]


def _rings_of(polygon: Any, name: str) -> Part:
    """An array-like: one (m, 2) ring, or a sequence of rings."""
    if isinstance(polygon, (str, bytes)) or polygon is None:
        raise TypeError(f"{name} must be {EXPECTED}; got {type(polygon).__name__}")
    if isinstance(polygon, np.ndarray) and polygon.dtype.kind in REAL_KINDS:
        array = polygon
    elif _is_sequence(polygon) and _depth(polygon) >= 3:
        # Rings, each converted on its own: they may differ in length.
        return [vertices(ring, f"{name}[{i}]") for i, ring in enumerate(polygon)]
    else:
        converted = _array(polygon, name)
        if converted is None:
            raise ValueError(f"{name} must be {EXPECTED}; its rows have unequal "
                             "lengths (each vertex is one (x, y) pair)")
        array = converted
    if array.ndim == 3 and array.shape[2] == 2:
        return [vertices(ring, f"{name}[{i}]") for i, ring in enumerate(array)]
    return [vertices(array, name)]


def _depth(obj: Any) -> int:
    """Nesting depth along the first items (a vertex list has depth 2)."""
    depth = 0
    while _is_sequence(obj):
        depth += 1
        if len(obj) == 0:
            break
        obj = obj[0]
    return depth


# NumPy < 1.24 warns before it makes an object array of vertex rows of
# unequal lengths; such rows are found first, so that the caller gets the
# ValueError alone.  (Later versions raise the ValueError themselves.)
_WARNS_ON_RAGGED = np.lib.NumpyVersion(np.__version__) < "1.24.0"


def _ragged_rows(obj: Any) -> bool:
    """Whether the items of a sequence that is not an array are rows of
    unequal lengths, or rows beside items that are not."""
    if isinstance(obj, np.ndarray) or not _is_sequence(obj):
        return False
    lengths = {len(item) if _is_sequence(item) else -1 for item in obj}
    return len(lengths) > 1 and any(n >= 0 for n in lengths)


def _array(obj: Any, name: str) -> Array | None:
    """obj as a real array; None when its nesting is ragged."""
    if _WARNS_ON_RAGGED and _ragged_rows(obj):
        return None
    try:
        array = np.asarray(obj)
    except (ValueError, VisibleDeprecationWarning):
        return None
    except TypeError as exc:
        raise TypeError(f"{name} must be {EXPECTED}: {exc}") from None
    if array.dtype == object and array.ndim >= 1 and _is_sequence(obj):
        # NumPy < 1.24 makes an object array of ragged nested lists.
        if any(_is_sequence(item) for item in array.reshape(-1)[:1]):
            return None
    return real(array, name)


def real(array: Array, name: str) -> Array:
    """`array` if its dtype is real; an object array of numbers as float64;
    otherwise a TypeError naming the argument `name`."""
    if array.dtype.kind in REAL_KINDS:
        return array
    if array.dtype.kind == "O":
        try:
            return array.astype(np.float64)
        except (TypeError, ValueError):
            pass
    raise TypeError(f"{name} must hold real numbers, got an array of dtype {array.dtype}")


def vertices(ring: Any, name: str) -> Ring:
    """One ring as an (m, 2) float64 array, one row per vertex."""
    given = isinstance(ring, np.ndarray) and ring.dtype.kind in REAL_KINDS
    array: Array | None = ring if given else _array(ring, name)
    if array is None:
        raise ValueError(f"{name} must be an (m, 2) array of vertices; its rows "
                         "have unequal lengths (each vertex is one (x, y) pair)")
    if array.ndim == 2 and array.shape[1] == 2:
        return array.astype(np.float64, copy=False)
    if array.size == 0 and array.ndim <= 2:
        return np.empty((0, 2), dtype=np.float64)  # a ring of no vertices
    if array.ndim == 2 and array.shape[0] == 2:
        raise ValueError(f"{name} must be an (m, 2) array with one (x, y) row per "
                         f"vertex; got shape {array.shape}, which looks like x and "
                         "y as two rows: pass its transpose")
    if array.ndim == 1:
        raise ValueError(f"{name} must be an (m, 2) array with one (x, y) row per "
                         f"vertex; got a flat array of {array.size} numbers")
    raise ValueError(f"{name} must be an (m, 2) array with one (x, y) row per "
                     f"vertex; got shape {array.shape}")
