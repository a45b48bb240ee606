// Array arguments: an object to a column-major NumPy array of the kernel's
// element type, with its shape matched against the required extents.
//
// A caller's ndarray is used in place only when the kernel can work in its
// memory as it is: the right kind and size of element, column-major
// contiguous, aligned, writeable and in the machine's byte order.  Otherwise
// the values are cast into a new array of the input's shape, and the
// caller's array is never written.
#define NO_IMPORT_ARRAY
#include "conversions.h"

#include <cstdio>
#include <string>

namespace capi {

namespace {

bool kind_matches(PyArrayObject *arr, int type_num) {
    if (PyTypeNum_ISINTEGER(type_num)) return PyArray_ISINTEGER(arr);
    if (PyTypeNum_ISFLOAT(type_num)) return PyArray_ISFLOAT(arr);
    return PyArray_TYPE(arr) == type_num;
}

bool usable_directly(PyArrayObject *arr, int type_num, npy_intp elsize) {
    return kind_matches(arr, type_num) && PyArray_ITEMSIZE(arr) == elsize &&
           PyArray_ISFARRAY(arr);  // F-contiguous, aligned, writeable, native
}

void append_extent(std::string &text, long long extent) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, " %lld", extent);
    text += buffer;
}

// Matches the array's shape against the required extents and fills in the
// free ones.  Returns 1 on success, 0 with ValueError set on a mismatch.
int check_and_fix_dimensions(PyArrayObject *arr, int rank, npy_intp *dims) {
    const int nd = PyArray_NDIM(arr);
    const npy_intp *shape = PyArray_DIMS(arr);
    const npy_intp arr_size = nd ? PyArray_SIZE(arr) : 1;

    if (nd <= rank) {
        npy_intp new_size = 1;
        for (int i = 0; i < nd; ++i) {
            const npy_intp d = shape[i];
            if (dims[i] >= 0) {
                if (d > 1 && d != dims[i]) {
                    PyErr_Format(PyExc_ValueError,
                                 "%d-th dimension must be fixed to %lld but "
                                 "got %lld\n",
                                 i, (long long)dims[i], (long long)d);
                    return 0;
                }
                if (dims[i] == 0) dims[i] = 1;
            } else if (nd < rank) {
                dims[i] = d ? d : 1;
            } else {
                dims[i] = d;
            }
            new_size *= dims[i];
        }
        // Axes the array does not have: the first takes what is left of
        // the elements, the others 1.
        int free_axis = -1;
        for (int i = nd; i < rank; ++i) {
            if (dims[i] > 1) {
                PyErr_Format(PyExc_ValueError,
                             "%d-th dimension must be %lld but got 0 (not "
                             "defined).\n",
                             i, (long long)dims[i]);
                return 0;
            }
            if (free_axis < 0) {
                free_axis = i;
            } else {
                dims[i] = 1;
            }
        }
        if (free_axis >= 0) {
            dims[free_axis] = arr_size / new_size;
            new_size *= dims[free_axis];
        }
        if (new_size != arr_size) {
            PyErr_Format(PyExc_ValueError,
                         "unexpected array size: new_size=%lld, got array "
                         "with arr_size=%lld\n",
                         (long long)new_size, (long long)arr_size);
            return 0;
        }
        return 1;
    }

    // More axes than required: axes of extent 0 or 1 are skipped, and the
    // surplus axes longer than 1 fold into the last required one.
    int effrank = 0;
    for (int i = 0; i < nd; ++i) {
        if (shape[i] > 1) ++effrank;
    }
    if (dims[rank - 1] >= 0 && effrank > rank) {
        PyErr_Format(PyExc_ValueError,
                     "too many axes: %d (effrank=%d), expected rank=%d\n", nd,
                     effrank, rank);
        return 0;
    }
    int j = 0;
    auto next_long_axis = [&]() -> npy_intp {
        while (j < nd && shape[j] < 2) ++j;
        return j < nd ? shape[j++] : 1;
    };
    for (int i = 0; i < rank; ++i) {
        const npy_intp d = next_long_axis();
        if (dims[i] >= 0) {
            if (d > 1 && d != dims[i]) {
                PyErr_Format(PyExc_ValueError,
                             "%d-th dimension must be fixed to %lld but got "
                             "%lld (real index=%d)\n",
                             i, (long long)dims[i], (long long)d, j - 1);
                return 0;
            }
            if (dims[i] == 0) dims[i] = 1;
        } else {
            dims[i] = d;
        }
    }
    for (int i = rank; i < nd; ++i) dims[rank - 1] *= next_long_axis();
    npy_intp size = 1;
    for (int i = 0; i < rank; ++i) size *= dims[i];
    if (size != arr_size) {
        char head[200];
        std::snprintf(head, sizeof head,
                      "unexpected array size: size=%lld, arr_size=%lld, "
                      "rank=%d, effrank=%d, arr.nd=%d, dims=[",
                      (long long)size, (long long)arr_size, rank, effrank, nd);
        std::string message(head);
        for (int i = 0; i < rank; ++i) append_extent(message, dims[i]);
        message += " ], arr.dims=[";
        for (int i = 0; i < nd; ++i) append_extent(message, shape[i]);
        message += " ]\n";
        PyErr_SetString(PyExc_ValueError, message.c_str());
        return 0;
    }
    return 1;
}

}  // namespace

