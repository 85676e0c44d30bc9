package com.veltra.research.time_series.core.utils.python;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.utils.TRS;

import java.nio.LongBuffer;
import java.util.AbstractCollection;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collection;
import java.util.Iterator;
import java.util.List;
import java.util.NoSuchElementException;
import java.util.Objects;
import java.util.Spliterator;
import java.util.function.Consumer;
import java.util.function.DoubleConsumer;
import java.util.function.IntConsumer;
import java.util.function.LongConsumer;
import java.util.function.ToDoubleFunction;
import java.util.function.ToIntFunction;
import java.util.function.ToLongFunction;
import java.util.stream.Stream;

/**
 * Reads the observations of a Python-held collection in place, from a window on its time-tick
 * buffer and its value storage.
 *
 * <p>Observation i has tick {@code timeTicks.get(timeTicks.position() + i)}; there are
 * {@code limit - position} of them, both taken when the utility is made, from a duplicate of its
 * own (what the caller does with its buffers later changes nothing here). Only absolute reads are
 * used and the buffers' position and limit are never touched, so a utility is safe to read from
 * any number of threads.
 */
public abstract class PythonObservationCollectionUtils<T> implements Iterable<Observation<T>> {
    private final LongBuffer timeTicks;
    private final int first;
    private final int size;

    protected PythonObservationCollectionUtils(LongBuffer timeTicks) {
        // Our own copy of position and limit: the caller may move the buffer's later.
        this.timeTicks = Objects.requireNonNull(timeTicks, "timeTicks").duplicate();
        this.first = this.timeTicks.position();
        this.size = this.timeTicks.limit() - first;
    }

    /** Value of observation i; i is already known to lie in [0, size). */
    protected abstract T valueAt(int i);

    /** Observation i, i already checked; scalar typed storage overrides it to keep the value unboxed. */
    Observation<T> observation(int i) {
        return new Observation<>(tick(i), valueAt(i));
    }

    // The loops of the mapped streams. Scalar typed storage repeats them word for word: each copy
    // has a type profile of its own, so the mappers applied to other kinds of storage do not make
    // its calls megamorphic, and where they inline the observations are never allocated.
    void forEachDouble(int from, int to, ToDoubleFunction<? super Observation<T>> mapper, DoubleConsumer action) {
        for (int i = from; i < to; i++) action.accept(mapper.applyAsDouble(observation(i)));
    }

    void forEachLong(int from, int to, ToLongFunction<? super Observation<T>> mapper, LongConsumer action) {
        for (int i = from; i < to; i++) action.accept(mapper.applyAsLong(observation(i)));
    }

    void forEachInt(int from, int to, ToIntFunction<? super Observation<T>> mapper, IntConsumer action) {
        for (int i = from; i < to; i++) action.accept(mapper.applyAsInt(observation(i)));
    }

    /** Tick of observation i, i already checked. */
    final long tick(int i) {
        return timeTicks.get(first + i);
    }

    public final int size() {
        return size;
    }

    public final boolean isEmpty() {
        return size == 0;
    }

    public final long getTimeTick(int i) {
        return tick(Objects.checkIndex(i, size));
    }

    public final Observation<T> getObservation(int i) {
        Objects.checkIndex(i, size);
        return observation(i);
    }

    @Override
    public Iterator<Observation<T>> iterator() {
        return new Iterator<>() {
            private int next = 0;

            @Override
            public boolean hasNext() {
                return next < size;
            }

            @Override
            public Observation<T> next() {
                if (next >= size) throw new NoSuchElementException();
                return observation(next++);
            }
        };
    }

    public Iterator<Observation<T>> descendingIterator() {
        return new Iterator<>() {
            private int next = size - 1;

            @Override
            public boolean hasNext() {
                return next >= 0;
            }

            @Override
            public Observation<T> next() {
                if (next < 0) throw new NoSuchElementException();
                return observation(next--);
            }
        };
    }

    @Override
    public Spliterator<Observation<T>> spliterator() {
        return new RangeSpliterator(0, size);
    }

    public Stream<Observation<T>> stream() {
        return new ObservationStream<>(new RangeSpliterator(0, size), false);
    }

    public Stream<Observation<T>> parallelStream() {
        return new ObservationStream<>(new RangeSpliterator(0, size), true);
    }

    @Override
    public void forEach(Consumer<? super Observation<T>> action) {
        Objects.requireNonNull(action, "action");
        for (int i = 0; i < size; i++) action.accept(observation(i));
    }

    /** A new list of the observations, the caller's to change. */
    public List<Observation<T>> toList() {
        List<Observation<T>> list = new ArrayList<>(size);
        for (int i = 0; i < size; i++) list.add(observation(i));
        return list;
    }

    /** A read-only view: nothing is copied, observations are read when visited. */
    public Collection<Observation<T>> toCollection() {
        return new AbstractCollection<>() {
            @Override
            public Iterator<Observation<T>> iterator() {
                return PythonObservationCollectionUtils.this.iterator();
            }

            @Override
            public Spliterator<Observation<T>> spliterator() {
                return PythonObservationCollectionUtils.this.spliterator();
            }

            @Override
            public int size() {
                return size;
            }
        };
    }

    public Object[] toArray() {
        Object[] array = new Object[size];
        for (int i = 0; i < size; i++) array[i] = observation(i);
        return array;
    }

