"""Typed use of the module, checked by mypy against the installed stub and
run as a program, so that the types mypy sees are the ones the module has.

Lines marked `# type: ignore[...]` are calls the stub must reject; mypy runs
with --warn-unused-ignores, so a stub that accepted them would fail the check.
At run time the module rejects the same calls.
"""
import sys
from typing import Any, Union

if sys.version_info >= (3, 11):
    from typing import assert_type
else:
    from typing_extensions import assert_type

import numpy as np
import numpy.typing as npt

import vartelon

MASK_CAPACITY = 1 << 20

version = vartelon.__version__
assert_type(version, bytes)
assert isinstance(version, bytes)

assert_type(vartelon.__doc__, str)
assert isinstance(vartelon.__doc__, str)
assert_type(vartelon.vartelon.__doc__, str)
assert vartelon.vartelon.__doc__.startswith("mask = vartelon(n,x,y,m,poly,mask)")

attributes = vartelon.vartelon.__dict__
assert_type(attributes, dict[str, Any])
assert isinstance(attributes, dict)

capsule = vartelon.vartelon._cpointer
assert type(capsule).__name__ == "PyCapsule"

square = np.array([[0, 0], [1, 0], [1, 1], [0, 1]], dtype=np.float64)
x = np.array([0.5, 2.0], dtype=np.float32)
y = np.array([0.5, 0.5], dtype=np.float32)

# Positional, keyword and mixed calls; array-likes of any kind.
mask = np.zeros(MASK_CAPACITY, dtype=np.int8)
out = vartelon.vartelon(2, x, y, 4, square, mask)
assert_type(out, npt.NDArray[np.int8])
assert out is mask and out[:2].tolist() == [1, 0]

out = vartelon.vartelon(n=2, x=x, y=y, m=4, poly=square, mask=mask)
assert_type(out, npt.NDArray[np.int8])
assert out is mask

listed = vartelon.vartelon(2, [0.5, 2.0], (0.5, 0.5), 4.0, square.tolist(),
                           mask=[0] * MASK_CAPACITY)
assert_type(listed, npt.NDArray[np.int8])
assert listed.dtype == np.int8 and listed[:2].tolist() == [1, 0]

# A boolean mask is copied into a new int8 array.
flags = np.zeros(MASK_CAPACITY, dtype=np.bool_)
copied = vartelon.vartelon(np.int64(2), x, y, np.int32(4), square, flags)
assert_type(copied, npt.NDArray[np.int8])
assert not np.shares_memory(copied, flags) and copied.dtype == np.int8

# A writeable contiguous uint8 mask comes back itself, still uint8.
raw = np.zeros(MASK_CAPACITY, dtype=np.uint8)
same = vartelon.vartelon(2, x, y, 4, square, raw)
assert_type(same, Union[npt.NDArray[np.uint8], npt.NDArray[np.int8]])
assert same is raw and same.dtype == np.uint8

# Rejected by the stub and by the module alike.
try:
    vartelon.vartelon(2, x, y, 4, square)  # type: ignore[call-overload]
except TypeError:
    pass
else:
    raise AssertionError("five arguments were accepted")

try:
    vartelon.vartelon(2, x, y, 4, square, mask, points=x)  # type: ignore[call-overload]
except TypeError:
    pass
else:
    raise AssertionError("an unknown keyword was accepted")

try:
    vartelon.vartelon(None, x, y, 4, square, mask)  # type: ignore[call-overload]
except TypeError:
    pass
else:
    raise AssertionError("n=None was accepted")

try:
    vartelon.error  # type: ignore[attr-defined]
except AttributeError:
    pass
else:
    raise AssertionError("the module has an attribute `error`")

print("typed usage ok")
