"""Masks of many points on a Dask cluster.

The points are dask arrays, and each block is one call of
`vartelon_mask.contains` in a task (which feeds the kernel 2^20 points at a
time, through a scratch mask of the worker thread's own); the blocks' results
form one lazy boolean array.  The kernel holds the interpreter lock while it
runs, so the parallelism comes from worker processes, not threads.

Run on a local cluster of worker processes:
    python examples/dask_mask.py --points 30000000 --workers 4
or, unchanged, on a running cluster (its workers need numpy and vartelon):
    python examples/dask_mask.py --points 30000000 --scheduler tcp://host:8786

Needs dask and distributed (`pip install 'vartelon[dask]'`).
"""
import argparse
import time

import dask.array as da
import numpy as np

import vartelon_mask

MASK_CAPACITY = 1 << 20  # points per kernel call: one block each by default


def star(points=24, outer=0.95, inner=0.45):
    """A star of 2 * points vertices round the origin, as an (m, 2) float64
    array in the layout the kernel reads (column-major), so that no call
    copies it."""
    angle = np.pi * np.arange(2 * points) / points
    radius = np.where(np.arange(2 * points) % 2 == 0, outer, inner)
    return np.asfortranarray(
        np.column_stack([radius * np.cos(angle), radius * np.sin(angle)]))


def random_points(count, chunk=MASK_CAPACITY, seed=0):
    """x and y as float32 dask arrays of `count` points, uniform over
    [-1, 1]^2, in chunks of `chunk`; made where the chunks are used."""
    rng = da.random.default_rng(seed)
    x = rng.uniform(-1.0, 1.0, size=count, chunks=chunk).astype(np.float32)
    y = rng.uniform(-1.0, 1.0, size=count, chunks=chunk).astype(np.float32)
    return x, y


def inside_mask(x, y, poly):
    """Lazy boolean mask, True for the points (x[i], y[i]) inside `poly`
    (any polygon form `vartelon_mask.contains` takes).

    x and y are dask arrays with the same chunks, of any size.
    """
    if x.chunks != y.chunks:
        raise ValueError("x and y must have the same chunks")
    return da.map_blocks(vartelon_mask.contains, x, y, polygon=poly, dtype=bool)


def connect(scheduler=None, workers=4):
    """A client of the cluster at `scheduler`, or of a new local cluster of
    `workers` single-threaded worker processes."""
    from distributed import Client

    if scheduler:
        return Client(scheduler)
    # A client made without an address owns its local cluster and closes it.
    return Client(n_workers=workers, threads_per_worker=1, processes=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=10_000_000)
    parser.add_argument("--chunk", type=int, default=MASK_CAPACITY,
                        help="points per task (default %(default)s)")
    parser.add_argument("--vertices", type=int, default=48,
                        help="vertices of the star (an even number)")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--workers", type=int, default=4,
                        help="worker processes of the local cluster")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="use the cluster at this address instead, "
                             "e.g. tcp://host:8786")
    args = parser.parse_args(argv)

    poly = star(args.vertices // 2)
    x, y = random_points(args.points, args.chunk, args.seed)
    inside = inside_mask(x, y, poly)
    with connect(args.scheduler, args.workers) as client:
        # Time the work, not the start of the workers.
        client.wait_for_workers(1 if args.scheduler else args.workers)
        workers = len(client.scheduler_info()["workers"])
        start = time.perf_counter()
        count = int(inside.sum().compute())
        seconds = time.perf_counter() - start
    print(f"points: {args.points}; chunks: {len(x.chunks[0])}; "
          f"polygon: {len(poly)} vertices; workers: {workers}")
    print(f"inside: {count} points")
    print(f"time: {seconds:.2f} s")


if __name__ == "__main__":
    main()
