import numpy as np
import pytest

from support import MASK_CAPACITY


@pytest.fixture
def mask():
    """A zeroed mask of the call's capacity."""
    return np.zeros(MASK_CAPACITY, dtype=np.int8)


@pytest.fixture(scope="session")
def meson_build_dir(tmp_path_factory):
    """Where meson's on-request targets are built, once per session."""
    return tmp_path_factory.mktemp("meson-targets")


@pytest.fixture(scope="session")
def width_library(meson_build_dir):
    """The kernel at a named SIMD width (tools/simd_width_library.py)."""
    import simd_width_library
    return simd_width_library.build(meson_build_dir)
