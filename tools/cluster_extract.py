#!/usr/bin/python3
"""Runs scrap-extract over many web archives as tasks of a Dask distributed cluster.

One task per archive: `scrap-extract --jsonl -H` on that archive alone, its output renamed into
place as OUTPUT/part-NNNNN.jsonl (NNNNN: the archive's position in the list) once it is whole,
its standard error beside it as part-NNNNN.stderr. OUTPUT/manifest.json records the archives,
the extraction definition and the scrap-extract version; a run over a folder that holds a
manifest resumes it, skipping the parts already written, and refuses a different manifest.

Without --scheduler a local cluster runs on the loopback interface, one single-threaded worker
process per processor. With --scheduler tcp://HOST:PORT the tasks run on that cluster's workers;
OUTPUT and the archives' paths must then be the same paths on every worker (a shared file
system), which is checked before anything is submitted.

Exit status: 0 when every archive was read and something matched, 1 when nothing matched,
2 when an archive failed or reported damage (listed at the end), or the run was refused.
Run it with Debian's /usr/bin/python3 (package python3-distributed).
"""

import argparse
import ctypes
import fcntl
import json
import logging
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import uuid

PROGRAM = "cluster_extract"
MANIFEST = "manifest.json"
PR_SET_PDEATHSIG = 1


class ArchiveFailed(Exception):
    """An archive whose scrap-extract run failed as a whole; the message names the archive."""


def part_stem(index):
    return f"part-{index:05d}"


def is_address(archive):
    return archive.startswith(("http://", "https://"))


def count_lines(path):
    lines = 0
    with open(path, "rb") as part:
        while chunk := part.read(1 << 20):
            lines += chunk.count(b"\n")
    return lines


def fsync_path(path, directory=False):
    descriptor = os.open(path, os.O_RDONLY | (os.O_DIRECTORY if directory else 0))
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def damage_lines(archive, text):
    """The lines of scrap-extract's standard error that report damage at an offset of the
    archive, and whether any other line reports the archive failing."""
    prefix = f"scrap-extract: {archive}: "
    damage, other = [], False
    for line in text.splitlines():
        if line.startswith(prefix):
            if re.match(r"offset \d+: ", line[len(prefix):]):
                damage.append(line)
            else:
                other = True
    return damage, other


def describe_part(job, seconds, written):
    stem = os.path.join(job["output"], part_stem(job["index"]))
    with open(stem + ".stderr", encoding="utf-8", errors="replace") as log:
        damage, _ = damage_lines(job["archive"], log.read())
    archive = job["archive"]
    size = None if is_address(archive) else os.path.getsize(archive)
    return {"index": job["index"], "records": count_lines(stem + ".jsonl"), "bytes": size,
            "seconds": seconds, "damage": damage, "written": written,
            "host": socket.gethostname()}


