package com.veltra.research.time_series.core.observation;

import com.veltra.research.time_series.core.utils.TRS;

import java.util.Arrays;
import java.util.Map;
import java.util.Objects;

/**
 * One time tick with its value. Vector values are primitive arrays (typed storage) or lists
 * (list storage); equality and hashing look into arrays, so two observations read from the
 * same memory are equal.
 */
public final class Observation<T> {
    private final long timeTick;
    private final T value;

    public Observation(long timeTick, T value) {
        this.timeTick = timeTick;
        this.value = value;
    }

    public long getTimeTick() {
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
        return timeTick == other.timeTick && Objects.deepEquals(value, other.value);
    }

    @Override
    public int hashCode() {
        return 31 * Long.hashCode(timeTick) + Arrays.deepHashCode(new Object[] {value});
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
        appendValue(sb, value);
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
}
