/* The floors of the search rows: minimal C functions of the same call shape as
   the collection's searches, bound as methods of an object over the same int64
   ticks. Built by the benchmark itself (bench/floor/__init__.py). */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>

typedef struct {
    PyObject_HEAD
    Py_buffer view; /* the ticks, held */
    const int64_t* ticks;
    Py_ssize_t n;
    int64_t first, gap;
} Floor;

static int64_t target_of(PyObject* o, int* ok) {
    long long v = PyLong_AsLongLong(o);
    *ok = !(v == -1 && PyErr_Occurred());
    return v;
}

/* Position of the first tick not below t (the answer where ticks are distinct), as a new int. */
static PyObject* bisect(Floor* self, PyObject* arg) {
    int ok;
    const int64_t t = target_of(arg, &ok);
    if (!ok) return NULL;
    Py_ssize_t l = 0, r = self->n;
    while (l < r) {
        const Py_ssize_t m = (l + r) >> 1;
        if (self->ticks[m] < t) l = m + 1;
        else r = m;
    }
    return PyLong_FromSsize_t(l < self->n ? l : -1);
}

/* The same, branchless, with both possible next probes prefetched. */
static PyObject* bisect_prefetched(Floor* self, PyObject* arg) {
    int ok;
    const int64_t t = target_of(arg, &ok);
    if (!ok) return NULL;
    const int64_t* base = self->ticks;
    Py_ssize_t len = self->n;
    if (len == 0) return PyLong_FromLong(-1);
    while (len > 1) {
        const Py_ssize_t half = len >> 1;
        __builtin_prefetch(base + (half >> 1));
        __builtin_prefetch(base + half + (half >> 1));
        base = base[half - 1] < t ? base + half : base;
        len -= half;
    }
    const Py_ssize_t at = (base - self->ticks) + (*base < t);
    return PyLong_FromSsize_t(at < self->n ? at : -1);
}

/* The position of a regular tick: (t - first) // gap. */
static PyObject* position(Floor* self, PyObject* arg) {
    int ok;
    const int64_t t = target_of(arg, &ok);
    if (!ok) return NULL;
    const int64_t d = t - self->first;
    int64_t q = d / self->gap;
    if (d % self->gap != 0 && d < 0) --q;
    return PyLong_FromLongLong(q);
}

static PyMethodDef methods[] = {
    {"bisect", (PyCFunction)bisect, METH_O, NULL},
    {"bisect_prefetched", (PyCFunction)bisect_prefetched, METH_O, NULL},
    {"position", (PyCFunction)position, METH_O, NULL},
    {NULL},
};

static void floor_dealloc(Floor* self) {
    if (self->ticks) PyBuffer_Release(&self->view);
    Py_TYPE(self)->tp_free((PyObject*)self);
}

/* Floor(ticks, first, gap): ticks any contiguous buffer of int64. */
static PyObject* floor_new(PyTypeObject* type, PyObject* args, PyObject* kw) {
    PyObject* ticks;
    long long first = 0, gap = 1;
    if (!PyArg_ParseTuple(args, "O|LL", &ticks, &first, &gap)) return NULL;
    Floor* self = (Floor*)type->tp_alloc(type, 0);
    if (!self) return NULL;
    if (PyObject_GetBuffer(ticks, &self->view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) {
        Py_DECREF(self);
        return NULL;
    }
    self->ticks = self->view.buf;
    self->n = self->view.len / 8;
    self->first = first;
    self->gap = gap ? gap : 1;
    return (PyObject*)self;
}

static PyTypeObject FloorType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "floors.Floor",
    .tp_basicsize = sizeof(Floor),
    .tp_dealloc = (destructor)floor_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_methods = methods,
    .tp_new = floor_new,
};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "floors", NULL, -1, NULL};

PyMODINIT_FUNC PyInit_floors(void) {
    if (PyType_Ready(&FloorType) < 0) return NULL;
    PyObject* m = PyModule_Create(&module);
    if (!m) return NULL;
    Py_INCREF(&FloorType);
    if (PyModule_AddObject(m, "Floor", (PyObject*)&FloorType) < 0) return NULL;
    return m;
}
