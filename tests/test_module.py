"""The module object, its texts and the routine object's attribute rules."""
import ctypes
import shutil
import subprocess
import sys

import numpy as np
import pytest

import vartelon
from support import MASK_CAPACITY

MODULE_DOC = (
    "This module 'vartelon' is auto-generated with f2py (version:2).\n"
    "Functions:\n"
    "  mask = vartelon(n,x,y,m,poly,mask)\n"
    "."
)

ROUTINE_DOC = "\n".join([
    "mask = vartelon(n,x,y,m,poly,mask)",
    "",
    "Wrapper for ``vartelon``.",
    "",
    "Parameters",
    "----------",
    "n : input int",
    "x : input rank-1 array('f') with bounds (n)",
    "y : input rank-1 array('f') with bounds (n)",
    "m : input int",
    "poly : input rank-2 array('d') with bounds (m,2)",
    "mask : input rank-1 array('b') with bounds (1048576)",
    "",
    "Returns",
    "-------",
    "mask : rank-1 array('b') with bounds (1048576)",
]) + "\n"


def run_fresh(code):
    """Runs code in a new interpreter, so that no earlier test touched the module."""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_module_texts():
    assert type(vartelon.__version__) is bytes
    assert vartelon.__version__ == b"$Revision: $"
    assert vartelon.__doc__ == MODULE_DOC and len(MODULE_DOC) == 113
    assert not hasattr(vartelon, "error")
    assert type(vartelon.vartelon).__name__ == "fortran"


def test_routine_doc_is_built_once():
    doc = vartelon.vartelon.__doc__
    assert doc == ROUTINE_DOC and len(doc) == 367
    assert vartelon.vartelon.__doc__ is doc


def test_fresh_routine_object():
    out = run_fresh(
        "import vartelon\n"
        "f = vartelon.vartelon\n"
        "print(repr(f)); print(sorted(f.__dict__))\n"
        "f.__doc__; f._cpointer\n"
        "print(sorted(f.__dict__)); print(f.__dict__ is f.__dict__)\n")
    assert out.splitlines() == ["<fortran object>", "[]", "['__doc__', '_cpointer']", "True"]


def test_routine_type_cannot_be_instantiated_or_derived():
    kind = type(vartelon.vartelon)
    with pytest.raises(TypeError):
        kind()
    with pytest.raises(TypeError):
        type("Derived", (kind,), {})


def capsule_pointer(capsule, name=None):
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return get_pointer(capsule, name)


def test_cpointer_is_the_kernel():
    capsule = vartelon.vartelon._cpointer
    assert type(capsule).__name__ == "PyCapsule"
    assert vartelon.vartelon._cpointer is capsule
    get_name = ctypes.pythonapi.PyCapsule_GetName
    get_name.restype = ctypes.c_char_p
    get_name.argtypes = [ctypes.py_object]
    assert get_name(capsule) is None
    pointer = ctypes.POINTER
    kernel = ctypes.CFUNCTYPE(
        None, pointer(ctypes.c_int32), pointer(ctypes.c_float), pointer(ctypes.c_float),
        pointer(ctypes.c_int32), pointer(ctypes.c_double), pointer(ctypes.c_int8),
    )(capsule_pointer(capsule))
    x = np.array([0.5, 2.0, 1.0], np.float32)
    y = np.array([0.5, 0.5, 1.0], np.float32)
    poly = np.array([0, 1, 1, 0, 0, 0, 1, 1], np.float64)  # x's, then y's
    mask = np.full(MASK_CAPACITY, 9, np.int8)
    kernel(ctypes.byref(ctypes.c_int32(3)), x.ctypes.data_as(pointer(ctypes.c_float)),
           y.ctypes.data_as(pointer(ctypes.c_float)), ctypes.byref(ctypes.c_int32(4)),
           poly.ctypes.data_as(pointer(ctypes.c_double)),
           mask.ctypes.data_as(pointer(ctypes.c_int8)))
    assert list(mask[:4]) == [1, 0, 1, 9]


def test_routine_repr_follows_its_name():
    out = run_fresh(
        "import vartelon\n"
        "f = vartelon.vartelon\n"
        "f.__name__ = 'abc'; print(repr(f))\n"
        "f.__name__ = 5; print(repr(f))\n")
    assert out.splitlines() == ["<fortran abc>", "<fortran object>"]


def test_routine_attribute_rules():
    f = vartelon.vartelon
    for action in (lambda: setattr(f, "vartelon", 1), lambda: delattr(f, "vartelon")):
        with pytest.raises(AttributeError, match="^over-writing fortran routine$"):
            action()
    with pytest.raises(AttributeError):
        f.vartelon
    with pytest.raises(AttributeError):
        f.no_such_attribute
    assert f.__class__ is type(f)
    with pytest.raises(AttributeError, match="^delete non-existing fortran attribute$"):
        del f.foo
    f.foo = 3
    assert f.foo == 3 and f.__dict__["foo"] == 3
    del f.foo
    with pytest.raises(AttributeError, match="^delete non-existing fortran attribute$"):
        del f.foo


def test_routine_doc_can_be_replaced_and_rebuilt():
    out = run_fresh(
        "import vartelon\n"
        "f = vartelon.vartelon\n"
        "f.__doc__ = 'mine'; print(f.__doc__)\n"
        "del f.__doc__; print(len(f.__doc__))\n")
    assert out.splitlines() == ["mine", "367"]


def test_call_without_arguments_reaches_the_parser():
    with pytest.raises(TypeError, match="vartelon.vartelon"):
        vartelon.vartelon()


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm not installed")
def test_library_exports_only_its_entry_and_has_no_constructors():
    listing = subprocess.run(["nm", "-D", "--defined-only", vartelon.__file__],
                             capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines() if line.strip()] \
        == ["PyInit_vartelon"]
    symbols = subprocess.run(["nm", vartelon.__file__], capture_output=True, text=True,
                             check=True).stdout
    assert "_GLOBAL__sub_I" not in symbols


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm not installed")
def test_library_reads_no_environment_variable():
    listing = subprocess.run(["nm", "-D", "--undefined-only", vartelon.__file__],
                             capture_output=True, text=True, check=True).stdout
    imported = {line.split()[-1].split("@")[0] for line in listing.splitlines() if line.strip()}
    assert "memcpy" in imported or "malloc" in imported   # the listing is the real one
    assert not imported & {"getenv", "secure_getenv", "__secure_getenv", "environ",
                           "__environ"}
