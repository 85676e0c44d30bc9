package poctest;

import java.lang.reflect.Field;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * Keeps the bridge's reference queue from freeing Python objects for a while, so that reference
 * counts read meanwhile move only by what the reading thread does.
 *
 * <p>The queue's thread takes the monitor of the queue's set of references before each free; a
 * thread of this class holds that monitor until {@link #release()}, or for at most the time given
 * (a caller that never releases stalls the frees no longer than that). {@link #hold} returns once
 * the queue's thread is in no free it began before.
 */
public final class QuietReferences {
    private final CountDownLatch held = new CountDownLatch(1);
    private final CountDownLatch released = new CountDownLatch(1);
    private volatile boolean expired;
    private final Thread holder;
    private final Thread worker;

    private QuietReferences(Object references, Thread worker, long maxMillis) {
        this.worker = worker;
        holder = new Thread(() -> {
            synchronized (references) {
                held.countDown();
                try {
                    expired = !released.await(maxMillis, TimeUnit.MILLISECONDS);
                } catch (InterruptedException e) {
                    expired = true;
                }
            }
        }, "QuietReferences");
        holder.setDaemon(true);
    }

    private static Object field(Object owner, String name) throws ReflectiveOperationException {
        Field f = owner.getClass().getDeclaredField(name);
        f.setAccessible(true);
        return f.get(owner);
    }

    /** Holds the queue's frees for at most {@code maxMillis}, from the moment this returns. */
    public static QuietReferences hold(long maxMillis) throws ReflectiveOperationException, InterruptedException {
        Object queue = Class.forName("org.jpype.ref.JPypeReferenceQueue").getMethod("getInstance").invoke(null);
        Object references = field(queue, "hostReferences");
        Thread worker = (Thread) field(queue, "queueThread");
        QuietReferences q = new QuietReferences(references, worker, maxMillis);
        q.holder.start();
        q.held.await();
        // A free under way shows the worker RUNNABLE (in native code, or waiting for the
        // interpreter lock the caller let go of for this call); once it waits for a reference or
        // for the monitor held here, no free is under way.
        while (worker != null && worker.isAlive() && worker.getState() == Thread.State.RUNNABLE) {
            Thread.sleep(1);
        }
        return q;
    }

    /** Whether the queue's thread waits for the monitor held here: a free was held back. */
    public boolean holdsBackAFree() {
        return worker != null && worker.getState() == Thread.State.BLOCKED;
    }

    /** Lets the frees go on; false when the hold had already run out, so frees may have run. */
    public boolean release() throws InterruptedException {
        released.countDown();
        holder.join();
        return !expired;
    }
}
