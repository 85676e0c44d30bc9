package morvane.navigation;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.timeseries.TimeSeries;
import com.veltra.research.time_series.core.utils.ObservationCollection;
import com.veltra.research.time_series.core.utils.TRS;
import com.veltra.research.time_series.core.utils.python.PythonObservationCollectionUtils;

import java.nio.LongBuffer;
import java.util.Collection;
import java.util.Iterator;
import java.util.List;
import java.util.NoSuchElementException;
import java.util.Objects;
import java.util.Spliterator;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Consumer;
import java.util.function.Supplier;
import java.util.stream.Stream;

/**
 * A Python-backed collection navigated in Java: {@link #of} reads the collection's tick buffer, size
 * and utility once, then answers {@code first}, {@code last}, {@code ceiling}, {@code floor},
 * {@code higher}, {@code lower}, {@code contains}, {@code containsAll}, {@code size},
 * {@code isEmpty}, iteration, streams and the array and list conversions over the same memory,
 * without calling Python and so without the interpreter lock: any number of Java threads may
 * navigate one navigator at once. {@code headSet}, {@code tailSet} and {@code subSet} give
 * navigators over a window of the same buffers. Observations are those of the collection's utility
 * ({@code getObservation(i)}), so they equal what the collection itself returns.
 *
 * <p>Everything else ({@code getTRS}, {@code toTimeSeries}, {@code getPythonUtil}, the buffers,
 * value lists, keys and vector lengths, {@code toString}) is asked of the Python collection it was
 * made from; for a range taken here, of the collection's own range of the same bounds, made on the
 * first such call.
 *
 * <p>Use it for hot Java loops over a collection that nobody changes. It bypasses Python: a
 * subclass that overrides a search or a point query, and attributes rebound after the navigator was
 * made, are not seen, and the answers are those of the collection as it was when {@code of} was
 * called. Like the collection, it takes the ticks to ascend. Where the collection has no answer it
 * returns null; where the collection raises (a point query on an empty collection) it throws
 * {@link NoSuchElementException}.
 */
public final class ObservationNavigator<T> implements ObservationCollection<T> {
    private final LongBuffer ticks;  // a duplicate, read only by absolute index
    private final PythonObservationCollectionUtils<T> util;
    private final int offset;  // position of observation 0 in ticks and util
    private final int size;
    private final Supplier<ObservationCollection<T>> pythonRange;
    private final AtomicReference<ObservationCollection<T>> python = new AtomicReference<>();

    private ObservationNavigator(LongBuffer ticks, PythonObservationCollectionUtils<T> util, int offset, int size,
            Supplier<ObservationCollection<T>> pythonRange) {
        this.ticks = ticks;
        this.util = util;
        this.offset = offset;
        this.size = size;
        this.pythonRange = pythonRange;
    }

    /**
     * A navigator over the collection's memory. A navigator is returned as it is; any other
     * collection must be Python-backed: its utility a {@link PythonObservationCollectionUtils} over
     * as many ticks as its size and its time-tick buffer hold.
     */
    @SuppressWarnings("unchecked")
    public static <T> ObservationCollection<T> of(ObservationCollection<T> collection) {
        Objects.requireNonNull(collection, "collection");
        if (collection instanceof ObservationNavigator) return collection;
        Object util = collection.getPythonUtil();
        if (!(util instanceof PythonObservationCollectionUtils)) {
            throw new IllegalArgumentException("ObservationNavigator.of takes a Python-backed collection, whose "
                    + "getPythonUtil() is a PythonObservationCollectionUtils; this one's is "
                    + (util == null ? "null" : util.getClass().getName()));
        }
        LongBuffer tickBuffer = collection.getTimeTickBuffer();
        if (tickBuffer == null) throw new IllegalArgumentException("the collection's getTimeTickBuffer() is null");
        // Java code handed the buffer may have moved its position and limit: element 0 is the
        // first tick whatever they are, and the capacity is the number of ticks.
        LongBuffer ticks = tickBuffer.duplicate().clear();
        int size = collection.size();
        PythonObservationCollectionUtils<T> u = (PythonObservationCollectionUtils<T>) util;
        if (ticks.capacity() != size || u.size() != size) {
            throw new IllegalArgumentException("the collection's size (" + size + "), its time-tick buffer's capacity ("
                    + ticks.capacity() + ") and its utility's size (" + u.size() + ") differ");
        }
        ObservationNavigator<T> navigator = new ObservationNavigator<>(ticks, u, 0, size, null);
        navigator.python.set(collection);
        return navigator;
    }

