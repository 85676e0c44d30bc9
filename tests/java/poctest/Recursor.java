package poctest;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.utils.ObservationCollection;

import java.util.ArrayList;
import java.util.Collection;
import java.util.List;

/**
 * Host code calling a collection through the interface, on the calling thread or on a new Java
 * thread with a stack of a given size; the bridge runs the Python methods on that same thread.
 */
public final class Recursor {
    private Recursor() {}

    /** One call of the interface by name; {@code t} is the tick of the point queries. */
    public static Object call(ObservationCollection<?> c, String name, long t) {
        switch (name) {
            case "toString": return c.toString();
            case "ceiling": return tick(c.ceiling(t));
            case "lower": return tick(c.lower(t));
            case "contains": return c.contains(t);
            case "containsAll": {  // a list holding itself: each of its ticks is the list again
                List<Object> ticks = new ArrayList<>();
                ticks.add(ticks);
                @SuppressWarnings("unchecked")
                Collection<Long> asTicks = (Collection<Long>) (Collection<?>) ticks;
                return c.containsAll(asTicks);
            }
            case "toTimeSeries": return c.toTimeSeries().getClass().getSimpleName();
            default: throw new IllegalArgumentException(name);
        }
    }

    private static Object tick(Observation<?> o) {
        return o == null ? null : o.getTimeTick();
    }

    /** What the host saw of one call, and the size() it was answered next on the same thread. */
    public static final class Outcome {
        public Object answer;
        public RuntimeException thrown;
        public int sizeAfter = -1;

        /** The exception the call threw, thrown again on the current thread; else its answer. */
        public Object rethrow() {
            if (thrown != null) throw thrown;
            return answer;
        }
    }

    /** The call on the current thread, then size() on the same thread. */
    public static Outcome outcome(ObservationCollection<?> c, String name, long t) {
        Outcome o = new Outcome();
        try {
            o.answer = call(c, name, t);
        } catch (RuntimeException e) {
            o.thrown = e;
        }
        o.sizeAfter = c.size();
        return o;
    }

    /** {@link #outcome} on a new Java thread with the given stack size (0: the JVM's default). */
    public static Outcome outcomeOnNewThread(ObservationCollection<?> c, String name, long t, long stackSize)
            throws InterruptedException {
        Outcome[] result = new Outcome[1];
        Thread worker = new Thread(null, () -> result[0] = outcome(c, name, t), "recursor", stackSize);
        worker.start();
        worker.join();
        if (result[0] == null) throw new IllegalStateException("the thread ended without an outcome");
        return result[0];
    }
}