    /** As {@link Collection#toArray(Object[])}: fills {@code a} if it is large enough. */
    public <A> A[] toArray(A[] a) {
        A[] array = a.length >= size ? a : Arrays.copyOf(a, size);
        Object[] slots = array;
        for (int i = 0; i < size; i++) slots[i] = observation(i);
        if (array.length > size) array[size] = null;
        return array;
    }

    /** Ticks, or date-times when a TRS is given. */
    public String toString(TRS trs) {
        StringBuilder sb = new StringBuilder("[");
        for (int i = 0; i < size; i++) {
            if (i > 0) sb.append(", ");
            observation(i).appendTo(sb, trs);
        }
        return sb.append(']').toString();
    }

    @Override
    public String toString() {
        return toString(null);
    }

    /** Positions [index, fence), halved by position so parallel streams divide the work without locking. */
    private abstract static class Range {
        int index;
        final int fence;

        Range(int index, int fence) {
            this.index = index;
            this.fence = fence;
        }

        /** Start of the prefix to split off, or -1; the prefix ends where this range now starts. */
        final int split() {
            int lo = index;
            int mid = (lo + fence) >>> 1;
            if (lo >= mid) return -1;
            index = mid;
            return lo;
        }

        public final long estimateSize() {
            return fence - index;
        }

        public final int characteristics() {
            return Spliterator.SIZED | Spliterator.SUBSIZED | Spliterator.ORDERED | Spliterator.IMMUTABLE
                    | Spliterator.NONNULL;
        }
    }

    final class RangeSpliterator extends Range implements Spliterator<Observation<T>> {
        RangeSpliterator(int index, int fence) {
            super(index, fence);
        }

        @Override
        public boolean tryAdvance(Consumer<? super Observation<T>> action) {
            Objects.requireNonNull(action, "action");
            if (index >= fence) return false;
            action.accept(observation(index++));
            return true;
        }

        @Override
        public void forEachRemaining(Consumer<? super Observation<T>> action) {
            Objects.requireNonNull(action, "action");
            int i = index;
            int end = fence;
            index = end;
            for (; i < end; i++) action.accept(observation(i));
        }

        @Override
        public Spliterator<Observation<T>> trySplit() {
            int lo = split();
            return lo < 0 ? null : new RangeSpliterator(lo, index);
        }

        /** The rest of this range, each observation mapped as it is read. */
        Spliterator.OfDouble toDoubles(ToDoubleFunction<? super Observation<T>> mapper) {
            return new Doubles(index, fence, mapper);
        }

        Spliterator.OfLong toLongs(ToLongFunction<? super Observation<T>> mapper) {
            return new Longs(index, fence, mapper);
        }

        Spliterator.OfInt toInts(ToIntFunction<? super Observation<T>> mapper) {
            return new Ints(index, fence, mapper);
        }
    }

    private final class Doubles extends Range implements Spliterator.OfDouble {
        private final ToDoubleFunction<? super Observation<T>> mapper;

        Doubles(int index, int fence, ToDoubleFunction<? super Observation<T>> mapper) {
            super(index, fence);
            this.mapper = mapper;
        }

        @Override
        public boolean tryAdvance(DoubleConsumer action) {
            Objects.requireNonNull(action, "action");
            if (index >= fence) return false;
            action.accept(mapper.applyAsDouble(observation(index++)));
            return true;
        }

        @Override
        public void forEachRemaining(DoubleConsumer action) {
            Objects.requireNonNull(action, "action");
            int i = index;
            index = fence;
            forEachDouble(i, fence, mapper, action);
        }

        @Override
        public Spliterator.OfDouble trySplit() {
            int lo = split();
            return lo < 0 ? null : new Doubles(lo, index, mapper);
        }
    }

    private final class Longs extends Range implements Spliterator.OfLong {
        private final ToLongFunction<? super Observation<T>> mapper;

        Longs(int index, int fence, ToLongFunction<? super Observation<T>> mapper) {
            super(index, fence);
            this.mapper = mapper;
        }

        @Override
        public boolean tryAdvance(LongConsumer action) {
            Objects.requireNonNull(action, "action");
            if (index >= fence) return false;
            action.accept(mapper.applyAsLong(observation(index++)));
            return true;
        }

        @Override
        public void forEachRemaining(LongConsumer action) {
            Objects.requireNonNull(action, "action");
            int i = index;
            index = fence;
            forEachLong(i, fence, mapper, action);
        }

        @Override
        public Spliterator.OfLong trySplit() {
            int lo = split();
            return lo < 0 ? null : new Longs(lo, index, mapper);
        }
    }

    private final class Ints extends Range implements Spliterator.OfInt {
        private final ToIntFunction<? super Observation<T>> mapper;

        Ints(int index, int fence, ToIntFunction<? super Observation<T>> mapper) {
            super(index, fence);
            this.mapper = mapper;
        }

        @Override
        public boolean tryAdvance(IntConsumer action) {
            Objects.requireNonNull(action, "action");
            if (index >= fence) return false;
            action.accept(mapper.applyAsInt(observation(index++)));
            return true;
        }

        @Override
        public void forEachRemaining(IntConsumer action) {
            Objects.requireNonNull(action, "action");
            int i = index;
            index = fence;
            forEachInt(i, fence, mapper, action);
        }

        @Override
        public Spliterator.OfInt trySplit() {
            int lo = split();
            return lo < 0 ? null : new Ints(lo, index, mapper);
        }
    }
}
