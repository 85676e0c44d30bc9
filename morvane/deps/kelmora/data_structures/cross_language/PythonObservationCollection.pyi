"""Sorted observations that Python holds and a JVM in the same process reads in place."""
import datetime
from collections.abc import Hashable, Sequence
from typing import Any, Generic, TypeAlias, overload

import numpy as np
import pandas as pd
from jpype import JObject
from typing_extensions import CapsuleType, TypeVar

from morvane.deps.kelmora.trs import TRS

# Java objects reached through the bridge. Python sees them all as JObject; the names say which
# Java type to expect.
LongBuffer: TypeAlias = JObject  # java.nio.LongBuffer
ValueStorage: TypeAlias = JObject  # a typed java.nio buffer (ByteBuffer for int8) or a java.util.ArrayList
ArrayList: TypeAlias = JObject  # java.util.ArrayList
Utility: TypeAlias = JObject  # one of the host's PythonObservationCollectionUtils
Observation: TypeAlias = JObject  # com.veltra.research.time_series.core.observation.Observation
JavaTRS: TypeAlias = JObject  # com.veltra.research.time_series.core.utils.TRS
TimeSeries: TypeAlias = JObject  # com.veltra.research.time_series.core.timeseries.TimeSeries

Array: TypeAlias = np.ndarray[Any, Any]  # of any shape and dtype
# Time ticks: integers (or whole numbers), datetimes or periods, in any of these containers.
TickElement: TypeAlias = (int | float | np.integer | np.floating | datetime.datetime | datetime.date | np.datetime64
                          | Any)
TimeTicks: TypeAlias = pd.Series | pd.Index | Array | Sequence[TickElement] | memoryview | range
Values: TypeAlias = Array | pd.Series
ValueForms: TypeAlias = Values | Sequence[Any]  # lists and tuples become numpy's array of them
# Any dict: its type is invariant, so dict[Hashable, ValueForms] would refuse a user's dict[str, NDArray].
KeyedValues: TypeAlias = dict[Any, Any] | pd.DataFrame
Gaps: TypeAlias = tuple[float | None, float | None] | list[float | None]
# A search target: a tick, or on a collection with a TRS a datetime (read exactly as its tick) or text
# (read as pd.Timestamp reads it, naive text in the collection's zone).
Target: TypeAlias = int | np.integer | datetime.datetime | np.datetime64 | str
# Elements of int64 arrays and np.prod results are numpy integers.
Tick: TypeAlias = int | np.integer
VectorLength: TypeAlias = int | np.integer
# What to_pandas() gives: a Series for unkeyed values, a DataFrame for keyed ones, either where the
# type of the values does not tell (data given as a list, say). Only for type checkers: at run time
# the class takes no parameter, so write PythonObservationCollection[pd.Series] in quotes or under
# `from __future__ import annotations`.
PandasForm = TypeVar("PandasForm", bound=pd.Series | pd.DataFrame, default=pd.Series | pd.DataFrame, covariant=True)

