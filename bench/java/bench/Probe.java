package bench;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.utils.ObservationCollection;

import java.util.ArrayList;
import java.util.List;

/** Java halves of the benchmarks. */
public final class Probe {
    private Probe() {}

    /** What a user would do without the module: observations copied into a Java list. */
    public static List<Observation<Double>> buildList(long[] ticks, double[] values) {
        ArrayList<Observation<Double>> list = new ArrayList<>(ticks.length);
        for (int i = 0; i < ticks.length; i++) list.add(new Observation<>(ticks[i], values[i]));
        return list;
    }

    public static double streamSum(ObservationCollection<Double> c) {
        return c.stream().mapToDouble(Observation::getValue).sum();
    }

    public static double parallelSum(ObservationCollection<Double> c) {
        return c.parallelStream().mapToDouble(Observation::getValue).sum();
    }

    public static double listStreamSum(List<Observation<Double>> list) {
        return list.stream().mapToDouble(Observation::getValue).sum();
    }
}
