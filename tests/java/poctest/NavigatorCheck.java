package poctest;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.utils.ObservationCollection;

import morvane.navigation.ObservationNavigator;

import java.nio.Buffer;
import java.nio.LongBuffer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Iterator;
import java.util.List;
import java.util.Map;
import java.util.Spliterator;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.function.Supplier;
import java.util.stream.Collectors;

/**
 * Asks a Python collection and its navigator the same questions through the interface, so that
 * their answers can be compared line by line.
 */
public final class NavigatorCheck {
    private NavigatorCheck() {}

    /** A range to take: {kind (0 head, 1 tail, 2 sub), from, fromInclusive, to, toInclusive}. */
    static ObservationCollection<?> take(ObservationCollection<?> c, long[] op) {
        switch ((int) op[0]) {
            case 0: return c.headSet(op[3], op[4] != 0);
            case 1: return c.tailSet(op[1], op[2] != 0);
            default: return c.subSet(op[1], op[2] != 0, op[3], op[4] != 0);
        }
    }

    /** A value as text that looks into arrays, lists and maps and names each leaf's class. */
    static String value(Object v) {
        if (v == null) return "null";
        // Buffers by what they hold, not by where Java code last left their position.
        if (v instanceof Buffer) return v.getClass().getSimpleName() + " of " + ((Buffer) v).capacity();
        if (v.getClass().isArray()) {
            String s = Arrays.deepToString(new Object[] {v});
            return v.getClass().getSimpleName() + s.substring(1, s.length() - 1);
        }
        if (v instanceof Map) {
            return ((Map<?, ?>) v).entrySet().stream().map(e -> value(e.getKey()) + ":" + value(e.getValue()))
                    .collect(Collectors.joining(", ", "{", "}"));
        }
        if (v instanceof List) {
            return ((List<?>) v).stream().map(NavigatorCheck::value).collect(Collectors.joining(", ", "[", "]"));
        }
        return v.getClass().getSimpleName() + ":" + v;
    }

    static String text(Observation<?> o) {
        return o == null ? "null" : o.getClass().getSimpleName() + " " + o.getTimeTick() + "=" + value(o.getValue());
    }

    static String texts(Iterable<?> observations) {
        List<String> out = new ArrayList<>();
        for (Object o : observations) out.add(text((Observation<?>) o));
        return String.join("; ", out);
    }

    static String texts(Iterator<? extends Observation<?>> it) {
        List<Observation<?>> list = new ArrayList<>();
        it.forEachRemaining(list::add);
        return texts(list);
    }

    /** What the call gives, or that it throws (the two sides throw classes of their own). */
    static String ask(Supplier<Object> call) {
        try {
            Object r = call.get();
            return r instanceof Observation ? text((Observation<?>) r) : String.valueOf(r);
        } catch (RuntimeException e) {
            return "throws";
        }
    }

    static String ticks(LongBuffer buffer) {
        LongBuffer b = buffer.duplicate().clear();
        long[] out = new long[b.capacity()];
        for (int i = 0; i < out.length; i++) out[i] = b.get(i);
        return Arrays.toString(out);
    }

    /** Every answer of the collection to these targets, one line each. */
    public static List<String> answers(ObservationCollection<?> c, long[] targets) {
        List<String> out = new ArrayList<>();
        out.add("size " + c.size() + " empty " + c.isEmpty() + " python-backed " + c.isPythonBacked());
        out.add("first " + ask(c::first) + " last " + ask(c::last));
        List<Long> all = new ArrayList<>();
        for (long t : targets) {
            all.add(t);
            out.add(t + ": ceiling " + ask(() -> c.ceiling(t)) + " floor " + ask(() -> c.floor(t)) + " higher "
                    + ask(() -> c.higher(t)) + " lower " + ask(() -> c.lower(t)) + " contains "
                    + ask(() -> c.contains(t)));
        }
        out.add("containsAll " + ask(() -> c.containsAll(all)) + " of none " + ask(() -> c.containsAll(List.of())));
        String ascending = texts(c.iterator());
        out.add("iterator " + ascending);
        out.add("descending " + texts(c.descendingIterator()));
        out.add("stream " + texts(c.stream().collect(Collectors.toList())));
        out.add("parallel " + texts(c.parallelStream().collect(Collectors.toList())) + " sum "
                + c.parallelStream().mapToLong(Observation::getTimeTick).sum());
        List<Observation<?>> visited = new ArrayList<>();
        Spliterator<? extends Observation<?>> split = c.spliterator();
        out.add("spliterator size " + split.estimateSize() + " characteristics " + split.characteristics());
        Spliterator<? extends Observation<?>> prefix = split.trySplit();
        if (prefix != null) prefix.forEachRemaining(visited::add);
        split.forEachRemaining(visited::add);
        out.add("split " + texts(visited));
        List<Observation<?>> each = new ArrayList<>();
        c.forEach(each::add);
        out.add("forEach " + texts(each));
        out.add("toList " + texts(c.toList()) + " toCollection " + texts(c.toCollection()) + " of "
                + c.toCollection().size());
        out.add("toArray " + texts(Arrays.asList(c.toArray())));
        Observation<?>[] big = new Observation<?>[c.size() + 2];
        Arrays.fill(big, c.isEmpty() ? null : c.first());
        Observation<?>[] filled = c.toArray(big);
        out.add("toArray(a) same " + (filled == big) + " tail "
                + Arrays.asList(filled)
                        .subList(c.size(), big.length)
                        .stream()
                        .map(NavigatorCheck::text)
                        .collect(Collectors.toList())
                + " new " + texts(Arrays.asList(c.toArray(new Observation<?>[0]))));
        // What the navigator asks of Python.
        out.add("toString " + ask(c::toString) + " trs " + ask(c::getTRS));
        out.add("vector length " + ask(c::getVectorLength) + " keys " + ask(c::getKeys) + " dict " + c.bufferIsDict()
                + " direct " + c.isDirectBuffer());
        out.add("ticks " + ticks(c.getTimeTickBuffer()) + " values " + ask(() -> value(c.getValueBuffer())) + " list "
                + ask(() -> value(c.getValueList())));
        out.add("utility " + c.getPythonUtil().getClass().getName() + " series " + ask(() -> c.toTimeSeries()));
        if (c.bufferIsDict()) {
            for (Object k : c.getKeys()) {
                out.add("key " + value(k) + " vector length " + c.getVectorLength(k) + " direct " + c.isDirectBuffer(k)
                        + " values " + value(c.getValueBuffer(k)) + " list " + value(c.getValueList(k)));
            }
        }
        return out;
    }

