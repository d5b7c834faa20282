"""Frames of one job spread over a local Dask cluster give the bytes of one
`skerrow wrap` run, even when a worker dies under its task."""

import os
import re
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

from conftest import bend_and_twist, program, run_wrap, tube

distributed = pytest.importorskip("distributed")

FRAMES = 24
CHUNK = 5
VERTICES = 100_000


@pytest.fixture(scope="module")
def scene(tmp_path_factory):
    """A 100,000-vertex geometry, a driver of 24 frames, and the outputs of
    one program run over all of them."""
    root = tmp_path_factory.mktemp("scene")
    rng = np.random.default_rng(17)
    driver, faces = tube(12, 16, radius=1.2, length=5.0)
    geometry = rng.uniform((-1.3, -0.2, -1.3), (1.3, 5.2, 1.3), size=(VERTICES, 3))
    with open(root / "rest.obj", "w") as f:
        f.writelines("v %r %r %r\n" % tuple(p) for p in driver.tolist())
        f.writelines("f %d %d %d %d\n" % tuple(i + 1 for i in q) for q in faces)
    with open(root / "geometry.obj", "w") as f:
        f.writelines("v %r %r %r\n" % tuple(p) for p in geometry.tolist())
    for k in range(1, FRAMES + 1):
        pose = bend_and_twist(driver, 5.0, 0.05 * k, 0.07 * k)
        with open(root / ("driver.%04d.obj" % k), "w") as f:
            f.writelines("v %r %r %r\n" % tuple(p) for p in pose.tolist())
            f.writelines("f %d %d %d %d\n" % tuple(i + 1 for i in q) for q in faces)
    run_wrap(["--rest-driver", root / "rest.obj", "--driver", root / "driver.####.obj",
              "--geometry", root / "geometry.obj", "--output", root / "one/out.####.obj",
              "--frames", "1-%d" % FRAMES])
    return root


@pytest.fixture(scope="module")
def cluster():
    """Three worker processes and their scheduler, on loopback only."""
    from distributed import Client, LocalCluster
    c = LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                     dashboard_address=None)
    client = Client(c)
    try:
        yield c, client
    finally:
        client.close()
        c.close()


def command(scene, output, scheduler, *extra):
    return [sys.executable, "-m", "skerrow.distributed", "--scheduler", scheduler,
            "--rest-driver", str(scene / "rest.obj"), "--driver", str(scene / "driver.####.obj"),
            "--geometry", str(scene / "geometry.obj"), "--output", str(output / "out.####.obj"),
            "--frames", "1-%d" % FRAMES, "--chunk", str(CHUNK), "--threads", "4",
            "--program", program()] + list(extra)


def assert_same_files(scene, output):
    for k in range(1, FRAMES + 1):
        name = "out.%04d.obj" % k
        with open(scene / "one" / name, "rb") as a, open(output / name, "rb") as b:
            assert a.read() == b.read(), name
    assert sorted(os.listdir(output)) == ["out.%04d.obj" % k for k in range(1, FRAMES + 1)]


