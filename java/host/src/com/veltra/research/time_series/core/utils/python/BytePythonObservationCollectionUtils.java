package com.veltra.research.time_series.core.utils.python;

import com.veltra.research.time_series.core.observation.Observation;

import java.nio.ByteBuffer;
import java.nio.LongBuffer;
import java.util.Objects;

/** Scalar byte values: observation i reads element {@code values.position() + i}. */
public final class BytePythonObservationCollectionUtils extends PythonObservationCollectionUtils<Byte> {
    private final ByteBuffer values;
    private final int first;

    public BytePythonObservationCollectionUtils(LongBuffer timeTicks, ByteBuffer values) {
        super(timeTicks);
        this.values = Objects.requireNonNull(values, "values");
        this.first = values.position();
    }

    @Override
    protected Byte valueAt(int i) {
        return values.get(first + i);
    }

    @Override
    Observation<Byte> observation(int i) {
        return Observation.ofByte(tick(i), values.get(first + i));
    }
}
