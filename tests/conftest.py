import numpy as np
import pytest

import vartelon

MASK_CAPACITY = 1 << 20


def f32(v):
    return np.float32(v)


def classify(points, vertices, n=None, m=None, mask=None):
    """Run the call on a list of (x, y) points and (x, y) vertices.

    Returns the first len(points) mask bytes as a list of ints.
    """
    pts = np.asarray(points, dtype=np.float32).reshape(-1, 2)
    poly = np.asarray(vertices, dtype=np.float64).reshape(-1, 2)
    x = np.ascontiguousarray(pts[:, 0])
    y = np.ascontiguousarray(pts[:, 1])
    if mask is None:
        mask = np.zeros(MASK_CAPACITY, dtype=np.int8)
    n = len(pts) if n is None else n
    m = len(poly) if m is None else m
    out = vartelon.vartelon(n, x, y, m, poly, mask)
    return [int(v) for v in out[: len(pts)]]


@pytest.fixture
def mask():
    return np.zeros(MASK_CAPACITY, dtype=np.int8)


UNIT_SQUARE = [(0, 0), (1, 0), (1, 1), (0, 1)]


@pytest.fixture
def square():
    return np.array(UNIT_SQUARE, dtype=np.float64)
