"""Calls from several threads at once give the masks one thread gives.

The call holds the interpreter lock throughout and keeps nothing between
calls, but the conversions run interpreter code (a list's items, int() of a
string) during which the interpreter may switch threads.  Each thread has
its own arrays; its masks must equal those of a single-threaded run.
"""

import numpy as np

import vartelon
from support import MASK_CAPACITY as CAPACITY
from support import run_in_threads

THREADS = 8
ROUNDS = 20


def make_job(seed):
    rng = np.random.default_rng(seed)
    points = 2000 + 100 * seed
    vertices = 3 + seed
    angles = np.sort(rng.uniform(0, 2 * np.pi, vertices))
    radii = rng.uniform(0.3, 1.0, vertices)
    poly = np.stack([radii * np.cos(angles), radii * np.sin(angles)], axis=1)
    x = rng.uniform(-1, 1, points).astype(np.float32)
    y = rng.uniform(-1, 1, points).astype(np.float32)
    # Alternate the forms so that some conversions run interpreter code.
    if seed % 3 == 1:
        return str(points), x.tolist(), y, vertices, poly.tolist()
    if seed % 3 == 2:
        return points, x.astype(np.float64), y.tolist(), [vertices], poly.T.copy().T
    return points, x, y, vertices, poly


def run(job, mask):
    n, x, y, m, poly = job
    return vartelon.vartelon(n, x, y, m, poly, mask)


def test_concurrent_calls_match_one_thread():
    jobs = [make_job(seed) for seed in range(THREADS)]
    expected = [run(job, np.zeros(CAPACITY, np.int8)).copy() for job in jobs]
    assert any(e.any() for e in expected) and not all(e.all() for e in expected)

    masks = [np.zeros(CAPACITY, np.int8) for _ in jobs]
    results = [[] for _ in jobs]

    def worker(index):
        for round_ in range(ROUNDS):
            fill = round_ % 2
            masks[index][:] = fill
            out = run(jobs[index], masks[index])
            points = int(jobs[index][0])
            results[index].append((
                out is masks[index],
                np.array_equal(out[:points], expected[index][:points]),
                bool((out[points:] == fill).all())))

    errors = run_in_threads(worker, THREADS)

    assert errors == []
    for index in range(THREADS):
        assert results[index] == [(True, True, True)] * ROUNDS, index
