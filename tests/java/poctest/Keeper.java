package poctest;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.utils.ObservationCollection;
import com.veltra.research.time_series.core.utils.python.PythonObservationCollectionUtils;

import java.nio.DoubleBuffer;
import java.nio.LongBuffer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.Consumer;

/**
 * Holds what Python hands it, Java's reference only, and reads it back later: so that Python can
 * drop its own references, collect on both sides, and check that Java still reads the right data.
 */
public final class Keeper {
    private static final Map<String, Object> HELD = new ConcurrentHashMap<>();

    private Keeper() {}

    public static void keep(String name, Object o) {
        HELD.put(name, o);
    }

    /** A collection as Java holds one: the bridge's proxy of the Python object. */
    public static void keepCollection(String name, ObservationCollection<?> c) {
        HELD.put(name, c);
    }

    public static void drop(String name) {
        HELD.remove(name);
    }

    /** The ticks of what is held: a collection, a utility, or a time-tick buffer (position to limit). */
    public static long[] ticks(String name) {
        Object o = HELD.get(name);
        if (o instanceof LongBuffer) {
            LongBuffer b = (LongBuffer) o;
            long[] out = new long[b.limit() - b.position()];
            for (int i = 0; i < out.length; i++) out[i] = b.get(b.position() + i);
            return out;
        }
        List<Long> ticks = new ArrayList<>();
        for (Observation<?> x : observations(o)) ticks.add(x.getTimeTick());
        return ticks.stream().mapToLong(Long::longValue).toArray();
    }

    /** The values of what is held as text, one per observation; a buffer's numbers. */
    public static String[] values(String name) {
        Object o = HELD.get(name);
        if (o instanceof LongBuffer) {
            return Arrays.stream(ticks(name)).mapToObj(Long::toString).toArray(n -> new String[n]);
        }
        if (o instanceof DoubleBuffer) {
            DoubleBuffer b = (DoubleBuffer) o;
            String[] out = new String[b.limit() - b.position()];
            for (int i = 0; i < out.length; i++) out[i] = Double.toString(b.get(b.position() + i));
            return out;
        }
        List<String> values = new ArrayList<>();
        for (Observation<?> x : observations(o)) values.add(x.toString());
        return values.toArray(new String[0]);
    }

    @SuppressWarnings("unchecked")
    private static Iterable<Observation<?>> observations(Object o) {
        if (o instanceof ObservationCollection || o instanceof PythonObservationCollectionUtils) {
            return (Iterable<Observation<?>>) o;
        }
        throw new IllegalArgumentException("nothing to read in " + o);
    }

    /** An action for forEach that only counts, made in Java (a Python callable would be proxied). */
    public static Consumer<Object> counter(AtomicLong count) {
        return x -> count.incrementAndGet();
    }
}
