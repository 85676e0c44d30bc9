"""The values block before numpy's assignment: whatever can read it there reads zeros, or the
values where the block is filled in C; and what such code writes into the caller's arrays there,
the collection holds, as the assignment copies it.

Each case below puts a reader between the allocation and the assignment: a step of the caller's,
or Python code that runs anyway (a profiler, a tracer, an audit hook, a gc callback, a signal
handler, another thread); the heap is first filled with freed blocks of 0xff bytes of the block's
size, so that a block not cleared would show them.
"""
import jpype
import jpype.nio
import numpy as np
import pandas as pd
import pytest

from conftest import POC
from scripts.runner import crashed, run_script

import morvane.deps.kelmora as kelmora

# Construction's fast paths need the interpreter's only thread; xdist's workers carry a second.
pytestmark = pytest.mark.alone

N = 4096
TICKS = pd.Series(np.arange(N, dtype=np.int64) * 3)
PKGS = kelmora.ts_context.packages.time_series.core.utils.python


def poison_heap(nbytes):
    """Freed blocks of 0xff bytes, of the size the values block asks the allocator for."""
    junk = [bytearray(b"\xff") * nbytes for _ in range(8)]
    del junk


def nonzero_bytes(buffer):
    """The count of bytes other than zero in a Java buffer (typed or byte), read through numpy."""
    return nonzero_bytes_of(np.asarray(buffer))


def nonzero_bytes_of(array):
    return int(np.count_nonzero(array.view(np.uint8)))


def override_reads(seen, monkeypatch):
    class Override(POC):
        def _get_db_j_utils(self, pkgs, values):
            result = POC._get_db_j_utils(self, pkgs, values)
            seen.append(nonzero_bytes(result[0]))
            return result
    return Override


def wrapping_reads(seen, monkeypatch):
    real = jpype.nio.convertToDirectBuffer

    def convert(block):
        buffer = real(block)
        if len(block) == 4 * N:  # the values block, not the ticks'
            seen.append(nonzero_bytes(buffer))
        return buffer
    monkeypatch.setattr(jpype.nio, "convertToDirectBuffer", convert)
    return POC


def utility_reads(seen, monkeypatch):
    real = PKGS.FloatPythonObservationCollectionUtils

    def utility(ticks, values):
        seen.append(nonzero_bytes(values))
        return real(ticks, values)
    monkeypatch.setattr(PKGS, "FloatPythonObservationCollectionUtils", utility)
    return POC


def asarray_reads(seen, monkeypatch):
    real = np.asarray

    def asarray(o, *args, **kwargs):
        if isinstance(o, jpype.JObject) and "Float" in str(o.getClass()):
            seen.append(nonzero_bytes_of(real(o)))
        return real(o, *args, **kwargs)
    monkeypatch.setattr(np, "asarray", asarray)
    return POC


def descriptor_reads(seen, monkeypatch):
    class Described(POC):
        @property
        def _values(self):
            return self.__dict__["_values"]

        @_values.setter
        def _values(self, v):
            seen.append(nonzero_bytes(self._db_values))
            self.__dict__["_values"] = v
    return Described


READERS = [
    pytest.param(override_reads, id="an override of _get_db_j_utils"),
    pytest.param(wrapping_reads, id="a replaced jpype.nio.convertToDirectBuffer"),
    pytest.param(utility_reads, id="a replaced utility class"),
    pytest.param(asarray_reads, id="a replaced np.asarray"),
    pytest.param(descriptor_reads, id="a property for _values"),
]


@pytest.mark.parametrize("keyed", [False, True], ids=["one array", "keyed"])
@pytest.mark.parametrize("reader", READERS)
def test_a_reader_before_the_assignment_reads_zeros(reader, keyed, monkeypatch):
    if keyed and reader is descriptor_reads:
        pytest.skip("keyed storage sets _values once, to a dict, before any block")
    seen = []
    cls = reader(seen, monkeypatch)
    values = np.arange(1, N + 1, dtype=np.float32)
    poison_heap(4 * N)
    c = cls((TICKS, {"a": values, "b": values} if keyed else values))
    assert seen and seen == [0] * len(seen)
    monkeypatch.undo()
    stored = [c._values["a"], c._values["b"]] if keyed else [c._values]
    assert all(np.array_equal(v, values) for v in stored)


