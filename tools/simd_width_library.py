"""The kernel at a SIMD width of the caller's choice, for the tests and the
benchmark that compare widths on one machine.

The module always runs the widest width the CPU has.  meson's
`simd_width_library` target (built on request only, never installed) is the
same kernel, with the same flags, behind plain C functions that classify
with a named width and report the widths compiled in, those this CPU runs
and the one the module runs; this file loads it with ctypes.
"""
from __future__ import annotations

import ctypes
from pathlib import Path

import numpy as np

from meson_target import build_target

TARGET = "simd_width_library"
MASK_CAPACITY = 1 << 20

_f32 = np.ctypeslib.ndpointer(np.float32, flags="C_CONTIGUOUS")
_f64 = np.ctypeslib.ndpointer(np.float64, flags="F_CONTIGUOUS")
_i8 = np.ctypeslib.ndpointer(np.int8, flags=("C_CONTIGUOUS", "WRITEABLE"))


class WidthLibrary:
    """The built library: `widths` (every width compiled in, narrowest
    first), `supported` (those this CPU runs), `dispatched` (the module's)."""

    def __init__(self, path):
        self.path = Path(path)
        lib = ctypes.CDLL(str(self.path))
        lib.width_count.restype = ctypes.c_int
        lib.width_count.argtypes = []
        lib.width_name.restype = ctypes.c_char_p
        lib.width_name.argtypes = [ctypes.c_int]
        lib.width_supported.restype = ctypes.c_int
        lib.width_supported.argtypes = [ctypes.c_int]
        lib.dispatched_width.restype = ctypes.c_char_p
        lib.dispatched_width.argtypes = []
        lib.classify_at_width.restype = ctypes.c_int
        lib.classify_at_width.argtypes = [ctypes.c_char_p, ctypes.c_int32, _f32, _f32,
                                          ctypes.c_int32, _f64, _i8]
        self._lib = lib
        count = lib.width_count()
        self.widths = [lib.width_name(i).decode() for i in range(count)]
        self.supported = [w for i, w in enumerate(self.widths) if lib.width_supported(i) == 1]
        self.dispatched = lib.dispatched_width().decode()

    def classify(self, width, n, x, y, poly, mask):
        """vartelon.vartelon(n, x, y, len(poly), poly, mask) at `width`: x, y
        contiguous float32 of n or more points, poly an (m, 2) float64
        array in Fortran order, mask int8 of the call's capacity.  Returns
        mask; ValueError for a width not compiled in or not run here."""
        if not (0 <= n <= min(x.size, y.size)) or mask.size < MASK_CAPACITY:
            raise ValueError("n exceeds the points, or the mask is short")
        if poly.ndim != 2 or poly.shape[1] != 2:
            raise ValueError("poly must be an (m, 2) array")
        if self._lib.classify_at_width(width.encode(), n, x, y, poly.shape[0], poly, mask):
            raise ValueError(f"width {width!r} is not compiled in or this CPU lacks it")
        return mask


def build(work_dir):
    """Builds the library under work_dir (tools/meson_target.py) and loads it."""
    return WidthLibrary(build_target(TARGET, work_dir))
