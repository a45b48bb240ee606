"""Any six objects thrown at `vartelon.vartelon`: a mask or a named exception.

Each example builds six arguments from a wide pool (counts near the 32-bit
limits and the mask capacity, floats with NaN and infinities, text, bytes,
complex numbers, nested and self-containing lists, NumPy scalars, arrays of
every dtype in several ranks and layouts, byte-swapped, read-only, strided
and empty) and checks what the call leaves behind:

- it returns a 1-byte integer array of 1048576 elements, or raises one of
  the exception types the conversions raise;
- no argument's reference count changes, once the result is dropped;
- the caller's arrays keep their bytes, except the first n bytes of a mask
  that the call used in place, and such a mask is the result itself.

The default run is short.  HYPOTHESIS_PROFILE=long runs 100000 examples;
VARTELON_FUZZ_EXAMPLES sets any other number.
"""
import functools
import gc
import os
import sys
import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, Phase, given, settings
from hypothesis import strategies as st

import vartelon
from support import MASK_CAPACITY as CAPACITY

INT32_MIN, INT32_MAX = -(1 << 31), (1 << 31) - 1

_EXAMPLES = {"long": 100_000}.get(os.environ.get("HYPOTHESIS_PROFILE", ""),
                                  300)
EXAMPLES = int(os.environ.get("VARTELON_FUZZ_EXAMPLES", _EXAMPLES))

try:
    from numpy.exceptions import ComplexWarning
except ImportError:  # NumPy 1.x
    from numpy import ComplexWarning

# What a failing call may raise: the interpreter's conversion errors, the
# module's own error class, and, when warnings are errors, the warnings that
# NumPy's casts and scalar conversions emit.
CONVERSION_ERRORS = (TypeError, ValueError, OverflowError, IndexError,
                     RecursionError)
WARNINGS_AS_ERRORS = (ComplexWarning, RuntimeWarning, DeprecationWarning)


def is_module_error(exc):
    kind = type(exc)
    return kind.__module__ == "vartelon" and kind.__name__ == "error"


# ---------------------------------------------------------------- scalars

@functools.lru_cache(maxsize=None)
def _below(k):
    return st.integers(0, k - 1)


def pick(draw, options):
    """One of options.  Strategies are made once: building one per draw
    costs hypothesis more than the draw."""
    return options[draw(_below(len(options)))]


def _self_containing():
    outer = []
    outer.append(outer)
    return outer


def _deep_self_containing():
    inner = [0.5]
    outer = [inner, [1.0]]
    inner.insert(0, outer)
    return outer


edge_ints = st.sampled_from([
    INT32_MIN - 1, INT32_MIN, INT32_MIN + 1, -1, 0, 1, 2, 3, 4, 5,
    CAPACITY - 1, CAPACITY, CAPACITY + 1, INT32_MAX - 1, INT32_MAX,
    INT32_MAX + 1, 1 << 63, -(1 << 64),
])
any_ints = st.one_of(edge_ints, st.integers(-10, 10),
                     st.integers(INT32_MIN - 2, INT32_MAX + 2))
any_floats = st.floats(allow_nan=True, allow_infinity=True)
numpy_scalar_types = [np.int8, np.uint8, np.int16, np.int32, np.uint32,
                      np.int64, np.uint64, np.float16, np.float32,
                      np.float64, np.complex64, np.complex128, np.bool_]


scalar_values = st.one_of(st.integers(-300, 300), any_floats)
numpy_scalar_kinds = st.sampled_from(numpy_scalar_types)


@st.composite
def numpy_scalars(draw):
    kind = draw(numpy_scalar_kinds)
    value = draw(scalar_values)
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return kind(value)
        except (OverflowError, ValueError):
            return kind(0)


scalars = st.one_of(
    st.none(), st.booleans(), any_ints, any_floats,
    st.complex_numbers(allow_nan=True, allow_infinity=True),
    st.text(max_size=6), st.binary(max_size=6),
    any_ints.map(str), any_ints.map(lambda v: str(v).encode()),
    numpy_scalars(),
    st.builds(object),
)

