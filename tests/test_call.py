"""The call: argument forms, count and array conversions, errors and ownership."""
import sys

import numpy as np
import pytest

import vartelon
from support import M_MESSAGE, MASK_CAPACITY, N_MESSAGE, UNIT_SQUARE, unit_square

X = np.array([0.5, 2.0], dtype=np.float32)
Y = np.array([0.5, 0.5], dtype=np.float32)


def call(n=2, x=None, y=None, m=4, poly=None, mask=None):
    return vartelon.vartelon(
        n, X if x is None else x, Y if y is None else y, m,
        unit_square() if poly is None else poly,
        np.zeros(MASK_CAPACITY, np.int8) if mask is None else mask)


def points(count, value=0.5):
    return np.full(count, value, dtype=np.float32)


# --- the whole call and its argument forms ---------------------------------

def test_whole_call_writes_the_callers_mask(mask):
    out = vartelon.vartelon(2, X, Y, 4, unit_square(), mask)
    assert out is mask
    assert out[0] == 1 and out[1] == 0 and not out[2:].any()


@pytest.mark.parametrize("form", ["positional", "keyword", "mixed"])
def test_positional_and_keyword_forms_agree(form):
    poly, mask = unit_square(), np.zeros(MASK_CAPACITY, np.int8)
    if form == "positional":
        out = vartelon.vartelon(2, X, Y, 4, poly, mask)
    elif form == "keyword":
        out = vartelon.vartelon(mask=mask, poly=poly, m=4, y=Y, x=X, n=2)
    else:
        out = vartelon.vartelon(2, X, Y, m=4, mask=mask, poly=poly)
    assert out is mask and list(out[:2]) == [1, 0]


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    ((2, X, Y, 4, unit_square()), {}),
    ((2, X, Y, 4, unit_square(), np.zeros(MASK_CAPACITY, np.int8), 0), {}),
    ((2, X, Y, 4, unit_square(), np.zeros(MASK_CAPACITY, np.int8)), {"k": 1}),
    ((2, X, Y, 4, unit_square(), np.zeros(MASK_CAPACITY, np.int8)), {"n": 2}),
    # bad counts too: the parse fails first
    (("bad", X, Y, 4, unit_square()), {}),
])
def test_argument_count_and_keyword_errors(args, kwargs):
    with pytest.raises(TypeError) as info:
        vartelon.vartelon(*args, **kwargs)
    assert "can't be converted" not in str(info.value)


# --- counts ------------------------------------------------------------------

# int() of a one-item array: NumPy 1.25 to 2.2 take its item with a
# DeprecationWarning (later NumPy refuses, and the first item is taken then).
ONE_ITEM_ARRAY = pytest.param(
    np.array([2]), 2, id="one-item array",
    marks=pytest.mark.filterwarnings(
        "ignore:Conversion of an array with ndim > 0 to a scalar:DeprecationWarning"))


@pytest.mark.parametrize("given, value", [
    (3.9, 3), (-2.5, -2), (True, 1), ("2", 2), (b"2", 2), ([5, 9], 5), ([[7]], 7),
    (4 + 7j, 4), (np.int64(2), 2), (np.float32(2.7), 2), ONE_ITEM_ARRAY,
    ((2,), 2), (np.array([2, 1]), 2),
])
def test_count_conversions(given, value):
    # n takes the converted value: the mask shows how many points were processed.
    mask = np.full(MASK_CAPACITY, 9, np.int8)
    count = max(value, 0)
    x = points(count) if value > 0 else points(1)
    vartelon.vartelon(given, x, x, 4, unit_square(), mask)
    assert (mask[:count] == 1).all() and (mask[count:] == 9).all()


def test_m_conversion_uses_the_same_rules(mask):
    out = vartelon.vartelon(1, points(1), points(1), [4.9], unit_square().tolist(), mask)
    assert out[0] == 1


SELF_CONTAINING = []
SELF_CONTAINING.append(SELF_CONTAINING)  # the descent ends at the nesting bound


@pytest.mark.parametrize("given, error", [
    (SELF_CONTAINING, RecursionError), (None, TypeError), ("abc", ValueError), ([], IndexError), (float("nan"), ValueError),
    (float("inf"), OverflowError), (2147483648, OverflowError), (-2147483649, OverflowError),
    (2 ** 70, OverflowError), (object(), TypeError), (["x"], ValueError), ([None], TypeError),
    (complex("nan+1j"), ValueError), ({"a": 1}, TypeError),
])
def test_bad_counts(given, error):
    with pytest.raises(error) as info:
        call(n=given)
    assert str(info.value) == N_MESSAGE
    with pytest.raises(error) as info:
        call(m=given)
    assert str(info.value) == M_MESSAGE


def nested(count, depth):
    for _ in range(depth):
        count = [count]
    return count


