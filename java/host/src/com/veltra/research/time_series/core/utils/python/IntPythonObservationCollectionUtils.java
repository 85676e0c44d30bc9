package com.veltra.research.time_series.core.utils.python;

import com.veltra.research.time_series.core.observation.Observation;

import java.nio.IntBuffer;
import java.nio.LongBuffer;
import java.util.Objects;
import java.util.function.DoubleConsumer;
import java.util.function.IntConsumer;
import java.util.function.LongConsumer;
import java.util.function.ToDoubleFunction;
import java.util.function.ToIntFunction;
import java.util.function.ToLongFunction;

/** Scalar int values: observation i reads element {@code values.position() + i}. */
public final class IntPythonObservationCollectionUtils extends PythonObservationCollectionUtils<Integer> {
    private final IntBuffer values;
    private final int first;

    public IntPythonObservationCollectionUtils(LongBuffer timeTicks, IntBuffer values) {
        super(timeTicks);
        // Our own copy of position and limit: the caller may move the buffer's later.
        this.values = Objects.requireNonNull(values, "values").duplicate();
        this.first = this.values.position();
    }

    @Override
    protected Integer valueAt(int i) {
        return values.get(first + i);
    }

    @Override
    Observation<Integer> observation(int i) {
        return Observation.ofInt(tick(i), values.get(first + i));
    }

    // Copies of the base class's loops, for a type profile of their own.
    @Override
    void forEachDouble(int from, int to, ToDoubleFunction<? super Observation<Integer>> mapper, DoubleConsumer action) {
        for (int i = from; i < to; i++) action.accept(mapper.applyAsDouble(observation(i)));
    }

    @Override
    void forEachLong(int from, int to, ToLongFunction<? super Observation<Integer>> mapper, LongConsumer action) {
        for (int i = from; i < to; i++) action.accept(mapper.applyAsLong(observation(i)));
    }

    @Override
    void forEachInt(int from, int to, ToIntFunction<? super Observation<Integer>> mapper, IntConsumer action) {
        for (int i = from; i < to; i++) action.accept(mapper.applyAsInt(observation(i)));
    }
}
