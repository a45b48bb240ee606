"""Repeated calls keep memory flat, on success and on every failure path.

Each path runs a warm-up, then LEAK_CALLS calls (100000 by default) with
tracemalloc on; the traced memory (which includes NumPy's array data) and
the resident set size (from /proc/self/statm) are read before and after.
A single leaked reference per call would add megabytes over the run.

Run as a script to print the figures: python tests/test_leaks.py
"""
import gc
import os
import sys
import tracemalloc

import numpy as np
import pytest

import vartelon
from support import MASK_CAPACITY as CAPACITY, unit_square

CALLS = int(os.environ.get("LEAK_CALLS", 100_000))
WARMUP = 2_000
# Allowances: allocator slack and tracemalloc's own bookkeeping, far below
# what one object per call would leave (CALLS * 32 bytes or more).
TRACED_SLACK = 64 * 1024
RSS_SLACK = 2 * 1024 * 1024

SQUARE = unit_square()
POINTS = np.array([0.5, 2.0, 0.25, -1.0, 0.75], dtype=np.float32)
MASK = np.zeros(CAPACITY, dtype=np.int8)
BOOL_MASK = np.zeros(CAPACITY, dtype=np.bool_)

# name: the six arguments, and the exception the call raises (None: none).
PATHS = {
    "success, mask in place": ((5, POINTS, POINTS, 4, SQUARE, MASK), None),
    "success, new mask": ((5, POINTS, POINTS, 4, SQUARE.tolist(), BOOL_MASK),
                          None),
    "success, x and y cast": ((5, POINTS.astype(np.float64), POINTS.tolist(),
                               4, SQUARE, MASK), None),
    "bad n": (("five", POINTS, POINTS, 4, SQUARE, MASK), ValueError),
    "n past the capacity": ((CAPACITY + 1, POINTS, POINTS, 4, SQUARE, MASK),
                            ValueError),
    "bad m": ((5, POINTS, POINTS, [[[]]], SQUARE, MASK), IndexError),
    "mask shape": ((5, POINTS, POINTS, 4, SQUARE, MASK[:-1]), ValueError),
    "x shape after a good mask": ((5, POINTS[:4], POINTS, 4, SQUARE, MASK),
                                  ValueError),
    "y type after a copied mask": ((5, POINTS, [None, "a"], 4, SQUARE,
                                    BOOL_MASK), ValueError),
    "poly shape": ((5, POINTS, POINTS, 4, SQUARE.T, MASK), ValueError),
    "poly type": ((5, POINTS, POINTS, 4, [[0, "x"]] * 4, MASK), ValueError),
}


def under_address_sanitizer():
    """AddressSanitizer keeps freed memory in quarantine: the resident set
    then grows whatever the module does, and only tracemalloc tells."""
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def repeat(args, error, count):
    call = vartelon.vartelon
    if error is None:
        for _ in range(count):
            call(*args)
    else:
        for _ in range(count):
            try:
                call(*args)
            except error:
                pass
            else:
                raise AssertionError("the call did not fail")


def measure(args, error, calls=CALLS):
    """(traced before, traced after, RSS before, RSS after) in bytes."""
    # The arrays and lists: ints and strings are shared by the interpreter.
    held = [a for a in args if isinstance(a, (np.ndarray, list))]
    refs = [sys.getrefcount(a) for a in held]
    tracemalloc.start()
    try:
        repeat(args, error, WARMUP)
        gc.collect()
        traced_before, rss_before = tracemalloc.get_traced_memory()[0], rss_bytes()
        repeat(args, error, calls)
        gc.collect()
        traced_after, rss_after = tracemalloc.get_traced_memory()[0], rss_bytes()
    finally:
        tracemalloc.stop()
    assert [sys.getrefcount(a) for a in held] == refs
    return traced_before, traced_after, rss_before, rss_after


@pytest.mark.parametrize("path", list(PATHS))
def test_memory_stays_flat(path):
    args, error = PATHS[path]
    traced_before, traced_after, rss_before, rss_after = measure(args, error)
    assert traced_after - traced_before < TRACED_SLACK
    if not under_address_sanitizer():
        assert rss_after - rss_before < RSS_SLACK


def main():
    print(f"{CALLS} calls per path after {WARMUP} warm-up calls")
    print(f"{'path':28} {'traced before':>14} {'after':>10} "
          f"{'RSS before':>12} {'after':>12}")
    flat = True
    for path, (args, error) in PATHS.items():
        tb, ta, rb, ra = measure(args, error)
        flat &= ta - tb < TRACED_SLACK and ra - rb < RSS_SLACK
        print(f"{path:28} {tb:14d} {ta:10d} {rb:12d} {ra:12d}")
    print("flat" if flat else "GROWING")
    return 0 if flat else 1


if __name__ == "__main__":
    sys.exit(main())
