package poctest;

import com.veltra.research.time_series.core.utils.ObservationCollection;

/** One navigation call with the same tick many times over, as a Java loop makes it. */
public final class TargetLoop {
    private TargetLoop() {}

    /** How many of {@code times} calls answered null (or false, for contains). */
    public static int misses(ObservationCollection<?> c, String method, long tick, int times) {
        int misses = 0;
        for (int i = 0; i < times; i++) {
            boolean found;
            switch (method) {
                case "ceiling": found = c.ceiling(tick) != null; break;
                case "floor": found = c.floor(tick) != null; break;
                case "higher": found = c.higher(tick) != null; break;
                case "lower": found = c.lower(tick) != null; break;
                case "contains": found = c.contains(tick); break;
                default: throw new IllegalArgumentException(method);
            }
            if (!found) misses++;
        }
        return misses;
    }
}
