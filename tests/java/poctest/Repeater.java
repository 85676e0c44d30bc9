package poctest;

import com.veltra.research.time_series.core.utils.ObservationCollection;
import com.veltra.research.time_series.core.utils.TRS;

import java.util.Collection;
import java.util.concurrent.atomic.AtomicLong;

/**
 * One interface call with a Java object as its argument, many times over. Each call hands Python
 * a new wrapper of the argument, held by the bridge for the call only: a method that gives up a
 * reference it never took frees the wrapper under the bridge, which a few thousand calls turn
 * into a crash.
 */
public final class Repeater {
    private Repeater() {}

    /** How many of {@code times} calls of {@code call} with {@code argument} answered wrong. */
    public static int wrong(ObservationCollection<Object> c, String call, Object argument, int times) {
        int wrong = 0;
        for (int i = 0; i < times; i++) {
            if (!right(c, call, argument)) wrong++;
        }
        return wrong;
    }

    @SuppressWarnings("unchecked")
    private static boolean right(ObservationCollection<Object> c, String call, Object argument) {
        switch (call) {
            case "toTimeSeries(trs)":  // the collection has a TRS of its own: the argument is the series'
                return c.toTimeSeries((TRS) argument).getTRS() == argument;
            case "containsAll(ticks)":  // ticks all present
                return c.containsAll((Collection<Long>) argument);
            case "toArray(array)":  // an array of the collection's size is filled and handed back
                return c.toArray((Object[]) argument) == argument;
            case "forEach(action)": {  // an action made here, new at every call
                AtomicLong seen = new AtomicLong();
                c.forEach(o -> seen.incrementAndGet());
                return seen.get() == c.size();
            }
            case "getValueBuffer(key)":  // the same storage at every call
                return c.getValueBuffer(argument) == c.getValueBuffer(argument);
            case "getVectorLength(key)":
                return Long.valueOf(0).equals(((Number) c.getVectorLength(argument)).longValue());
            case "isDirectBuffer(key)": return c.isDirectBuffer(argument);
            default: throw new IllegalArgumentException(call);
        }
    }
}
