"""Picture of the quickstart's mask: the 1024 x 1024 grid with the points
inside the frame coloured, and the frame's outline drawn over it as the one
ring it is (the horizontal bridge to the hole included).

Run:  python examples/plot_mask.py [--output mask.png]
Needs matplotlib (`pip install 'vartelon[plot]'`).
"""
import argparse

import matplotlib

matplotlib.use("Agg")  # writes a file; needs no display

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.colors import ListedColormap  # noqa: E402

from quickstart import classify, grid, load_outline  # noqa: E402

SIDE = 1024
LIMITS = (-1.0, 1.0)
OUTSIDE_COLOUR = "#f2f2f2"
INSIDE_COLOUR = "#3b75af"
OUTLINE_COLOUR = "#d62728"


def draw(inside, poly, path):
    """Writes the mask of the grid (row by row, bottom row first) and the
    closed outline to a PNG file at `path`."""
    fig, ax = plt.subplots(figsize=(5, 5), dpi=100)
    ax.imshow(inside.reshape(SIDE, SIDE), origin="lower",
              extent=(*LIMITS, *LIMITS), interpolation="nearest",
              cmap=ListedColormap([OUTSIDE_COLOUR, INSIDE_COLOUR]),
              vmin=0, vmax=1)
    ring = np.vstack([poly, poly[:1]])
    ax.plot(ring[:, 0], ring[:, 1], color=OUTLINE_COLOUR, linewidth=1.2)
    ax.set_title(f"{int(inside.sum())} of {inside.size} grid points inside")
    ax.set_aspect("equal")
    fig.tight_layout()
    # No software version in the file, so that the picture is reproducible.
    fig.savefig(path, format="png", metadata={"Software": None})
    plt.close(fig)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default="mask.png",
                        help="PNG file to write (default: %(default)s)")
    args = parser.parse_args(argv)

    poly = load_outline()
    x, y = grid(SIDE, *LIMITS)
    inside = classify(x, y, poly)
    draw(inside, poly, args.output)
    print(f"inside: {int(inside.sum())} points")
    print(f"wrote {args.output}")


if __name__ == "__main__":
    main()
