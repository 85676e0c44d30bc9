package com.veltra.research.time_series.core.utils.python;

import java.nio.IntBuffer;
import java.nio.LongBuffer;
import java.util.Objects;

/**
 * Vectors of int: observation i is a {@code int[]} of the vector length, read from elements
 * {@code values.position() + i * vectorLength} on.
 */
public final class IntVectorPythonObservationCollectionUtils extends PythonObservationCollectionUtils<int[]> {
    private final IntBuffer values;
    private final int first;
    private final int vectorLength;

    public IntVectorPythonObservationCollectionUtils(LongBuffer timeTicks, IntBuffer values, int vectorLength) {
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
    protected int[] valueAt(int i) {
        int[] vector = new int[vectorLength];
        values.get(first + i * vectorLength, vector);
        return vector;
    }
}
