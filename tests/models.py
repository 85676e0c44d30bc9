"""Kept importable by its old name (tests/fuzz and branches in flight use it): see support.models."""
from support.models import INT64_MAX, INT64_MIN, SEARCHES, index, range_bounds  # noqa: F401
