"""Importing the module against a NumPy that cannot provide its array interface.

Each case puts a stand-in `numpy` package first on sys.path in a new
interpreter, so the real NumPy is never imported there.
"""
import os
import subprocess
import sys
import textwrap

import pytest

import vartelon

IMPORT_FAILED = "numpy.core.multiarray failed to import"

# The stand-in's array-interface module; each case fills in its body.
STAND_INS = {
    "numpy cannot be imported": (
        {"numpy/__init__.py": "raise ImportError('stand-in numpy refuses to import')"},
        "stand-in numpy refuses to import"),
    "no interface table": (
        {"numpy/_core/_multiarray_umath.py": ""}, "AttributeError"),
    "interface table of the wrong type": (
        {"numpy/_core/_multiarray_umath.py": "_ARRAY_API = object()"},
        "_ARRAY_API is not PyCapsule object"),
    "newer binary interface": (
        {"numpy/_core/_multiarray_umath.py": textwrap.dedent("""
            import ctypes
            version = ctypes.CFUNCTYPE(ctypes.c_uint)(lambda: 0x7000000)
            table = (ctypes.c_void_p * 400)()
            table[0] = ctypes.cast(version, ctypes.c_void_p).value
            new_capsule = ctypes.pythonapi.PyCapsule_New
            new_capsule.restype = ctypes.py_object
            new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
            _ARRAY_API = new_capsule(ctypes.addressof(table), None, None)
            """)},
        "module compiled against ABI version 0x2000000 but this version of numpy is 0x7000000"),
}


def write_stand_in(root, files):
    for name in ["numpy/__init__.py", "numpy/_core/__init__.py"]:
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("")
    for name, body in files.items():
        (root / name).write_text(body)


@pytest.mark.parametrize("files, cause", STAND_INS.values(), ids=STAND_INS.keys())
def test_import_fails_with_the_cause_printed(tmp_path, files, cause):
    write_stand_in(tmp_path, files)
    module_dir = os.path.dirname(vartelon.__file__)
    code = textwrap.dedent(f"""
        import sys
        sys.path[:0] = [{str(tmp_path)!r}, {module_dir!r}]
        try:
            import vartelon
        except ImportError as e:
            print(type(e).__name__, str(e), sep=': ')
            print('cached:', 'vartelon' in sys.modules)
        else:
            print('imported')
        """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          cwd=tmp_path)
    assert done.stdout.splitlines() == [f"ImportError: {IMPORT_FAILED}", "cached: False"]
    assert cause in done.stderr
