package com.veltra.research.time_series.core.utils.python;

import java.nio.LongBuffer;
import java.nio.ShortBuffer;
import java.util.Objects;

/**
 * Vectors of short: observation i is a {@code short[]} of the vector length, read from elements
 * {@code values.position() + i * vectorLength} on.
 */
public final class ShortVectorPythonObservationCollectionUtils extends PythonObservationCollectionUtils<short[]> {
    private final ShortBuffer values;
    private final int first;
    private final int vectorLength;

    public ShortVectorPythonObservationCollectionUtils(LongBuffer timeTicks, ShortBuffer values, int vectorLength) {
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
    protected short[] valueAt(int i) {
        short[] vector = new short[vectorLength];
        values.get(first + i * vectorLength, vector);
        return vector;
    }
}
