// The counts n and m: any object with an integer meaning, down to 32 bits.
#define NO_IMPORT_ARRAY
#include "conversions.h"

#include <climits>

namespace capi {

namespace {

// Re-raises the pending exception's type with errmess as its message, or
// raises `vartelon.error` when nothing is pending.  Always returns 0.
int fail_with(const char *errmess) {
    PyObject *type = PyErr_Occurred();
    if (type == nullptr) {
        PyErr_SetString(vartelon_error, errmess);
        return 0;
    }
    Py_INCREF(type);
    PyErr_Clear();
    PyErr_SetString(type, errmess);
    Py_DECREF(type);
    return 0;
}

// Stores the value of an int object in *v when it fits in 32 bits.
// Returns 0 with OverflowError (or the int's own error) pending otherwise.
int store_int(int *v, PyObject *value) {
    int overflow = 0;
    const long long found = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0 && found == -1 && PyErr_Occurred()) return 0;
    if (overflow != 0 || found < INT_MIN || found > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError,
                        "value out of the 32-bit signed integer range");
        return 0;
    }
    *v = static_cast<int>(found);
    return 1;
}

}  // namespace

int int_from_pyobj(int *v, PyObject *obj, const char *errmess) {
    if (PyLong_Check(obj)) {
        return store_int(v, obj) ? 1 : fail_with(errmess);
    }
    PyObject *as_int = PyNumber_Long(obj);
    if (as_int != nullptr) {
        const int ok = store_int(v, as_int);
        Py_DECREF(as_int);
        return ok ? 1 : fail_with(errmess);
    }
    // int(obj) failed: fall back on a complex's real part or a sequence's
    // first item.  The descent is bounded by the interpreter's recursion
    // guard, so an object that contains itself ends in RecursionError.
    // int()'s exception is set aside while the candidate is looked up: the
    // lookup runs the object's own code (a NumPy scalar's `real`, an item
    // getter), which must not start with an exception pending.  It comes
    // back when there is no candidate and the lookup raised nothing new.
    PyObject *int_type = nullptr, *int_value = nullptr, *int_tb = nullptr;
    PyErr_Fetch(&int_type, &int_value, &int_tb);
    PyObject *candidate = nullptr;
    if (PyComplex_Check(obj)) {
        candidate = PyObject_GetAttrString(obj, "real");
    } else if (!PyBytes_Check(obj) && !PyUnicode_Check(obj) &&
               PySequence_Check(obj)) {
        candidate = PySequence_GetItem(obj, 0);
    }
    if (candidate == nullptr && !PyErr_Occurred()) {
        PyErr_Restore(int_type, int_value, int_tb);
    } else {
        Py_XDECREF(int_type);
        Py_XDECREF(int_value);
        Py_XDECREF(int_tb);
    }
    if (candidate == nullptr) return fail_with(errmess);
    // A failed inner conversion has already raised its exception with
    // errmess; only the recursion guard's own refusal still needs it.
    int ok = 0;
    if (Py_EnterRecursiveCall(" while converting an integer argument") == 0) {
        ok = int_from_pyobj(v, candidate, errmess);
        Py_LeaveRecursiveCall();
    } else {
        fail_with(errmess);
    }
    Py_DECREF(candidate);
    return ok;
}

}  // namespace capi
