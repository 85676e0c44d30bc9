"""Conversion to a host time series, and the text form."""
import jpype
import numpy as np
import pytest

from conftest import POC, build, jclass

from morvane.deps.kelmora import TRS

TICKS_MS = "[1970-01-01T00:00Z -> 0.0, 1970-01-01T00:00:00.010Z -> 1.5, 1970-01-01T00:00:00.020Z -> 3.0]"


@pytest.fixture(scope="module")
def probe():
    return jclass("ProtocolProbe")


@pytest.fixture
def trs():
    return TRS()


@pytest.fixture
def with_trs(trs):
    """Ticks 0, 10, 20 with the collection's own TRS (not the one calls pass)."""
    return build([0, 10, 20], trs=TRS())


# (collection, method, arguments, the series' TRS): None, or "trs" for the argument's Java TRS.
PYTHON_FORMS = [
    ("plain", "toTimeSeries", (), None),
    ("plain", "toTimeSeries", ("trs",), None),  # without its own TRS the argument is ignored
    ("with_trs", "toTimeSeries", (), None),
    ("with_trs", "toTimeSeries", ("trs",), "trs"),
    ("with_trs", "toTimeSeries", ("trs", "ignored"), "trs"),
    ("with_trs", "toTimeSeries", (None,), None),
    ("with_trs", "toTimeSeries", ("java trs",), "trs"),
    ("plain", "toTimeSeriesWithoutTRS", (), None),
    ("plain", "toTimeSeriesWithTRS", ("trs",), "trs"),
    ("plain", "toTimeSeriesWithTRS", ("java trs",), "trs"),
    ("plain", "toTimeSeriesWithTRS", (None,), None),
]


@pytest.mark.parametrize("which, method, args, want", PYTHON_FORMS)
def test_python_forms(probe, with_trs, trs, which, method, args, want):
    c = with_trs if which == "with_trs" else build([0, 10, 20])
    given = {"trs": trs, "java trs": trs._j_trs, None: None, "ignored": "ignored"}
    series = getattr(c, method)(*[given[a] for a in args])
    # The series holds the collection itself, and the TRS chosen.
    assert series.getObservations() is c
    assert probe.same(series.getTRS(), trs._j_trs) if want else series.getTRS() is None


@pytest.mark.parametrize("which, argument, want", [
    ("plain", None, None), ("plain", "trs", None),
    ("with_trs", None, None), ("with_trs", "trs", "trs"),
])
def test_java_forms(probe, with_trs, trs, which, argument, want):
    c = with_trs if which == "with_trs" else build([0, 10, 20])
    # Java hands over its own TRS object, which has no _j_trs.
    series = probe.toTimeSeries(c, trs._j_trs if argument else None)
    assert probe.same(series.getTRS(), trs._j_trs) if want else series.getTRS() is None
    assert probe.toTimeSeries(c).getTRS() is None
    # Java reads the observations through the collection.
    assert series.size() == 3 and [int(o.getTimeTick()) for o in series] == [0, 10, 20]


def test_series_shows_date_times_of_the_trs(probe, with_trs, trs):
    assert str(probe.toTimeSeries(with_trs, trs._j_trs).toString()) == "TimeSeries" + TICKS_MS


def test_unsorted_ticks_are_not_checked():
    c = POC((np.array([30, 10, 20]), np.arange(3.0)), iat=(1, 1), trs=TRS())
    for series in [c.toTimeSeries(), c.toTimeSeries(TRS()), c.toTimeSeriesWithTRS(None)]:
        assert series.size() == 3


@pytest.mark.parametrize("argument", [object(), "text", jpype.JClass("java.lang.String")("text")])
def test_an_argument_without_java_trs_fails_on_reading_it(with_trs, argument):
    with pytest.raises(AttributeError, match="_j_trs"):
        with_trs.toTimeSeries(argument)


def test_the_host_is_looked_up_before_the_argument_is_read(with_trs, monkeypatch):
    import morvane.deps.kelmora.ts_context as ts_context

    class Broken:
        pass

    monkeypatch.setattr(ts_context, "packages", Broken())
    # The host lookup fails first, so the bad argument is never read.
    with pytest.raises(AttributeError, match="'Broken' object has no attribute 'time_series'"):
        with_trs.toTimeSeriesWithTRS(object())


def test_callees_are_looked_up_on_the_object(with_trs, trs):
    with_trs.toTimeSeriesWithoutTRS = lambda: "without"
    with_trs.toTimeSeriesWithTRS = lambda t: ("with", t)
    with_trs.toString = lambda: 12
    assert with_trs.toTimeSeries() == "without"
    assert with_trs.toTimeSeries(trs) == ("with", trs)
    assert str(with_trs) == "12"


@pytest.mark.parametrize("own_trs, want", [(None, "[0 -> 0.0, 10 -> 1.5, 20 -> 3.0]"), (TRS(), TICKS_MS)])
def test_text(probe, own_trs, want):
    c = build([0, 10, 20], trs=own_trs)
    assert str(c.toString()) == want
    assert str(c) == want and type(str(c)) is str
    assert str(probe.text(c)) == want


def test_text_comes_from_the_utility_of_the_moment(regular, repeats):
    regular._j_util = repeats._j_util
    assert str(regular) == "[10 -> 0.0, 20 -> 1.5, 20 -> 3.0, 20 -> 4.5, 30 -> 6.0]"


def test_text_of_every_kind(keyed, vector, empty):
    assert str(keyed) == "[0 -> {x=0.0, name=a}, 10 -> {x=1.0, name=b}, 20 -> {x=2.0, name=c}, " \
                         "30 -> {x=3.0, name=d}, 40 -> {x=4.0, name=e}]"
    assert str(vector).startswith("[0 -> [0.0, 1.0, 2.0], 10 -> [3.0, 4.0, 5.0],")
    assert str(empty) == "[]"
