"""The guide's examples, as a user writes them: `mypy --strict` checks them against the stub and the
host package's annotations (test_stub.py)."""
import datetime
import decimal
import zoneinfo

import jpype
import numpy as np
import numpy.typing as npt
import pandas as pd
import polars as pl
from distributed import Client

from morvane.deps.kelmora import TRS
from morvane.deps.kelmora.dask import JVMPlugin
from morvane.deps.kelmora.data_structures.cross_language.PythonObservationCollection import (
    PythonObservationCollection,
)

POC = PythonObservationCollection
values = np.array([1.0, 2.5, 4.0])

# Building a collection: every form of time ticks the guide lists.
POC((pd.Series([0, 10, 20]), values))
POC((np.array([0, 10, 20]), values))
POC(([0, 10, 20], values))
POC(((0, 10, 20), values))
POC((pd.Index([0, 10, 20]), values))
POC((range(0, 30, 10), values))
POC((memoryview(np.array([0.0, 10.0, 20.0]).tobytes()).cast("d"), values))
POC(([0.0, 10.0, 20.0], values))
POC(([decimal.Decimal(0), decimal.Decimal(10), decimal.Decimal(20)], values))
POC((pd.date_range("2020", periods=3, tz="Europe/Paris"), values))
POC((pd.Series(pd.date_range("2020", periods=3)), values))
POC(([pd.Timestamp("2020"), pd.Timestamp("2021"), pd.Timestamp("2022")], values))
POC(([datetime.datetime(2020, 1, 1), datetime.datetime(2021, 1, 1), datetime.datetime(2022, 1, 1)], values))
POC(([np.datetime64("2020-01-01"), np.datetime64("2021-01-01"), np.datetime64("2022-01-01")], values))
POC((pd.Series(pd.period_range("2020-01", periods=3, freq="M")), values))
POC([pd.Series([0, 10, 20]), values])

# ... and of values.
ticks = pd.Series([0, 10, 20])
POC((ticks, pd.Series([1.0, 2.0, 3.0])))
POC((ticks, pd.Series([1, None, 3], dtype="Int64")))
POC((ticks, [1.5, 2.5, 3.5]))
POC((ticks, np.zeros((3, 2))))
POC((ticks, {"x": values, "name": pd.Series(["a", "b", "c"]), 7: [1, 2, 3]}))
POC((ticks, pd.DataFrame({"x": [1.0, 2.0, 3.0]})))
POC((ticks, np.array(["2020-01-01", "2020-01-02", "2020-01-03"], dtype="datetime64[s]")))

# iat, trs, views: the argument order is (data, iat, indexes, trs).
c = POC((np.array([5, 6, 9]), values), iat=(1, 3))
POC((np.array([5, 6, 9]), values), (1, 3), None, TRS(datetime.timedelta(seconds=1)))
POC((ticks, values), trs=TRS(datetime.timedelta(seconds=1), datetime.datetime(2026, 3, 1)))
view = POC(c, indexes=slice(1, 3))
POC(c, indexes=range(2))

# From pandas and back, and the searches with datetimes.
d = POC((pd.date_range("2020-03-28", periods=3, freq="12h", tz="Europe/Paris"), values))
series: pd.Series = d.to_pandas()  # unkeyed values: a Series
frame: pd.DataFrame = POC((ticks, {"x": values, "y": values})).to_pandas()  # keyed: a DataFrame
by_name: dict[str, npt.NDArray[np.float64]] = {"x": values}
frame = POC((ticks, by_name)).to_pandas()
column: pd.Series = frame["x"]
head: pd.Series = d.headSet(pd.Timestamp("2020-03-29", tz="Europe/Paris"), True).to_pandas()  # a view keeps it
either: pd.Series | pd.DataFrame = POC([ticks, values]).to_pandas()  # data as a list: either
idx = pd.date_range("2020-03-28", periods=3, freq="12h", tz=zoneinfo.ZoneInfo("Europe/Paris"))
PythonObservationCollection((idx, np.array([1.0, 2.0, 3.0]))).to_pandas().index.equals(idx)
temp = pd.Series([1.0, 2.0, 3.0], index=idx, name="temp")
pd.testing.assert_series_equal(PythonObservationCollection((temp.index, temp)).to_pandas(), temp)
print(repr(d), str(d))
d.ceiling(pd.Timestamp("2020-03-28 06:00", tz="Europe/Paris"))
d.floor(datetime.datetime(2020, 3, 28, 13, tzinfo=datetime.timezone.utc))
d.higher(np.datetime64("2020-03-28T12:00:00"))
d.contains(pd.Timestamp("2020-03-28 12:00", tz="Europe/Paris"))
d.headSet(pd.Timestamp("2020-03-29", tz="Europe/Paris"), True)
d.tailSet(datetime.datetime(2020, 3, 28, 12, tzinfo=datetime.timezone.utc), False)
d.subSet(pd.Timestamp("2020-03-28", tz="UTC"), True, pd.Timestamp("2020-03-29", tz="UTC"), False)
d.ceiling("2020-03-28 06:00")
d.subSet("2020-03-28", True, "2020-03-29T00:00+01:00", False)
found = c.ceiling(6)
if found is not None:
    found.getValue()
c.lower(np.int64(6))
size: int = c.size()

# Java loops: the demo's Java side, navigated in Java.
c = POC((pd.Series([0, 10, 20, 30]), np.array([1.0, 2.5, 4.0, 8.0])))
times = jpype.JArray(jpype.JLong)([-5, 0, 15, 99])
list(jpype.JClass("demo.Reader").sampleAt(c, times))

# Many series: Dask workers (Client() and LocalCluster() themselves are untyped in distributed).
def register(client: Client) -> None:
    client.register_plugin(JVMPlugin(classpath=["my-java-code.jar"]))

# Arrow: polars and DuckDB take the collection as it is (their protocols of Arrow producers).
arrow_c = POC((pd.Series([0, 10, 20]), values))
frame_pl: pl.DataFrame = pl.DataFrame(arrow_c)
schema_capsule, array_capsule = arrow_c.__arrow_c_array__()
arrow_c.__arrow_c_stream__(arrow_c.__arrow_c_schema__())

