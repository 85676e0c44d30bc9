package com.veltra.research.time_series.core.utils.python;

import com.veltra.research.time_series.core.observation.Observation;

import java.nio.IntBuffer;
import java.nio.LongBuffer;
import java.util.Objects;

/** Scalar int values: observation i reads element {@code values.position() + i}. */
public final class IntPythonObservationCollectionUtils extends PythonObservationCollectionUtils<Integer> {
    private final IntBuffer values;
    private final int first;

    public IntPythonObservationCollectionUtils(LongBuffer timeTicks, IntBuffer values) {
        super(timeTicks);
        this.values = Objects.requireNonNull(values, "values");
        this.first = values.position();
    }

    @Override
    protected Integer valueAt(int i) {
        return values.get(first + i);
    }

    @Override
    Observation<Integer> observation(int i) {
        return Observation.ofInt(tick(i), values.get(first + i));
    }
}
