package bench;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.utils.ObservationCollection;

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

    /** The same sum with the targets split into one contiguous share per thread, all run at once. */
    public static long ceilingSumInThreads(ObservationCollection<?> c, long[] targets, int threads)
            throws InterruptedException {
        long[] sums = new long[threads];
        Thread[] workers = new Thread[threads];
        for (int k = 0; k < threads; k++) {
            final int share = k;
            final int from = (int) ((long) targets.length * k / threads);
            final int to = (int) ((long) targets.length * (k + 1) / threads);
            workers[k] = new Thread(() -> sums[share] = ceilingSum(c, targets, from, to));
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
