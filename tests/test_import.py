"""`import vartelon` when NumPy cannot provide its array interface.

The module's initialisation imports NumPy's array interface first.  When that
fails, the cause is printed on standard error and the import fails with
ImportError "numpy.core.multiarray failed to import".  The interpreter caches
no half-made module (single-phase initialisation caches only a module whose
initialisation returned it), so once NumPy can be imported again a later
import in the same process runs the initialisation afresh and succeeds.

Each case runs in a new interpreter: it breaks `import numpy` (a stand-in
`numpy` package first on sys.path, or None in sys.modules), imports the module,
repairs the import and imports the module again.
"""
import os
import subprocess
import sys
import textwrap

import pytest

import vartelon
from support import MASK_CAPACITY, UNIT_SQUARE

IMPORT_FAILED = "numpy.core.multiarray failed to import"

# Files of a stand-in numpy package, which the real NumPy's modules are
# never imported beside; its parent directory goes first on sys.path.
RAISES = {"numpy/__init__.py": "raise ImportError('stand-in numpy refuses to import')"}
NO_TABLE = {"numpy/_core/_multiarray_umath.py": ""}
WRONG_TABLE = {"numpy/_core/_multiarray_umath.py": "_ARRAY_API = object()"}
NEWER_ABI = {"numpy/_core/_multiarray_umath.py": textwrap.dedent("""
    import ctypes
    version = ctypes.CFUNCTYPE(ctypes.c_uint)(lambda: 0x7000000)
    table = (ctypes.c_void_p * 400)()
    table[0] = ctypes.cast(version, ctypes.c_void_p).value
    new_capsule = ctypes.pythonapi.PyCapsule_New
    new_capsule.restype = ctypes.py_object
    new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    _ARRAY_API = new_capsule(ctypes.addressof(table), None, None)
    """)}

STAND_IN_BREAKS = "sys.path.insert(0, STAND_IN)"
STAND_IN_REPAIR = """
sys.path.remove(STAND_IN)
for name in [k for k in sys.modules if k.split(".")[0] == "numpy"]:
    del sys.modules[name]
"""

# name: (stand-in files or None, break, repair, cause printed on stderr)
CASES = {
    "numpy cannot be imported": (
        RAISES, STAND_IN_BREAKS, STAND_IN_REPAIR, "stand-in numpy refuses to import"),
    "None in sys.modules": (
        None, 'sys.modules["numpy"] = None', 'del sys.modules["numpy"]',
        "ModuleNotFoundError: No module named 'numpy"),
    "no interface table": (
        NO_TABLE, STAND_IN_BREAKS, STAND_IN_REPAIR, "AttributeError"),
    "interface table of the wrong type": (
        WRONG_TABLE, STAND_IN_BREAKS, STAND_IN_REPAIR, "_ARRAY_API is not PyCapsule object"),
    "newer binary interface": (
        NEWER_ABI, STAND_IN_BREAKS, STAND_IN_REPAIR,
        "module compiled against ABI version 0x2000000 but this version of numpy is 0x7000000"),
}

SCRIPT = """
import sys
STAND_IN = {stand_in!r}
sys.path.insert(0, {module_dir!r})
{breaks}
try:
    import vartelon
except ImportError as exc:
    print("first import:", type(exc).__name__, exc, flush=True)
else:
    print("first import succeeded", flush=True)
print("cached:", "vartelon" in sys.modules, flush=True)
{repair}
import numpy as np
import vartelon
mask = np.zeros({capacity}, np.int8)
point = np.array([0.5], dtype=np.float32)
out = vartelon.vartelon(1, point, point, 4, np.array({square!r}, np.float64), mask)
print("second import:", out is mask, int(out[0]), flush=True)
"""


def write_stand_in(root, files):
    for name in ["numpy/__init__.py", "numpy/_core/__init__.py"]:
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("")
    for name, body in files.items():
        (root / name).write_text(body)


@pytest.mark.parametrize("files, breaks, repair, cause", CASES.values(), ids=CASES.keys())
def test_import_fails_with_the_cause_printed_then_recovers(tmp_path, files, breaks, repair,
                                                           cause):
    stand_in = tmp_path / "stand-in"  # not the working directory, which is on sys.path
    if files is not None:
        write_stand_in(stand_in, files)
    script = SCRIPT.format(
        stand_in=str(stand_in), module_dir=os.path.dirname(vartelon.__file__),
        breaks=breaks, repair=textwrap.dedent(repair), capacity=MASK_CAPACITY,
        square=UNIT_SQUARE)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          cwd=tmp_path, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        f"first import: ImportError {IMPORT_FAILED}",
        "cached: False",
        "second import: True 1",
    ]
    # The cause, printed before the ImportError replaced it.
    assert cause in done.stderr
