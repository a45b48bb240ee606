"""The examples as users run them: the picture of the mask and the Dask
recipe for more points than one call takes, each checked against direct
calls of the module."""
import importlib
import os
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import vartelon
from support import MASK_CAPACITY

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def example(name):
    """The example module `name`, imported from the examples directory."""
    if str(EXAMPLES) not in sys.path:
        sys.path.insert(0, str(EXAMPLES))
    return importlib.import_module(name)


def run_example(script, *args, cwd, env=None):
    result = subprocess.run(
        [sys.executable, str(EXAMPLES / script), *args], cwd=cwd,
        env={**os.environ, **(env or {})},
        capture_output=True, text=True, timeout=600,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def printed_count(output):
    found = re.search(r"^inside: (\d+) points$", output, re.MULTILINE)
    assert found, output
    return int(found.group(1))


def chunked_mask(x, y, poly):
    """The mask of any number of points by plain calls, 2^20 points each."""
    out = np.empty(len(x), dtype=np.int8)
    for start in range(0, len(x), MASK_CAPACITY):
        stop = min(start + MASK_CAPACITY, len(x))
        mask = np.zeros(MASK_CAPACITY, dtype=np.int8)
        vartelon.vartelon(stop - start, x[start:stop], y[start:stop],
                          len(poly), poly, mask)
        out[start:stop] = mask[: stop - start]
    return out


# The picture --------------------------------------------------------------

def test_plot_mask_draws_the_mask_it_counts(tmp_path):
    pytest.importorskip("matplotlib")
    from matplotlib.colors import to_rgba
    from matplotlib.image import imread

    picture = tmp_path / "mask.png"
    output = run_example("plot_mask.py", "--output", str(picture),
                         cwd=tmp_path, env={"MPLBACKEND": "Agg"})

    quickstart = example("quickstart")
    poly = quickstart.load_outline()
    x, y = quickstart.grid()
    mask = np.zeros(MASK_CAPACITY, dtype=np.int8)
    vartelon.vartelon(len(x), x, y, len(poly), poly, mask)
    inside = int(mask[: len(x)].sum())
    assert 0 < inside < len(x)
    assert printed_count(output) == inside

    data = picture.read_bytes()
    assert data[:8] == PNG_SIGNATURE and len(data) > 5000
    # The share of the grid's pixels in the inside colour is the share of
    # points inside: the picture shows this mask, not merely some image.
    plot_mask = example("plot_mask")
    pixels = imread(picture)

    def pixels_of(colour):
        return int(np.all(np.isclose(pixels, to_rgba(colour), atol=2e-3),
                          axis=-1).sum())

    inside_px = pixels_of(plot_mask.INSIDE_COLOUR)
    outside_px = pixels_of(plot_mask.OUTSIDE_COLOUR)
    assert inside_px > 10_000 and outside_px > 10_000
    assert inside_px / (inside_px + outside_px) == pytest.approx(
        inside / len(x), abs=0.02)


# The Dask recipe ----------------------------------------------------------

@pytest.fixture(scope="module")
def client():
    """A client of a local cluster of two single-threaded worker processes
    that can import the examples, as the workers of a real cluster would
    have the code they run."""
    distributed = pytest.importorskip("distributed")
    path = os.pathsep.join(filter(None, [str(EXAMPLES), os.environ.get("PYTHONPATH")]))
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("PYTHONPATH", path)
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1,
                                      processes=True,
                                      dashboard_address=None) as cluster:
            with distributed.Client(cluster) as client:
                yield client


def local_points(dask_mask, count, seed, chunk=MASK_CAPACITY):
    """The recipe's points, made in this process."""
    x, y = dask_mask.random_points(count, chunk, seed)
    return x.compute(scheduler="sync"), y.compute(scheduler="sync")


def test_dask_mask_matches_chunked_calls(client):
    dask_mask = example("dask_mask")
    poly = dask_mask.star()
    count = 4_000_000  # three full chunks and a partial one
    x, y = dask_mask.random_points(count, seed=1)

    lazy = dask_mask.inside_mask(x, y, poly)
    assert lazy.dtype == np.bool_ and lazy.shape == (count,)
    got = client.compute(lazy).result()

    # The star is centred on the origin, so the default shift is none.
    want = chunked_mask(*local_points(dask_mask, count, seed=1), poly)
    assert got.dtype == np.bool_ and 0 < want.sum() < count
    np.testing.assert_array_equal(got, want == 1)


def test_dask_mask_script_on_a_given_scheduler(client, capsys):
    dask_mask = example("dask_mask")
    dask_mask.main(["--scheduler", client.scheduler.address,
                    "--points", "2500000", "--seed", "2"])
    output = capsys.readouterr().out
    assert "workers: 2" in output
    want = chunked_mask(*local_points(dask_mask, 2_500_000, seed=2),
                        dask_mask.star())
    assert printed_count(output) == int(want.sum())


def test_dask_mask_script_on_its_own_local_cluster(tmp_path):
    pytest.importorskip("distributed")
    dask_mask = example("dask_mask")
    output = run_example("dask_mask.py", "--workers", "2", "--points",
                         "1500000", "--chunk", "400000", "--seed", "3",
                         cwd=tmp_path)
    assert "chunks: 4" in output and "workers: 2" in output
    want = chunked_mask(*local_points(dask_mask, 1_500_000, seed=3,
                                      chunk=400_000), dask_mask.star())
    assert printed_count(output) == int(want.sum())


def test_dask_mask_takes_chunks_beyond_one_call_and_refuses_unequal_ones():
    pytest.importorskip("dask")
    dask_mask = example("dask_mask")
    poly = dask_mask.star()
    count = 2 * MASK_CAPACITY + 3
    x, y = dask_mask.random_points(count, chunk=count)  # one block, three calls
    got = dask_mask.inside_mask(x, y, poly).compute(scheduler="sync")
    want = chunked_mask(*local_points(dask_mask, count, seed=0, chunk=count), poly)
    np.testing.assert_array_equal(got, want == 1)
    x, _ = dask_mask.random_points(1000, chunk=500)
    _, y = dask_mask.random_points(1000, chunk=400)
    with pytest.raises(ValueError, match="same chunks"):
        dask_mask.inside_mask(x, y, poly)
