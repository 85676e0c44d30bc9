package com.veltra.research.time_series.core.utils.python;

import java.nio.LongBuffer;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;

/**
 * Vectors of any type, flattened into a Java list: observation i is a read-only list of the
 * vector length, elements position + i * vectorLength on.
 */
public final class GenericVectorPythonObservationCollectionUtils
        extends PythonObservationCollectionUtils<List<Object>> {
    private final ListRange range;
    private final int vectorLength;

    public GenericVectorPythonObservationCollectionUtils(LongBuffer timeTicks, List<?> values, int vectorLength) {
        this(timeTicks, values, vectorLength, 0, values.size());
    }

    public GenericVectorPythonObservationCollectionUtils(
            LongBuffer timeTicks, List<?> values, int vectorLength, int position, int limit) {
        super(timeTicks);
        this.vectorLength = VectorLengths.check(vectorLength);
        this.range = new ListRange(values, position, limit);
    }

    /** Index in the shared list of this utility's first element. */
    public int getPosition() {
        return range.position;
    }

    public int getLimit() {
        return range.limit;
    }

    public int getVectorLength() {
        return vectorLength;
    }

    // A copy of the elements, so the value stays as read even if someone changes the shared list.
    @Override
    protected List<Object> valueAt(int i) {
        return Collections.unmodifiableList(Arrays.asList(range.get(i * vectorLength, vectorLength)));
    }
}
