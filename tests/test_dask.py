"""Dask workers, each with its own JVM: the plugin starts it when a worker starts and shuts it down
when the worker closes; collections travel as task arguments and results; a worker that dies in a
task is replaced and the task retried; the example gives the answers of one process. Real local
clusters of two worker processes; every wait is bounded."""
import concurrent.futures
import contextlib
import json
import logging
import os
import pickle
import re
import subprocess
import sys
import time
import types

import pytest

import worker_tasks as tasks
from scripts.runner import ROOT, crashed, run_script

from morvane.deps.kelmora.dask import JVMPlugin

try:
    import psutil  # comes with distributed
    from distributed import Client, LocalCluster, wait
except ImportError:
    Client = None
# Closing times are bounded: `make test` runs these after the parallel workers, alone.
pytestmark = pytest.mark.alone
needs_dask = pytest.mark.skipif(Client is None, reason="dask[distributed] is not installed (pip install '.[dask]')")

TIMEOUT_S = 60
# The nanny kills a worker still alive 4 s after it asked it to close; a clean close takes well
# under a second here.
CLOSED_WITHIN_S = 3.0
# Against the sanitized extension a worker's own exit frees every object through the checked
# allocator and takes seconds: it is then bounded by the nanny's kill, which the test sees logged.
EXITED_WITHIN_S = 5.0 if "ASAN_OPTIONS" in os.environ else CLOSED_WITHIN_S


def running(pid):
    """Whether the process is alive: one that exited but that its nanny has not reaped yet (a
    zombie, which a loaded machine leaves for a while) has given back its JVM and memory."""
    try:
        return psutil.Process(pid).status() != psutil.STATUS_ZOMBIE
    except psutil.NoSuchProcess:
        return False


def bounded(call, *args, **kwargs):
    """call(*args, **kwargs), failing the test if it takes longer than TIMEOUT_S."""
    pool = concurrent.futures.ThreadPoolExecutor(1)
    try:
        return pool.submit(call, *args, **kwargs).result(timeout=TIMEOUT_S)
    finally:
        pool.shutdown(wait=False)


def results(futures):
    _, not_done = wait(futures, timeout=TIMEOUT_S)
    assert not not_done
    return [f.result() for f in futures]


class _Records(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


@contextlib.contextmanager
def local_cluster():
    """A client on two worker processes. Afterwards: how long closing took, what the nannies warned."""
    nanny_log = logging.getLogger("distributed.nanny")
    records = _Records()
    nanny_log.addHandler(records)
    closed = types.SimpleNamespace(seconds=None, warnings=records.messages)
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                           timeout=TIMEOUT_S)
    client = Client(cluster, timeout=TIMEOUT_S)
    try:
        yield client, closed
    finally:
        start = time.monotonic()
        client.close(timeout=TIMEOUT_S)
        cluster.close(timeout=TIMEOUT_S)
        closed.seconds = time.monotonic() - start
        nanny_log.removeHandler(records)


def assert_stopped_cleanly(closed, pids):
    assert closed.seconds < CLOSED_WITHIN_S, closed.warnings
    assert not [m for m in closed.warnings if "killing" in m or "still alive" in m]
    assert [pid for pid in pids if psutil.pid_exists(pid)] == []


def states(client):
    return bounded(client.run, tasks.jvm_state)


def expected_ends(seed):
    c = tasks.build(seed, 1000)
    return int(c.first().getTimeTick()), int(c.last().getTimeTick())


def test_the_plugin_module_imports_and_works_without_dask(tmp_path):
    # A relative entry, taken from the directory the plugin is made in: the bridge alone would
    # look for it beside the plugin's module.
    proc = run_script("without_dask.py", os.path.relpath(tasks.TEST_JAR, tmp_path), cwd=tmp_path, timeout=120)
    assert proc.returncode == 0, crashed(proc)
    assert json.loads(proc.stdout.splitlines()[-1]) == {
        "JVM started": True, "a plugin": True, "classpath": [str(tasks.TEST_JAR)],
        "after setup": [True, True], "after teardown": False}


