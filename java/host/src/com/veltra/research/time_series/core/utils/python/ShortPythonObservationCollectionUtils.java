package com.veltra.research.time_series.core.utils.python;

import com.veltra.research.time_series.core.observation.Observation;

import java.nio.LongBuffer;
import java.nio.ShortBuffer;
import java.util.Objects;

/** Scalar short values: observation i reads element {@code values.position() + i}. */
public final class ShortPythonObservationCollectionUtils extends PythonObservationCollectionUtils<Short> {
    private final ShortBuffer values;
    private final int first;

    public ShortPythonObservationCollectionUtils(LongBuffer timeTicks, ShortBuffer values) {
        super(timeTicks);
        this.values = Objects.requireNonNull(values, "values");
        this.first = values.position();
    }

    @Override
    protected Short valueAt(int i) {
        return values.get(first + i);
    }

    @Override
    Observation<Short> observation(int i) {
        return Observation.ofShort(tick(i), values.get(first + i));
    }
}
