package com.veltra.research.time_series.core.utils.python;

import com.veltra.research.time_series.core.observation.Observation;

import java.util.Comparator;
import java.util.Iterator;
import java.util.List;
import java.util.Objects;
import java.util.Optional;
import java.util.Spliterator;
import java.util.function.BiConsumer;
import java.util.function.BiFunction;
import java.util.function.BinaryOperator;
import java.util.function.Consumer;
import java.util.function.Function;
import java.util.function.IntFunction;
import java.util.function.Predicate;
import java.util.function.Supplier;
import java.util.function.ToDoubleFunction;
import java.util.function.ToIntFunction;
import java.util.function.ToLongFunction;
import java.util.stream.Collector;
import java.util.stream.DoubleStream;
import java.util.stream.IntStream;
import java.util.stream.LongStream;
import java.util.stream.Stream;
import java.util.stream.StreamSupport;

/**
 * A utility's stream: the platform's stream over the utility's spliterator, except that
 * {@code mapToDouble}, {@code mapToLong} and {@code mapToInt} at its head call the mapper from a loop
 * of the utility's own. The platform calls the mappers of all streams from one shared place, which
 * soon sees many of them and then hands each observation to a call the compiler cannot look into,
 * so every observation is allocated. Our loop only sees the mappers applied to these collections;
 * where it can inline them, the observations it makes never reach the heap.
 *
 * <p>All state (parallel or not, close handlers, already used or closed) is the platform stream's.
 * The fast path takes the platform stream's spliterator, which uses it up as any operation would.
 */
final class ObservationStream<T> implements Stream<Observation<T>> {
    private final PythonObservationCollectionUtils<T>.RangeSpliterator source;
    private final Stream<Observation<T>> head;

    ObservationStream(PythonObservationCollectionUtils<T>.RangeSpliterator source, boolean parallel) {
        this.source = source;
        this.head = StreamSupport.stream(source, parallel);
    }

    // Marks the platform stream consumed, throwing as it does once it is linked or closed.
    private PythonObservationCollectionUtils<T>.RangeSpliterator source() {
        head.spliterator();
        return source;
    }

    @Override
    public DoubleStream mapToDouble(ToDoubleFunction<? super Observation<T>> mapper) {
        Objects.requireNonNull(mapper);
        boolean parallel = head.isParallel();
        return StreamSupport.doubleStream(source().toDoubles(mapper), parallel).onClose(head::close);
    }

    @Override
    public LongStream mapToLong(ToLongFunction<? super Observation<T>> mapper) {
        Objects.requireNonNull(mapper);
        boolean parallel = head.isParallel();
        return StreamSupport.longStream(source().toLongs(mapper), parallel).onClose(head::close);
    }

    @Override
    public IntStream mapToInt(ToIntFunction<? super Observation<T>> mapper) {
        Objects.requireNonNull(mapper);
        boolean parallel = head.isParallel();
        return StreamSupport.intStream(source().toInts(mapper), parallel).onClose(head::close);
    }

    // ---- the rest is the platform stream's; calls that return it return this instead

    @Override
    public Stream<Observation<T>> sequential() {
        head.sequential();
        return this;
    }

    @Override
    public Stream<Observation<T>> parallel() {
        head.parallel();
        return this;
    }

    @Override
    public Stream<Observation<T>> onClose(Runnable closeHandler) {
        head.onClose(closeHandler);
        return this;
    }

    @Override
    public boolean isParallel() {
        return head.isParallel();
    }

    @Override
    public void close() {
        head.close();
    }

    @Override
    public Stream<Observation<T>> unordered() {
        return head.unordered();
    }

    @Override
    public Iterator<Observation<T>> iterator() {
        return head.iterator();
    }

    @Override
    public Spliterator<Observation<T>> spliterator() {
        return head.spliterator();
    }

    @Override
    public Stream<Observation<T>> filter(Predicate<? super Observation<T>> predicate) {
        return head.filter(predicate);
    }

    @Override
    public <R> Stream<R> map(Function<? super Observation<T>, ? extends R> mapper) {
        return head.map(mapper);
    }

    @Override
    public <R> Stream<R> flatMap(Function<? super Observation<T>, ? extends Stream<? extends R>> mapper) {
        return head.flatMap(mapper);
    }

    @Override
    public IntStream flatMapToInt(Function<? super Observation<T>, ? extends IntStream> mapper) {
        return head.flatMapToInt(mapper);
    }

