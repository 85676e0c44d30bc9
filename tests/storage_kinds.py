"""Kept importable by its old name (tests/fuzz and branches in flight use it): see support.storage_kinds."""
from support.storage_kinds import (  # noqa: F401
    JAVA_RANGES,
    KINDS,
    TICKS,
    VIEWS,
    N,
    expected,
    java_range,
    make,
    observations,
    py,
)