    /** The answers of c, then of each view of the chain, each taken of the one before. */
    public static List<String> chain(ObservationCollection<?> c, long[] targets, long[][] ops) {
        List<String> out = new ArrayList<>(answers(c, targets));
        for (long[] op : ops) {
            c = take(c, op);
            out.add("range " + Arrays.toString(op));
            out.addAll(answers(c, targets));
        }
        return out;
    }

    /** The first line where the navigator answers otherwise than the collection, or null. */
    public static String difference(ObservationCollection<?> c, long[] targets, long[][] ops) {
        return differs(chain(c, targets, ops), chain(ObservationNavigator.of(c), targets, ops));
    }

    static String differs(List<String> want, List<String> got) {
        for (int i = 0; i < Math.max(want.size(), got.size()); i++) {
            String w = i < want.size() ? want.get(i) : "(nothing)";
            String g = i < got.size() ? got.get(i) : "(nothing)";
            if (!w.equals(g)) return "line " + i + ":\n  collection " + w + "\n  navigator  " + g;
        }
        return null;
    }

    /**
     * Navigation only (point queries, ranges and their sizes, iteration) from several threads at
     * once over one navigator; each thread's answers, in thread order. Waits at most ten seconds.
     */
    public static List<List<String>> navigateInThreads(
            ObservationCollection<?> navigator, long[] targets, int threads, int rounds) throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            List<Future<List<String>>> futures = new ArrayList<>();
            for (int k = 0; k < threads; k++) {
                futures.add(pool.submit(() -> {
                    List<String> out = null;
                    for (int r = 0; r < rounds; r++) out = navigation(navigator, targets);
                    return out;
                }));
            }
            List<List<String>> out = new ArrayList<>();
            for (Future<List<String>> f : futures) out.add(f.get(10, TimeUnit.SECONDS));
            return out;
        } finally {
            pool.shutdownNow();
        }
    }

    /** Daemon threads navigating c until the process ends; started once they have answered. */
    public static void navigateUntilExit(ObservationCollection<?> c, int threads) throws InterruptedException {
        java.util.concurrent.CountDownLatch answered = new java.util.concurrent.CountDownLatch(threads);
        for (int k = 0; k < threads; k++) {
            Thread t = new Thread(() -> {
                for (long i = 0;; i++) {
                    c.ceiling(i % 1000);
                    c.subSet(i % 100, true, 500, false).stream().count();
                    if (i == 0) answered.countDown();
                }
            }, "navigating");
            t.setDaemon(true);
            t.start();
        }
        answered.await(10, TimeUnit.SECONDS);
    }

    /** The answers that a navigator gives without Python. */
    public static List<String> navigation(ObservationCollection<?> c, long[] targets) {
        List<String> out = new ArrayList<>();
        out.add("size " + c.size() + " first " + ask(c::first) + " last " + ask(c::last));
        for (long t : targets) {
            out.add(t + ": " + ask(() -> c.ceiling(t)) + " " + ask(() -> c.floor(t)) + " " + ask(() -> c.higher(t))
                    + " " + ask(() -> c.lower(t)) + " " + ask(() -> c.contains(t)));
            ObservationCollection<?> sub = c.subSet(t, true, t + 25, false);
            out.add("head " + texts(c.headSet(t, true).toList()) + " tail "
                    + texts(c.tailSet(t, false).stream().collect(Collectors.toList())) + " sub " + sub.size() + " "
                    + ask(sub::first) + " " + texts(sub.descendingIterator()));
        }
        out.add("parallel " + c.parallelStream().mapToLong(Observation::getTimeTick).sum());
        return out;
    }
}
