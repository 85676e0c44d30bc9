"""Code of a hostile caller's that runs inside construction (a gc callback, an audit hook), each once
the cause of a wrong collection: what it writes is what the steps store, and construction gives it
no event of its own to run at. Hostile inputs themselves are test_input_forms.py's and
test_input_refusals.py's."""
import gc
import json
import sys

import numpy as np
import pandas as pd
import pytest

from conftest import POC
from scripts.runner import crashed, run_script
from support.literal_paths import LiteralSeries

# Construction's fast paths need the interpreter's only thread; xdist's workers carry a second.
pytestmark = pytest.mark.alone

# ---- code that runs inside the buffer conversion -----------------------------------------------

def built_under_gc_callback(series_type, gaps):
    """A collection built while a gc callback, run at every allocation, edits the caller's ticks and
    values whenever it runs inside the buffer conversion; its ticks and values, and whether the
    callback edited them."""
    ticks = np.array([5, 6, 9], dtype=np.int64)
    values = np.arange(3.0)
    edited = []

    def edit(phase, info):
        f = sys._getframe().f_back  # None where the bridge's own threads collect, with no Python frame
        while f is not None and f.f_code.co_name != "convertToDirectBuffer":
            f = f.f_back
        if f is not None:
            ticks[0], values[0] = 4, -1.0
            edited.append(phase)
    threshold = gc.get_threshold()
    gc.callbacks.append(edit)
    gc.set_threshold(1)
    try:
        c = POC((series_type(ticks, copy=False), values), None if gaps else (1, 3))
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(edit)
    return c._time_ticks.tolist(), c._values.tolist(), bool(edited)


def edited_build(series_type, gaps):
    """built_under_gc_callback's ticks and values, from a build in which the callback did edit them:
    another thread's allocations (the bridge's, freeing what Java let go) can take the collections
    due in the conversion, so a build may see none."""
    for _ in range(20):
        ticks, values, edited = built_under_gc_callback(series_type, gaps)
        if edited:
            return ticks, values
    raise AssertionError("the gc callback never ran inside the buffer conversion")


@pytest.mark.parametrize("gaps", [True, False])
def test_a_gc_callback_that_edits_the_ticks_in_the_conversion_is_seen_by_the_assignment(gaps):
    # The ticks copy leaves numpy's assignment out only where no Python code can run in between:
    # a gc callback can, at any allocation. What it writes, the assignment copies, as the steps do.
    assert edited_build(pd.Series, gaps) == edited_build(LiteralSeries, gaps)


def test_construction_raises_no_audit_event_of_its_own(tmp_path):
    # An audit hook runs code: an event raised by the copy's checks let it install what the checks
    # had found absent (a profiler, a gc callback) before the conversion. The steps raise none, and
    # neither do the checks, whichever way the ticks go.
    proc = run_script("audit_events.py", cwd=tmp_path, timeout=120)
    assert proc.returncode == 0, crashed(proc)
    events = json.loads(proc.stdout.splitlines()[-1])
    assert events == {build: [] for build in events} and len(events) == 4
