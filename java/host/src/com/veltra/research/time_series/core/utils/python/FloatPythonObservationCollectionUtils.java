package com.veltra.research.time_series.core.utils.python;

import java.nio.FloatBuffer;
import java.nio.LongBuffer;
import java.util.Objects;

/** Scalar float values: observation i reads element {@code values.position() + i}. */
public final class FloatPythonObservationCollectionUtils extends PythonObservationCollectionUtils<Float> {
    private final FloatBuffer values;
    private final int first;

    public FloatPythonObservationCollectionUtils(LongBuffer timeTicks, FloatBuffer values) {
        super(timeTicks);
        this.values = Objects.requireNonNull(values, "values");
        this.first = values.position();
    }

    @Override
    protected Float valueAt(int i) {
        return values.get(first + i);
    }
}