# Containers are made afresh for every example, so that their reference
# counts belong to the example alone.
NESTED = [
    lambda: [], lambda: [[]], lambda: [[[[5]]]], lambda: [[1, 2], [3]],
    lambda: [1.5, "a"], lambda: [None], lambda: ([0.5], [0.5]),
    lambda: [[0.5, 0.5]] * 4, lambda: [[0.0, 1.0], [2.0]], lambda: (3, 4),
    lambda: [float("nan")] * 3, lambda: [b"1", "2"], lambda: [[3 + 4j]],
    lambda: {1: 2}, lambda: frozenset({1}), lambda: range(3),
    lambda: bytearray(b"\x01\x02"), lambda: memoryview(b"\x00" * 8),
    _self_containing, _deep_self_containing,
]

garbage = st.one_of(scalars, st.sampled_from(NESTED).map(lambda make: make()))


# ----------------------------------------------------------------- arrays

DTYPES = [np.bool_, np.int8, np.uint8, np.int16, np.uint16, np.int32,
          np.uint32, np.int64, np.uint64, np.float16, np.float32,
          np.float64, np.longdouble, np.complex64, np.complex128,
          np.dtype("U3"), np.dtype("S3"), np.dtype("M8[s]"),
          np.dtype("m8[ms]"), np.dtype(object),
          np.dtype([("a", np.float32)]),
          np.dtype([("a", np.float64), ("b", np.int8)])]

LAYOUTS = ["plain", "fortran", "strided", "swapped", "readonly",
           "transposed", "unaligned"]


# Element values come from a seeded generator rather than one draw each:
# drawing every element through hypothesis costs more than the call.
FLOAT_POOL = np.array([0.0, -0.0, 0.5, 1.0, -1.0, 2.5, 3.0, -2.0, 1e-45,
                       1e38, 3.4e38, -3.5e38, 1e300, np.inf, -np.inf,
                       np.nan], dtype=np.float64)
INT_POOL = [0, 1, 2, -1, 127, 128, 255, 300, -129, 65535, INT32_MAX,
            INT32_MIN]
seeds = st.integers(0, 2**32 - 1)


class _Values:
    """The generator of element values, seeded once per example."""
    rng = np.random.default_rng(0)


def _random_floats(draw, size):
    rng = _Values.rng
    special = FLOAT_POOL[rng.integers(0, len(FLOAT_POOL), size)]
    uniform = rng.uniform(-2, 3, size)
    return np.where(rng.random(size) < 0.3, special, uniform)


def _values(draw, dtype, size):
    size = min(size, 8)
    if dtype.kind in "fc":
        values = list(_random_floats(draw, size))
    else:
        rng = _Values.rng
        values = [INT_POOL[i] for i in rng.integers(0, len(INT_POOL), size)]
    out = np.resize(np.array(values or [0], dtype=object), size)
    return out


def _fill(dtype, size, values):
    try:
        return _cast_values(dtype, size, values)
    except (TypeError, ValueError, OverflowError):
        return np.zeros(size, dtype=dtype)


def _cast_values(dtype, size, values):
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if dtype.fields is not None or dtype.kind in "USMmO":
            base = np.zeros(size, dtype=dtype)
            if dtype.kind in "US":
                base[:] = [str(v)[:3] for v in values]
            elif dtype.kind == "O":
                base[:] = list(values)
            elif dtype.kind in "Mm":
                base[:] = np.array([v if isinstance(v, int) else 0
                                    for v in values], dtype=np.int64)
            return base
        plain = np.array([complex(v) if dtype.kind == "c" else
                          (float(v) if dtype.kind == "f" else v)
                          for v in values], dtype=object)
        if dtype.kind in "iub":
            plain = np.array([v if isinstance(v, (int, bool)) else 0
                              for v in plain], dtype=object)
        return plain.astype(dtype)


