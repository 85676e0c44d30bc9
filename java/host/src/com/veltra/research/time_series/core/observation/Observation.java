package com.veltra.research.time_series.core.observation;

import com.veltra.research.time_series.core.utils.TRS;

import java.util.Arrays;
import java.util.Map;
import java.util.Objects;

/**
 * One time tick with its value. Vector values are primitive arrays (typed storage) or lists
 * (list storage); equality and hashing look into arrays, so two observations read from the
 * same memory are equal.
 *
 * <p>Scalars read from typed storage are held unboxed (see the {@code of...} factories) and boxed
 * by {@link #getValue()} on each call: a caller that unboxes at once, with both calls compiled
 * together, then allocates nothing for the value. Such an observation is equal to one built with
 * the boxed value.
 */
public sealed class Observation<T> {
    private final long timeTick;
    private final T value;

    public Observation(long timeTick, T value) {
        this.timeTick = timeTick;
        this.value = value;
    }

    private Observation(long timeTick) {
        this(timeTick, null);
    }

    public static Observation<Double> ofDouble(long timeTick, double value) {
        return new OfDouble(timeTick, value);
    }

    public static Observation<Float> ofFloat(long timeTick, float value) {
        return new OfFloat(timeTick, value);
    }

    public static Observation<Long> ofLong(long timeTick, long value) {
        return new OfLong(timeTick, value);
    }

    public static Observation<Integer> ofInt(long timeTick, int value) {
        return new OfInt(timeTick, value);
    }

    public static Observation<Short> ofShort(long timeTick, short value) {
        return new OfShort(timeTick, value);
    }

    public static Observation<Byte> ofByte(long timeTick, byte value) {
        return new OfByte(timeTick, value);
    }

    public final long getTimeTick() {
        return timeTick;
    }

    public T getValue() {
        return value;
    }

    @Override
    public boolean equals(Object o) {
        if (this == o) return true;
        if (!(o instanceof Observation)) return false;
        Observation<?> other = (Observation<?>) o;
        return timeTick == other.timeTick && Objects.deepEquals(getValue(), other.getValue());
    }

    @Override
    public int hashCode() {
        return 31 * Long.hashCode(timeTick) + Arrays.deepHashCode(new Object[] {getValue()});
    }

    @Override
    public String toString() {
        return toString(null);
    }

    /** The tick, or its date-time when a TRS is given, followed by the value. */
    public String toString(TRS trs) {
        StringBuilder sb = new StringBuilder();
        appendTo(sb, trs);
        return sb.toString();
    }

    public void appendTo(StringBuilder sb, TRS trs) {
        if (trs == null) sb.append(timeTick);
        else sb.append(trs.toDateTime(timeTick));
        sb.append(" -> ");
        appendValue(sb, getValue());
    }

    // Arrays print their elements, also inside the maps of keyed values.
    private static void appendValue(StringBuilder sb, Object v) {
        if (v instanceof Map) {
            sb.append('{');
            boolean firstEntry = true;
            for (Map.Entry<?, ?> e : ((Map<?, ?>) v).entrySet()) {
                if (!firstEntry) sb.append(", ");
                firstEntry = false;
                sb.append(e.getKey()).append('=');
                appendValue(sb, e.getValue());
            }
            sb.append('}');
        } else if (v != null && v.getClass().isArray()) {
            String s = Arrays.deepToString(new Object[] {v});
            sb.append(s, 1, s.length() - 1);
        } else {
            sb.append(v);
        }
    }

    private static final class OfDouble extends Observation<Double> {
        private final double v;

        OfDouble(long timeTick, double v) {
            super(timeTick);
            this.v = v;
        }

        @Override
        public Double getValue() {
            return v;
        }
    }

    private static final class OfFloat extends Observation<Float> {
        private final float v;

        OfFloat(long timeTick, float v) {
            super(timeTick);
            this.v = v;
        }

        @Override
        public Float getValue() {
            return v;
        }
    }

    private static final class OfLong extends Observation<Long> {
        private final long v;

        OfLong(long timeTick, long v) {
            super(timeTick);
            this.v = v;
        }

        @Override
        public Long getValue() {
            return v;
        }
    }

    private static final class OfInt extends Observation<Integer> {
        private final int v;

        OfInt(long timeTick, int v) {
            super(timeTick);
            this.v = v;
        }

        @Override
        public Integer getValue() {
            return v;
        }
    }

    private static final class OfShort extends Observation<Short> {
        private final short v;

        OfShort(long timeTick, short v) {
            super(timeTick);
            this.v = v;
        }

        @Override
        public Short getValue() {
            return v;
        }
    }

    private static final class OfByte extends Observation<Byte> {
        private final byte v;

        OfByte(long timeTick, byte v) {
            super(timeTick);
            this.v = v;
        }

        @Override
        public Byte getValue() {
            return v;
        }
    }
}
