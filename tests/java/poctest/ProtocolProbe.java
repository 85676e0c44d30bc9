package poctest;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.timeseries.TimeSeries;
import com.veltra.research.time_series.core.utils.ObservationCollection;
import com.veltra.research.time_series.core.utils.TRS;

import java.nio.Buffer;
import java.nio.ByteBuffer;
import java.nio.DoubleBuffer;
import java.nio.FloatBuffer;
import java.nio.IntBuffer;
import java.nio.LongBuffer;
import java.nio.ShortBuffer;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;
import java.util.Spliterator;
import java.util.function.Consumer;
import java.util.function.Supplier;
import java.util.stream.Collectors;

/** Host Java code in miniature: it knows a collection only through the interface. */
public final class ProtocolProbe {
    private ProtocolProbe() {}

    /** The answer of one no-argument accessor. */
    public static Object accessor(ObservationCollection<?> c, String name) {
        switch (name) {
            case "size": return c.size();
            case "isEmpty": return c.isEmpty();
            case "getTRS": return c.getTRS();
            case "isPythonBacked": return c.isPythonBacked();
            case "isDirectBuffer": return c.isDirectBuffer();
            case "bufferIsDict": return c.bufferIsDict();
            case "getValueBuffer": return c.getValueBuffer();
            case "getValueList": return c.getValueList();
            case "getTimeTickBuffer": return c.getTimeTickBuffer();
            case "getKeys": return c.getKeys();
            case "getPythonUtil": return c.getPythonUtil();
            case "getVectorLength": return c.getVectorLength();
            default: throw new IllegalArgumentException(name);
        }
    }

    /** The answer of one keyed accessor. */
    public static Object accessor(ObservationCollection<?> c, String name, Object key) {
        switch (name) {
            case "isDirectBuffer": return c.isDirectBuffer(key);
            case "getValueBuffer": return c.getValueBuffer(key);
            case "getValueList": return c.getValueList(key);
            case "getVectorLength": return c.getVectorLength(key);
            default: throw new IllegalArgumentException(name);
        }
    }

    /** Whether two calls of the accessor hand out {@code expected} itself, compared by identity. */
    public static boolean handsOut(ObservationCollection<?> c, String name, Object expected) {
        return accessor(c, name) == expected && accessor(c, name) == expected;
    }

    public static boolean handsOut(ObservationCollection<?> c, String name, Object key, Object expected) {
        return accessor(c, name, key) == expected && accessor(c, name, key) == expected;
    }

    /** Java identity, which the bridge's == (Java equals) does not show. */
    public static boolean same(Object a, Object b) {
        return a == b;
    }

    /** The ticks the time-tick buffer holds, read as host code reads them: from position to limit. */
    public static long[] ticks(ObservationCollection<?> c) {
        LongBuffer b = c.getTimeTickBuffer();
        long[] out = new long[b.limit() - b.position()];
        for (int i = 0; i < out.length; i++) out[i] = b.get(b.position() + i);
        return out;
    }

    /** The elements of a value buffer from position to limit, as a primitive array; a list as it is. */
    public static Object elements(Object storage) {
        if (storage instanceof List) return storage;
        Buffer b = (Buffer) storage;
        int from = b.position();
        int n = b.limit() - from;
        if (b instanceof ByteBuffer) {
            byte[] out = new byte[n];
            for (int i = 0; i < n; i++) out[i] = ((ByteBuffer) b).get(from + i);
            return out;
        }
        if (b instanceof ShortBuffer) {
            short[] out = new short[n];
            ((ShortBuffer) b).get(from, out);
            return out;
        }
        if (b instanceof IntBuffer) {
            int[] out = new int[n];
            ((IntBuffer) b).get(from, out);
            return out;
        }
        if (b instanceof LongBuffer) {
            long[] out = new long[n];
            ((LongBuffer) b).get(from, out);
            return out;
        }
        if (b instanceof FloatBuffer) {
            float[] out = new float[n];
            ((FloatBuffer) b).get(from, out);
            return out;
        }
        double[] out = new double[n];
        ((DoubleBuffer) b).get(from, out);
        return out;
    }

    /** A view taken by one of the interface's range methods: ticks in [from, to), [from, ..), (.., to). */
    public static ObservationCollection<?> range(ObservationCollection<?> c, String how, long from, long to) {
        switch (how) {
            case "subSet": return c.subSet(from, true, to, false);
            case "tailSet": return c.tailSet(from, true);
            case "headSet": return c.headSet(to, false);
            default: throw new IllegalArgumentException(how);
        }
    }