    // ---- the searches: positions as the collection's own searches give them --------------------

    private long tick(int i) {
        return ticks.get(offset + i);
    }

    /** First position whose tick is at or above t (size when none is). */
    private int firstAtOrAbove(long t) {
        LongBuffer b = ticks;
        int base = offset, l = 0, r = size;
        while (l < r) {
            int m = (l + r) >>> 1;
            if (b.get(base + m) < t) l = m + 1;
            else r = m;
        }
        return l;
    }

    /** First position whose tick is above t (size when none is). */
    private int firstAbove(long t) {
        LongBuffer b = ticks;
        int base = offset, l = 0, r = size;
        while (l < r) {
            int m = (l + r) >>> 1;
            if (b.get(base + m) <= t) l = m + 1;
            else r = m;
        }
        return l;
    }

    /** The last position of t's run when t is present, else the first position above t; or -1. */
    private int ceilingIndex(long t) {
        int above = firstAbove(t);
        if (above > 0 && tick(above - 1) == t) return above - 1;
        return above < size ? above : -1;
    }

    /** The first position of t's run when t is present, else the last position below t; or -1. */
    private int floorIndex(long t) {
        int from = firstAtOrAbove(t);
        return from < size && tick(from) == t ? from : from - 1;
    }

    private int higherIndex(long t) {
        int above = firstAbove(t);
        return above < size ? above : -1;
    }

    private int lowerIndex(long t) {
        return firstAtOrAbove(t) - 1;
    }

    // ---- point queries ----------------------------------------------------------------------

    private Observation<T> observation(int i) {
        return util.getObservation(offset + i);
    }

    private Observation<T> at(int i) {
        return i < 0 ? null : observation(i);
    }

    private void requireObservations(String message) {
        if (size == 0) throw new NoSuchElementException(message);
    }

    @Override
    public Observation<T> first() {
        requireObservations("cannot get first of empty collection");
        return observation(0);
    }

    @Override
    public Observation<T> last() {
        requireObservations("cannot get last of empty collection");
        return observation(size - 1);
    }

    @Override
    public Observation<T> ceiling(long timeTick) {
        requireObservations("cannot get ceiling of empty collection");
        return at(ceilingIndex(timeTick));
    }

    @Override
    public Observation<T> floor(long timeTick) {
        requireObservations("cannot get first observation of empty collection");
        return at(floorIndex(timeTick));
    }

    @Override
    public Observation<T> higher(long timeTick) {
        requireObservations("cannot get higher of empty collection");
        return at(higherIndex(timeTick));
    }

    @Override
    public Observation<T> lower(long timeTick) {
        requireObservations("cannot get lower of empty collection");
        return at(lowerIndex(timeTick));
    }

    @Override
    public boolean contains(long timeTick) {
        requireObservations("cannot get ceiling of empty collection");
        int i = ceilingIndex(timeTick);
        return i >= 0 && tick(i) == timeTick;
    }

    /**
     * Whether every tick is contained; true for no ticks, also on an empty collection. Ticks may be
     * any boxed integer, or a Float or Double, contained when it equals a tick exactly.
     */
    @Override
    public boolean containsAll(Collection<Long> timeTicks) {
        Objects.requireNonNull(timeTicks, "timeTicks");
        for (Object t : timeTicks) {
            if (!containsTick(t)) return false;
        }
        return true;
    }