def stack_depth():
    frame, depth = sys._getframe(), 0
    while frame is not None:
        frame, depth = frame.f_back, depth + 1
    return depth


def test_count_nesting_has_a_bound_of_its_own():
    # A count is followed down at most 1000 first items, on every Python
    # version, whatever is left of the interpreter's recursion budget.
    def check():
        assert list(call(n=nested(2, 1000), m=nested(4, 1000))[:3]) == [1, 0, 0]
        for name, message in (("n", N_MESSAGE), ("m", M_MESSAGE)):
            with pytest.raises(RecursionError) as info:
                call(**{name: nested(2, 1001)})
            assert str(info.value) == message

    check()
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(stack_depth() + 40)
    try:
        check()
    finally:
        sys.setrecursionlimit(limit)


def test_count_limits():
    # The whole 32-bit range converts: the extremes reach the shape checks.
    out = call(n=-2147483648, x=points(0), y=points(0), m=-2147483648)
    assert not out[:3].any()
    with pytest.raises(ValueError) as info:
        call(m=2147483647)
    assert str(info.value) == FIXED.format(0, 2147483647, 4)


@pytest.mark.parametrize("n", [MASK_CAPACITY + 1, 2147483647])
def test_n_beyond_the_mask_is_refused_before_any_conversion(n):
    mask = np.zeros(MASK_CAPACITY, np.int8)
    before = sys.getrefcount(mask)
    # m and every array are wrong too: n's refusal comes first.
    with pytest.raises(ValueError) as info:
        vartelon.vartelon(n, None, None, None, None, mask)
    assert str(info.value) == "vartelon.vartelon() 1st argument (n) must not exceed 1048576"
    assert sys.getrefcount(mask) == before


def test_n_at_the_mask_capacity_is_accepted():
    x = np.full(MASK_CAPACITY, 0.5, np.float32)
    out = call(n=MASK_CAPACITY, x=x, y=x)
    assert out.all()


def test_first_failure_decides():
    with pytest.raises(TypeError) as info:
        vartelon.vartelon(None, None, None, None, None, None)
    assert str(info.value) == N_MESSAGE
    with pytest.raises(ValueError) as info:
        vartelon.vartelon("z", X, Y, 4, unit_square(), np.zeros(1, np.int8))
    assert str(info.value) == N_MESSAGE
    with pytest.raises(TypeError) as info:
        vartelon.vartelon(2, X, Y, None, unit_square(), np.zeros(1, np.int8))
    assert str(info.value) == M_MESSAGE


# --- shape rules ---------------------------------------------------------------

FIXED = "{}-th dimension must be fixed to {} but got {}\n"
SIZE = "unexpected array size: new_size={}, got array with arr_size={}\n"
UNDEFINED = "{}-th dimension must be {} but got 0 (not defined).\n"
AXES = "too many axes: {} (effrank={}), expected rank={}\n"
REAL_INDEX = "{}-th dimension must be fixed to {} but got {} (real index={})\n"

MASK_SHAPE_ERRORS = {
    "one short": (np.zeros(MASK_CAPACITY - 1, np.int8), FIXED.format(0, MASK_CAPACITY, MASK_CAPACITY - 1)),
    "one element": (np.zeros(1, np.int8), SIZE.format(MASK_CAPACITY, 1)),
    "empty": (np.zeros(0, np.int8), SIZE.format(MASK_CAPACITY, 0)),
    "scalar": (0, UNDEFINED.format(0, MASK_CAPACITY)),
    "square": (np.zeros((1024, 1024), np.int8), AXES.format(2, 2, 1)),
    "1 by 1": (np.zeros((1, 1), np.int8),
               "unexpected array size: size=1048576, arr_size=1, rank=1, effrank=0, arr.nd=2, "
               "dims=[ 1048576 ], arr.dims=[ 1 1 ]\n"),
}

X_SHAPE_ERRORS = {  # with n = 5
    "four elements": (points(4), FIXED.format(0, 5, 4)),
    "one element": (points(1), SIZE.format(5, 1)),
    "empty": (points(0), SIZE.format(5, 0)),
    "scalar": (np.float32(0.5), UNDEFINED.format(0, 5)),
    "1 by 4": (points(4).reshape(1, 4), REAL_INDEX.format(0, 5, 4, 1)),
    "5 by 2": (points(10).reshape(5, 2), AXES.format(2, 2, 1)),
    "3 axes": (points(60).reshape(3, 4, 5), AXES.format(3, 3, 1)),
}

POLY_SHAPE_ERRORS = {  # with m = 4
    "transposed": (np.zeros((2, 4)), FIXED.format(0, 4, 2)),
    "flat list of 8": ([0.0] * 8, FIXED.format(0, 4, 8)),
    "three columns": (np.zeros((4, 3)), FIXED.format(1, 2, 3)),
    "one column": (np.zeros((4, 1)), SIZE.format(8, 4)),
    "flat list of 4": ([0.0] * 4, UNDEFINED.format(1, 2)),
    "4 by 2 by 3": (np.zeros((4, 2, 3)), AXES.format(3, 3, 2)),
}