    /** The observations as one way of visiting them delivers them, in that order. */
    @SuppressWarnings({"unchecked", "rawtypes"})
    public static List<Observation<?>> visit(ObservationCollection<?> c, String way) {
        ObservationCollection<Object> oc = (ObservationCollection<Object>) c;
        List<Observation<?>> out = new ArrayList<>();
        switch (way) {
            case "iterator":
                for (Iterator<Observation<Object>> it = oc.iterator(); it.hasNext();) out.add(it.next());
                break;
            case "descendingIterator":
                for (Iterator<Observation<Object>> it = oc.descendingIterator(); it.hasNext();) out.add(it.next());
                break;
            case "forEach": oc.forEach(out::add); break;
            case "spliterator": {
                Spliterator<Observation<Object>> s = oc.spliterator();
                while (s.tryAdvance(out::add)) {}
                break;
            }
            case "stream": out.addAll(oc.stream().collect(Collectors.toList())); break;
            case "parallelStream": out.addAll(oc.parallelStream().collect(Collectors.toList())); break;
            case "toArray":
                for (Object o : oc.toArray()) out.add((Observation<?>) o);
                break;
            case "toArrayTyped":
                for (Observation o : oc.toArray(new Observation[0])) out.add(o);
                break;
            case "toList": out.addAll(oc.toList()); break;
            case "toCollection": out.addAll(oc.toCollection()); break;
            default: throw new IllegalArgumentException(way);
        }
        return out;
    }

    /** {count, sum of ticks} of the sequential stream, then of the parallel one. */
    public static long[] streamTotals(ObservationCollection<?> c) {
        return new long[] {
            c.stream().count(),
            c.stream().mapToLong(Observation::getTimeTick).sum(),
            c.parallelStream().count(),
            c.parallelStream().mapToLong(Observation::getTimeTick).sum(),
        };
    }

    /** Sum of the values of the sequential stream, then of the parallel one. */
    public static double[] valueSums(ObservationCollection<Double> c) {
        return new double[] {
            c.stream().mapToDouble(Observation::getValue).sum(),
            c.parallelStream().mapToDouble(Observation::getValue).sum(),
        };
    }

    /** Whether the parallel stream collects the observations in the sequential order. */
    public static boolean sameOrder(ObservationCollection<?> c) {
        return c.parallelStream().collect(Collectors.toList()).equals(c.stream().collect(Collectors.toList()));
    }

    /** Whether the parallel stream is parallel and its spliterator splits. */
    public static boolean[] parallelism(ObservationCollection<?> c) {
        Spliterator<?> s = c.spliterator();
        long before = s.estimateSize();
        Spliterator<?> prefix = s.trySplit();
        boolean splits = prefix != null && prefix.estimateSize() + s.estimateSize() == before;
        return new boolean[] {c.parallelStream().isParallel(), !c.stream().isParallel(), splits};
    }

    public static TimeSeries<?> toTimeSeries(ObservationCollection<?> c) {
        return c.toTimeSeries();
    }

    public static TimeSeries<?> toTimeSeries(ObservationCollection<?> c, TRS trs) {
        return c.toTimeSeries(trs);
    }

    public static String text(ObservationCollection<?> c) {
        return c.toString();
    }

    /** What a Java caller catches when the accessor fails: class and message along the cause chain. */
    public static List<String> failure(ObservationCollection<?> c, String name) {
        return failure(() -> accessor(c, name));
    }

    public static List<String> failure(ObservationCollection<?> c, String name, Object key) {
        return failure(() -> accessor(c, name, key));
    }

    private static List<String> failure(Supplier<Object> call) {
        try {
            return List.of("no failure: " + call.get());
        } catch (RuntimeException e) {
            List<String> out = new ArrayList<>();
            for (Throwable x = e; x != null; x = x.getCause()) {
                out.add(x.getClass().getName());
                out.add(String.valueOf(x.getMessage()));
            }
            return out;
        }
    }

    /** Calls size() from several Java threads at once; each call takes the interpreter lock itself. */
    public static int[] sizesFromThreads(ObservationCollection<?> c, int threads) throws InterruptedException {
        int[] sizes = new int[threads];
        Thread[] workers = new Thread[threads];
        for (int t = 0; t < threads; t++) {
            final int slot = t;
            workers[t] = new Thread(() -> sizes[slot] = c.size());
            workers[t].start();
        }
        for (Thread w : workers) w.join();
        return sizes;
    }

    /** A consumer that keeps the ticks it is given, for forEach from Python. */
    public static final class TickRecorder implements Consumer<Observation<?>> {
        public final List<Long> ticks = new ArrayList<>();

        @Override
        public void accept(Observation<?> o) {
            ticks.add(o.getTimeTick());
        }
    }
}
