// The interpreter module `vartelon`: its initialisation, its routine table
// and the call wrapper of `vartelon.vartelon(n, x, y, m, poly, mask)`.
//
// The routine object type comes from NumPy's f2py support code
// (fortranobject); the argument conversions are the module's own
// (conversions.h).  Geometry lives in the kernel only.
#include "fortranobject.h"  // defines NumPy's interface table in this file
#include "conversions.h"

#include "../kernel/vartelon.h"

extern "C" {

static PyObject *vartelon_module = nullptr;
PyObject *vartelon_error = nullptr;

}  // extern "C"

namespace {

using kernel_entry = void (*)(const std::int32_t *, const float *,
                              const float *, const std::int32_t *,
                              const double *, std::int8_t *);

char doc_f2py_rout_vartelon_vartelon[] =
    "mask = vartelon(n,x,y,m,poly,mask)\n"
    "\n"
    "Wrapper for ``vartelon``.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "n : input int\n"
    "x : input rank-1 array('f') with bounds (n)\n"
    "y : input rank-1 array('f') with bounds (n)\n"
    "m : input int\n"
    "poly : input rank-2 array('d') with bounds (m,2)\n"
    "mask : input rank-1 array('b') with bounds (1048576)\n"
    "\n"
    "Returns\n"
    "-------\n"
    "mask : rank-1 array('b') with bounds (1048576)";

const char module_doc[] =
    "This module 'vartelon' is auto-generated with f2py (version:2).\n"
    "Functions:\n"
    "  mask = vartelon(n,x,y,m,poly,mask)\n"
    ".";

char capi_kw_n[] = "n", capi_kw_x[] = "x", capi_kw_y[] = "y",
     capi_kw_m[] = "m", capi_kw_poly[] = "poly", capi_kw_mask[] = "mask";
char *capi_kwlist[] = {capi_kw_n, capi_kw_x,    capi_kw_y,    capi_kw_m,
                       capi_kw_poly, capi_kw_mask, nullptr};

// Releases an intent(in) array unless it is the caller's own object, which
// the conversion used directly without a reference of the call's own.
void release_input(PyArrayObject *converted, PyObject *passed) {
    if (converted != nullptr &&
        reinterpret_cast<PyObject *>(converted) != passed) {
        Py_DECREF(converted);
    }
}

// Converts one array argument; a conversion that fails without raising
// anything is reported as `vartelon.error` with the argument's message.
PyArrayObject *convert_array(int type_num, npy_intp *dims, int rank,
                             int intent, PyObject *obj, const char *message) {
    PyArrayObject *arr =
        capi::array_from_pyobj(type_num, dims, rank, intent, obj);
    if (arr == nullptr && !PyErr_Occurred()) {
        PyErr_SetString(vartelon_error, message);
    }
    return arr;
}

// Call wrapper.  Parses the six arguments, converts n, m, mask, x, y and poly
// in that order (the first failure decides the exception), runs the kernel
// and hands the mask array to the caller.
PyObject *f2py_rout_vartelon_vartelon(PyObject * /* capi_self */,
                                      PyObject *capi_args,
                                      PyObject *capi_keywds,
                                      void *f2py_func) {
    PyObject *capi_buildvalue = nullptr;
    int f2py_success = 1;

    int n = 0;
    int m = 0;
    PyObject *n_capi = Py_None, *x_capi = Py_None, *y_capi = Py_None,
             *m_capi = Py_None, *poly_capi = Py_None, *mask_capi = Py_None;

    const int x_Rank = 1, y_Rank = 1, poly_Rank = 2, mask_Rank = 1;
    npy_intp x_Dims[1] = {-1}, y_Dims[1] = {-1}, poly_Dims[2] = {-1, -1},
             mask_Dims[1] = {-1};
    int capi_x_intent = 0, capi_y_intent = 0, capi_poly_intent = 0,
        capi_mask_intent = 0;
    PyArrayObject *capi_x_tmp = nullptr, *capi_y_tmp = nullptr,
                  *capi_poly_tmp = nullptr, *capi_mask_tmp = nullptr;
    float *x = nullptr, *y = nullptr;
    double *poly = nullptr;
    std::int8_t *mask = nullptr;

    if (!PyArg_ParseTupleAndKeywords(capi_args, capi_keywds,
                                     "OOOOOO:vartelon.vartelon", capi_kwlist,
                                     &n_capi, &x_capi, &y_capi, &m_capi,
                                     &poly_capi, &mask_capi)) {
        return nullptr;
    }

    f2py_success = capi::int_from_pyobj(
        &n, n_capi,
        "vartelon.vartelon() 1st argument (n) can't be converted to int");
    if (!f2py_success) return nullptr;
    // The mask holds mask_capacity bytes: a larger n would have the kernel
    // write past its end.
    if (n > vartelon::mask_capacity) {
        PyErr_SetString(PyExc_ValueError,
                        "vartelon.vartelon() 1st argument (n) must not "
                        "exceed 1048576");
        return nullptr;
    }
    f2py_success = capi::int_from_pyobj(
        &m, m_capi,
        "vartelon.vartelon() 4th argument (m) can't be converted to int");
    if (!f2py_success) return nullptr;

    mask_Dims[0] = vartelon::mask_capacity;
    capi_mask_intent |= F2PY_INTENT_IN | F2PY_INTENT_OUT;
    capi_mask_tmp = convert_array(
        NPY_BYTE, mask_Dims, mask_Rank, capi_mask_intent, mask_capi,
        "failed in converting 6th argument `mask' of "
        "vartelon.vartelon to C/Fortran array");
    if (capi_mask_tmp == nullptr) return nullptr;
    mask = static_cast<std::int8_t *>(PyArray_DATA(capi_mask_tmp));

    x_Dims[0] = n;
    capi_x_intent |= F2PY_INTENT_IN;
    capi_x_tmp = convert_array(
        NPY_FLOAT, x_Dims, x_Rank, capi_x_intent, x_capi,
        "failed in converting 2nd argument `x' of "
        "vartelon.vartelon to C/Fortran array");
    if (capi_x_tmp == nullptr) {
        f2py_success = 0;
        goto cleanup;
    }
    x = static_cast<float *>(PyArray_DATA(capi_x_tmp));

    y_Dims[0] = n;
    capi_y_intent |= F2PY_INTENT_IN;
    capi_y_tmp = convert_array(
        NPY_FLOAT, y_Dims, y_Rank, capi_y_intent, y_capi,
        "failed in converting 3rd argument `y' of "
        "vartelon.vartelon to C/Fortran array");
    if (capi_y_tmp == nullptr) {
        f2py_success = 0;
        goto cleanup;
    }
    y = static_cast<float *>(PyArray_DATA(capi_y_tmp));

    poly_Dims[0] = m;
    poly_Dims[1] = 2;
    capi_poly_intent |= F2PY_INTENT_IN;
    capi_poly_tmp = convert_array(
        NPY_DOUBLE, poly_Dims, poly_Rank, capi_poly_intent, poly_capi,
        "failed in converting 5th argument `poly' of "
        "vartelon.vartelon to C/Fortran array");
    if (capi_poly_tmp == nullptr) {
        f2py_success = 0;
        goto cleanup;
    }
    poly = static_cast<double *>(PyArray_DATA(capi_poly_tmp));

    reinterpret_cast<kernel_entry>(f2py_func)(&n, x, y, &m, poly, mask);
    if (PyErr_Occurred()) f2py_success = 0;
    if (f2py_success) {
        // "N" hands the call's reference to the caller.
        capi_buildvalue = Py_BuildValue("N", capi_mask_tmp);
    }

cleanup:
    release_input(capi_poly_tmp, poly_capi);
    release_input(capi_y_tmp, y_capi);
    release_input(capi_x_tmp, x_capi);
    if (!f2py_success) Py_XDECREF(capi_mask_tmp);
    return capi_buildvalue;
}

PyMethodDef f2py_module_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef moduledef = {
    PyModuleDef_HEAD_INIT,
    "vartelon",
    nullptr,
    -1,
    f2py_module_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" {

// One routine, then the terminating entry.  The routine object calls `func`
// with the routine object, the arguments and `data`, the kernel's address.
static FortranDataDef f2py_routine_defs[] = {
    {const_cast<char *>("vartelon"),
     -1,
     {{-1}},
     0,
     0,
     reinterpret_cast<char *>(&vartelon_),
     reinterpret_cast<f2py_init_func>(&f2py_rout_vartelon_vartelon),
     doc_f2py_rout_vartelon_vartelon},
    {nullptr, 0, {{0}}, 0, 0, nullptr, nullptr, nullptr},
};

PyMODINIT_FUNC PyInit_vartelon(void) {
    PyObject *module = nullptr;
    PyObject *dict = nullptr;
    PyObject *value = nullptr;
    PyObject *routine_dict = nullptr;

    module = vartelon_module = PyModule_Create2(&moduledef, 1013);
    if (module == nullptr) goto fail;
    Py_SET_TYPE(&PyFortran_Type, &PyType_Type);
    if (_import_array() < 0) {
        PyErr_Print();
        PyErr_SetString(PyExc_ImportError,
                        "numpy.core.multiarray failed to import");
        goto fail;
    }
    if (PyErr_Occurred()) {
        PyErr_SetString(PyExc_ImportError,
                        "can't initialize module vartelon (failed to import "
                        "numpy)");
        goto fail;
    }
    dict = PyModule_GetDict(module);  // borrowed

    value = PyBytes_FromString("$Revision: $");
    if (value == nullptr || PyDict_SetItemString(dict, "__version__", value))
        goto fail;
    Py_CLEAR(value);

    value = PyUnicode_FromString(module_doc);
    if (value == nullptr || PyDict_SetItemString(dict, "__doc__", value))
        goto fail;
    Py_CLEAR(value);

    vartelon_error = PyErr_NewException("vartelon.error", nullptr, nullptr);
    if (vartelon_error == nullptr) goto fail;

    for (FortranDataDef *def = f2py_routine_defs; def->name != nullptr;
         ++def) {
        value = PyFortranObject_NewAsAttr(def);
        if (value == nullptr) goto fail;
        // Newer fortranobject releases pre-enter a descriptive __name__; the
        // routine object starts with an empty dictionary here, so that its
        // printed form is "<fortran object>" until a user names it.
        routine_dict = reinterpret_cast<PyFortranObject *>(value)->dict;
        if (routine_dict != nullptr &&
            PyDict_GetItemString(routine_dict, "__name__") != nullptr &&
            PyDict_DelItemString(routine_dict, "__name__") < 0)
            goto fail;
        if (PyDict_SetItemString(dict, def->name, value)) goto fail;
        Py_CLEAR(value);
    }
    return module;

fail:
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_ImportError, "can't initialize module vartelon");
    }
    Py_XDECREF(value);
    Py_CLEAR(vartelon_error);
    vartelon_module = nullptr;
    Py_XDECREF(module);
    return nullptr;
}

}  // extern "C"
