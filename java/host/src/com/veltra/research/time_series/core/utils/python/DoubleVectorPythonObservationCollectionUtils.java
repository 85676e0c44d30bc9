package com.veltra.research.time_series.core.utils.python;

import java.nio.DoubleBuffer;
import java.nio.LongBuffer;
import java.util.Objects;

/**
 * Vectors of double: observation i is a {@code double[]} of the vector length, read from elements
 * {@code values.position() + i * vectorLength} on.
 */
public final class DoubleVectorPythonObservationCollectionUtils extends PythonObservationCollectionUtils<double[]> {
    private final DoubleBuffer values;
    private final int first;
    private final int vectorLength;

    public DoubleVectorPythonObservationCollectionUtils(LongBuffer timeTicks, DoubleBuffer values, int vectorLength) {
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
    protected double[] valueAt(int i) {
        double[] vector = new double[vectorLength];
        values.get(first + i * vectorLength, vector);
        return vector;
    }
}