def extract_archive(job):
    """The task: one scrap-extract run over one archive, its part renamed into place when the
    run read the archive (exit 0 or 1, or 2 with damage reported at offsets in it)."""
    output, index, archive = job["output"], job["index"], job["archive"]
    stem = part_stem(index)
    if os.path.exists(os.path.join(output, stem + ".jsonl")):
        return describe_part(job, 0.0, written=False)
    # The temporary names carry the start time, which the progress line reads.
    token = f"{time.time_ns()}.{os.getpid()}.{threading.get_ident()}"
    temporary = os.path.join(output, f".{stem}.jsonl.{token}.tmp")
    temporary_log = os.path.join(output, f".{stem}.stderr.{token}.tmp")
    command = [job["scrap_extract"], "--jsonl", "-H", "--jobs", str(job["jobs"])]
    if job["stats"]:
        command.append("--stats")
    command += job["arguments"] + ["--", archive]
    fields = job["fields"]

    # scrap-extract dies with the worker thread that started it (SIGKILL on its death), so a
    # killed worker leaves nothing running; libc is loaded before the fork.
    prctl = ctypes.CDLL(None, use_errno=True).prctl
    parent = os.getpid()

    def die_with_parent():
        prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        if os.getppid() != parent:
            os._exit(1)

    # A nanny sets MALLOC_TRIM_THRESHOLD_ low for the worker itself; scrap-extract's allocations
    # run about half as fast again under it.
    environment = {name: value for name, value in os.environ.items()
                   if name != "MALLOC_TRIM_THRESHOLD_"}
    started = time.monotonic()
    try:
        with open(temporary, "wb") as stdout, open(temporary_log, "wb") as stderr:
            process = subprocess.Popen(
                command, stdin=subprocess.DEVNULL if fields is None else subprocess.PIPE,
                stdout=stdout, stderr=stderr, env=environment, preexec_fn=die_with_parent)
            try:
                if fields is not None:
                    try:
                        process.stdin.write(fields.encode("utf-8", "surrogateescape"))
                        process.stdin.close()
                    except BrokenPipeError:
                        pass
                status = process.wait()
            except BaseException:
                process.kill()
                process.wait()
                raise
            stdout.flush()
            os.fsync(stdout.fileno())
            os.fsync(stderr.fileno())
        seconds = time.monotonic() - started
        with open(temporary_log, encoding="utf-8", errors="replace") as log:
            messages = log.read()
        damage, other = damage_lines(archive, messages)
        if status in (0, 1) or (status == 2 and damage and not other):
            os.replace(temporary_log, os.path.join(output, stem + ".stderr"))
            os.replace(temporary, os.path.join(output, stem + ".jsonl"))
            fsync_path(output, directory=True)
            return describe_part(job, seconds, written=True)
        if status < 0:
            reason = f"scrap-extract was killed by {signal.Signals(-status).name}"
        else:
            reason = f"scrap-extract exited with status {status}"
        first = next((line for line in messages.splitlines() if line.strip()), "")
        raise ArchiveFailed(f"{archive}: {reason}" + (f": {first}" if first else ""))
    finally:
        for path in (temporary, temporary_log):
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass


def check_worker(scrap_extract, paths, output, probe, arguments, fields):
    """Run on each worker before the tasks: scrap-extract's version and whether it has
    --stats, the archives' paths it cannot read, whether it sees OUTPUT (the client's probe
    file) and can write there, and the definition's error when scrap-extract refuses it."""
    report = {"host": socket.gethostname(), "errors": []}
    try:
        version = subprocess.run([scrap_extract, "--version"], capture_output=True, text=True,
                                 timeout=60)
        usage = subprocess.run([scrap_extract, "--help"], capture_output=True, text=True,
                               timeout=60)
    except (OSError, subprocess.SubprocessError) as error:
        report["errors"].append(f"cannot run {scrap_extract}: {error}")
        return report
    report["version"] = version.stdout.strip()
    report["stats"] = re.search(r"(^|\s)--stats\b", usage.stdout) is not None
    unreadable = [path for path in paths if not (os.path.isfile(path) and os.access(path, os.R_OK))]
    if unreadable:
        shown = ", ".join(unreadable[:5]) + (f" and {len(unreadable) - 5} more"
                                             if len(unreadable) > 5 else "")
        report["errors"].append(f"cannot read {len(unreadable)} archive(s): {shown}")
    try:
        with open(os.path.join(output, probe[0]), encoding="utf-8") as seen:
            if seen.read() != probe[1]:
                raise OSError("another folder of that name")
        trial = os.path.join(output, f".write-check.{uuid.uuid4().hex}")
        with open(trial, "w", encoding="utf-8"):
            pass
        os.unlink(trial)
    except OSError as error:
        report["errors"].append(f"output folder {output} is not the client's or not writable: "
                                f"{error}")
    command = [scrap_extract, "--jsonl", "--jobs", "1"] + arguments + ["--", "/dev/null"]
    trial = subprocess.run(command, capture_output=True, timeout=60,
                           input=None if fields is None else fields.encode("utf-8", "surrogateescape"))
    if trial.returncode not in (0, 1):
        message = trial.stderr.decode("utf-8", "replace").strip() or f"status {trial.returncode}"
        report["errors"].append(f"scrap-extract refuses the definition: {message}")
    return report


