package com.veltra.research.time_series.core.timeseries;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.utils.ObservationCollection;
import com.veltra.research.time_series.core.utils.TRS;

import java.util.Iterator;
import java.util.Objects;

/**
 * A time series over a collection of observations. It keeps the collection it was made from and
 * reads the observations through it; nothing is copied.
 */
public final class TimeSeries<T> implements Iterable<Observation<T>> {
    private final ObservationCollection<T> observations;
    private final TRS trs;

    private TimeSeries(ObservationCollection<T> observations, TRS trs) {
        this.observations = observations;
        this.trs = trs;
    }

    /**
     * @param checkSorted when true, walk the observations once and throw
     *     IllegalArgumentException if a tick is lower than the one before it; when false, trust
     *     the caller and read nothing now
     */
    public static <T> TimeSeries<T> fromObservations(ObservationCollection<T> observations, boolean checkSorted) {
        return fromObservations(observations, checkSorted, null);
    }

    /** As the two-argument form, with a time reference system for the text form (null for none). */
    public static <T> TimeSeries<T> fromObservations(
            ObservationCollection<T> observations, boolean checkSorted, TRS trs) {
        Objects.requireNonNull(observations, "observations");
        if (checkSorted) {
            long previous = Long.MIN_VALUE;
            for (Observation<T> o : observations) {
                if (o.getTimeTick() < previous) {
                    throw new IllegalArgumentException(
                            "time ticks are not sorted: " + o.getTimeTick() + " follows " + previous);
                }
                previous = o.getTimeTick();
            }
        }
        return new TimeSeries<>(observations, trs);
    }

    public int size() {
        return observations.size();
    }

    public boolean isEmpty() {
        return observations.isEmpty();
    }

    @Override
    public Iterator<Observation<T>> iterator() {
        return observations.iterator();
    }

    /** The TRS given to fromObservations, or null. */
    public TRS getTRS() {
        return trs;
    }

    public ObservationCollection<T> getObservations() {
        return observations;
    }

    /** Ticks, or date-times when the series has a TRS. */
    @Override
    public String toString() {
        StringBuilder sb = new StringBuilder("TimeSeries[");
        boolean first = true;
        for (Observation<T> o : observations) {
            if (!first) sb.append(", ");
            first = false;
            o.appendTo(sb, trs);
        }
        return sb.append(']').toString();
    }
}
