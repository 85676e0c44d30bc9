package poctest;

import java.util.concurrent.Callable;
import java.util.concurrent.ForkJoinPool;

/** Work run in a fork-join pool of its own, so that a parallel stream has workers on any machine. */
public final class Pools {
    private Pools() {}

    /**
     * The result of {@code task} run in a new pool of {@code workers} threads: a parallel stream
     * started inside it runs in that pool, not in the common one (which has a single worker on a
     * two-core machine).
     */
    public static <T> T inPool(int workers, Callable<T> task) throws Exception {
        ForkJoinPool pool = new ForkJoinPool(workers);
        try {
            return pool.submit(task).get();
        } finally {
            pool.shutdown();
        }
    }
}