def test_chunks_on_the_cluster_write_the_bytes_of_one_run(scene, cluster, tmp_path):
    c, _ = cluster
    result = subprocess.run(command(scene, tmp_path, c.scheduler_address), capture_output=True,
                            text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert_same_files(scene, tmp_path)
    # Progress: one line per task as it finishes, then the summary.
    assert result.stderr.count(" done on ") == 5
    assert "24 frames written (0 skipped) in 5 tasks" in result.stderr


@pytest.mark.parametrize("strength", [[], ["1.5"]], ids=["default", "strength"])
def test_smoothing_reaches_every_chunk(scene, cluster, tmp_path, strength):
    # A surface, which the point cloud of the other tests is not.
    body, faces = tube(40, 32, radius=0.9, length=5.0)
    with open(tmp_path / "body.obj", "w") as f:
        f.writelines("v %r %r %r\n" % tuple(p) for p in body.tolist())
        f.writelines("f %d %d %d %d\n" % tuple(i + 1 for i in q) for q in faces)
    run_wrap(["--rest-driver", scene / "rest.obj", "--driver", scene / "driver.####.obj",
              "--geometry", tmp_path / "body.obj", "--output", tmp_path / "one/out.####.obj",
              "--frames", "1-%d" % FRAMES, "--smooth"] + strength)
    c, _ = cluster
    args = command(scene, tmp_path / "spread", c.scheduler_address, "--smooth", *strength)
    args[args.index("--geometry") + 1] = str(tmp_path / "body.obj")
    result = subprocess.run(args, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    for k in range(1, FRAMES + 1):
        name = "out.%04d.obj" % k
        assert (tmp_path / "one" / name).read_bytes() == (tmp_path / "spread" / name).read_bytes()
    unsmoothed = run_wrap(["--rest-driver", scene / "rest.obj", "--driver",
                           scene / ("driver.%04d.obj" % FRAMES), "--geometry", tmp_path / "body.obj",
                           "--output", tmp_path / "raw.obj"])
    assert unsmoothed.returncode == 0
    assert (tmp_path / "raw.obj").read_bytes() != (tmp_path / "spread" /
                                                   ("out.%04d.obj" % FRAMES)).read_bytes()


def test_a_worker_killed_under_its_task_costs_nothing(scene, cluster, tmp_path):
    c, client = cluster
    pids = client.run(os.getpid)
    job = subprocess.Popen(command(scene, tmp_path, c.scheduler_address),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    victim = None
    deadline = time.monotonic() + 120
    while victim is None and time.monotonic() < deadline and job.poll() is None:
        for worker, keys in client.processing().items():
            if any(str(k).startswith("skerrow-") for k in keys) and worker in pids:
                victim = worker
                break
        else:
            time.sleep(0.002)
    assert victim is not None, "no task was ever seen running"
    os.kill(pids[victim], signal.SIGKILL)
    _, stderr = job.communicate(timeout=300)
    assert job.returncode == 0, stderr
    assert "run again after 1 lost worker" in stderr
    assert_same_files(scene, tmp_path)


def failing_program(tmp_path, frames):
    """A stand-in for the program on the workers: the real one, but for the
    chunk that holds `frames`, which fails as a bad input would."""
    script = tmp_path / "skerrow-on-the-farm"
    script.write_text(
        "#!/bin/sh\n"
        "for a in \"$@\"; do [ \"$a\" = %s ] && { echo 'skerrow: frame 13: no disk' >&2; "
        "exit 3; }; done\n"
        "exec %s \"$@\"\n" % (frames, program()))
    script.chmod(0o755)
    return str(script)


def test_frames_that_cannot_be_done_are_named_and_the_rest_written(scene, cluster, tmp_path):
    c, _ = cluster
    out = tmp_path / "out"
    args = command(scene, out, c.scheduler_address)
    args[args.index("--program") + 1] = failing_program(tmp_path, "11-15")
    result = subprocess.run(args, capture_output=True, text=True, timeout=300)
    assert result.returncode == 1
    # One line for the failed task, saying why, then the closing line.
    failed = [line for line in result.stderr.splitlines() if " failed: " in line]
    assert len(failed) == 1, result.stderr
    assert failed[0].startswith("skerrow.distributed: frames 11-15 failed: the program exited with "
                                "status 3: skerrow: frame 13: no disk (")
    assert "frames 11-15 could not be done; 19 frames written (0 skipped) of 24" in result.stderr
    for k in range(1, FRAMES + 1):
        assert os.path.exists(out / ("out.%04d.obj" % k)) == (not 11 <= k <= 15), k


def test_a_job_of_one_frame_speaks_of_one_frame(scene, cluster, tmp_path):
    c, _ = cluster
    args = command(scene, tmp_path, c.scheduler_address)
    args[args.index("--frames") + 1] = "10"
    result = subprocess.run(args, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    lines = result.stderr.strip().splitlines()
    assert lines[0].startswith("skerrow.distributed: frame 10 done on "), result.stderr
    assert re.fullmatch(r"skerrow\.distributed: 1 frame written \(0 skipped\) in 1 task in "
                        r"[0-9.]+ s", lines[-1]), result.stderr
    assert "frames 10" not in result.stderr


def test_skipped_frames_are_counted_as_skipped(scene, cluster, tmp_path):
    c, _ = cluster
    for k in range(1, 13):
        name = "out.%04d.obj" % k
        (tmp_path / name).write_bytes((scene / "one" / name).read_bytes())
    result = subprocess.run(command(scene, tmp_path, c.scheduler_address, "--skip-existing"),
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert "12 frames written (12 skipped) in 5 tasks" in result.stderr
    assert_same_files(scene, tmp_path)


@pytest.mark.parametrize("extra,status,words", [
    (["--envelope", "abc"], 2, "status 2: skerrow: --envelope 'abc' is not a number"),
    (["--normals", "sideways"], 2, "--normals: sideways not in {rotate,drop}"),
    (["--geometry-matrix", "1 2 3"], 2, "--geometry-matrix: expected 16 numbers, found 3"),
    (["--program", "/bin/false"], 1, "the program exited with status 1, saying nothing"),
    (["--program", "/nowhere/skerrow"], 1, "the program /nowhere/skerrow cannot be run"),
    (["--smooth", "0"], 2, "--smooth '0': the smoothing strength must be from 0.05 to 20"),
    (["--threads", "-5"], 2, "--threads: Value -5 not in range 1 to"),
    (["--threads", "0"], 2, "--threads: Value 0 not in range 1 to"),
], ids=["envelope", "normals", "matrix", "false", "missing_program", "smooth", "threads_negative",
        "threads_zero"])
def test_the_job_is_checked_before_any_cluster_starts(scene, tmp_path, extra, status, words):
    # The scheduler's address leads nowhere: the check must fail first.
    args = command(scene, tmp_path, "tcp://127.0.0.1:9") + extra
    if "--program" in extra:
        del args[args.index("--program"):args.index("--program") + 2]
        args += extra
    started = time.monotonic()
    result = subprocess.run(args, capture_output=True, text=True, timeout=60)
    assert result.returncode == status, result.stderr
    assert words in result.stderr
    assert "Traceback" not in result.stderr
    assert len(result.stderr.strip().splitlines()) == 1, result.stderr
    assert time.monotonic() - started < 30
    assert os.listdir(tmp_path) == []


def test_a_missing_driver_frame_fails_the_check_not_a_task(scene, tmp_path):
    broken = tmp_path / "drivers"
    broken.mkdir()
    for k in range(1, FRAMES + 1):
        if k != 13:
            os.symlink(scene / ("driver.%04d.obj" % k), broken / ("driver.%04d.obj" % k))
    args = command(scene, tmp_path / "out", "tcp://127.0.0.1:9")
    args[args.index("--driver") + 1] = str(broken / "driver.####.obj")
    result = subprocess.run(args, capture_output=True, text=True, timeout=60)
    assert result.returncode == 3, result.stderr
    assert "driver.0013.obj: cannot read: No such file or directory" in result.stderr
    assert not os.path.exists(tmp_path / "out")


def test_an_unreachable_scheduler_is_one_line(scene, tmp_path):
    args = command(scene, tmp_path, "tcp://127.0.0.1:9", "--connect-timeout", "1")
    result = subprocess.run(args, capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith(
        "skerrow.distributed: cannot reach the scheduler at tcp://127.0.0.1:9 within 1 s"), \
        result.stderr
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("extra,words", [
    (["--chunk", "0"], "--chunk must be 1 or more"),
    (["--frames", "5-1"], "--frames"),
    (["--output", "/tmp/one.obj"], "one file per frame"),
    (["--workers", "0"], "--workers must be 1 or more"),
    (["--scheduler", "nonsense"], "--scheduler nonsense is not a scheduler's address: missing "
     "port number"),
    (["--scheduler", "udp://farm:8786"], "--scheduler udp://farm:8786 is not a scheduler's "
     "address: unknown address scheme 'udp'"),
], ids=["chunk", "frames", "single_output", "workers", "scheduler_nonsense",
        "scheduler_scheme"])
def test_bad_command_lines_exit_2_before_any_work(scene, tmp_path, extra, words):
    args = command(scene, tmp_path, "tcp://127.0.0.1:9") + extra
    result = subprocess.run(args, capture_output=True, text=True, timeout=60)
    assert result.returncode == 2, result.stderr
    assert words in result.stderr
    assert "Traceback" not in result.stderr
    assert len(result.stderr.strip().splitlines()) == 1, result.stderr
    assert os.listdir(tmp_path) == []


def test_an_output_that_is_an_input_is_refused(scene, tmp_path):
    args = command(scene, tmp_path, "tcp://127.0.0.1:9")
    args[args.index("--output") + 1] = str(scene / "driver.####.obj")
    result = subprocess.run(args, capture_output=True, text=True, timeout=60)
    assert result.returncode == 2
    assert "is the input --driver" in result.stderr


def test_without_a_scheduler_a_local_cluster_runs_the_job(scene, tmp_path):
    args = command(scene, tmp_path, "unused")
    at = args.index("--scheduler")
    del args[at:at + 2]
    args[args.index("--frames") + 1] = "3-9x2,10"
    result = subprocess.run(args + ["--workers", "2", "--chunk", "2"], capture_output=True,
                            text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert "5 frames written (0 skipped) in 3 tasks" in result.stderr
    for k in (3, 5, 7, 9, 10):
        name = "out.%04d.obj" % k
        with open(scene / "one" / name, "rb") as a, open(tmp_path / name, "rb") as b:
            assert a.read() == b.read(), name
    assert len(os.listdir(tmp_path)) == 5


def relative_job(scene, tmp_path, job_name):
    """A client directory `job_name` whose inputs lie behind `link/..`: 'link'
    is a symbolic link to elsewhere/deep, so the kernel reads link/.. as
    elsewhere, where textual removal of '..' would read the client's own
    directory. The command names every path relative to the client."""
    elsewhere = tmp_path / "elsewhere"
    (elsewhere / "deep").mkdir(parents=True)
    for k in range(1, FRAMES + 1):
        os.symlink(scene / ("driver.%04d.obj" % k), elsewhere / ("driver.%04d.obj" % k))
    for name in ("rest.obj", "geometry.obj"):
        os.symlink(scene / name, elsewhere / name)
    (elsewhere / "weights.txt").write_text("1\n" * VERTICES)
    job = tmp_path / job_name
    job.mkdir()
    os.symlink(elsewhere / "deep", job / "link")
    import skerrow
    args = [sys.executable, "-m", "skerrow.distributed",
            "--rest-driver", "link/../rest.obj", "--driver", "link/../driver.####.obj",
            "--geometry", "link/../geometry.obj", "--weights", "link/../weights.txt",
            "--output", "out/out.####.obj", "--frames", "1-%d" % FRAMES, "--chunk", str(CHUNK),
            "--threads", "4", "--plugin", os.path.relpath(skerrow._default_plugin(), job),
            "--program", os.path.relpath(program(), job)]
    return job, args


def test_relative_paths_name_the_clients_files_whatever_the_workers_directory(
        scene, cluster, tmp_path):
    c, client = cluster
    # '%' in the client's directory is no frame field once the paths hold it.
    job, args = relative_job(scene, tmp_path, "job 100%")
    elsewhere = tmp_path / "worker"
    elsewhere.mkdir()
    before = client.run(os.getcwd)
    client.run(os.chdir, str(elsewhere))
    try:
        result = subprocess.run(args + ["--scheduler", c.scheduler_address], cwd=job,
                                capture_output=True, text=True, timeout=300)
    finally:
        for worker, directory in before.items():
            client.run(os.chdir, directory, workers=[worker])
    assert result.returncode == 0, result.stderr
    assert os.listdir(elsewhere) == []
    assert_same_files(scene, job / "out")


@pytest.mark.parametrize("job_name,option,value,words", [
    ("take#2", "--output", "out/out.####.obj", "--output out/out.####.obj"),
    ("take#2", "--driver", "link/../driver.####.obj", "--driver link/../driver.####.obj"),
    ("take 50%", "--driver", "driver.pc2", "--driver driver.pc2"),
], ids=["hash_pattern", "hash_driver", "percent_cache"])
def test_a_relative_pattern_the_working_directory_cannot_prefix_is_refused(
        scene, tmp_path, job_name, option, value, words):
    job, args = relative_job(scene, tmp_path, job_name)
    for name, path in (("--driver", tmp_path / "elsewhere/driver.####.obj"),
                       ("--output", tmp_path / "out/out.####.obj")):
        args[args.index(name) + 1] = value if name == option else str(path)
    if value.endswith(".pc2"):
        del args[args.index("--frames"):args.index("--frames") + 2]
        import skerrow
        skerrow.write_cache(job / value, np.zeros((2, 3, 3)))
    listing = sorted(os.listdir(job))
    result = subprocess.run(args + ["--scheduler", "tcp://127.0.0.1:9"], cwd=job,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 2, result.stderr
    assert words + " is relative" in result.stderr
    assert sorted(os.listdir(job)) == listing


def processes_naming(text):
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if text.encode() in f.read():
                        found.append(int(pid))
            except OSError:
                pass
    return found


def test_sigterm_stops_the_job_and_leaves_only_whole_frames(scene, tmp_path):
    args = command(scene, tmp_path, "unused")
    at = args.index("--scheduler")
    del args[at:at + 2]
    job = subprocess.Popen(args + ["--workers", "2", "--chunk", "2"], stderr=subprocess.PIPE,
                           text=True)
    first = job.stderr.readline()
    while first and " done on " not in first:
        first = job.stderr.readline()
    assert " done on " in first, "no task finished"
    job.send_signal(signal.SIGTERM)
    rest = job.communicate(timeout=120)[1]
    assert job.returncode == 128 + signal.SIGTERM
    assert "stopped by SIGTERM" in rest
    written = os.listdir(tmp_path)
    assert not [n for n in written if "skerrow-tmp" in n]
    assert 2 <= len(written) < FRAMES
    for name in written:
        with open(scene / "one" / name, "rb") as a, open(tmp_path / name, "rb") as b:
            assert a.read() == b.read(), name
    # No worker and no program run outlives the job.
    deadline = time.monotonic() + 20
    while processes_naming(str(tmp_path)) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert processes_naming(str(tmp_path)) == []


def test_a_driver_cache_without_a_frame_list_runs_every_sample(scene, cluster, tmp_path):
    import skerrow
    c, _ = cluster
    poses = [skerrow.read_obj(scene / ("driver.%04d.obj" % k))[0] for k in range(1, 9)]
    skerrow.write_cache(tmp_path / "driver.pc2", np.array(poses), start=-3, rate=2)
    run_wrap(["--rest-driver", scene / "rest.obj", "--driver", tmp_path / "driver.pc2",
              "--geometry", scene / "geometry.obj", "--output", tmp_path / "one/out.####.obj"])
    args = command(scene, tmp_path / "spread", c.scheduler_address)
    args[args.index("--driver") + 1] = str(tmp_path / "driver.pc2")
    at = args.index("--frames")
    del args[at:at + 2]
    result = subprocess.run(args, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    # A negative frame is a minus sign, then the padded digits.
    names = ["out.%04d.obj" % f if f >= 0 else "out.-%04d.obj" % -f for f in range(-3, 13, 2)]
    assert sorted(os.listdir(tmp_path / "one")) == sorted(names)
    for name in names:
        with open(tmp_path / "one" / name, "rb") as a, open(tmp_path / "spread" / name, "rb") as b:
            assert a.read() == b.read(), name


def test_a_program_run_is_set_to_end_with_the_worker_that_started_it():
    from skerrow import distributed
    # The child reads back its own parent-death signal (PR_GET_PDEATHSIG).
    probe = ("import ctypes; v = ctypes.c_int(); "
             "ctypes.CDLL(None).prctl(2, ctypes.byref(v)); print(v.value)")
    result = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True,
                            preexec_fn=distributed._parent_death_hook(), check=True)
    assert int(result.stdout) == signal.SIGTERM
