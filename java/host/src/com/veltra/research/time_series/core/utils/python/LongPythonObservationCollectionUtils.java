package com.veltra.research.time_series.core.utils.python;

import com.veltra.research.time_series.core.observation.Observation;

import java.nio.LongBuffer;
import java.util.Objects;

/** Scalar long values: observation i reads element {@code values.position() + i}. */
public final class LongPythonObservationCollectionUtils extends PythonObservationCollectionUtils<Long> {
    private final LongBuffer values;
    private final int first;

    public LongPythonObservationCollectionUtils(LongBuffer timeTicks, LongBuffer values) {
        super(timeTicks);
        this.values = Objects.requireNonNull(values, "values");
        this.first = values.position();
    }

    @Override
    protected Long valueAt(int i) {
        return values.get(first + i);
    }

    @Override
    Observation<Long> observation(int i) {
        return Observation.ofLong(tick(i), values.get(first + i));
    }
}
