"""Helpers shared by the tests: the mask's capacity, the outlines and messages
several files use, and a float32 NumPy statement of the even-odd rule that
the module is compared against.

Test files import from here (`from support import ...`; pytest puts tests/ on
sys.path); conftest.py holds fixtures only.
"""
import numpy as np

import vartelon

# Bytes in every mask the call accepts.
MASK_CAPACITY = 1 << 20

# Messages of a count that does not convert to a 32-bit integer.
N_MESSAGE = "vartelon.vartelon() 1st argument (n) can't be converted to int"
M_MESSAGE = "vartelon.vartelon() 4th argument (m) can't be converted to int"

# The unit square, counter-clockwise from the origin, one (x, y) per vertex.
UNIT_SQUARE = ((0, 0), (1, 0), (1, 1), (0, 1))


def unit_square():
    """A new row-major float64 array of the unit square's vertices."""
    return np.array(UNIT_SQUARE, dtype=np.float64)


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


def model_mask(x, y, vertices):
    """The even-odd rule over all points at once, one edge at a time, every
    step in float32; returns an int8 array of 0 and 1, one per point.

    `vertices` is anything of shape (m, 2) holding (x, y) rows; they are taken
    as float64 and rounded to float32 first.  The edge test is the module's,
    comparison for comparison: the edge spans the heights above its lower end
    up to and including its upper end, the point must be at or left of the
    edge's right end, and then at or left of the crossing abscissa
    ((x2 - x1) * (py - y1)) / (y2 - y1) + x1, computed from the edge's first
    vertex in walk order (a vertical edge crosses once the range tests hold).

    An edge with a NaN coordinate never crosses, and nothing here says so: the
    bounds are picked by `<` exactly as the module picks them, so a NaN y
    bound fails the span test and a NaN x bound, or a NaN abscissa, fails the
    abscissa test, as every comparison with NaN is false.
    """
    px = np.asarray(x, dtype=np.float32)
    py = np.asarray(y, dtype=np.float32)
    v = np.asarray(vertices, dtype=np.float64).reshape(-1, 2).astype(np.float32)
    vx, vy = v[:, 0], v[:, 1]
    inside = np.zeros(px.shape, dtype=bool)
    with np.errstate(all="ignore"):
        for k in range(len(vx)):
            x1, y1, x2, y2 = vx[k - 1], vy[k - 1], vx[k], vy[k]
            ylo = y2 if y2 < y1 else y1
            yhi = y2 if y1 < y2 else y1
            xhi = x2 if x1 < x2 else x1
            crosses = (py > ylo) & (py <= yhi) & (px <= xhi)
            if x1 != x2:
                xc = ((x2 - x1) * (py - y1)) / (y2 - y1) + x1
                crosses &= px <= xc
            inside ^= crosses
    return inside.astype(np.int8)


def run_in_threads(worker, count):
    """Runs worker(i) for i < count, each in its own thread, all started
    together and switching as often as the interpreter allows; returns the
    exceptions the workers raised (empty when none did)."""
    import sys
    import threading

    start = threading.Barrier(count)
    errors = []

    def body(i):
        try:
            start.wait()
            worker(i)
        except BaseException as exc:  # reported to the caller's thread
            errors.append(exc)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    return errors


def load_script(path, name):
    """The Python file at `path` (a benchmark, say) loaded as the module
    `name`, entered in sys.modules first, where dataclasses look it up."""
    import importlib.machinery
    import sys
    import types

    loader = importlib.machinery.SourceFileLoader(name, str(path))
    module = types.ModuleType(name)
    module.__file__ = str(path)
    module.__loader__ = loader
    sys.modules[name] = module
    loader.exec_module(module)
    return module
