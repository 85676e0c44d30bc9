package poctest;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.utils.ObservationCollection;

import java.nio.Buffer;
import java.nio.ByteBuffer;
import java.nio.DoubleBuffer;
import java.nio.FloatBuffer;
import java.nio.IntBuffer;
import java.nio.LongBuffer;
import java.nio.ShortBuffer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Iterator;
import java.util.List;
import java.util.Map;

/**
 * Java code that does what it likes with what a collection hands it: reads every buffer with
 * relative gets, leaves position and limit moved, and tries to edit the key list.
 */
public final class Mover {
    private Mover() {}

    /** The buffers a collection hands out: time ticks, and each typed value storage. */
    static List<Buffer> handedOut(ObservationCollection<?> c) {
        List<Buffer> buffers = new ArrayList<>();
        buffers.add(c.getTimeTickBuffer());
        if (c.bufferIsDict()) {
            for (Object key : c.getKeys()) {
                if (c.isDirectBuffer(key)) buffers.add((Buffer) c.getValueBuffer(key));
            }
        } else if (c.isDirectBuffer()) {
            buffers.add((Buffer) c.getValueBuffer());
        }
        return buffers;
    }

    /** Reads the rest of a buffer as a reader loop does: {@code while (b.hasRemaining()) b.get()}. */
    static long drain(Buffer b) {
        long sum = 0;
        while (b.hasRemaining()) {
            if (b instanceof LongBuffer) sum += ((LongBuffer) b).get();
            else if (b instanceof DoubleBuffer) sum += (long) ((DoubleBuffer) b).get();
            else if (b instanceof FloatBuffer) sum += (long) ((FloatBuffer) b).get();
            else if (b instanceof IntBuffer) sum += ((IntBuffer) b).get();
            else if (b instanceof ShortBuffer) sum += ((ShortBuffer) b).get();
            else sum += ((ByteBuffer) b).get();
        }
        return sum;
    }

    /**
     * Drains every handed-out buffer, then leaves it with limit {@code step % 3} (at most its
     * capacity) and position at that limit, and tries to clear and extend the key list. Returns
     * the number of key edits that were refused.
     */
    public static int disturb(ObservationCollection<?> c, int step) {
        for (Buffer b : handedOut(c)) {
            drain(b);
            b.limit(Math.min(step % 3, b.capacity()));
            b.position(b.limit());
        }
        int refused = 0;
        if (c.bufferIsDict()) {
            List<Object> keys = c.getKeys();
            try {
                keys.clear();
            } catch (UnsupportedOperationException e) {
                refused++;
            }
            try {
                keys.add("intruder");
            } catch (UnsupportedOperationException e) {
                refused++;
            }
        }
        return refused;
    }

    /** Disturbs the collections from a thread of its own until interrupted, for at most the given time. */
    public static Thread background(List<ObservationCollection<?>> cs, long millis) {
        long deadline = System.nanoTime() + millis * 1_000_000L;
        Thread t = new Thread(() -> {
            int step = 0;
            while (!Thread.currentThread().isInterrupted() && System.nanoTime() < deadline) {
                for (ObservationCollection<?> c : cs) disturb(c, step++);
            }
        }, "mover");
        t.setDaemon(true);
        t.start();
        return t;
    }

    /** "tick=value" of an observation (vectors element by element), or "null". */
    static String describe(Observation<?> o) {
        return o == null ? "null" : o.getTimeTick() + "=" + text(o.getValue());
    }

    static String text(Object v) {
        if (!(v instanceof Map)) return Arrays.deepToString(new Object[] {v});
        StringBuilder sb = new StringBuilder("{");
        for (Map.Entry<?, ?> e : ((Map<?, ?>) v).entrySet())
            sb.append(e.getKey()).append('=').append(text(e.getValue())).append(' ');
        return sb.append('}').toString();
    }

    /** Every observation, through the collection's list and its iterator, and its first and last. */
    public static List<String> read(ObservationCollection<?> c) {
        List<String> out = new ArrayList<>();
        for (Observation<?> o : c.toList()) out.add(describe(o));
        for (Iterator<? extends Observation<?>> it = c.iterator(); it.hasNext();) out.add(describe(it.next()));
        if (!c.isEmpty()) out.add(describe(c.first()) + " " + describe(c.last()));
        return out;
    }

    /** The answers of the searches for a tick, and of the views Java takes around it. */
    public static List<String> navigate(ObservationCollection<?> c, long tick) {
        List<String> out = new ArrayList<>();
        out.add(describe(c.ceiling(tick)) + " " + describe(c.floor(tick)));
        out.add(describe(c.higher(tick)) + " " + describe(c.lower(tick)) + " " + c.contains(tick));
        out.addAll(read(c.headSet(tick, true)));
        out.addAll(read(c.tailSet(tick, false)));
        out.addAll(read(c.subSet(tick - 50, true, tick + 50, false).headSet(tick, false)));
        return out;
    }
}