    private boolean containsTick(Object t) {
        if (t instanceof Long || t instanceof Integer || t instanceof Short || t instanceof Byte) {
            return contains(((Number) t).longValue());
        }
        if (t instanceof Double || t instanceof Float) {
            requireObservations("cannot get ceiling of empty collection");
            double d = ((Number) t).doubleValue();
            if (Double.isNaN(d)) throw new IllegalArgumentException("a time tick cannot be NaN");
            // Only a whole number within the range of long can equal a tick; 2^63 itself cannot.
            boolean whole = d == Math.rint(d) && d >= -0x1p63 && d < 0x1p63;
            return whole && contains((long) d);
        }
        if (t == null) throw new NullPointerException("containsAll was given a null time tick");
        throw new IllegalArgumentException("a time tick is a Long, not a " + t.getClass().getName());
    }

    @Override
    public int size() {
        return size;
    }

    @Override
    public boolean isEmpty() {
        return size == 0;
    }

    @Override
    public boolean isPythonBacked() {
        return true;
    }

    // ---- range views ------------------------------------------------------------------------

    /** First position of a tail or sub set. */
    private int rangeStart(long fromTimeTick, boolean fromInclusive) {
        return fromInclusive ? firstAtOrAbove(fromTimeTick) : firstAbove(fromTimeTick);
    }

    /** End (exclusive) of a head or sub set. */
    private int rangeStop(long toTimeTick, boolean toInclusive) {
        return toInclusive ? firstAbove(toTimeTick) : firstAtOrAbove(toTimeTick);
    }

    /** Positions [start, stop) of this one, none when stop is not above start. */
    private ObservationNavigator<T> range(int start, int stop, Supplier<ObservationCollection<T>> pythonRange) {
        int from = Math.min(start, size);
        return new ObservationNavigator<>(ticks, util, offset + from, Math.max(0, stop - from), pythonRange);
    }

    @Override
    public ObservationCollection<T> headSet(long toTimeTick, boolean toInclusive) {
        return range(0, rangeStop(toTimeTick, toInclusive), () -> python().headSet(toTimeTick, toInclusive));
    }

    @Override
    public ObservationCollection<T> tailSet(long fromTimeTick, boolean fromInclusive) {
        return range(
                rangeStart(fromTimeTick, fromInclusive), size, () -> python().tailSet(fromTimeTick, fromInclusive));
    }

    @Override
    public ObservationCollection<T> subSet(
            long fromTimeTick, boolean fromInclusive, long toTimeTick, boolean toInclusive) {
        return range(rangeStart(fromTimeTick, fromInclusive), rangeStop(toTimeTick, toInclusive),
                () -> python().subSet(fromTimeTick, fromInclusive, toTimeTick, toInclusive));
    }

    // ---- iteration: the utility's own over a whole collection, a window's otherwise ---------

    private boolean whole() {
        return offset == 0 && size == util.size();
    }

    @Override
    public Iterator<Observation<T>> iterator() {
        return whole() ? util.iterator() : new Window(0, size).ascending();
    }

    @Override
    public Iterator<Observation<T>> descendingIterator() {
        return whole() ? util.descendingIterator() : new Window(0, size).descending();
    }

    @Override
    public Spliterator<Observation<T>> spliterator() {
        return whole() ? util.spliterator() : new Window(0, size);
    }

    @Override
    public Stream<Observation<T>> stream() {
        return whole() ? util.stream() : java.util.stream.StreamSupport.stream(new Window(0, size), false);
    }

    @Override
    public Stream<Observation<T>> parallelStream() {
        return whole() ? util.parallelStream() : java.util.stream.StreamSupport.stream(new Window(0, size), true);
    }

    @Override
    public void forEach(Consumer<? super Observation<T>> action) {
        if (whole()) {
            util.forEach(action);
            return;
        }
        Objects.requireNonNull(action, "action");
        for (int i = 0; i < size; i++) action.accept(observation(i));
    }

    @Override
    public List<Observation<T>> toList() {
        if (whole()) return util.toList();
        List<Observation<T>> list = new java.util.ArrayList<>(size);
        for (int i = 0; i < size; i++) list.add(observation(i));
        return list;
    }

    @Override
    public Collection<Observation<T>> toCollection() {
        if (whole()) return util.toCollection();
        return new java.util.AbstractCollection<>() {
            @Override
            public Iterator<Observation<T>> iterator() {
                return ObservationNavigator.this.iterator();
            }

            @Override
            public Spliterator<Observation<T>> spliterator() {
                return ObservationNavigator.this.spliterator();
            }

            @Override
            public int size() {
                return size;
            }
        };
    }