def _shape_for(draw, length, axes):
    candidates = {
        0: [()],
        1: [(length,), (0,), (1,), (max(length - 1, 0),), (length + 1,)],
        2: [(1, length), (length, 1), (length, 2), (2, length), (0, 2),
            (1, 1)],
        3: [(1, length, 1), (length, 2, 1), (length, 2, 3)],
    }[axes]
    return pick(draw, candidates)


def array_of(draw, length):
    dtype = np.dtype(pick(draw, DTYPES))
    shape = _shape_for(draw, length, draw(_below(4)))
    size = int(np.prod(shape, dtype=np.int64))
    layout = pick(draw, LAYOUTS)
    count = 2 * size if layout == "strided" else size
    values = np.resize(_values(draw, dtype, count), count)
    base = _fill(dtype, values.size, values)
    if layout == "strided":
        arr = base[::2].reshape(shape) if size else base[:0].reshape(shape)
        if len(shape) == 1:
            arr = base[::2]
    else:
        arr = base.reshape(shape)
    if layout == "fortran":
        arr = np.asfortranarray(arr)
    elif layout == "swapped" and dtype.fields is None and dtype.kind != "O":
        arr = arr.astype(dtype.newbyteorder())
    elif layout == "readonly":
        arr.flags.writeable = False
    elif layout == "transposed":
        arr = arr.T
    elif layout == "unaligned" and dtype.itemsize > 1 and dtype.kind != "O":
        raw = np.zeros(arr.nbytes + 1, dtype=np.uint8)[1:]
        moved = raw.view(dtype).reshape(arr.shape)
        moved[...] = arr
        arr = moved
    return arr


def coordinates(draw, length):
    """What callers pass for x or y: arrays, lists, scalars, anything."""
    choice = draw(_below(10))
    if choice <= 3:
        with np.errstate(over="ignore"):
            return _random_floats(draw, length).astype(np.float32)
    if choice <= 6:
        return array_of(draw, length)
    if choice == 7:
        return [float(v) for v in _random_floats(draw, length)]
    return draw(garbage)


def polygons(draw, rows):
    choice = draw(_below(10))
    if choice <= 4:
        poly = _random_floats(draw, 2 * rows).reshape(rows, 2)
        return np.asfortranarray(poly) if choice == 4 else poly
    if choice <= 6:
        return array_of(draw, rows)
    if choice == 7:
        return _random_floats(draw, 2 * rows).reshape(rows, 2).tolist()
    return draw(garbage)


# Masks of the full capacity are reused between examples: one buffer per
# kind, refilled before each use.
_FULL = {}


class Uniform:
    """The state of a reused buffer: every element equal to `value`.
    Checking that costs two reductions instead of a copy of the buffer."""

    def __init__(self, value):
        self.value = value

    def holds(self, arr):
        flat = arr.reshape(-1)
        return flat.size == 0 or flat.min() == self.value == flat.max()


def _full_buffer(key, fill):
    """The reused buffer `key`, every element set to fill."""
    if key not in _FULL:
        _FULL[key] = [FULL_MASKS[key](), None]
    entry = _FULL[key]
    buf = entry[0]
    buf.flags.writeable = True
    value = bool(fill) if buf.dtype == np.bool_ else fill
    buf[...] = value
    entry[1] = Uniform(value)
    return buf


def _known_state(root):
    for buf, state in _FULL.values():
        if buf is root:
            return state
    return None


FULL_MASKS = {
    "int8": lambda: np.zeros(CAPACITY, np.int8),
    "uint8": lambda: np.zeros(CAPACITY, np.uint8),
    "bool": lambda: np.zeros(CAPACITY, np.bool_),
    "float32": lambda: np.zeros(CAPACITY, np.float32),
    "row": lambda: np.zeros((1, CAPACITY), np.int8),
    "strided": lambda: np.zeros(2 * CAPACITY, np.int8),
    "swapped16": lambda: np.zeros(CAPACITY, ">i2"),
    "short": lambda: np.zeros(CAPACITY - 1, np.int8),
    "square": lambda: np.zeros((1024, 1024), np.int8),
}


