package com.veltra.research.time_series.core.utils.python;

import java.nio.LongBuffer;
import java.util.Objects;

/**
 * Vectors of long: observation i is a {@code long[]} of the vector length, read from elements
 * {@code values.position() + i * vectorLength} on.
 */
public final class LongVectorPythonObservationCollectionUtils extends PythonObservationCollectionUtils<long[]> {
    private final LongBuffer values;
    private final int first;
    private final int vectorLength;

    public LongVectorPythonObservationCollectionUtils(LongBuffer timeTicks, LongBuffer values, int vectorLength) {
        super(timeTicks);
        // Our own copy of position and limit: the caller may move the buffer's later.
        this.values = Objects.requireNonNull(values, "values").duplicate();
        this.first = this.values.position();
        this.vectorLength = VectorLengths.check(vectorLength);
    }

    public int getVectorLength() {
        return vectorLength;
    }

    @Override
    protected long[] valueAt(int i) {
        long[] vector = new long[vectorLength];
        values.get(first + i * vectorLength, vector);
        return vector;
    }
}