    @Override
    public Object[] toArray() {
        if (whole()) return util.toArray();
        Object[] array = new Object[size];
        for (int i = 0; i < size; i++) array[i] = observation(i);
        return array;
    }

    @Override
    public <A> A[] toArray(A[] a) {
        if (whole()) return util.toArray(a);
        A[] array = a.length >= size ? a : java.util.Arrays.copyOf(a, size);
        Object[] slots = array;
        for (int i = 0; i < size; i++) slots[i] = observation(i);
        if (array.length > size) array[size] = null;
        return array;
    }

    /** Positions [index, fence) of this navigator, split in halves for parallel streams. */
    private final class Window implements Spliterator<Observation<T>> {
        private int index;
        private final int fence;

        Window(int index, int fence) {
            this.index = index;
            this.fence = fence;
        }

        Iterator<Observation<T>> ascending() {
            return new Iterator<>() {
                @Override
                public boolean hasNext() {
                    return index < fence;
                }

                @Override
                public Observation<T> next() {
                    if (index >= fence) throw new NoSuchElementException();
                    return observation(index++);
                }
            };
        }

        Iterator<Observation<T>> descending() {
            return new Iterator<>() {
                private int next = fence - 1;

                @Override
                public boolean hasNext() {
                    return next >= index;
                }

                @Override
                public Observation<T> next() {
                    if (next < index) throw new NoSuchElementException();
                    return observation(next--);
                }
            };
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
            index = fence;
            for (; i < fence; i++) action.accept(observation(i));
        }

        @Override
        public Spliterator<Observation<T>> trySplit() {
            int lo = index, mid = (lo + fence) >>> 1;
            if (lo >= mid) return null;
            index = mid;
            return new Window(lo, mid);
        }

        @Override
        public long estimateSize() {
            return fence - index;
        }

        @Override
        public int characteristics() {
            return Spliterator.SIZED | Spliterator.SUBSIZED | Spliterator.ORDERED | Spliterator.IMMUTABLE
                    | Spliterator.NONNULL;
        }
    }

    // ---- what needs Python: asked of the collection, or of its range of the same bounds --------

    /** The Python collection this one answers for; a range's is made on first use. */
    private ObservationCollection<T> python() {
        ObservationCollection<T> p = python.get();
        if (p != null) return p;
        // Made outside any lock: the call takes the interpreter lock. Threads that race make equal
        // ranges, and all of them keep the first.
        python.compareAndSet(null, Objects.requireNonNull(pythonRange.get(), "the collection returned no range"));
        return python.get();
    }

    @Override
    public TRS getTRS() {
        return python().getTRS();
    }

    @Override
    public TimeSeries<T> toTimeSeries() {
        return python().toTimeSeries();
    }

    @Override
    public TimeSeries<T> toTimeSeries(TRS trs) {
        return python().toTimeSeries(trs);
    }

    @Override
    public Object getPythonUtil() {
        return python().getPythonUtil();
    }

    @Override
    public Object getVectorLength() {
        return python().getVectorLength();
    }

    @Override
    public Object getVectorLength(Object key) {
        return python().getVectorLength(key);
    }

    @Override
    public boolean isDirectBuffer() {
        return python().isDirectBuffer();
    }

    @Override
    public boolean isDirectBuffer(Object key) {
        return python().isDirectBuffer(key);
    }

    @Override
    public boolean bufferIsDict() {
        return python().bufferIsDict();
    }

    @Override
    public Object getValueBuffer() {
        return python().getValueBuffer();
    }

    @Override
    public Object getValueBuffer(Object key) {
        return python().getValueBuffer(key);
    }

    @Override
    public Object getValueList() {
        return python().getValueList();
    }

    @Override
    public Object getValueList(Object key) {
        return python().getValueList(key);
    }

    @Override
    public LongBuffer getTimeTickBuffer() {
        return python().getTimeTickBuffer();
    }

    @Override
    public List<Object> getKeys() {
        return python().getKeys();
    }

    @Override
    public String toString() {
        return python().toString();
    }
}
