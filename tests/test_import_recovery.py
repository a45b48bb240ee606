"""`import vartelon` without NumPy fails cleanly and can be retried.

The module's initialisation imports NumPy's array interface first.  When
NumPy cannot be imported, the cause is printed on standard error and the
import fails with ImportError "numpy.core.multiarray failed to import".
The interpreter caches no half-made module (single-phase initialisation
caches only a module whose initialisation returned it), so once NumPy can
be imported again a later import in the same process runs the
initialisation afresh and succeeds.  Each case runs in a fresh interpreter.
"""
import subprocess
import sys
import textwrap

import pytest

# Ways to make `import numpy` fail, then undo it.
BREAKERS = {
    "stand-in package that raises": (
        """
        import os, sys, tempfile
        shadow = tempfile.mkdtemp()
        os.mkdir(os.path.join(shadow, "numpy"))
        with open(os.path.join(shadow, "numpy", "__init__.py"), "w") as f:
            f.write("raise ImportError('numpy stand-in refuses to load')\\n")
        sys.path.insert(0, shadow)
        """,
        "numpy stand-in refuses to load",
        """
        sys.path.remove(shadow)
        for name in [k for k in sys.modules if k.split(".")[0] == "numpy"]:
            del sys.modules[name]
        """,
    ),
    "None in sys.modules": (
        """
        import sys
        sys.modules["numpy"] = None
        """,
        "ModuleNotFoundError: No module named 'numpy",
        """
        del sys.modules["numpy"]
        """,
    ),
}

SCRIPT = """
{breaker}
try:
    import vartelon
except ImportError as exc:
    print("first import:", type(exc).__name__, exc, flush=True)
else:
    raise SystemExit("first import succeeded without NumPy")
assert "vartelon" not in sys.modules
{repair}
import vartelon
import numpy as np
mask = np.zeros(1 << 20, np.int8)
square = np.array([[0, 0], [1, 0], [1, 1], [0, 1]], dtype=np.float64)
point = np.array([0.5], dtype=np.float32)
out = vartelon.vartelon(1, point, point, 4, square, mask)
print("second import:", out is mask, int(out[0]), flush=True)
"""


@pytest.mark.parametrize("breaker, cause, repair", BREAKERS.values(),
                         ids=list(BREAKERS))
def test_import_without_numpy_fails_then_recovers(breaker, cause, repair):
    script = SCRIPT.format(breaker=textwrap.dedent(breaker),
                           repair=textwrap.dedent(repair))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "first import: ImportError numpy.core.multiarray failed to import",
        "second import: True 1",
    ]
    # The cause, printed before the ImportError replaced it.
    assert cause in done.stderr
