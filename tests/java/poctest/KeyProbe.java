package poctest;

import com.veltra.research.time_series.core.utils.ObservationCollection;
import com.veltra.research.time_series.core.utils.python.MapPythonObservationCollectionUtils;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/** Host code that looks keyed values up by keys it makes itself, as a Java caller writes them. */
public final class KeyProbe {
    private KeyProbe() {}

    /** The key of a Java class with the text given ("java.lang.Byte", "3"), or null for "null". */
    public static Object key(String cls, String text) {
        switch (cls) {
            case "null": return null;
            case "java.lang.String": return text;
            case "java.lang.Long": return Long.valueOf(text);
            case "java.lang.Integer": return Integer.valueOf(text);
            case "java.lang.Short": return Short.valueOf(text);
            case "java.lang.Byte": return Byte.valueOf(text);
            case "java.lang.Double": return Double.valueOf(text);
            case "java.lang.Float": return Float.valueOf(text);
            case "java.lang.Boolean": return Boolean.valueOf(text);
            case "java.lang.Character": return text.charAt(0);
            default: throw new IllegalArgumentException(cls);
        }
    }

    /**
     * What a collection answers for a key: whether the map has a utility for it, and the key's
     * value in the first observation; then the classes of the collection's own keys.
     */
    public static List<String> answer(ObservationCollection<?> c, Object key) {
        MapPythonObservationCollectionUtils util = (MapPythonObservationCollectionUtils) c.getPythonUtil();
        Map<?, ?> first = (Map<?, ?>) c.first().getValue();
        List<String> out = new ArrayList<>();
        out.add("utility " + (util.getValueUtil(key) != null) + ", first value " + first.get(key));
        for (Object k : c.getKeys()) out.add(k == null ? "null" : k.getClass().getName() + " " + k);
        return out;
    }
}