    @Override
    public LongStream flatMapToLong(Function<? super Observation<T>, ? extends LongStream> mapper) {
        return head.flatMapToLong(mapper);
    }

    @Override
    public DoubleStream flatMapToDouble(Function<? super Observation<T>, ? extends DoubleStream> mapper) {
        return head.flatMapToDouble(mapper);
    }

    @Override
    public <R> Stream<R> mapMulti(BiConsumer<? super Observation<T>, ? super Consumer<R>> mapper) {
        return head.mapMulti(mapper);
    }

    @Override
    public IntStream mapMultiToInt(BiConsumer<? super Observation<T>, ? super java.util.function.IntConsumer> mapper) {
        return head.mapMultiToInt(mapper);
    }

    @Override
    public LongStream mapMultiToLong(
            BiConsumer<? super Observation<T>, ? super java.util.function.LongConsumer> mapper) {
        return head.mapMultiToLong(mapper);
    }

    @Override
    public DoubleStream mapMultiToDouble(
            BiConsumer<? super Observation<T>, ? super java.util.function.DoubleConsumer> mapper) {
        return head.mapMultiToDouble(mapper);
    }

    @Override
    public Stream<Observation<T>> distinct() {
        return head.distinct();
    }

    @Override
    public Stream<Observation<T>> sorted() {
        return head.sorted();
    }

    @Override
    public Stream<Observation<T>> sorted(Comparator<? super Observation<T>> comparator) {
        return head.sorted(comparator);
    }

    @Override
    public Stream<Observation<T>> peek(Consumer<? super Observation<T>> action) {
        return head.peek(action);
    }

    @Override
    public Stream<Observation<T>> limit(long maxSize) {
        return head.limit(maxSize);
    }

    @Override
    public Stream<Observation<T>> skip(long n) {
        return head.skip(n);
    }

    @Override
    public Stream<Observation<T>> takeWhile(Predicate<? super Observation<T>> predicate) {
        return head.takeWhile(predicate);
    }

    @Override
    public Stream<Observation<T>> dropWhile(Predicate<? super Observation<T>> predicate) {
        return head.dropWhile(predicate);
    }

    @Override
    public void forEach(Consumer<? super Observation<T>> action) {
        head.forEach(action);
    }

    @Override
    public void forEachOrdered(Consumer<? super Observation<T>> action) {
        head.forEachOrdered(action);
    }

    @Override
    public Object[] toArray() {
        return head.toArray();
    }

    @Override
    public <A> A[] toArray(IntFunction<A[]> generator) {
        return head.toArray(generator);
    }

    @Override
    public Observation<T> reduce(Observation<T> identity, BinaryOperator<Observation<T>> accumulator) {
        return head.reduce(identity, accumulator);
    }

    @Override
    public Optional<Observation<T>> reduce(BinaryOperator<Observation<T>> accumulator) {
        return head.reduce(accumulator);
    }

    @Override
    public <U> U reduce(U identity, BiFunction<U, ? super Observation<T>, U> accumulator, BinaryOperator<U> combiner) {
        return head.reduce(identity, accumulator, combiner);
    }

    @Override
    public <R> R collect(
            Supplier<R> supplier, BiConsumer<R, ? super Observation<T>> accumulator, BiConsumer<R, R> combiner) {
        return head.collect(supplier, accumulator, combiner);
    }

    @Override
    public <R, A> R collect(Collector<? super Observation<T>, A, R> collector) {
        return head.collect(collector);
    }

    @Override
    public List<Observation<T>> toList() {
        return head.toList();
    }

    @Override
    public Optional<Observation<T>> min(Comparator<? super Observation<T>> comparator) {
        return head.min(comparator);
    }

    @Override
    public Optional<Observation<T>> max(Comparator<? super Observation<T>> comparator) {
        return head.max(comparator);
    }

    @Override
    public long count() {
        return head.count();
    }

    @Override
    public boolean anyMatch(Predicate<? super Observation<T>> predicate) {
        return head.anyMatch(predicate);
    }

    @Override
    public boolean allMatch(Predicate<? super Observation<T>> predicate) {
        return head.allMatch(predicate);
    }

    @Override
    public boolean noneMatch(Predicate<? super Observation<T>> predicate) {
        return head.noneMatch(predicate);
    }

    @Override
    public Optional<Observation<T>> findFirst() {
        return head.findFirst();
    }

    @Override
    public Optional<Observation<T>> findAny() {
        return head.findAny();
    }
}
