"""Calls under `warnings.simplefilter("error")`.

A warning that int() or a NumPy cast emits then arrives as an exception in
the middle of a conversion.  A count whose int() fails that way still falls
back on a complex number's real part or a sequence's first item; a cast that
fails leaves the caller's objects as they were.
"""
import sys
import warnings

import numpy as np
import pytest

import vartelon
from support import MASK_CAPACITY as CAPACITY, M_MESSAGE, N_MESSAGE, unit_square

try:
    from numpy.exceptions import ComplexWarning
except ImportError:  # NumPy 1.x
    from numpy import ComplexWarning

SQUARE = unit_square()
INSIDE = np.array([0.5], dtype=np.float32)


def call_strict(n, x, y, m, poly, mask):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return vartelon.vartelon(n, x, y, m, poly, mask)


@pytest.mark.parametrize("count, value", [
    # np.complex128 is a complex: int() warns, its real part is the count.
    (np.complex128(4 + 1j), 4),
    (np.complex128(4), 4),
    # int() of an array with an axis is deprecated: its first item is taken.
    (np.array([4]), 4),
    (np.array([[4, 9]]), 4),
], ids=repr)
def test_count_falls_back_after_a_warning(count, value):
    mask = np.full(CAPACITY, 7, dtype=np.int8)
    out = call_strict(1, INSIDE, INSIDE, count, SQUARE, mask)
    assert out is mask and out[0] == 1
    # The same count as n: the first `value` points are classified.
    points = np.full(value, 0.5, dtype=np.float32)
    out = call_strict(count, points, points, 4, SQUARE, mask)
    assert out is mask
    assert list(out[:value + 1]) == [1] * value + [7]


@pytest.mark.parametrize("position, message", [(0, N_MESSAGE), (3, M_MESSAGE)])
def test_complex64_count_reports_the_warning(position, message):
    # np.complex64 is no Python complex and no sequence: int()'s warning
    # is the exception, with the count's message.
    args = [1, INSIDE, INSIDE, 4, SQUARE, np.zeros(CAPACITY, np.int8)]
    args[position] = np.complex64(4)
    with pytest.raises(ComplexWarning) as caught:
        call_strict(*args)
    assert str(caught.value) == message


# NumPy warns of a NaN cast to an integer type from 1.24 on; NumPy 1.23 casts
# it without a word, so there the NaN mask is copied into a new int8 mask.
NAN_CAST_WARNS = np.lib.NumpyVersion(np.__version__) >= "1.24.0"


@pytest.mark.parametrize("position, bad, warning", [
    # invalid value in the cast to int8
    (5, np.full(CAPACITY, np.nan), RuntimeWarning if NAN_CAST_WARNS else None),
    (5, np.full(CAPACITY, 1 + 1j), ComplexWarning),        # complex to int8
    (1, np.array([0.5 + 1j]), ComplexWarning),             # complex to float32
    (4, SQUARE.astype(np.complex128), ComplexWarning),     # complex to float64
], ids=["nan mask", "complex mask", "complex x", "complex poly"])
def test_failed_cast_leaves_the_arguments(position, bad, warning):
    args = [1, INSIDE.copy(), INSIDE.copy(), 4, SQUARE.copy(),
            np.zeros(CAPACITY, np.int8)]
    args[position] = bad
    before = [a.copy() if isinstance(a, np.ndarray) else a for a in args]
    refs = [sys.getrefcount(a) for a in args]
    if warning is None:
        out = call_strict(*args)
        assert out is not args[5] and out.dtype == np.int8 and out[0] == 1
        del out
    else:
        with pytest.raises(warning):
            call_strict(*args)
    assert [sys.getrefcount(a) for a in args] == refs
    for now, then in zip(args, before):
        if isinstance(now, np.ndarray):
            np.testing.assert_array_equal(now, then)