@pytest.mark.parametrize("bad, message", MASK_SHAPE_ERRORS.values(), ids=MASK_SHAPE_ERRORS.keys())
def test_mask_shape_errors(bad, message):
    with pytest.raises(ValueError) as info:
        call(mask=bad, x=points(7))  # x is wrong as well: the mask is reported
    assert str(info.value) == message


@pytest.mark.parametrize("bad, message", X_SHAPE_ERRORS.values(), ids=X_SHAPE_ERRORS.keys())
def test_point_shape_errors(bad, message):
    with pytest.raises(ValueError) as info:
        call(n=5, x=bad, y=np.zeros(3, np.float32))  # y is wrong as well: x is reported
    assert str(info.value) == message
    with pytest.raises(ValueError) as info:
        call(n=5, x=points(5), y=bad)
    assert str(info.value) == message


@pytest.mark.parametrize("bad, message", POLY_SHAPE_ERRORS.values(), ids=POLY_SHAPE_ERRORS.keys())
def test_polygon_shape_errors(bad, message):
    with pytest.raises(ValueError) as info:
        call(poly=bad)
    assert str(info.value) == message


@pytest.mark.parametrize("x", [points(5).reshape(1, 5), points(5).reshape(5, 1), points(5).tolist()])
def test_point_shapes_accepted(x):
    out = call(n=5, x=x, y=points(5))
    assert (out[:5] == 1).all() and not out[5:].any()


@pytest.mark.parametrize("x", [0.5, np.float32(0.5), [0.5], np.full((1, 1, 1), 0.5)])
def test_one_point_as_scalar_or_any_one_element_array(x):
    assert call(n=1, x=x, y=x)[0] == 1


def test_zero_points_need_one_element_each():
    mask = np.full(MASK_CAPACITY, 5, np.int8)
    out = call(n=0, x=points(1), y=[0.5], mask=mask)
    assert out is mask and (mask == 5).all()
    with pytest.raises(ValueError) as info:
        call(n=0, x=points(0), y=points(1))
    assert str(info.value) == SIZE.format(1, 0)


@pytest.mark.parametrize("length", [0, 1, 17])
def test_negative_n_accepts_one_axis_arrays_of_any_length(length):
    mask = np.full(MASK_CAPACITY, 5, np.int8)
    out = call(n=-3, x=points(length), y=points(length + 2), mask=mask)
    assert out is mask and (mask == 5).all()


@pytest.mark.parametrize("poly", [
    np.array(UNIT_SQUARE, np.float64),                  # row-major: copied
    np.asfortranarray(np.array(UNIT_SQUARE, np.float64)),
    [list(v) for v in UNIT_SQUARE],
    np.array(UNIT_SQUARE, np.float64).reshape(1, 4, 2),
    np.array(UNIT_SQUARE, np.float32),
    np.array(UNIT_SQUARE, np.int64),
])
def test_polygon_forms_accepted(poly):
    before = np.array(poly, copy=True)
    out = call(poly=poly)
    assert list(out[:2]) == [1, 0]
    assert np.array_equal(np.asarray(poly), before)


def test_polygon_rows_are_vertices():
    # A triangle that is not symmetric in x and y: a swapped layout would
    # put (0.2, 0.7) on the other side.
    tri = np.array([[0, 0], [1, 0], [0, 0.5]], np.float64)
    pt = np.array([0.2], np.float32)
    assert call(n=1, x=pt, y=np.array([0.3], np.float32), m=3, poly=tri)[0] == 1
    assert call(n=1, x=pt, y=np.array([0.45], np.float32), m=3, poly=tri)[0] == 0


def test_two_vertices_transposed_cannot_be_told_apart():
    seg = np.array([[0.0, 2.0], [0.0, 2.0]])  # read as vertices (0, 0) and (2, 2)
    assert call(n=1, x=points(1, 0.5), y=points(1, 1.0), m=2, poly=seg)[0] == 0
    assert call(n=1, x=points(1, 0.5), y=points(1, 1.0), m=2, poly=seg.T)[0] == 0


def test_no_vertices_shapes():
    out = call(m=0, poly=np.zeros((1, 2)))
    assert list(out[:2]) == [0, 0]
    with pytest.raises(ValueError):
        call(m=0, poly=np.zeros((2, 2)))
    for rows in (0, 1, 5):
        assert not call(m=-1, poly=np.ones((rows, 2)))[:2].any()


# --- the mask: direct use or a new array --------------------------------------

