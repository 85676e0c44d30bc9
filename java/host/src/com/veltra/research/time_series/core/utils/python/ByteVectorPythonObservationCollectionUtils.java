package com.veltra.research.time_series.core.utils.python;

import java.nio.ByteBuffer;
import java.nio.LongBuffer;
import java.util.Objects;

/**
 * Vectors of byte: observation i is a {@code byte[]} of the vector length, read from elements
 * {@code values.position() + i * vectorLength} on.
 */
public final class ByteVectorPythonObservationCollectionUtils extends PythonObservationCollectionUtils<byte[]> {
    private final ByteBuffer values;
    private final int first;
    private final int vectorLength;

    public ByteVectorPythonObservationCollectionUtils(LongBuffer timeTicks, ByteBuffer values, int vectorLength) {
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
    protected byte[] valueAt(int i) {
        byte[] vector = new byte[vectorLength];
        values.get(first + i * vectorLength, vector);
        return vector;
    }
}
