package demo;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.utils.ObservationCollection;

import morvane.navigation.ObservationNavigator;

import java.nio.DoubleBuffer;

/** Java code of the demo: it sees a Python collection only through the interface. */
public final class Reader {
    private Reader() {}

    /** Sums the values by streaming the observations. */
    public static double streamSum(ObservationCollection<Double> c) {
        return c.stream().mapToDouble(Observation::getValue).sum();
    }

    /** The same sum in parallel. */
    public static double parallelSum(ObservationCollection<Double> c) {
        return c.parallelStream().mapToDouble(Observation::getValue).sum();
    }

    /** Sums the values straight from the shared buffer: no observation objects at all. */
    public static double bufferSum(ObservationCollection<Double> c) {
        DoubleBuffer values = (DoubleBuffer) c.getValueBuffer();
        double sum = 0;
        for (int i = values.position(), end = values.limit(); i < end; i++) sum += values.get(i);
        return sum;
    }

    /** A few navigation questions, answered as text. */
    public static String navigate(ObservationCollection<Double> c, long t) {
        return "first " + c.first() + ", last " + c.last() + ", floor(" + t + ") " + c.floor(t) + ", ceiling(" + t
                + ") " + c.ceiling(t) + ", contains(" + t + ") " + c.contains(t);
    }

    /** The value in force at each time: the last observation at or before it (NaN before the first). */
    public static double[] sampleAt(ObservationCollection<Double> c, long[] times) {
        ObservationCollection<Double> fast = ObservationNavigator.of(c);  // reads the ticks' buffer once
        double[] out = new double[times.length];
        for (int i = 0; i < times.length; i++) {
            Observation<Double> o = fast.floor(times[i]);                 // no call into Python
            out[i] = o == null ? Double.NaN : o.getValue();
        }
        return out;
    }

    /** The mean value of the observations from `from` (included) to `to` (excluded): a view, streamed. */
    public static double windowMean(ObservationCollection<Double> c, long from, long to) {
        return c.subSet(from, true, to, false).stream().mapToDouble(Observation::getValue).average().orElse(Double.NaN);
    }

    /** The observations of the hour that starts at t, taken as a view and streamed. */
    public static String window(ObservationCollection<Double> c, long from, long to) {
        ObservationCollection<Double> view = c.subSet(from, true, to, false);
        double mean = view.stream().mapToDouble(Observation::getValue).average().orElse(Double.NaN);
        return view.size() + " observations from " + view.first() + " to " + view.last() + ", mean value " + mean;
    }
}
