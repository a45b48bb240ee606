"""Typed use of `vartelon_mask`, checked by mypy --strict against the
package's inline annotations and run as a program, so that the types mypy
sees are the ones the functions have.

Lines marked `# type: ignore[...]` are calls the annotations must reject;
mypy runs with --warn-unused-ignores (part of --strict), so annotations that
accepted them would fail the check.  At run time the same calls fail.
Runs on Python 3.9 and later: nothing here needs a newer typing module.
"""
from typing import TYPE_CHECKING, Any, Dict, List, Mapping

import numpy as np
import numpy.typing as npt

import vartelon_mask

if TYPE_CHECKING:
    from typing_extensions import assert_type
else:
    def assert_type(value, _type):
        return value


class Square:
    """A geometry from some other library: only its geo interface is known."""

    @property
    def __geo_interface__(self) -> Mapping[str, Any]:
        return {"type": "Polygon",
                "coordinates": [[(0, 0), (1, 0), (1, 1), (0, 1), (0, 0)]]}


square = np.array([[0, 0], [1, 0], [1, 1], [0, 1]], dtype=np.float64)
x = np.array([0.5, 2.0], dtype=np.float32)
y = np.array([0.5, 0.5])

inside = vartelon_mask.contains(x, y, square)
assert_type(inside, npt.NDArray[np.bool_])
assert inside.tolist() == [True, False]

exact = vartelon_mask.contains([0.5, 2.0], 0.5, square.tolist(), exact=True)
assert_type(exact, npt.NDArray[np.bool_])
assert exact.tolist() == [True, False]

rings: List[List[List[float]]] = [
    [[0, 0], [1, 0], [1, 1], [0, 1]],
    [[0.25, 0.25], [0.75, 0.25], [0.75, 0.75], [0.25, 0.75]],
]
assert vartelon_mask.contains([0.1, 0.5], [0.5, 0.5], rings).tolist() == [True, False]

mapping: Dict[str, Any] = {"type": "MultiPolygon",
                           "coordinates": [rings, [[(5, 0), (6, 0), (6, 1)]]]}
assert vartelon_mask.contains(5.9, 0.5, mapping)
assert vartelon_mask.contains(0.5, 0.5, Square())

polygons: List[vartelon_mask.PolygonLike] = [square, Square(), mapping]
index = vartelon_mask.which_polygon([0.5, 5.9, 9.0], 0.5, polygons)
assert_type(index, npt.NDArray[np.intp])
assert index.tolist() == [0, 2, -1]

geometry: vartelon_mask.SupportsGeoInterface = Square()
assert geometry.__geo_interface__["type"] == "Polygon"

# Rejected by the annotations and at run time alike.
try:
    vartelon_mask.contains(x, y, square, exactly=True)  # type: ignore[call-arg]
except TypeError:
    pass
else:
    raise AssertionError("an unknown keyword was accepted")

try:
    vartelon_mask.which_polygon(x, y)  # type: ignore[call-arg]
except TypeError:
    pass
else:
    raise AssertionError("which_polygon ran without polygons")

print("typed mask usage ok")