def masks(draw):
    choice = draw(_below(10))
    if choice <= 6:
        key = pick(draw, sorted(FULL_MASKS))
        buf = _full_buffer(key, pick(draw, [0, 1, 7]))
        mask = buf[::2] if key == "strided" else buf
        if key == "int8" and draw(_below(2)):
            mask = mask.view()
            mask.flags.writeable = False
        return mask
    if choice <= 8:
        return array_of(draw, pick(draw, [0, 1, 2, 5]))
    return draw(garbage)


def counts(draw, length):
    """n or m: usually the matching count in some form, sometimes anything."""
    choice = draw(_below(10))
    if choice <= 3:
        return length
    if choice == 4:
        return pick(draw, [
            float(length) + 0.75, [length], [[length]], complex(length, 3),
            str(length), np.int32(length), np.array(length),
            np.array([length], dtype=np.uint8 if length < 256 else np.int64),
            True if length == 1 else -length,
        ])
    return draw(garbage)


def good_count(draw, length):
    return pick(draw, [length, length, float(length) + 0.25, [length],
                       np.int64(length), str(length)])


def good_coordinates(draw, length):
    values = _random_floats(draw, length)
    with np.errstate(over="ignore"):
        return pick(draw, [values.astype(np.float32), values.astype(np.float32),
                           values, values.tolist(),
                           values.astype(np.float32)[None, :]])


def good_polygon(draw, rows):
    poly = _random_floats(draw, 2 * rows).reshape(rows, 2)
    with np.errstate(over="ignore"):
        return pick(draw, [poly, np.asfortranarray(poly), poly.tolist(),
                           poly.astype(np.float32)])


def good_mask(draw):
    key = pick(draw, ["int8", "int8", "uint8", "row", "bool", "strided"])
    buf = _full_buffer(key, pick(draw, [0, 1, 7]))
    return buf[::2] if key == "strided" else buf


@st.composite
def calls(draw):
    """Six arguments: a well-formed call with some of them replaced."""
    _Values.rng = np.random.default_rng(draw(seeds))
    length = pick(draw, [0, 1, 2, 3, 5])
    rows = pick(draw, [0, 1, 2, 3, 4, 6])
    args = {
        "n": good_count(draw, length),
        "x": good_coordinates(draw, length),
        "y": good_coordinates(draw, length),
        "m": good_count(draw, rows),
        "poly": good_polygon(draw, rows),
        "mask": good_mask(draw),
    }
    wild = {
        "n": lambda: counts(draw, length),
        "x": lambda: coordinates(draw, length),
        "y": lambda: coordinates(draw, length),
        "m": lambda: counts(draw, rows),
        "poly": lambda: polygons(draw, rows),
        "mask": lambda: masks(draw),
    }
    replaced = pick(draw, [0, 1, 1, 1, 2, 2, 3, 6])
    names = list(args)
    for _ in range(replaced):
        name = pick(draw, names)
        args[name] = wild[name]()
    return args


# ------------------------------------------------------------------ checks

def _root(arr):
    while isinstance(arr.base, np.ndarray):
        arr = arr.base
    return arr


def _snapshot(args):
    """The state of the memory behind every ndarray argument: its bytes,
    or for a reused buffer the value that fills it."""
    shots = {}
    for name, value in args.items():
        if isinstance(value, np.ndarray) and value.dtype.kind != "O":
            root = _root(value)
            shots[name] = (root, _known_state(root) or root.tobytes())
    return shots


def _unchanged(root, before):
    if isinstance(before, Uniform):
        return before.holds(root)
    return root.tobytes() == before


def _changed(shots):
    return [name for name, (root, before) in shots.items()
            if not _unchanged(root, before)]


def _used_in_place(mask):
    return (isinstance(mask, np.ndarray) and mask.dtype.kind in "iu"
            and mask.dtype.itemsize == 1 and mask.flags.f_contiguous
            and mask.flags.aligned and mask.flags.writeable
            and mask.dtype.isnative and mask.size == CAPACITY)


