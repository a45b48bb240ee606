"""A mask given as something other than an ndarray is never written.

Only a caller's own ndarray is used in place; any other object, however
NumPy turns it into an array (a buffer it wraps, an `__array__` method that
hands out an array the object keeps, an `__array_interface__`), gives a new
array as the result and keeps its values.
"""
import array

import numpy as np
import pytest

import vartelon
from support import MASK_CAPACITY as CAPACITY, unit_square

SQUARE = unit_square()
INSIDE = np.array([0.5], dtype=np.float32)


class KeepsArray:
    """Hands out the array it holds, as many containers do."""

    def __init__(self):
        self.data = np.zeros(CAPACITY, dtype=np.int8)

    def __array__(self, dtype=None, copy=None):
        return self.data

    def storage(self):
        return self.data


class KeepsView(KeepsArray):
    def __array__(self, dtype=None, copy=None):
        return self.data[:]


class ExportsInterface:
    def __init__(self):
        self.data = np.zeros(CAPACITY, dtype=np.int8)
        self.__array_interface__ = self.data.__array_interface__

    def storage(self):
        return self.data


class WrapsBuffer:
    def __init__(self, make):
        self.buffer = make()

    def view(self):
        return memoryview(self.buffer).cast("b")

    def storage(self):
        return np.frombuffer(self.buffer, dtype=np.int8)


def _memoryview():
    holder = WrapsBuffer(lambda: bytearray(CAPACITY))
    return holder, holder.view()


def _array_array():
    holder = WrapsBuffer(lambda: array.array("b", bytes(CAPACITY)))
    return holder, holder.buffer


def _bytearray():
    holder = WrapsBuffer(lambda: bytearray(CAPACITY))
    return holder, holder.buffer


def _keeps(cls):
    def make():
        holder = cls()
        return holder, holder
    return make


@pytest.mark.parametrize("make", [
    _keeps(KeepsArray), _keeps(KeepsView), _keeps(ExportsInterface),
    _memoryview, _array_array, _bytearray,
], ids=["__array__ own array", "__array__ view", "__array_interface__",
        "memoryview", "array.array", "bytearray"])
def test_array_like_mask_gives_a_new_array(make):
    holder, mask = make()
    out = vartelon.vartelon(1, INSIDE, INSIDE, 4, SQUARE, mask)
    assert isinstance(out, np.ndarray) and out.dtype == np.int8
    assert out[0] == 1
    assert not np.shares_memory(out, holder.storage())
    assert not holder.storage().any()
