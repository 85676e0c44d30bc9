package poctest;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.utils.ObservationCollection;
import com.veltra.research.time_series.core.utils.TRS;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collection;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.Callable;

/**
 * Calls a collection through its interface with null and out-of-range arguments and records
 * what each call did, so that Python can check that every failure reached Java as an exception.
 */
public final class NullProbe {
    private NullProbe() {}

    /** Call text to outcome: "returned ..." or "threw <exception class>", in call order. */
    public static Map<String, String> probe(ObservationCollection<Object> c) {
        Map<String, Callable<Object>> calls = new LinkedHashMap<>();
        calls.put("getVectorLength(null)", () -> c.getVectorLength(null));
        calls.put("isDirectBuffer(null)", () -> c.isDirectBuffer(null));
        calls.put("getValueBuffer(null)", () -> c.getValueBuffer(null));
        calls.put("getValueList(null)", () -> c.getValueList(null));
        calls.put("getValueBuffer(-1)", () -> c.getValueBuffer(-1));
        calls.put("getValueList(MAX_INT)", () -> c.getValueList(Integer.MAX_VALUE));
        calls.put("containsAll(null)", () -> c.containsAll(null));
        calls.put("containsAll([MIN, null, MAX])",
                () -> c.containsAll(Arrays.asList(Long.MIN_VALUE, null, Long.MAX_VALUE)));
        calls.put("containsAll([])", () -> c.containsAll(Collections.emptyList()));
        calls.put("forEach(null)", () -> {
            c.forEach(null);
            return null;
        });
        calls.put("toArray(null)", () -> c.toArray((Object[]) null));
        calls.put("toArray(new String[0])", () -> c.toArray(new String[0]));
        calls.put("toTimeSeries(null)", () -> c.toTimeSeries((TRS) null));
        calls.put("first()", c::first);
        calls.put("last()", c::last);
        for (long t : new long[] {Long.MIN_VALUE, -1, Long.MAX_VALUE}) {
            String at = t == Long.MIN_VALUE ? "MIN" : t == Long.MAX_VALUE ? "MAX" : Long.toString(t);
            calls.put("ceiling(" + at + ")", () -> c.ceiling(t));
            calls.put("floor(" + at + ")", () -> c.floor(t));
            calls.put("higher(" + at + ")", () -> c.higher(t));
            calls.put("lower(" + at + ")", () -> c.lower(t));
            calls.put("contains(" + at + ")", () -> c.contains(t));
            for (boolean inclusive : new boolean[] {true, false}) {
                calls.put("headSet(" + at + ", " + inclusive + ")", () -> c.headSet(t, inclusive));
                calls.put("tailSet(" + at + ", " + inclusive + ")", () -> c.tailSet(t, inclusive));
            }
        }
        calls.put("subSet(MIN, true, MAX, true)", () -> c.subSet(Long.MIN_VALUE, true, Long.MAX_VALUE, true));
        calls.put("subSet(MAX, false, MIN, false)", () -> c.subSet(Long.MAX_VALUE, false, Long.MIN_VALUE, false));
        calls.put("subSet(MIN, false, MIN, false)", () -> c.subSet(Long.MIN_VALUE, false, Long.MIN_VALUE, false));
        calls.put("headSet(MAX, true).headSet(MIN, true)",
                () -> c.headSet(Long.MAX_VALUE, true).headSet(Long.MIN_VALUE, true));

        Map<String, String> outcomes = new LinkedHashMap<>();
        calls.forEach((text, call) -> outcomes.put(text, outcome(call)));
        return outcomes;
    }

    private static String outcome(Callable<Object> call) {
        try {
            return "returned " + describe(call.call());
        } catch (Throwable e) {
            return "threw " + e.getClass().getName();
        }
    }

    /** Observations by their tick, collections by their ticks, anything else by its text. */
    @SuppressWarnings("unchecked")
    static String describe(Object o) {
        if (o instanceof Observation) return "tick " + ((Observation<Object>) o).getTimeTick();
        if (o instanceof ObservationCollection) {
            List<Long> ticks = new ArrayList<>();
            for (Observation<Object> x : (ObservationCollection<Object>) o) ticks.add(x.getTimeTick());
            return "ticks " + ticks;
        }
        if (o instanceof Object[]) return "array of " + ((Object[]) o).length;
        if (o instanceof Collection) return "collection of " + ((Collection<?>) o).size();
        return String.valueOf(o);
    }
}
