package com.veltra.research.time_series.core.utils.python;

import com.veltra.research.time_series.core.observation.Observation;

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

    @Override
    Observation<Float> observation(int i) {
        return Observation.ofFloat(tick(i), values.get(first + i));
    }
}
