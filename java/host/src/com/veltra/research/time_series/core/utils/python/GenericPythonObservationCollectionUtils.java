package com.veltra.research.time_series.core.utils.python;

import java.nio.LongBuffer;
import java.util.List;

/** Scalar values of any type, held in a Java list: observation i is element position + i. */
public final class GenericPythonObservationCollectionUtils extends PythonObservationCollectionUtils<Object> {
    private final ListRange range;

    public GenericPythonObservationCollectionUtils(LongBuffer timeTicks, List<?> values) {
        this(timeTicks, values, 0, values.size());
    }

    public GenericPythonObservationCollectionUtils(LongBuffer timeTicks, List<?> values, int position, int limit) {
        super(timeTicks);
        this.range = new ListRange(values, position, limit);
    }

    /** Index in the shared list of this utility's first element. */
    public int getPosition() {
        return range.position;
    }

    public int getLimit() {
        return range.limit;
    }

    @Override
    protected Object valueAt(int i) {
        return range.get(i);
    }
}
