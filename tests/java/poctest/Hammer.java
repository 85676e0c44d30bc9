package poctest;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.utils.ObservationCollection;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.IntStream;
import java.util.stream.LongStream;

/**
 * Navigation through the bridge's proxy from many Java threads at once. Every wait is bounded:
 * a deadlock shows as a TimeoutException in Python, not as a hung test.
 */
public final class Hammer {
    /** A null observation, an empty set's first tick, a contains that threw. */
    public static final long NONE = Long.MIN_VALUE;
    /** Longs per target in {@link #answers}. */
    public static final int WIDTH = 9;

    private Hammer() {}

    /**
     * Per target: the ticks of ceiling, floor, higher and lower; contains as 1 or 0; the sizes of
     * headSet(t, true), tailSet(t, false) and subSet(t, true, t + 25, false); the first tick of
     * tailSet(t, true).
     */
    public static long[] answers(ObservationCollection<?> c, long[] targets) {
        long[] out = new long[targets.length * WIDTH];
        for (int i = 0; i < targets.length; i++) {
            long t = targets[i];
            int k = i * WIDTH;
            out[k] = tick(c.ceiling(t));
            out[k + 1] = tick(c.floor(t));
            out[k + 2] = tick(c.higher(t));
            out[k + 3] = tick(c.lower(t));
            out[k + 4] = contains(c, t);
            out[k + 5] = c.headSet(t, true).size();
            out[k + 6] = c.tailSet(t, false).size();
            out[k + 7] = c.subSet(t, true, t + 25, false).size();
            ObservationCollection<?> tail = c.tailSet(t, true);
            out[k + 8] = tail.isEmpty() ? NONE : tail.first().getTimeTick();
        }
        return out;
    }

    private static long tick(Observation<?> o) {
        return o == null ? NONE : o.getTimeTick();
    }

    private static long contains(ObservationCollection<?> c, long t) {
        try {
            return c.contains(t) ? 1 : 0;
        } catch (RuntimeException e) {  // above the last tick the answer is left open
            return NONE;
        }
    }

    /**
     * {@code threads} threads each compute {@link #answers} {@code rounds} times; returns, per
     * thread, how many rounds differed from {@code expected}.
     */
    public static int[] threads(ObservationCollection<?> c, long[] targets, long[] expected, int threads, int rounds,
            long timeoutMillis) throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(threads, Hammer::daemon);
        try {
            List<Future<Integer>> done = new ArrayList<>();
            for (int i = 0; i < threads; i++) {
                done.add(pool.submit(() -> {
                    int differed = 0;
                    for (int r = 0; r < rounds; r++) {
                        if (!java.util.Arrays.equals(answers(c, targets), expected)) differed++;
                    }
                    return differed;
                }));
            }
            int[] out = new int[threads];
            long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMillis);
            for (int i = 0; i < threads; i++) {
                out[i] = done.get(i).get(Math.max(0, deadline - System.nanoTime()), TimeUnit.NANOSECONDS);
            }
            return out;
        } finally {
            pool.shutdownNow();
        }
    }

    /** {@link #answers} of each target computed in parallel by the common fork-join pool. */
    public static long[] parallel(ObservationCollection<?> c, long[] targets, long timeoutMillis) throws Exception {
        return bounded(() -> {
            return IntStream.range(0, targets.length)
                    .parallel()
                    .mapToObj(i -> answers(c, new long[] {targets[i]}))
                    .flatMapToLong(LongStream::of)
                    .toArray();
        }, timeoutMillis);
    }

    /** The sum of the ticks, read by the collection's own parallel stream. */
    public static long parallelTickSum(ObservationCollection<?> c, long timeoutMillis) throws Exception {
        return bounded(() -> c.parallelStream().mapToLong(Observation::getTimeTick).sum(), timeoutMillis);
    }

    private static <T> T bounded(java.util.concurrent.Callable<T> work, long timeoutMillis) throws Exception {
        ExecutorService one = Executors.newSingleThreadExecutor(Hammer::daemon);
        try {
            return one.submit(work).get(timeoutMillis, TimeUnit.MILLISECONDS);
        } finally {
            one.shutdownNow();
        }
    }

    private static Thread daemon(Runnable r) {
        Thread t = new Thread(r, "hammer");
        t.setDaemon(true);
        return t;
    }
}
