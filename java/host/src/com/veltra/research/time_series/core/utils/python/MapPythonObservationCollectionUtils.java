package com.veltra.research.time_series.core.utils.python;

import java.nio.LongBuffer;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * Keyed values: observation i maps each key to that key's value at i, keys in the order of the
 * map given. Each key has its own utility over the same time ticks.
 */
public final class MapPythonObservationCollectionUtils extends PythonObservationCollectionUtils<Map<Object, Object>> {
    private final Map<Object, PythonObservationCollectionUtils<?>> keyToUtil;
    private final Object[] keys;
    private final PythonObservationCollectionUtils<?>[] utils;

    public MapPythonObservationCollectionUtils(
            LongBuffer timeTicks, Map<?, ? extends PythonObservationCollectionUtils<?>> keyToUtil) {
        super(timeTicks);
        // Our own copy of the key order: the caller's map may change afterwards.
        this.keyToUtil = new LinkedHashMap<>(keyToUtil);
        this.keys = this.keyToUtil.keySet().toArray();
        this.utils = this.keyToUtil.values().toArray(new PythonObservationCollectionUtils<?>[0]);
        for (int k = 0; k < keys.length; k++) {
            if (utils[k] == null) throw new NullPointerException("no utility for key " + keys[k]);
            if (utils[k].size() != size()) {
                throw new IllegalArgumentException("utility of key " + keys[k] + " has " + utils[k].size()
                        + " observations, the time ticks " + size());
            }
        }
    }

    /** The utility of that key, or null. */
    public PythonObservationCollectionUtils<?> getValueUtil(Object key) {
        return keyToUtil.get(key);
    }

    public Map<Object, PythonObservationCollectionUtils<?>> getValueUtils() {
        return Collections.unmodifiableMap(keyToUtil);
    }

    @Override
    protected Map<Object, Object> valueAt(int i) {
        Map<Object, Object> value = new LinkedHashMap<>(keys.length * 2);
        for (int k = 0; k < keys.length; k++) value.put(keys[k], utils[k].valueAt(i));
        return Collections.unmodifiableMap(value);
    }
}