class PythonObservationCollection(Generic[PandasForm]):
    """This collection assumes the data is sorted"""

    _time_ticks: Array
    _db_time_ticks: LongBuffer
    _values: Values | dict[Hashable, Values]
    _db_values: ValueStorage | dict[Hashable, ValueStorage]
    _vector_len: VectorLength | dict[Hashable, VectorLength]
    _j_util: Utility
    _keys: ArrayList | None  # absent on collections built from unkeyed values
    _min_iat: Tick
    _max_iat: Tick
    _min_time_tick: Tick
    _max_time_tick: Tick
    _trs: TRS | None

    @overload
    def __init__(
        self: PythonObservationCollection[pd.Series],
        data: tuple[TimeTicks, ValueForms],
        iat: Gaps | None = None,
        indexes: slice | None = None,
        trs: TRS | None = None,
    ) -> None:
        """A collection of data = (ticks, values): ticks exact int64 (or ValueError), datetimes with a 1 ns TRS."""
    @overload
    def __init__(
        self: PythonObservationCollection[pd.DataFrame],
        data: tuple[TimeTicks, KeyedValues],
        iat: Gaps | None = None,
        indexes: slice | None = None,
        trs: TRS | None = None,
    ) -> None:
        """A keyed collection of data = (ticks, {key: values}) or (ticks, DataFrame): to_pandas gives a DataFrame."""
    @overload
    def __init__(
        self,
        data: tuple[TimeTicks, ValueForms | KeyedValues] | list[Any],
        iat: Gaps | None = None,
        indexes: slice | None = None,
        trs: TRS | None = None,
    ) -> None:
        """A collection of data = [ticks, values] (or a tuple whose values' type does not tell keyed from not)."""
    @overload
    def __init__(
        self,
        data: PythonObservationCollection[PandasForm],
        iat: object = None,
        indexes: slice | range = ...,
        trs: TRS | None = None,
    ) -> None:
        """A view of data at indexes, a step-1 slice or range; ValueError for another step, IndexError outside data."""
    def _calculate_iat(self, time_ticks: pd.Series) -> None:
        """Sets _min_iat and _max_iat to the smallest and largest gap between neighbouring time_ticks."""
    def _get_j_util_from_prev(
        self, prev_j_util: Utility, db_time_ticks: LongBuffer, db_values: ValueStorage, vector_len: VectorLength
    ) -> Utility:
        """A new buffer utility of prev_j_util's class over db_time_ticks and db_values."""
    def _get_j_util_generic_from_prev(
        self,
        prev_j_util: Utility,
        db_time_ticks: LongBuffer,
        db_values: ArrayList,
        vector_len: VectorLength,
        position: int,
        limit: int,
    ) -> Utility:
        """A new list utility of prev_j_util's class over db_values from position to limit."""
    def _get_db_j_utils(self, pkgs: Any, values: Values) -> tuple[ValueStorage, Utility, Values, VectorLength]:
        """(storage, utility, values as held, vector length) for one array of values."""
    def _determine_db_values(self, values: Values | KeyedValues) -> None:
        """Stores values: sets _values, _db_values, _vector_len and _j_util (and _keys when keyed)."""
    def _j_observation(self, index: int) -> Observation:
        """The Java observation at position index; IndexOutOfBoundsException outside the collection."""
    @overload
    def getVectorLength(self) -> VectorLength | dict[Hashable, VectorLength]:
        """0 for scalar values, else the length of each vector; for keyed storage a dict of them by key."""
    @overload
    def getVectorLength(self, key: Hashable, /, *ignored: object) -> VectorLength:
        """That key's vector length; raises KeyError for a missing key."""
    def contains(self, time_tick: Target) -> bool:
        """Whether time_tick is one of the ticks; raises Exception on an empty collection."""
    def containsAll(self, time_ticks: Any) -> bool:
        """Whether all of time_ticks are ticks; raises Exception on an empty collection (unless none are given)."""
    def iterator(self) -> JObject:
        """A Java iterator over the observations in ascending tick order."""
    def forEach(self, action: JObject) -> None:
        """Calls the Java action on each observation in tick order; NullPointerException for a None action."""
    def parallelStream(self) -> JObject:
        """A parallel Java stream of the observations, giving what stream() gives."""
    def spliterator(self) -> JObject:
        """A Java spliterator over the observations that splits by position."""
    def stream(self) -> JObject:
        """A Java stream of the observations in tick order."""
    @overload
    def toArray(self) -> JObject:
        """A Java Object[] of the observations."""
    @overload
    def toArray(self, a: JObject, /, *ignored: object) -> JObject:
        """a, filled if it is large enough, else a new array of its type; ArrayStoreException for a wrong type."""
    def ceiling(self, time_tick: Target) -> Observation | None:
        """The last observation at time_tick, else the first after it, or None; raises Exception when empty."""
    def floor(self, time_tick: Target) -> Observation | None:
        """The first observation at time_tick, else the last before it, or None; raises Exception when empty."""
    def headSet(self, to_time_tick: Target, to_inclusive: bool) -> PythonObservationCollection[PandasForm]:
        """A view sharing memory (no TRS) of the observations before to_time_tick (or at, if inclusive), or empty."""
    def tailSet(self, from_time_tick: Target, from_inclusive: bool) -> PythonObservationCollection[PandasForm]:
        """A view sharing memory (no TRS) of the observations after from_time_tick (or at, if inclusive), or empty."""
    def descendingIterator(self) -> JObject:
        """A Java iterator over the observations in descending tick order."""
    def subSet(
        self, from_time_tick: Target, from_inclusive: bool, to_time_tick: Target, to_inclusive: bool
    ) -> PythonObservationCollection[PandasForm]:
        """A view sharing memory (no TRS) of the observations between the ticks (bounds per inclusive), or empty."""
    def first(self) -> Observation:
        """The first observation; raises Exception on an empty collection."""
    def last(self) -> Observation:
        """The last observation; raises Exception on an empty collection."""
    def higher(self, time_tick: Target) -> Observation | None:
        """The first observation after time_tick, or None; raises Exception on an empty collection."""
    def lower(self, time_tick: Target) -> Observation | None:
        """The last observation before time_tick, or None; raises Exception on an empty collection."""
    def toTimeSeriesWithoutTRS(self) -> TimeSeries:
        """A host TimeSeries over this collection, without a TRS."""
    def toTimeSeriesWithTRS(self, trs: TRS | JavaTRS | None) -> TimeSeries:
        """A host TimeSeries over this collection with trs; AttributeError for an object that is not a TRS."""
    @overload
    def toTimeSeries(self) -> TimeSeries:
        """A host TimeSeries over this collection, without a TRS."""
    @overload
    def toTimeSeries(self, trs: TRS | JavaTRS | None, /, *ignored: object) -> TimeSeries:
        """A host TimeSeries with trs when this collection has a TRS (AttributeError for a non-TRS), else without."""
    def toCollection(self) -> JObject:
        """A read-only Java collection over the observations; nothing is copied."""
    def toList(self) -> JObject:
        """A new Java ArrayList of the observations, which the caller may change."""
    def size(self) -> int:
        """The number of observations."""
    def isEmpty(self) -> bool:
        """Whether there are no observations."""
    def getTRS(self) -> JavaTRS | None:
        """The Java TRS, or None without one."""
    def isPythonBacked(self) -> bool:
        """Always True: the observations live in memory that Python holds."""
    @overload
    def isDirectBuffer(self) -> bool:
        """False when the values are in a Java list, else True (keyed storage too)."""
    @overload
    def isDirectBuffer(self, key: Hashable, /, *ignored: object) -> bool:
        """False when that key's values are in a Java list; raises KeyError for a missing key."""
    def bufferIsDict(self) -> bool:
        """Whether the storage is keyed."""
    @overload
    def getValueBuffer(self) -> ValueStorage | dict[Hashable, ValueStorage]:
        """The value storage (a typed Java buffer or an ArrayList); for keyed storage a dict of them by key."""
    @overload
    def getValueBuffer(self, key: Hashable, /, *ignored: object) -> ValueStorage:
        """That key's value storage; raises KeyError for a missing key."""
    @overload
    def getValueList(self) -> ValueStorage | dict[Hashable, ValueStorage]:
        """The value storage (a typed Java buffer or an ArrayList); for keyed storage a dict of them by key."""
    @overload
    def getValueList(self, key: Hashable, /, *ignored: object) -> ValueStorage:
        """That key's value storage; raises KeyError for a missing key."""
    def getTimeTickBuffer(self) -> LongBuffer:
        """The collection's own Java LongBuffer of the ticks, not a copy."""
    def getKeys(self) -> ArrayList | None:
        """A read-only Java list of the keys (None on a view of unkeyed values); AttributeError when unkeyed."""
    def getPythonUtil(self) -> Utility:
        """The Java utility that reads the observations."""
    def toString(self) -> JObject:
        """A Java string [tick -> value, ...], with date-times when the collection has a TRS."""
    def __str__(self) -> str:
        """The text [tick -> value, ...], with date-times when the collection has a TRS."""
    def _get_min_index(self, offset: int) -> int:
        """The search window's lower edge: int(offset / _max_iat), or 0 without a positive bound."""
    def _get_max_index(self, offset: int) -> int:
        """The search window's upper edge: ceil(offset / _min_iat), or the last position without a positive bound."""
    def _get_higher_index(self, target: int) -> int:
        """The position of the first tick after target, or -1."""
    def _get_lower_index(self, target: int) -> int:
        """The position of the last tick before target, or -1."""
    def _get_ceiling_index(self, target: int) -> int:
        """The position of the last tick equal to target, else of the first after it, or -1."""
    def _get_floor_index(self, target: int) -> int:
        """The position of the first tick equal to target, else of the last before it, or -1."""
    def to_pandas(self) -> PandasForm:
        """A Series (DataFrame if keyed; typed values shared) by tick, DatetimeIndex with a TRS (or OverflowError);
        what pandas gave (names, dtypes, a datetime index's zone, unit and freq, columns) as it came."""
    def __repr__(self) -> str:
        """A bounded text: size, storage kind, TRS and observations (past six, only the first and last three)."""
    def __copy__(self) -> PythonObservationCollection[PandasForm]:
        """A view of the whole collection with its TRS; nothing is copied."""
    def __deepcopy__(self, memo: dict[int, object]) -> PythonObservationCollection[PandasForm]:
        """An independent collection with the same ticks, values (lists deep-copied), gap bounds, keys and TRS."""
    def __reduce__(self) -> tuple[Any, ...]:
        """(_from_pickle, (class, data, iat, trs[, form])[, state]): an independent collection with the same ticks,
        values, gap bounds, keys, TRS and to_pandas (form: names, dtypes, columns), and a subclass's own attributes."""
    def _from_pickle(cls, data: tuple[pd.Series, Values | KeyedValues], iat: tuple[int, int],
                     trs: TRS | None, form: tuple[Any, ...] | None = None) -> PythonObservationCollection:
        """A pickle's loader: the class (or a subclass) built from values it owns (list storage's copied)."""
    def __arrow_c_schema__(self) -> CapsuleType:
        """The Arrow schema (a capsule 'arrow_schema'): a struct of 'time_tick' (int64, or timestamp[ns] with a TRS)
        and the value columns ('value', or one a key, named by the key's text)."""
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[CapsuleType, CapsuleType]:
        """(schema, array) capsules of one struct array over the collection's own blocks; requested_schema is honoured
        where it is the own layout or a cast without loss, else ValueError."""
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> CapsuleType:
        """An Arrow stream (a capsule 'arrow_array_stream') of one record batch, as __arrow_c_array__ gives."""
