"""Frames of one `skerrow wrap` job spread over a Dask cluster.

    python3 -m skerrow.distributed --scheduler tcp://farm-head:8786 \\
        --rest-driver cage_rest.obj --driver cage.####.obj --geometry body.obj \\
        --output out/body.####.obj --frames 1-240 --chunk 10

The options are those of `skerrow wrap`, frame lists included. The frame
list is cut into chunks of --chunk frames; each chunk is one task, which
runs the skerrow program on a worker for its frames: one bind per chunk, and
every frame written atomically (a temporary file renamed over it). Since
every chunk runs the program itself, the files are the bytes one machine
would write, however the frames are chunked, on machines of one processor
family.

Before any cluster starts, the whole command line and its files are
checked here by `skerrow wrap --check`, and a job it refuses ends with the
program's exit status and its line (2 a bad command line, 3 a bad input, 4
an output that cannot be written, 5 a plug-in problem). Progress is printed
as tasks finish, with frames written and skipped. A task whose worker dies
is run again elsewhere (up to the scheduler's allowed-failures, 3 by
default). The exit status is 0 when every frame is done, and 1 when some
could not be (they are named, each failed task in one line saying why) or
the scheduler cannot be reached within --connect-timeout. Without
--scheduler a local cluster of worker processes on this machine runs the
job.

The input and output paths must be the same on every worker (a shared file
system), and every worker needs this package and the skerrow program. A
relative path is taken from the client's working directory, as written: the
workers are given it joined to that directory, '..' and all.
"""

import argparse
import os
import signal
import subprocess
import sys
import time
import uuid

# Options handed to every chunk's `skerrow wrap` as they are given.
_PASSED = [
    ("--envelope", "envelope of every evaluation"),
    ("--weights", "painted weights file, one number per geometry vertex"),
    ("--use-transform", "on|off: bind in world space through --geometry-matrix"),
    ("--auto-rebind", "on|off: bind again at every frame"),
    ("--geometry-matrix", "16 numbers, row by row, row-vector convention"),
    ("--driver-matrix", "16 numbers: world matrix of every driver frame"),
    ("--rest-driver-matrix", "16 numbers: world matrix of the rest driver"),
    ("--normals", "rotate|drop: what happens to the geometry's normals"),
    ("--fps", "frames per second of an MDD driver cache"),
    ("--plugin", "the plug-in library the program loads"),
]


def frame_list_text(frames):
    """Frames as a short frame list: runs of consecutive frames as A-B."""
    items = []
    i = 0
    while i < len(frames):
        j = i
        while j + 1 < len(frames) and frames[j + 1] == frames[j] + 1:
            j += 1
        items.append(str(frames[i]) if i == j else "%d-%d" % (frames[i], frames[j]))
        i = j + 1
    return ",".join(items)


def frames_text(frames):
    """"frame 10" or "frames 1-10,12", for messages."""
    return ("frame " if len(frames) == 1 else "frames ") + frame_list_text(frames)


def chunks_of(frames, size):
    """The frame list cut into consecutive chunks of `size` frames."""
    return [frames[i:i + size] for i in range(0, len(frames), size)]


def _parent_death_hook():
    """The preexec_fn that ties a program run to the worker that starts it.

    A worker that dies takes its program run along, which then removes its
    temporary file as on any SIGTERM. prctl is looked up here, before the
    fork: the child of a threaded process may not import, since another
    thread may have held the import lock at the fork.
    """
    try:
        import ctypes
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
        return None
    death_signal = int(signal.SIGTERM)

    def hook():
        prctl(1, death_signal)  # PR_SET_PDEATHSIG

    return hook


class LostRun(RuntimeError):
    """The program was stopped by a signal: worth running the chunk again."""


_SUMMARY = None  # compiled on first use: what the program's closing line says


def _summary(text):
    """Frames written and skipped, from the program's closing line."""
    global _SUMMARY
    if _SUMMARY is None:
        import re
        _SUMMARY = re.compile(r"^skerrow: wrote (\d+) frames? \((\d+) skipped\)", re.M)
    found = _SUMMARY.findall(text)
    return (int(found[-1][0]), int(found[-1][1])) if found else (0, 0)


