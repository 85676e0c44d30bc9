"""Java code may move the position and limit of every buffer it is handed, and try to edit the key
list: no answer of a search, a view or an iteration changes, from Python or from Java."""
import jpype
import pytest

from conftest import POC, jclass
from support.storage_kinds import TICKS, make

KINDS = ["float64", "int8", "list-object", "vector-int16", "keyed"]
TARGETS = [int(t) for t in TICKS[[0, 2, 4, 7]]] + [11, 2**41]


@pytest.fixture(scope="module")
def mover():
    return jclass("Mover")


def plain(values):
    if isinstance(values, dict):
        return {k: plain(v) for k, v in values.items()}
    return list(values) if isinstance(values, jpype.JObject) else values.tolist()


def answers(mover, c):
    """Everything a caller can ask, from Python and from Java, as plain values."""
    out = [[str(s) for s in mover.read(c)]]
    for t in TARGETS:
        out.append([c._get_ceiling_index(t), c._get_floor_index(t), c._get_higher_index(t)])
        out.append([str(s) for s in mover.navigate(c, t)])
        for v in (c.headSet(t, True), c.tailSet(t, False), c.subSet(t - 50, True, t + 50, False).headSet(t, False)):
            out.append((v._time_ticks.tolist(), plain(v._values), [str(s) for s in mover.read(v)]))
    return out


@pytest.mark.parametrize("view", ["whole", "nested"])
@pytest.mark.parametrize("kind", KINDS)
def test_moved_buffers_change_no_answer(mover, kind, view):
    c, _, _ = make(POC, kind, view)
    twin, _, _ = make(POC, kind, view)  # never handed to the mover
    want = answers(mover, twin)
    for step in range(3):
        assert mover.disturb(c, step) == (2 if kind == "keyed" else 0)  # both key edits refused
        assert answers(mover, c) == want
    assert [str(k) for k in c.getKeys()] == ["x", "name", "7"] if kind == "keyed" else True

    # And while a Java thread keeps moving them.
    thread = mover.background(jpype.java.util.List.of(c), 20_000)
    try:
        for _ in range(3):
            assert answers(mover, c) == want
    finally:
        thread.interrupt()
        thread.join(10_000)
    assert not thread.isAlive()
    assert answers(mover, c) == want
