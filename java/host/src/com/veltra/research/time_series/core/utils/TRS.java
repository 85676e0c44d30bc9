package com.veltra.research.time_series.core.utils;

import java.time.Duration;
import java.time.Instant;
import java.time.ZoneId;
import java.time.ZonedDateTime;
import java.util.Objects;

/** Time reference system: tick t stands for the date-time start + t * granularity. */
public final class TRS {
    private final Duration granularity;
    private final ZonedDateTime start;

    public TRS(Duration granularity, ZonedDateTime start) {
        this.granularity = Objects.requireNonNull(granularity, "granularity");
        this.start = Objects.requireNonNull(start, "start");
        if (granularity.isNegative() || granularity.isZero()) {
            throw new IllegalArgumentException("granularity must be positive: " + granularity);
        }
    }

    /** The form Python builds: plain numbers and a zone id, no Java time objects needed there. */
    public static TRS of(long granularityNanos, long startEpochSecond, long startNanos, String zoneId) {
        return new TRS(Duration.ofNanos(granularityNanos),
                ZonedDateTime.ofInstant(Instant.ofEpochSecond(startEpochSecond, startNanos), ZoneId.of(zoneId)));
    }

    public Duration getGranularity() {
        return granularity;
    }

    public ZonedDateTime getStart() {
        return start;
    }

    public ZonedDateTime toDateTime(long timeTick) {
        return start.plus(granularity.multipliedBy(timeTick));
    }

    @Override
    public boolean equals(Object o) {
        if (!(o instanceof TRS)) return false;
        TRS other = (TRS) o;
        return granularity.equals(other.granularity) && start.equals(other.start);
    }

    @Override
    public int hashCode() {
        return 31 * granularity.hashCode() + start.hashCode();
    }

    @Override
    public String toString() {
        return "TRS(granularity=" + granularity + ", start=" + start + ")";
    }
}
