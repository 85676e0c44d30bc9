package poctest;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.utils.ObservationCollection;

import java.util.ArrayList;
import java.util.Collection;
import java.util.HashSet;
import java.util.List;
import java.util.function.Supplier;

/** Navigates a collection the way Java code of the host library does: through the interface. */
public final class NavigationProbe {
    private NavigationProbe() {}

    /** "tick=value" of an observation, or "null". */
    public static String describe(Observation<?> o) {
        if (o == null) return "null";
        Object v = o.getValue();
        return o.getTimeTick() + "=" + v;
    }

    /** The answer of one navigation method, by name, for a tick (ignored by first and last). */
    public static String ask(ObservationCollection<?> c, String method, long tick) {
        switch (method) {
            case "first": return describe(c.first());
            case "last": return describe(c.last());
            case "ceiling": return describe(c.ceiling(tick));
            case "floor": return describe(c.floor(tick));
            case "higher": return describe(c.higher(tick));
            case "lower": return describe(c.lower(tick));
            case "contains": return String.valueOf(c.contains(tick));
            default: throw new IllegalArgumentException(method);
        }
    }

    /** containsAll with the ticks as a list, and again as a set; both answers must agree. */
    public static boolean containsAll(ObservationCollection<?> c, long... ticks) {
        List<Long> list = new ArrayList<>();
        for (long t : ticks) list.add(t);
        boolean fromList = c.containsAll(list);
        boolean fromSet = c.containsAll(new HashSet<>(list));
        if (fromList != fromSet) throw new AssertionError("list and set disagree");
        return fromList;
    }

    /** The class of what a call throws, or "none". */
    public static String failure(ObservationCollection<?> c, String method) {
        Supplier<Object> call;
        switch (method) {
            case "first": call = c::first; break;
            case "last": call = c::last; break;
            case "ceiling": call = () -> c.ceiling(0); break;
            case "floor": call = () -> c.floor(0); break;
            case "higher": call = () -> c.higher(0); break;
            case "lower": call = () -> c.lower(0); break;
            case "contains": call = () -> c.contains(0); break;
            case "containsAll": call = () -> c.containsAll(List.of(0L)); break;
            default: throw new IllegalArgumentException(method);
        }
        try {
            call.get();
            return "none";
        } catch (RuntimeException e) {
            return e.getClass().getName();
        }
    }

    /** Keeps the generic Collection signature honest: any collection of Long is accepted. */
    public static boolean containsAllOf(ObservationCollection<?> c, Collection<Long> ticks) {
        return c.containsAll(ticks);
    }
}