def quiet_logs():
    logging.getLogger("distributed").setLevel(logging.CRITICAL)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="cluster_extract.py",
        usage="%(prog)s [OPTIONS] -o OUTPUT (SELECTOR | --fields FILE | [--each SELECTOR] "
              "--field NAME=SELECTOR...) [ARCHIVE...]",
        description="Runs scrap-extract --jsonl over each archive (a file or an http(s) "
                    "address) as one task of a Dask distributed cluster, writing "
                    "OUTPUT/part-NNNNN.jsonl per archive.")
    parser.add_argument("operands", nargs="*", metavar="ARCHIVE",
                        help="the archives (after SELECTOR when a selector is the definition)")
    parser.add_argument("-o", "--output", required=True, help="the output folder")
    parser.add_argument("--archives", metavar="FILE",
                        help="a file listing archives, one a line (# starts a comment line)")
    definition = parser.add_argument_group("the extraction definition (scrap-extract's own)")
    definition.add_argument("--fields", metavar="FILE")
    definition.add_argument("--each", metavar="SELECTOR")
    definition.add_argument("--field", action="append", default=[], metavar="NAME=SELECTOR")
    definition.add_argument("--attr", metavar="NAME")
    definition.add_argument("--html", action="store_true")
    definition.add_argument("--raw", action="store_true")
    definition.add_argument("-X", "--extract-option", action="append", default=[], metavar="ARG",
                            help="one more argument for scrap-extract, e.g. -X=--timeout -X=60")
    parser.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                        help="join this cluster (default: start a local one)")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes of the local cluster (default: the processors)")
    parser.add_argument("--scrap-extract", default="scrap-extract", metavar="PATH",
                        help="the program the workers run (default: scrap-extract on PATH)")
    parser.add_argument("--task-jobs", type=int, default=1, metavar="N",
                        help="scrap-extract --jobs of each task (default 1)")
    parser.add_argument("--retries", type=int, default=0, metavar="N",
                        help="runs again of a task that failed (default 0)")
    parser.add_argument("--allowed-failures", type=int, default=3, metavar="N",
                        help="worker deaths a task may see before it fails, for the local "
                             "cluster (default 3; a joined cluster's scheduler has its own)")
    parser.add_argument("--stats", choices=("auto", "on", "off"), default="auto",
                        help="pass --stats to scrap-extract: when it has it (auto), or not")
    parser.add_argument("--wait-workers", type=float, default=60, metavar="SECONDS",
                        help="how long to wait for a first worker (default 60)")
    return parser.parse_args(argv)


def read_definition(args, fail):
    arguments, fields, operands = [], None, list(args.operands)
    if args.fields is not None:
        if args.each or args.field:
            fail("--fields or --each/--field, not both")
        try:
            with open(args.fields, "rb") as source:
                fields = source.read().decode("utf-8", "surrogateescape")
        except OSError as error:
            fail(f"{args.fields}: {error.strerror}")
        arguments += ["--fields", "/dev/stdin"]
    elif args.field:
        if args.each:
            arguments += ["--each", args.each]
        for field in args.field:
            arguments += ["--field", field]
    elif args.each:
        fail("--each needs --field")
    else:
        if not operands:
            fail("no selector")
        arguments.append(operands.pop(0))
    if args.attr is not None:
        arguments += ["--attr", args.attr]
    arguments += ["--html"] if args.html else []
    arguments += ["--raw"] if args.raw else []
    arguments += args.extract_option
    # The selector last, after the options, as scrap-extract reads it.
    if args.fields is None and not args.field:
        arguments.append(arguments.pop(0))
    return arguments, fields, operands


def read_archives(args, operands, fail):
    archives = list(operands)
    if args.archives is not None:
        try:
            with open(args.archives, encoding="utf-8") as listing:
                archives += [line.strip() for line in listing
                             if line.strip() and not line.lstrip().startswith("#")]
        except OSError as error:
            fail(f"{args.archives}: {error.strerror}")
    if not archives:
        fail("no archives")
    return [archive if is_address(archive) else os.path.abspath(archive) for archive in archives]


