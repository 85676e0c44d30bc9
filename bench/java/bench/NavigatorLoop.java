package bench;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.utils.ObservationCollection;

import java.nio.DoubleBuffer;
import java.nio.LongBuffer;
import java.util.Arrays;

/** Java halves of the navigator's benchmarks. */
public final class NavigatorLoop {
    private NavigatorLoop() {}

    /** Sum of the ceiling ticks of targets[from, to), asked through the interface. */
    static long ceilingSum(ObservationCollection<?> c, long[] targets, int from, int to) {
        long sum = 0;
        for (int i = from; i < to; i++) {
            Observation<?> o = c.ceiling(targets[i]);
            if (o != null) sum += o.getTimeTick();
        }
        return sum;
    }

    /** A share of the targets: the sum of the ceiling ticks of targets[from, to). */
    interface Share {
        long sum(int from, int to);
    }

    /** The same sum with the targets split into one contiguous share per thread, all run at once. */
    public static long ceilingSumInThreads(ObservationCollection<?> c, long[] targets, int threads)
            throws InterruptedException {
        return inThreads(targets.length, threads, (from, to) -> ceilingSum(c, targets, from, to));
    }

    /** The floor of the row above: the search and Observation written in Java alone, in threads. */
    public static long ceilingSumInJavaInThreads(LongBuffer ticks, DoubleBuffer values, long[] targets, int threads)
            throws InterruptedException {
        return inThreads(targets.length, threads,
                (from, to) -> NavigationLoop.ceilingSumInJava(ticks, values, Arrays.copyOfRange(targets, from, to)));
    }

    static long inThreads(int count, int threads, Share share) throws InterruptedException {
        long[] sums = new long[threads];
        Thread[] workers = new Thread[threads];
        for (int k = 0; k < threads; k++) {
            final int which = k;
            final int from = (int) ((long) count * k / threads);
            final int to = (int) ((long) count * (k + 1) / threads);
            workers[k] = new Thread(() -> sums[which] = share.sum(from, to));
            workers[k].start();
        }
        long sum = 0;
        for (int k = 0; k < threads; k++) {
            workers[k].join();
            sum += sums[k];
        }
        return sum;
    }
}