def _failure(status, lines):
    """Why a program run failed, in one line: its exit status and its last
    line, the one that says what went wrong."""
    last = lines[-1].strip() if lines else ""
    return "the program exited with status %d%s" % (status, ": " + last if last else
                                                     ", saying nothing")


def run_chunk(program, arguments, frames):
    """One task: `skerrow wrap` on these frames. Returns what a client reports.

    The program binds once for the chunk and writes each frame atomically.
    A run stopped by a signal raises LostRun, so the scheduler may retry it;
    a run that fails on its inputs returns its message instead, since
    running it again would fail the same way.
    """
    command = [program, "wrap"] + list(arguments) + ["--frames", frame_list_text(frames)]
    started = time.monotonic()
    try:
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True, errors="replace", preexec_fn=_parent_death_hook())
    except OSError as e:
        return {"frames": list(frames), "status": 127, "written": 0, "skipped": 0,
                "message": "the program %s cannot be run: %s" % (program, e.strerror or e),
                "seconds": time.monotonic() - started, "host": os.uname().nodename}
    if result.returncode < 0 or result.returncode >= 128:
        raise LostRun("the program stopped with %s" % (
            "signal %d" % -result.returncode if result.returncode < 0
            else "status %d" % result.returncode))
    written, skipped = _summary(result.stderr)
    lines = [line for line in result.stderr.splitlines() if line.strip()]
    return {
        "frames": list(frames),
        "status": result.returncode,
        "written": written,
        "skipped": skipped,
        "message": _failure(result.returncode, lines) if result.returncode else "",
        "seconds": time.monotonic() - started,
        "host": os.uname().nodename,
    }


def _parser():
    p = argparse.ArgumentParser(
        prog="python3 -m skerrow.distributed",
        description="Runs the frames of one skerrow wrap job on a Dask cluster, in chunks.")
    p.add_argument("--scheduler", help="address of a running Dask scheduler "
                   "(tcp://HOST:PORT); without it a local cluster runs the job")
    p.add_argument("--rest-driver", required=True, help="rest pose of the driver (OBJ)")
    p.add_argument("--driver", required=True,
                   help="driver per frame: a file-name pattern (#### or %%04d) or a point cache")
    p.add_argument("--geometry", required=True, help="the geometry to deform (OBJ)")
    p.add_argument("--output", required=True,
                   help="output per frame: a file-name pattern (#### or %%04d)")
    p.add_argument("--frames", help="frame list, e.g. 1-100x5,120,200-210; with a driver "
                   "cache, default every sample")
    p.add_argument("--chunk", type=int, default=10, help="frames per task (default 10)")
    p.add_argument("--skip-existing", action="store_true",
                   help="leave frames whose output exists alone")
    p.add_argument("--workers", type=int, default=None,
                   help="local cluster only: worker processes (default: cores / 4, at least 1)")
    p.add_argument("--connect-timeout", type=float, default=10.0,
                   help="seconds to wait for --scheduler before giving up (default 10)")
    p.add_argument("--threads", type=int, default=None,
                   help="threads of each program run (default: all cores; for a local "
                        "cluster, cores / workers)")
    p.add_argument("-q", "--quiet", action="store_true",
                   help="print only failures and the closing line")
    p.add_argument("--program", default=None,
                   help="the skerrow program on the workers, looked up in PATH when a bare "
                        "name (default: the one installed with this package)")
    for option, text in _PASSED:
        p.add_argument(option, help=text)
    p.add_argument("--smooth", nargs="?", const="", default=None, metavar="STRENGTH",
                   help="smooth the seams the node leaves, as `skerrow wrap --smooth` does; "
                        "an optional strength (default 1)")
    return p


def _say(message):
    """One line on standard error, names in it quoted as the program quotes them."""
    from . import _skerrow
    print("skerrow.distributed: " + _skerrow._printable(message), file=sys.stderr, flush=True)


def _usage(message):
    _say(message)
    return 2


def _is_cache(name):
    return name.lower().endswith((".pc2", ".mdd"))


