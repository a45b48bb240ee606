import numpy as np
import pytest

from support import MASK_CAPACITY


@pytest.fixture
def mask():
    """A zeroed mask of the call's capacity."""
    return np.zeros(MASK_CAPACITY, dtype=np.int8)
