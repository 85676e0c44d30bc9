package bench;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.utils.ObservationCollection;

import java.nio.DoubleBuffer;
import java.nio.LongBuffer;

/** Java halves of the navigation benchmarks. */
public final class NavigationLoop {
    private NavigationLoop() {}

    /** Sum of the ceiling ticks of the targets, asked one by one through the interface. */
    public static long ceilingSum(ObservationCollection<?> c, long[] targets) {
        long sum = 0;
        for (long t : targets) {
            Observation<?> o = c.ceiling(t);
            if (o != null) sum += o.getTimeTick();
        }
        return sum;
    }

    /**
     * The same answers with no bridge: a bisection of the collection's own buffers in Java and
     * the observation made from them, what a ceiling costs where Python is not called.
     */
    public static long ceilingSumInJava(LongBuffer ticks, DoubleBuffer values, long[] targets) {
        final int n = ticks.limit();
        long sum = 0;
        for (long t : targets) {
            int l = 0, r = n;
            while (l < r) {
                int m = (l + r) >>> 1;
                if (ticks.get(m) < t) l = m + 1;
                else r = m;
            }
            if (l < n) {
                Observation<Double> o = Observation.ofDouble(ticks.get(l), values.get(l));
                sum += o.getTimeTick();
            }
        }
        return sum;
    }
}
