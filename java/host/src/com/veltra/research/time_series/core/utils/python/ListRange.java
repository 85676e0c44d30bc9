package com.veltra.research.time_series.core.utils.python;

import java.util.List;
import java.util.Objects;

/**
 * The element range [position, limit) of a shared value list. The list is shared whole by a
 * collection and all its views; each view says where its elements start. A limit below the
 * position is an empty range.
 */
final class ListRange {
    final List<?> values;
    final int position;
    final int limit;
    private final int end;

    ListRange(List<?> values, int position, int limit) {
        this.values = Objects.requireNonNull(values, "values");
        if (position < 0) throw new IllegalArgumentException("negative position: " + position);
        this.position = position;
        this.limit = limit;
        this.end = Math.max(position, limit);
    }

    /** Element position + offset, which must lie in the range. */
    Object get(int offset) {
        int index = position + offset;
        if (index >= end) {
            throw new IndexOutOfBoundsException("element " + index + " outside [" + position + ", " + end + ")");
        }
        return values.get(index);
    }

    /** Elements position + offset to position + offset + count - 1. */
    Object[] get(int offset, int count) {
        int from = position + offset;
        if (from + count > end) {
            throw new IndexOutOfBoundsException(
                    "elements " + from + ".." + (from + count) + " outside [" + position + ", " + end + ")");
        }
        return values.subList(from, from + count).toArray();
    }
}
