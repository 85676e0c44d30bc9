package com.veltra.research.time_series.core.utils.python;

import java.nio.FloatBuffer;
import java.nio.LongBuffer;
import java.util.Objects;

/**
 * Vectors of float: observation i is a {@code float[]} of the vector length, read from elements
 * {@code values.position() + i * vectorLength} on.
 */
public final class FloatVectorPythonObservationCollectionUtils extends PythonObservationCollectionUtils<float[]> {
    private final FloatBuffer values;
    private final int first;
    private final int vectorLength;

    public FloatVectorPythonObservationCollectionUtils(LongBuffer timeTicks, FloatBuffer values, int vectorLength) {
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
    protected float[] valueAt(int i) {
        float[] vector = new float[vectorLength];
        values.get(first + i * vectorLength, vector);
        return vector;
    }
}
