"""Time reference system: tick t stands for start + t * granularity."""
import datetime
from typing import Any

from . import ts_context

_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
_NS_PER_US = 1000


def _to_ns(granularity: datetime.timedelta | int) -> int:
    if isinstance(granularity, datetime.timedelta):
        return ((granularity.days * 86400 + granularity.seconds) * 1_000_000 + granularity.microseconds) * _NS_PER_US
    if isinstance(granularity, int) and not isinstance(granularity, bool):
        return granularity
    raise TypeError(f"granularity must be a timedelta or an int of nanoseconds, not {type(granularity).__name__}")


def _zone_id(start: datetime.datetime) -> str:
    key: str | None = getattr(start.tzinfo, "key", None)  # zoneinfo zones keep their region name
    if key:
        return key
    offset = start.utcoffset()
    if not offset:
        return "Z"
    sign = "-" if offset < datetime.timedelta(0) else "+"
    seconds = abs(int(offset.total_seconds()))
    return f"{sign}{seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


class TRS:
    """A granularity (timedelta, or int nanoseconds) and a start (datetime; naive means UTC).

    The TRS a collection makes for ticks given as datetimes also keeps, in ``_pandas_index``, how
    those datetimes were shown: ``(zone, unit, freq, dtype)``, the zone object as given (None for
    naive ones), pandas' unit ("s", "ms", "us" or "ns"), the DatetimeIndex's freq (or None) and an
    arrow dtype (or None). The Java TRS cannot hold any of it (a zone of pytz is a region to Java);
    the collection's ``to_pandas`` reads it to give the index back as it came.
    """

    def __init__(self, granularity: datetime.timedelta | int = datetime.timedelta(milliseconds=1),
                 start: datetime.datetime = _EPOCH) -> None:
        if not isinstance(start, datetime.datetime):
            raise TypeError(f"start must be a datetime, not {type(start).__name__}")
        granularity_ns = _to_ns(granularity)
        if granularity_ns <= 0:
            raise ValueError(f"granularity must be positive, got {granularity!r}")
        if start.tzinfo is None or start.utcoffset() is None:
            start = start.replace(tzinfo=datetime.timezone.utc)
        since_epoch = start - _EPOCH
        self.granularity_ns = granularity_ns
        self.start = start
        self._j_trs = ts_context.packages.time_series.core.utils.TRS.of(
            granularity_ns,
            since_epoch.days * 86400 + since_epoch.seconds,
            since_epoch.microseconds * _NS_PER_US,
            _zone_id(start),
        )

    def __reduce__(self) -> tuple[Any, ...]:
        # The Java TRS does not pickle: a copy is made again from what made this one, and keeps
        # how its datetimes were shown.
        made = (TRS, (self.granularity_ns, self.start))
        shown = vars(self).get("_pandas_index")
        return made if shown is None else (*made, {"_pandas_index": shown})

    def __repr__(self) -> str:
        return f"TRS(granularity_ns={self.granularity_ns}, start={self.start.isoformat()})"