def _absolute_paths(args, cwd):
    """Joins every relative path option to `cwd`, since a worker would read
    it in a working directory of its own. Nothing is normalised: after a
    symbolic link, '..' is not what removing it from the text gives. A
    message when a path cannot be written absolute, else None."""
    def joined(path):
        return path if os.path.isabs(path) else os.path.join(cwd, path)

    for name in ("rest_driver", "geometry", "weights", "plugin"):
        if getattr(args, name) is not None:
            setattr(args, name, joined(getattr(args, name)))
    if args.program is not None and os.sep in args.program:  # a bare name is looked up in PATH
        args.program = joined(args.program)
    # Every chunk reads --driver and --output as frame patterns, directory
    # and all, so a '%' of the directory is written '%%'. A '#' has no such
    # escape, and a point cache's name is also opened as it stands, where
    # '%%' would not do: those are refused.
    for name in ("driver", "output"):
        path = getattr(args, name)
        if os.path.isabs(path):
            continue
        cache = _is_cache(path)
        if "#" in cwd or (cache and "%" in cwd):
            return ("--%s %s is relative, and the working directory %s cannot be written in "
                    "front of it in a frame pattern; run from another directory"
                    % (name, path, cwd))
        setattr(args, name, os.path.join(cwd if cache else cwd.replace("%", "%%"), path))
    return None


def _check(program, arguments, frames):
    """Runs the job's command line through `skerrow wrap --check` here, so
    that a bad option value or file fails once, before any cluster starts.
    Returns (status, line): 0 and None when the job is good."""
    command = [program, "wrap"] + list(arguments) + ["--frames", frame_list_text(frames),
                                                     "--check", "--quiet"]
    try:
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True, errors="replace")
    except OSError as e:
        return 1, "the program %s cannot be run: %s" % (program, e.strerror or e)
    if result.returncode == 0:
        return 0, None
    lines = [line for line in result.stderr.splitlines() if line.strip()]
    status = result.returncode if 0 < result.returncode < 128 else 1
    return status, "the job's check failed: " + _failure(result.returncode, lines)


def _task_failure(error):
    """A task that raised, in one line: Dask's own messages run to many."""
    name = type(error).__name__
    if name == "KilledWorker":
        return "every worker that ran it died (%s)" % name
    first = str(error).strip().splitlines()
    return "%s: %s" % (name, first[0]) if first else name


def _scheduler_retries(client, keys):
    """How often each task was taken back from a worker that died."""
    def count(dask_scheduler, keys):
        return {k: dask_scheduler.tasks[k].suspicious for k in keys if k in dask_scheduler.tasks}
    try:
        return client.run_on_scheduler(count, keys=keys)
    except Exception:  # an older scheduler: no counts, nothing else lost
        return {}