@pytest.mark.parametrize("fresh", [False, True], ids=["built before", "made with __new__"])
@pytest.mark.parametrize("name", ["_values", "_time_ticks", "_db_values"])
def test_an_old_value_let_go_by_a_new_build_reads_zeros(name, fresh):
    # __init__ on an instance that holds an old value: it goes when the new one is set, and its
    # destructor reads the buffer the build holds by then. An instance that never ran __init__
    # holds one as well as a built one does.
    values = np.arange(1, N + 1, dtype=np.float32)
    earlier = np.ones(N, dtype=np.float32)
    final = {"_db_time_ticks": TICKS.to_numpy().tobytes(), "_db_values": values.tobytes()}
    seen = []
    c = POC.__new__(POC) if fresh else POC((TICKS, earlier))

    class Old:
        def __del__(self):
            for buffer_name, data in final.items():
                buffer = c.__dict__.get(buffer_name)
                if buffer is not None and len(np.asarray(buffer).view(np.uint8)) == len(data):
                    raw = np.asarray(buffer).view(np.uint8).tobytes()
                    seen.append(raw.count(0) == len(raw) or raw == data or raw == earlier.tobytes())
    c.__dict__[name] = Old()
    poison_heap(4 * N)
    poison_heap(8 * N)
    c.__init__((TICKS, values))
    assert seen and all(seen)
    assert np.array_equal(c._values, values)


@pytest.mark.parametrize("values", [np.arange(N, dtype=np.float64), np.arange(2 * N, dtype=np.int32).reshape(N, 2),
                                    {"a": np.arange(N, dtype=np.float64), "b": np.arange(N, dtype=np.int16)}],
                         ids=["scalar", "vector", "keyed"])
def test_builds_over_a_poisoned_heap_hold_every_value(values):
    # numpy's assignment wrote every byte.
    keyed = values if isinstance(values, dict) else {None: values}
    for _ in range(3):
        for v in keyed.values():
            poison_heap(v.nbytes)
        c = POC((TICKS, values))
        for k, v in keyed.items():
            stored, buffer = (c._values[k], c._db_values[k]) if k else (c._values, c._db_values)
            assert np.array_equal(stored, v.reshape(-1))
            assert bytes(np.asarray(buffer).view(np.uint8)) == v.tobytes()


def test_code_that_runs_anyway_sees_every_block_zeroed_or_filled(tmp_path):
    # In a fresh interpreter, whose hooks and heap are the script's own.
    proc = run_script("block_readers.py", cwd=tmp_path, timeout=300)
    assert proc.returncode == 0, crashed(proc)
    counts = {route: (int(seen), int(bad)) for route, seen, bad in map(str.split, proc.stdout.splitlines())}
    assert set(counts) == {"profiler", "tracer", "audit_hook", "gc_callback", "signal_handler", "other_thread"}
    assert {route: bad for route, (_, bad) in counts.items()} == dict.fromkeys(counts, 0)
    # Each route reached blocks (no audited event runs while one waits today, so that one may not).
    assert all(seen > 0 for route, (seen, _) in counts.items() if route != "audit_hook"), counts


def test_code_that_runs_anyway_and_edits_the_data_is_seen_by_the_assignments(tmp_path):
    # A block filled in C leaves numpy's assignment out only where nothing can run before it: where
    # a route's code runs there and moves the caller's ticks or values on, the collection holds that.
    proc = run_script("block_readers.py", "--edit", cwd=tmp_path, timeout=300)
    assert proc.returncode == 0, crashed(proc)
    counts = {route: (int(inside), int(wrong)) for route, inside, wrong in map(str.split, proc.stdout.splitlines())}
    assert set(counts) == {"profiler", "tracer", "audit_hook", "gc_callback", "signal_handler", "other_thread"}
    assert {route: wrong for route, (_, wrong) in counts.items()} == dict.fromkeys(counts, 0)
    # The steps call the buffer conversion, a Python function: a debugger's hook runs inside it (and
    # edits there) on every build, a gc callback within a few (a Java thread that runs the bridge's
    # Python code may take the collections of a build).
    assert all(counts[route][0] > 0 for route in ("profiler", "tracer", "gc_callback")), counts