class Progress:
    """The progress line on standard error: archives done, records, MB/s of the archives read
    (files; an address's size is not known), the task running longest."""

    def __init__(self, output, total, archives):
        self.output, self.total, self.archives = output, total, archives
        self.done = self.records = self.bytes = 0
        self.started = time.monotonic()
        self.tty = sys.stderr.isatty()
        self.shown = 0.0

    def add(self, result):
        self.done += 1
        self.records += result["records"]
        if result["written"] and result["bytes"]:
            self.bytes += result["bytes"]

    def running(self):
        """The oldest running attempt: the newest temporary part of each unfinished index."""
        newest = {}
        try:
            names = os.listdir(self.output)
        except OSError:
            return None
        for name in names:
            match = re.fullmatch(r"\.part-(\d+)\.jsonl\.(\d+)\.[\d.]+\.tmp", name)
            if match:
                index, start = int(match[1]), int(match[2]) / 1e9
                newest[index] = max(newest.get(index, 0.0), start)
        if not newest:
            return None
        index, start = min(newest.items(), key=lambda item: item[1])
        return self.archives[index], time.time() - start

    def show(self, final=False):
        now = time.monotonic()
        if not final and now - self.shown < (0.5 if self.tty else 5):
            return
        self.shown = now
        elapsed = max(now - self.started, 1e-9)
        line = (f"{PROGRAM}: {self.done}/{self.total} archives, {self.records} records, "
                f"{self.bytes / 1e6 / elapsed:.1f} MB/s")
        slowest = None if final else self.running()
        if slowest:
            line += f", slowest: {os.path.basename(slowest[0]) or slowest[0]} {slowest[1]:.0f} s"
        if self.tty:
            sys.stderr.write("\r\033[K" + line + ("\n" if final else ""))
        elif not final:
            sys.stderr.write(line + "\n")
        sys.stderr.flush()


def remove_temporaries(output):
    for name in os.listdir(output):
        if re.fullmatch(r"\.part-\d+\.(jsonl|stderr)\..*\.tmp|\.probe\..*", name):
            try:
                os.unlink(os.path.join(output, name))
            except FileNotFoundError:
                pass


def check_cluster(client, args, archives, arguments, fields, fail):
    """Every worker's check; returns the scrap-extract version and whether to pass --stats."""
    probe = (f".probe.{uuid.uuid4().hex}", uuid.uuid4().hex)
    with open(os.path.join(args.output, probe[0]), "w", encoding="utf-8") as file:
        file.write(probe[1])
    try:
        reports = client.run(check_worker, args.scrap_extract,
                             [archive for archive in archives if not is_address(archive)],
                             args.output, probe, arguments, fields)
    finally:
        os.unlink(os.path.join(args.output, probe[0]))
    versions = {report["version"] for report in reports.values() if "version" in report}
    problems = {}
    for address, report in sorted(reports.items()):
        for error in report["errors"]:
            problems.setdefault(error, []).append(f"{address} ({report['host']})")
    if len(versions) > 1:
        for address, report in sorted(reports.items()):
            if "version" in report:
                problems.setdefault(f"runs {report['version']}", []).append(address)
    if problems:
        fail("\n".join(f"{error} (on {', '.join(workers)})"
                       if len(workers) < len(reports) else f"{error} (on every worker)"
                       for error, workers in problems.items()))
    has_stats = all(report["stats"] for report in reports.values())
    return versions.pop(), {"on": True, "off": False, "auto": has_stats}[args.stats]


def check_manifest(output, manifest, fail):
    path = os.path.join(output, MANIFEST)
    if os.path.exists(path):
        with open(path, encoding="utf-8") as file:
            recorded = json.load(file)
        if recorded != manifest:
            names = {"archives": "archive list", "definition": "definition",
                     "scrap_extract": "scrap-extract version"}
            differing = [names.get(key, key) for key in sorted(set(recorded) | set(manifest))
                         if recorded.get(key) != manifest.get(key)]
            fail(f"{output} holds a run under another manifest (another "
                 f"{', '.join(differing)}); it is not resumed: give another output folder")
        return
    temporary = path + f".{os.getpid()}.tmp"
    with open(temporary, "w", encoding="utf-8") as file:
        json.dump(manifest, file, indent=1)
        file.write("\n")
        file.flush()
        os.fsync(file.fileno())
    os.replace(temporary, path)