def test_direct_use_of_signed_and_unsigned_bytes():
    for dtype in (np.int8, np.uint8):
        mask = np.full(MASK_CAPACITY, 4, dtype)
        refs = sys.getrefcount(mask)
        out = call(mask=mask)
        assert out is mask
        assert list(mask[:2]) == [1, 0] and (mask[2:] == 4).all()
        assert sys.getrefcount(mask) == refs + 1
        del out
        assert sys.getrefcount(mask) == refs


def make_strided():
    base = np.full(2 * MASK_CAPACITY, 3, np.int8)
    return base[::2]


def make_read_only():
    a = np.full(MASK_CAPACITY, 3, np.int8)
    a.flags.writeable = False
    return a


@pytest.mark.parametrize("make", [
    lambda: np.full(MASK_CAPACITY, True),
    lambda: np.full(MASK_CAPACITY, 3, np.int32),
    lambda: np.full(MASK_CAPACITY, 3.7, np.float64),
    make_read_only,
    make_strided,
    lambda: np.frombuffer(bytes([3]) * MASK_CAPACITY, np.int8),
    lambda: np.full(MASK_CAPACITY, 3, np.dtype(">i2")),
], ids=["bool", "int32", "float64", "read-only", "strided", "frombuffer", "big-endian"])
def test_unusable_masks_give_a_new_array(make):
    mask = make()
    before = mask.copy()
    out = call(mask=mask)
    assert out is not mask and out.dtype == np.int8 and out.shape == mask.shape
    assert list(out[:2]) == [1, 0]
    assert np.array_equal(out[2:], before[2:].astype(np.int8))
    assert np.array_equal(mask, before)


def test_mask_from_other_objects():
    out = call(mask=[2] * MASK_CAPACITY)
    assert isinstance(out, np.ndarray) and out.dtype == np.int8
    assert list(out[:3]) == [1, 0, 2]
    buffer = bytearray(MASK_CAPACITY)
    view = memoryview(buffer).cast("b")
    out = call(mask=view)
    assert list(out[:2]) == [1, 0]
    assert buffer[0] == 0  # the caller's buffer is not written

    class Holder:  # hands out its own array, which must not be written
        def __init__(self):
            self.data = np.full(MASK_CAPACITY, 3, np.int8)

        def __array__(self, dtype=None, copy=None):
            return self.data

    holder = Holder()
    out = call(mask=holder)
    assert list(out[:3]) == [1, 0, 3] and (holder.data == 3).all()


def test_mask_with_two_axes():
    mask = np.zeros((1, MASK_CAPACITY), np.int8)
    out = call(mask=mask)
    assert out is mask and out.shape == (1, MASK_CAPACITY) and list(out[0, :2]) == [1, 0]


# --- points -------------------------------------------------------------------

def test_points_are_read_only_and_rounded_to_float32():
    # float64 0.1 + 1e-12 is above float32(0.1)'s double value; after rounding
    # to float32 the point lies on the bottom side of this square: outside.
    poly = np.array([(0, float(np.float32(0.1))), (1, float(np.float32(0.1))), (1, 1), (0, 1)])
    y = np.array([float(np.float32(0.1)) + 1e-12])
    x = np.array([0.5])
    before = (x.copy(), y.copy())
    out = call(n=1, x=x, y=y, poly=poly)
    assert out[0] == 0
    assert np.array_equal(x, before[0]) and np.array_equal(y, before[1])
    x32 = np.array([0.5, 0.25], np.float32)
    x32_copy = x32.copy()
    call(n=2, x=x32, y=x32)
    assert np.array_equal(x32, x32_copy)


# --- what survives a failure --------------------------------------------------

@pytest.mark.parametrize("bad", [
    {"x": points(3)}, {"y": points(3)}, {"poly": np.zeros((3, 2))}, {"poly": [[0, "a"]] * 4},
])
def test_failure_after_the_mask_leaves_it_alone(bad):
    mask = np.full(MASK_CAPACITY, 6, np.int8)
    args = {"x": X, "y": Y, "poly": unit_square()}
    args.update(bad)
    refs = {k: sys.getrefcount(v) for k, v in args.items()}
    mask_refs = sys.getrefcount(mask)
    with pytest.raises(ValueError):
        vartelon.vartelon(2, args["x"], args["y"], 4, args["poly"], mask)
    assert (mask == 6).all()
    assert sys.getrefcount(mask) == mask_refs
    assert {k: sys.getrefcount(v) for k, v in args.items()} == refs


def test_successful_calls_keep_reference_counts():
    x, y, poly, mask = X.copy(), Y.copy(), unit_square(), np.zeros(MASK_CAPACITY, np.int8)
    refs = [sys.getrefcount(a) for a in (x, y, poly, mask)]
    for _ in range(10):
        vartelon.vartelon(2, x, y, 4, poly, mask)
    assert [sys.getrefcount(a) for a in (x, y, poly, mask)] == refs