def _shared(value):
    """Objects the interpreter shares process-wide: their counts move with
    whatever else runs (exceptions, warnings), so they tell nothing."""
    if value is None or isinstance(value, (bool, np.bool_)):
        return True
    if type(value) is int and -5 <= value <= 256:
        return True
    if isinstance(value, (str, bytes, tuple, frozenset)) and len(value) <= 1:
        return True
    return False


def _refcounts(args):
    return {name: sys.getrefcount(value) for name, value in args.items()
            if not _shared(value)}


def _call(args, strict):
    with warnings.catch_warnings():
        warnings.simplefilter("error" if strict else "ignore")
        return vartelon.vartelon(args["n"], args["x"], args["y"], args["m"],
                                 args["poly"], args["mask"])


def check_one_call(args, strict):
    refs = _refcounts(args)
    mask = args["mask"]
    mask_refs = sys.getrefcount(mask)
    shots = _snapshot(args)
    out = error = None
    gc.disable()
    try:
        try:
            out = _call(args, strict)
        except Exception as exc:  # noqa: BLE001 - judged below
            error = exc
        in_place = error is None and out is mask
        if error is not None:
            allowed = CONVERSION_ERRORS + (WARNINGS_AS_ERRORS if strict else ())
            assert isinstance(error, allowed) or is_module_error(error), (
                f"unexpected {type(error).__name__}: {error}")
            error = None
            assert _changed(shots) == [], "an argument changed on failure"
        else:
            assert isinstance(out, np.ndarray)
            assert out.size == CAPACITY
            assert out.dtype.kind in "iu" and out.dtype.itemsize == 1
            assert in_place == _used_in_place(mask)
            if not in_place:
                assert out.dtype == np.int8
            head = out.reshape(-1, order="F")[:_points(args["n"])].tobytes()
            assert set(head) <= {0, 1}
            if in_place:
                # The first n bytes hold the result; the rest is as it was.
                root, before = shots.pop("mask")
                flat = root.reshape(-1)
                assert flat[:len(head)].tobytes() == head
                if isinstance(before, Uniform):
                    assert before.holds(flat[len(head):])
                else:
                    assert flat[len(head):].tobytes() == before[len(head):]
                del root, flat
            assert _changed(shots) == [], "an argument was written"
        del shots
        if in_place:
            assert sys.getrefcount(mask) == mask_refs + 1  # held by out
        del out, mask
        assert _refcounts(args) == refs
    finally:
        gc.enable()


def _points(n):
    """How many points a successful call classified, n read by int() rules."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        while True:
            try:
                return max(int(n), 0)
            except (TypeError, ValueError, OverflowError):
                n = n.real if isinstance(n, complex) else n[0]


# Never derandomized (hypothesis derandomizes under CI by default): the
# sharded long run gives each process its own seed, so that the shards
# explore different examples.
@settings(max_examples=EXAMPLES, deadline=None, database=None,
          derandomize=False, suppress_health_check=list(HealthCheck),
          phases=[Phase.explicit, Phase.generate, Phase.shrink])
@given(args=calls(), strict=st.booleans())
def test_any_arguments_give_a_mask_or_a_named_exception(args, strict):
    check_one_call(args, strict)


def test_the_pool_reaches_both_outcomes():
    """The pool is no good if every call fails, or every call succeeds."""
    outcomes = set()

    @settings(max_examples=300, deadline=None, database=None,
              derandomize=True, suppress_health_check=list(HealthCheck))
    @given(args=calls())
    def run(args):
        try:
            out = _call(args, strict=False)
            outcomes.add("mask used in place" if out is args["mask"]
                         else "new mask")
        except Exception as exc:  # noqa: BLE001
            outcomes.add(type(exc).__name__)

    run()
    assert {"mask used in place", "new mask", "ValueError",
            "TypeError"} <= outcomes
