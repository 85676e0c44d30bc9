package com.veltra.research.time_series.core.utils.python;

import com.veltra.research.time_series.core.observation.Observation;

import java.nio.FloatBuffer;
import java.nio.LongBuffer;
import java.util.Objects;
import java.util.function.DoubleConsumer;
import java.util.function.IntConsumer;
import java.util.function.LongConsumer;
import java.util.function.ToDoubleFunction;
import java.util.function.ToIntFunction;
import java.util.function.ToLongFunction;

/** Scalar float values: observation i reads element {@code values.position() + i}. */
public final class FloatPythonObservationCollectionUtils extends PythonObservationCollectionUtils<Float> {
    private final FloatBuffer values;
    private final int first;

    public FloatPythonObservationCollectionUtils(LongBuffer timeTicks, FloatBuffer values) {
        super(timeTicks);
        // Our own copy of position and limit: the caller may move the buffer's later.
        this.values = Objects.requireNonNull(values, "values").duplicate();
        this.first = this.values.position();
    }

    @Override
    protected Float valueAt(int i) {
        return values.get(first + i);
    }

    @Override
    Observation<Float> observation(int i) {
        return Observation.ofFloat(tick(i), values.get(first + i));
    }

    // Copies of the base class's loops, for a type profile of their own.
    @Override
    void forEachDouble(int from, int to, ToDoubleFunction<? super Observation<Float>> mapper, DoubleConsumer action) {
        for (int i = from; i < to; i++) action.accept(mapper.applyAsDouble(observation(i)));
    }

    @Override
    void forEachLong(int from, int to, ToLongFunction<? super Observation<Float>> mapper, LongConsumer action) {
        for (int i = from; i < to; i++) action.accept(mapper.applyAsLong(observation(i)));
    }

    @Override
    void forEachInt(int from, int to, ToIntFunction<? super Observation<Float>> mapper, IntConsumer action) {
        for (int i = from; i < to; i++) action.accept(mapper.applyAsInt(observation(i)));
    }
}
