package bench;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.utils.ObservationCollection;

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
}