PyArrayObject *array_from_pyobj(int type_num, npy_intp *dims, int rank,
                                int intent, PyObject *obj) {
    PyArray_Descr *descr = PyArray_DescrFromType(type_num);
    if (descr == nullptr) return nullptr;

    if (PyArray_Check(obj)) {
        PyArrayObject *arr = reinterpret_cast<PyArrayObject *>(obj);
        if (!check_and_fix_dimensions(arr, rank, dims)) {
            Py_DECREF(descr);
            return nullptr;
        }
        if (usable_directly(arr, type_num, PyDataType_ELSIZE(descr))) {
            Py_DECREF(descr);
            if (intent & F2PY_INTENT_OUT) Py_INCREF(arr);
            return arr;
        }
        // Steals descr, also on failure.
        PyArrayObject *copy = reinterpret_cast<PyArrayObject *>(
            PyArray_NewFromDescr(&PyArray_Type, descr, PyArray_NDIM(arr),
                                 PyArray_DIMS(arr), nullptr, nullptr,
                                 /* fortran order */ 1, nullptr));
        if (copy == nullptr) return nullptr;
        if (PyArray_CopyInto(copy, arr) < 0) {
            Py_DECREF(copy);
            return nullptr;
        }
        return copy;
    }

    // Lists, tuples, scalars and other array-likes: NumPy's general
    // conversion, with the cast forced.  Steals descr, also on failure.
    PyArrayObject *arr = reinterpret_cast<PyArrayObject *>(PyArray_FromAny(
        obj, descr, 0, 0, NPY_ARRAY_FARRAY | NPY_ARRAY_FORCECAST, nullptr));
    if (arr == nullptr) return nullptr;
    if (intent & F2PY_INTENT_OUT) {
        // The conversion may have wrapped the object's own buffer (a
        // memoryview, an array.array) or returned an array that the object
        // keeps (an __array__ method, which may ignore a request to copy).
        // An output array that is not the caller's ndarray must not write
        // into the caller's object, so it is always a copy of its own.
        PyArrayObject *copy = reinterpret_cast<PyArrayObject *>(
            PyArray_NewCopy(arr, NPY_FORTRANORDER));
        Py_DECREF(arr);
        if (copy == nullptr) return nullptr;
        arr = copy;
    }
    if (!check_and_fix_dimensions(arr, rank, dims)) {
        Py_DECREF(arr);
        return nullptr;
    }
    return arr;
}

}  // namespace capi
