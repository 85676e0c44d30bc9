package com.veltra.research.time_series.core.utils;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.timeseries.TimeSeries;

import java.nio.LongBuffer;
import java.util.Collection;
import java.util.Iterator;
import java.util.List;
import java.util.Spliterator;
import java.util.function.Consumer;
import java.util.stream.Stream;

/**
 * A read-only set of observations ordered by time tick, navigable by tick.
 *
 * <p>Every method is abstract, the ones {@link Iterable} and {@link Object} already give included:
 * an implementation written in Python must answer each name itself, and the bridge only checks
 * abstract methods.
 *
 * <p>Keyed collections: {@code getVectorLength()}, {@code getValueBuffer()} and
 * {@code getValueList()} give a {@link java.util.Map} from key to the key's entry; the per-key
 * forms give one entry.
 */
public interface ObservationCollection<T> extends Iterable<Observation<T>> {
    /** Vector length (0 for scalar values) as a {@link Number}, or a Map of them when keyed. */
    Object getVectorLength();

    Object getVectorLength(Object key);

    boolean contains(long timeTick);

    boolean containsAll(Collection<Long> timeTicks);

    @Override
    Iterator<Observation<T>> iterator();

    @Override
    void forEach(Consumer<? super Observation<T>> action);

    Stream<Observation<T>> parallelStream();

    @Override
    Spliterator<Observation<T>> spliterator();

    Stream<Observation<T>> stream();

    Object[] toArray();

    <A> A[] toArray(A[] a);

    /** Least observation with a tick at or above the given one, or null. */
    Observation<T> ceiling(long timeTick);

    /** Greatest observation with a tick at or below the given one, or null. */
    Observation<T> floor(long timeTick);

    ObservationCollection<T> headSet(long toTimeTick, boolean toInclusive);

    ObservationCollection<T> tailSet(long fromTimeTick, boolean fromInclusive);

    Iterator<Observation<T>> descendingIterator();

    ObservationCollection<T> subSet(long fromTimeTick, boolean fromInclusive, long toTimeTick, boolean toInclusive);

    Observation<T> first();

    Observation<T> last();

    /** Least observation with a tick strictly above the given one, or null. */
    Observation<T> higher(long timeTick);

    /** Greatest observation with a tick strictly below the given one, or null. */
    Observation<T> lower(long timeTick);

    TimeSeries<T> toTimeSeries();

    TimeSeries<T> toTimeSeries(TRS trs);

    Collection<Observation<T>> toCollection();

    List<Observation<T>> toList();

    int size();

    boolean isEmpty();

    /** The time reference system, or null. */
    TRS getTRS();

    boolean isPythonBacked();

    /** False when the values are held in a Java list rather than a direct buffer. */
    boolean isDirectBuffer();

    boolean isDirectBuffer(Object key);

    boolean bufferIsDict();

    /** The typed buffer or the list holding the values. */
    Object getValueBuffer();

    Object getValueBuffer(Object key);

    Object getValueList();

    Object getValueList(Object key);

    LongBuffer getTimeTickBuffer();

    /** Keys of keyed storage; null for a view of unkeyed storage; throws for a collection built from unkeyed values. */
    List<Object> getKeys();

    /** The utility reading this collection's observations. */
    Object getPythonUtil();

    @Override
    String toString();
}
