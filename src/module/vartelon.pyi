# Type stub of the extension module `vartelon`, written by hand.
#
# Installed twice from this one file (see meson.build): as vartelon.pyi next
# to the extension module, where editors and pyright look, and as the
# stub-only package vartelon-stubs/__init__.pyi, which is how mypy finds stubs
# for a single-module distribution (it ignores a lone .pyi in site-packages).
# Neither needs a py.typed marker: that marks packages carrying inline types,
# and a -stubs package is recognised by its name.

from collections.abc import Sequence
from typing import Any, SupportsIndex, SupportsInt, final, overload

import numpy as np
import numpy.typing as npt

__version__: bytes
# The module's __doc__ is implicitly `str | None`; here it is always a str.
__doc__: str  # type: ignore[no-redef]

# n and m go through the same conversion as int(): ints, bools, floats
# (truncated), NumPy scalars, digit strings and bytes; a complex gives its real
# part and a sequence its first item.  str and bytes are sequences.
_Count = SupportsInt | SupportsIndex | complex | Sequence[Any]

@final
class _Routine:
    """The type of `vartelon.vartelon` (its runtime type is named "fortran").

    It cannot be instantiated or subclassed from Python.
    """

    __doc__: str
    # A nameless PyCapsule holding the address of the C kernel
    # void vartelon_(const int32_t *n, const float *x, const float *y,
    #                const int32_t *m, const double *poly, int8_t *mask).
    _cpointer: Any
    __dict__: dict[str, Any]

    # A writeable contiguous uint8 mask is written in place and returned as
    # it is; any other mask yields a new int8 array, so a uint8 mask can come
    # back as either.  The first overload's arguments are a case of the
    # second's with a wider return type, which type checkers call an unsafe
    # overlap; it is meant: a uint8 array matches the first, anything else
    # the second.
    @overload
    def __call__(  # type: ignore[overload-overlap]
        self,
        n: _Count,
        x: npt.ArrayLike,
        y: npt.ArrayLike,
        m: _Count,
        poly: npt.ArrayLike,
        mask: npt.NDArray[np.uint8],
    ) -> npt.NDArray[np.uint8] | npt.NDArray[np.int8]: ...
    @overload
    def __call__(
        self,
        n: _Count,
        x: npt.ArrayLike,
        y: npt.ArrayLike,
        m: _Count,
        poly: npt.ArrayLike,
        mask: npt.ArrayLike,
    ) -> npt.NDArray[np.int8]: ...

vartelon: _Routine
