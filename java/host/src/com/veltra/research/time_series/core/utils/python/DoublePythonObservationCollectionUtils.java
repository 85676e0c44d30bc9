package com.veltra.research.time_series.core.utils.python;

import com.veltra.research.time_series.core.observation.Observation;

import java.nio.DoubleBuffer;
import java.nio.LongBuffer;
import java.util.Objects;

/** Scalar double values: observation i reads element {@code values.position() + i}. */
public final class DoublePythonObservationCollectionUtils extends PythonObservationCollectionUtils<Double> {
    private final DoubleBuffer values;
    private final int first;

    public DoublePythonObservationCollectionUtils(LongBuffer timeTicks, DoubleBuffer values) {
        super(timeTicks);
        this.values = Objects.requireNonNull(values, "values");
        this.first = values.position();
    }

    @Override
    protected Double valueAt(int i) {
        return values.get(first + i);
    }

    @Override
    Observation<Double> observation(int i) {
        return Observation.ofDouble(tick(i), values.get(first + i));
    }
}