@pytest.mark.parametrize("entry", ["no-such.jar", os.path.join("no-such-folder", "*")])
def test_a_missing_class_path_entry_is_an_error_naming_it(entry, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    looked_for = os.path.join(str(tmp_path), entry)
    with pytest.raises(FileNotFoundError, match=f"entry '{re.escape(entry)}' not found"
                                                f" \\(looked for '{re.escape(looked_for)}'\\)"):
        JVMPlugin(classpath=[entry])


def test_an_entry_missing_where_the_plugin_is_set_up_is_an_error_naming_it(tmp_path):
    jar = tmp_path / "gone.jar"
    jar.write_bytes(tasks.TEST_JAR.read_bytes())
    plugin = pickle.loads(pickle.dumps(JVMPlugin(classpath=[jar])))
    jar.unlink()
    with pytest.raises(FileNotFoundError, match=r"gone\.jar"):
        plugin.setup()
    assert not plugin.owns_jvm


@needs_dask
def test_the_plugin_gives_each_worker_its_jvm_and_workers_stop_cleanly():
    with local_cluster() as (client, closed):
        before = states(client)
        assert [s["started"] for s in before.values()] == [False, False]

        bounded(client.register_plugin, JVMPlugin(classpath=[tasks.TEST_JAR]))
        after = states(client)
        # Started on each worker's main thread, by the plugin's setup, before any task ran.
        assert [(s["started"], s["main_thread_created_it"], s["owns"]) for s in after.values()] == [
            (True, True, True)] * 2
        assert min(after[w]["rss"] - before[w]["rss"] for w in after) > 10 * 2**20  # a JVM is there

        # Tasks run in pool threads, which the bridge attaches as daemons.
        answers = results(client.map(tasks.first_last, range(8)))
        assert [a[1:3] for a in answers] == [expected_ends(seed) for seed in range(8)]
        assert all(a[3] for a in answers)

        # Registered again, nothing happens; unregistered, the running worker keeps its JVM (this
        # process could not start another one) and no longer shuts it down; registered anew, it does.
        bounded(client.register_plugin, JVMPlugin())
        assert [s["owns"] for s in states(client).values()] == [True, True]
        bounded(client.unregister_worker_plugin, JVMPlugin.name)
        assert [(s["started"], s["owns"]) for s in states(client).values()] == [(True, None)] * 2
        assert results([client.submit(tasks.first_last, 3, pure=False)])[0][1:3] == expected_ends(3)
        bounded(client.register_plugin, JVMPlugin(classpath=[tasks.TEST_JAR]))
        assert [s["owns"] for s in states(client).values()] == [True, True]
        pids = [s["pid"] for s in after.values()]

    assert_stopped_cleanly(closed, pids)


async def _remove_plugin(dask_worker):
    await dask_worker.plugin_remove(JVMPlugin.name)


@needs_dask
def test_a_jvm_started_in_a_task_thread_does_not_hold_its_worker_at_close():
    # The first task to import the module starts the JVM in a pool thread. One worker then shuts
    # it down through the plugin, from its main thread; the other one at exit, without the plugin.
    with local_cluster() as (client, closed):
        workers = sorted(client.scheduler_info()["workers"])
        answers = results([client.submit(tasks.import_in_task, pure=False, workers=[w]) for w in workers])
        assert [a[1] for a in answers] == [int(tasks.build(1, 10).first().getTimeTick())] * 2
        before = states(client)
        assert [(s["started"], s["main_thread_created_it"]) for s in before.values()] == [(True, False)] * 2

        bounded(client.register_plugin, JVMPlugin())
        bounded(client.run, _remove_plugin, workers=workers[:1])
        after = states(client)
        assert [after[w]["owns"] for w in workers] == [None, True]  # the host package started both
        pids = [s["pid"] for s in after.values()]

    assert_stopped_cleanly(closed, pids)


@needs_dask
def test_a_jvm_the_plugin_did_not_start_is_kept_checked_and_left_running():
    with local_cluster() as (client, closed):
        without_host, with_host = sorted(client.scheduler_info()["workers"])
        bounded(client.run, tasks.start_jvm, False, workers=[without_host])
        bounded(client.run, tasks.start_jvm, True, workers=[with_host])

        with pytest.raises(Exception, match=r"cannot load .*ObservationCollection: put .*kelmora-host.jar"):
            bounded(client.register_plugin, JVMPlugin())
        after = states(client)
        assert (after[with_host]["started"], after[with_host]["owns"]) == (True, False)
        answer = results([client.submit(tasks.first_last, 4, pure=False, workers=[with_host])])[0]
        assert answer[1:3] == expected_ends(4)
        pids = [s["pid"] for s in after.values()]

    assert_stopped_cleanly(closed, pids)


@pytest.fixture(scope="module")
def plugged():
    """A client on two worker processes that have the plugin (and the Java test classes)."""
    with local_cluster() as (client, _):
        bounded(client.register_plugin, JVMPlugin(classpath=[tasks.TEST_JAR]))
        yield client


@needs_dask
def test_collections_and_views_go_to_workers_and_come_back_equal(plugged):
    client = plugged
    sent = tasks.build(5, 20_000, trs=True)
    mid = sent._time_ticks
    as_arguments = {"collection": sent, "view": sent.subSet(int(mid[5000]), True, int(mid[15_000]), False),
                    "view of a view": sent.tailSet(int(mid[2000]), True).headSet(int(mid[9000]), False)}
    for name, c in as_arguments.items():
        assert results([client.submit(tasks.received, c)]) == [tasks.digest(c)], name

    # Built on a worker, returned as the result.
    for name, result in [("collection", (tasks.build, 6, 20_000, True)), ("view", (tasks.middle_view, 6, 20_000))]:
        call, *args = result
        returned = results([client.submit(call, *args)])[0]
        assert tasks.digest(returned) == tasks.digest(call(*args)), name

    # A large one scattered once and used by several tasks on both workers.
    large = tasks.build(7, 2_000_000)
    [remote] = client.scatter([large], broadcast=False)
    ticks = large._time_ticks
    windows = [(int(ticks[i]), int(ticks[i + 150_000])) for i in range(0, 1_800_000, 200_000)]
    workers = sorted(client.scheduler_info()["workers"])
    futures = [client.submit(tasks.window_sum, remote, lo, hi, workers=[workers[k % 2]], pure=False)
               for k, (lo, hi) in enumerate(windows)]
    assert results(futures) == [tasks.window_sum(large, lo, hi) for lo, hi in windows]
    assert results([client.submit(tasks.received, remote, pure=False)]) == [tasks.digest(large)]
    # Each worker received it at most once.
    assert 1 <= len(bounded(client.who_has, remote)[remote.key]) <= 2


@needs_dask
def test_a_worker_that_dies_in_a_task_is_replaced_and_the_task_retried(plugged, tmp_path):
    client = plugged
    marker = tmp_path / "died"
    [(pid, answer)] = results([client.submit(tasks.dies_once, str(marker), 11, pure=False)])
    died = int(marker.read_text().split()[0])
    assert pid != died
    assert answer == tasks.digest(tasks.build(11, 5000))

    # The nanny started a new worker process, and the plugin gave it its JVM at start.
    bounded(client.wait_for_workers, 2, timeout=TIMEOUT_S)
    now = states(client)
    assert died not in [s["pid"] for s in now.values()]
    assert [(s["started"], s["main_thread_created_it"], s["owns"]) for s in now.values()] == [
        (True, True, True)] * 2


@needs_dask
def test_a_retired_worker_exits_at_once_and_gives_back_its_jvm_and_data():
    with local_cluster() as (client, closed):
        bounded(client.register_plugin, JVMPlugin(classpath=[tasks.TEST_JAR]))
        leaving, staying = sorted(client.scheduler_info()["workers"])
        before = states(client)[leaving]
        held = client.submit(tasks.build, 21, 2_000_000, workers=[leaving], pure=False)
        assert results([client.submit(tasks.received, held, workers=[leaving], pure=False)]) == [
            tasks.digest(tasks.build(21, 2_000_000))]
        grown = states(client)[leaving]
        assert grown["rss"] - before["rss"] > 32 * 2**20  # 2 M ticks and values, plus the JVM's work

        bounded(client.retire_workers, [leaving])
        deadline = time.monotonic() + EXITED_WITHIN_S
        while running(grown["pid"]) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not running(grown["pid"]), closed.warnings
        assert not [m for m in closed.warnings if "killing" in m or "still alive" in m]

        # The data moved to the worker that stays, which still answers from Java.
        assert list(bounded(client.who_has, held)[held.key]) == [staying]
        assert results([client.submit(tasks.received, held, pure=False)]) == [
            tasks.digest(tasks.build(21, 2_000_000))]
        pids = [s["pid"] for s in states(client).values()]

    assert_stopped_cleanly(closed, pids)


@needs_dask
def test_the_example_gives_the_answers_of_one_process(tmp_path):
    env = dict(os.environ, PYTHONPATH=str(ROOT))
    proc = subprocess.run([sys.executable, str(ROOT / "examples" / "distributed.py"), "--workers", "2",
                           "--series", "40", "--ticks", "2000"],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=TIMEOUT_S * 2)
    assert proc.returncode == 0, crashed(proc)
    assert "all 40 means are the same" in proc.stdout, proc.stdout
    # The comparison names the faster side, by a ratio of at least 1.
    compared = re.search(r"^the same in this process alone: \d+\.\d\d s \((the workers were|this process was) "
                         r"(\d+\.\d) times as fast(?: as the workers)?\)$", proc.stdout, re.M)
    assert compared and float(compared[2]) >= 1.0, proc.stdout
    assert "killing" not in proc.stderr, proc.stderr