def main(argv=None):
    args = _parser().parse_args(argv)
    from . import _default_program, _skerrow

    if args.chunk < 1:
        return _usage("--chunk must be 1 or more")
    if args.workers is not None and args.workers < 1:
        return _usage("--workers must be 1 or more")
    if not args.connect_timeout > 0:
        return _usage("--connect-timeout must be above 0")
    unwritable = _absolute_paths(args, os.getcwd())
    if unwritable:
        return _usage(unwritable)
    if args.frames is None:
        if not _is_cache(args.driver):
            return _usage("--frames is needed unless --driver is a point cache")
        try:
            fps = float(args.fps) if args.fps is not None else _skerrow._DEFAULT_FPS
            frames = _skerrow._cache_frames(args.driver, fps)
        except (OSError, ValueError) as e:
            _say(str(e))
            return 3
    else:
        try:
            frames = _skerrow._frame_list(args.frames)
        except ValueError as e:
            return _usage("--frames %s" % e)
    try:
        outputs = _skerrow._expand_pattern(args.output, frames)
    except ValueError as e:
        return _usage("--output %s" % e)
    if len(frames) > 1 and len(set(outputs)) != len(outputs):
        return _usage("--output %s names one file for every frame; a job spread over "
                      "machines writes one file per frame (a # run or %%d in the name)"
                      % args.output)
    program = args.program or _default_program()

    arguments = ["--rest-driver", args.rest_driver, "--driver", args.driver,
                 "--geometry", args.geometry, "--output", args.output]
    for option, _ in _PASSED:
        value = getattr(args, option[2:].replace("-", "_"))
        if value is not None:
            arguments += [option, value]
    if args.skip_existing:
        arguments.append("--skip-existing")
    if args.smooth is not None:
        arguments += ["--smooth"] + ([args.smooth] if args.smooth else [])
    if args.threads is not None:  # checked with the rest, 0 and below refused
        arguments += ["--threads", str(args.threads)]
    status, why = _check(program, arguments, frames)
    if status:
        _say(why)
        return status

    import dask
    from distributed import Client, LocalCluster, as_completed

    cluster = None
    if args.scheduler:
        try:
            client = Client(args.scheduler, timeout=args.connect_timeout)
        except ValueError as e:  # not an address at all
            reason = str(e).strip().splitlines()
            return _usage("--scheduler %s is not a scheduler's address%s"
                          % (args.scheduler, ": " + reason[0] if reason else ""))
        except (OSError, TimeoutError) as e:
            reason = str(e).strip().splitlines()
            _say("cannot reach the scheduler at %s within %g s%s"
                 % (args.scheduler, args.connect_timeout, ": " + reason[0] if reason else ""))
            return 1
    else:
        cores = os.cpu_count() or 1
        workers = args.workers or max(1, cores // 4)
        if args.threads is None:
            arguments += ["--threads", str(max(1, cores // workers))]
        # Loopback only: the local cluster is this machine's business.
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)

    chunks = chunks_of(frames, args.chunk)
    started = time.monotonic()
    failed = []  # (frames, why)
    written = skipped = 0
    try:
        with dask.config.set({"distributed.scheduler.allowed-failures": 3}):
            futures = {}
            job = uuid.uuid4().hex[:8]  # keys stay apart from other jobs' on one scheduler
            for chunk in chunks:
                key = "skerrow-%s-frames-%s" % (job, frame_list_text(chunk))
                future = client.submit(run_chunk, program, arguments, chunk, key=key,
                                       pure=False, retries=2)
                futures[future] = chunk
            done_frames = 0
            for done, future in enumerate(as_completed(futures), start=1):
                chunk = futures[future]
                where = frames_text(chunk)
                try:
                    result = future.result()
                except Exception as e:  # a lost worker too often, or the task itself
                    failed.append((chunk, _task_failure(e)))
                    _say("%s failed: %s (%d/%d tasks)" % (where, _task_failure(e), done,
                                                          len(chunks)))
                    continue
                if result["status"] != 0:
                    failed.append((chunk, result["message"]))
                    _say("%s failed: %s (%d/%d tasks)" % (where, result["message"], done,
                                                          len(chunks)))
                    continue
                done_frames += len(chunk)
                written += result["written"]
                skipped += result["skipped"]
                if not args.quiet:
                    _say("%s done on %s in %.2f s (%d/%d tasks, %d/%d frames)"
                         % (where, result["host"], result["seconds"], done, len(chunks),
                            done_frames, len(frames)))
            retries = _scheduler_retries(client, [f.key for f in futures])
            for future, chunk in futures.items():
                if retries.get(future.key):
                    _say("%s %s run again after %d lost worker(s)"
                         % (frames_text(chunk), "was" if len(chunk) == 1 else "were",
                            retries[future.key]))
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    elapsed = time.monotonic() - started
    counts = "%d frame%s written (%d skipped)" % (written, "" if written == 1 else "s", skipped)
    if failed:
        lost = sorted(f for chunk, _ in failed for f in chunk)
        _say("%s could not be done; %s of %d in %.1f s"
             % (frames_text(lost), counts, len(frames), elapsed))
        return 1
    _say("%s in %d task%s in %.1f s" % (counts, len(chunks), "" if len(chunks) == 1 else "s",
                                         elapsed))
    return 0


class _Stopped(BaseException):  # like KeyboardInterrupt: not a task failure
    pass


def _stop(signum, frame):
    raise _Stopped(signum)


if __name__ == "__main__":
    # SIGTERM and SIGHUP unwind like Ctrl-C, so that a local cluster is shut
    # down and its program runs remove their temporary files.
    signal.signal(signal.SIGTERM, _stop)
    signal.signal(signal.SIGHUP, _stop)
    try:
        sys.exit(main())
    except (KeyboardInterrupt, _Stopped) as e:
        number = e.args[0] if isinstance(e, _Stopped) else signal.SIGINT
        print("skerrow.distributed: stopped by %s; frames written so far stay"
              % signal.Signals(number).name, file=sys.stderr)
        sys.exit(128 + number)
