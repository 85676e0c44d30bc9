package poctest;

import com.veltra.research.time_series.core.observation.Observation;
import com.veltra.research.time_series.core.utils.ObservationCollection;

import java.util.PrimitiveIterator;
import java.util.function.ToDoubleFunction;
import java.util.function.ToIntFunction;
import java.util.function.ToLongFunction;
import java.util.stream.DoubleStream;
import java.util.stream.IntStream;
import java.util.stream.LongStream;
import java.util.stream.Stream;

/**
 * Streams of a collection mapped to primitives, with Java mappers whose results need every bit of
 * their type: a tick (mapToLong), a tick plus one half (mapToDouble: no float holds 2^40 + 0.5), the
 * tick's high word (mapToInt: 2^62 gives 2^30, -5 gives -1), and the value widened to the type.
 *
 * <p>Each is read three ways: toArray of the sequential stream, of the parallel one, and one element
 * at a time through the mapped stream's iterator.
 */
public final class StreamWidths {
    private StreamWidths() {}

    private static Stream<? extends Observation<?>> stream(ObservationCollection<?> c, String way) {
        return way.equals("parallel") ? c.parallelStream() : c.stream();
    }

    public static long[] longs(ObservationCollection<?> c, String way, String of) {
        ToLongFunction<Observation<?>> f = of.equals("tick") ? Observation::getTimeTick
                                                             : o -> ((Number) o.getValue()).longValue();
        LongStream s = stream(c, way).mapToLong(f);
        if (!way.equals("iterator")) return s.toArray();
        LongStream.Builder out = LongStream.builder();
        for (PrimitiveIterator.OfLong it = s.iterator(); it.hasNext();) out.add(it.nextLong());
        return out.build().toArray();
    }

    public static int[] ints(ObservationCollection<?> c, String way, String of) {
        ToIntFunction<Observation<?>> f = of.equals("tick") ? (o -> (int) (o.getTimeTick() >> 32))
                                                            : (o -> ((Number) o.getValue()).intValue());
        IntStream s = stream(c, way).mapToInt(f);
        if (!way.equals("iterator")) return s.toArray();
        IntStream.Builder out = IntStream.builder();
        for (PrimitiveIterator.OfInt it = s.iterator(); it.hasNext();) out.add(it.nextInt());
        return out.build().toArray();
    }

    public static double[] doubles(ObservationCollection<?> c, String way, String of) {
        ToDoubleFunction<Observation<?>> f = of.equals("tick") ? (o -> o.getTimeTick() + 0.5)
                                                               : (o -> ((Number) o.getValue()).doubleValue());
        DoubleStream s = stream(c, way).mapToDouble(f);
        if (!way.equals("iterator")) return s.toArray();
        DoubleStream.Builder out = DoubleStream.builder();
        for (PrimitiveIterator.OfDouble it = s.iterator(); it.hasNext();) out.add(it.nextDouble());
        return out.build().toArray();
    }
}