def main(argv):
    def fail(message):
        for line in message.splitlines():
            print(f"{PROGRAM}: {line}", file=sys.stderr)
        sys.exit(2)

    args = parse_arguments(argv)
    arguments, fields, operands = read_definition(args, fail)
    archives = read_archives(args, operands, fail)
    args.output = os.path.abspath(args.output)
    os.makedirs(args.output, exist_ok=True)
    lock = open(os.path.join(args.output, ".lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        fail(f"another run is using {args.output}")

    import dask
    from distributed import Client, KilledWorker, LocalCluster, wait

    cluster = None
    if args.scheduler is None:
        dask.config.set({"distributed.scheduler.allowed-failures": args.allowed_failures})
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    else:
        client = Client(args.scheduler, timeout=args.wait_workers)
    try:
        client.wait_for_workers(1, timeout=args.wait_workers)
        version, stats = check_cluster(client, args, archives, arguments, fields, fail)
        manifest = {"archives": archives,
                    "definition": {"arguments": arguments, "fields": fields},
                    "scrap_extract": version}
        check_manifest(args.output, manifest, fail)
        remove_temporaries(args.output)

        pending = [index for index in range(len(archives))
                   if not os.path.exists(os.path.join(args.output, part_stem(index) + ".jsonl"))]
        progress = Progress(args.output, len(archives), archives)
        if len(pending) < len(archives):
            print(f"{PROGRAM}: {len(archives) - len(pending)} of {len(archives)} parts already "
                  f"written, not run again", file=sys.stderr)
        for index in sorted(set(range(len(archives))) - set(pending)):
            progress.done += 1
            progress.records += count_lines(os.path.join(args.output, part_stem(index) + ".jsonl"))

        run = uuid.uuid4().hex[:8]
        futures = {}
        for index in pending:
            job = {"output": args.output, "index": index, "archive": archives[index],
                   "arguments": arguments, "fields": fields, "scrap_extract": args.scrap_extract,
                   "jobs": args.task_jobs, "stats": stats}
            future = client.submit(extract_archive, job, key=f"extract-{part_stem(index)}-{run}",
                                   retries=args.retries, pure=False)
            futures[future] = index

        failures, damaged, slowest = [], [], None
        remaining = set(futures)
        while remaining:
            done, remaining = wait(remaining, timeout=1, return_when="FIRST_COMPLETED")
            finished = [future for future in done if future.status == "finished"]
            results = dict(zip(finished, client.gather(finished, errors="skip")))  # one trip
            for future in done:
                archive = archives[futures[future]]
                if future in results:
                    result = results[future]
                    progress.add(result)
                    if result["damage"]:
                        damaged.append((archive, result["damage"]))
                    if slowest is None or result["seconds"] > slowest[1]:
                        slowest = (archive, result["seconds"])
                    continue
                error = future.exception()
                if isinstance(error, ArchiveFailed) or type(error).__name__ == "ArchiveFailed":
                    failures.append(str(error))
                elif isinstance(error, KilledWorker):
                    failures.append(f"{archive}: {error.allowed_failures + 1} workers died "
                                    f"running it (the last {error.last_worker.address})")
                else:
                    failures.append(f"{archive}: {type(error).__name__}: {error}")
                progress.done += 1
            progress.show()
        progress.show(final=True)
        remove_temporaries(args.output)
    except KeyboardInterrupt:
        print(f"{PROGRAM}: interrupted; the parts written so far are kept", file=sys.stderr)
        return 130
    finally:
        if cluster is not None:
            # The local workers and scheduler stop together: a heartbeat that meets the closed
            # scheduler is no news.
            try:
                client.run(quiet_logs)
            except Exception:
                pass
            quiet_logs()
        client.close()
        if cluster is not None:
            cluster.close()

    for archive, lines in damaged:
        print(f"{PROGRAM}: {archive}: damaged, {len(lines)} message(s) kept beside its part: "
              f"{lines[0]}", file=sys.stderr)
    for failure in failures:
        print(f"{PROGRAM}: {failure}", file=sys.stderr)
    written = len(futures) - len(failures)
    summary = (f"{PROGRAM}: {len(archives)} archives: {written} written, "
               f"{len(archives) - len(futures)} already written, {len(failures)} failed; "
               f"{progress.records} records in {time.monotonic() - progress.started:.1f} s")
    if slowest:
        summary += f"; slowest {slowest[0]} {slowest[1]:.1f} s"
    print(summary, file=sys.stderr)
    if failures or damaged:
        return 2
    return 0 if progress.records else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
