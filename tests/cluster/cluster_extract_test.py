#!/usr/bin/python3
"""tools/cluster_extract.py on a cluster of its own on the loopback interface: a scheduler and
three worker processes, eight web archives (one gzip member a record), one of them served by a
loopback HTTP server that holds its body half-way until the worker reading it has been killed.

Checks: the parts together are one single-process scrap-extract run's lines, none lost and
none doubled; the killed worker's scrap-extract died with it; a second run redoes nothing; a
run under another definition is refused; a damaged archive (its last member cut short) keeps
its part and is run once, an archive that fails is named and run again only as --retries says; an archive no
worker can read stops the run before anything is written. Every process started here is
killed at the end, by its process group."""

import argparse
import ctypes
import gzip
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

PYTHON = "/usr/bin/python3"
PR_SET_PDEATHSIG = 1
DEADLINE = time.monotonic() + 270  # under ctest's TIMEOUT of 300 s


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def remaining(cap):
    return max(1.0, min(cap, DEADLINE - time.monotonic()))


def page(index, items):
    rows = "".join(f'<li class="item"><a href="/a/{index}/{item}">archive {index} item {item}'
                   f'</a><span>{item * 7 % 1000} €</span></li>' for item in range(items))
    return f"<!DOCTYPE html><title>{index}</title><ul>{rows}</ul>".encode()


def warc_record(kind, uri, block, number):
    head = (f"WARC/1.1\r\nWARC-Type: {kind}\r\nWARC-Target-URI: {uri}\r\n"
            f"WARC-Record-ID: <urn:uuid:00000000-0000-0000-0000-{number:012d}>\r\n"
            f"WARC-Date: 2026-12-01T00:00:00Z\r\nContent-Length: {len(block)}\r\n\r\n")
    return gzip.compress(head.encode() + block + b"\r\n\r\n", mtime=0)


def archive(index, items):
    """A .warc.gz of a warcinfo record, a request and the response holding `page(index, items)`:
    one page, the other records skipped."""
    uri = f"http://example.test/archive{index}/"
    body = page(index, items)
    response = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                b"Content-Length: %d\r\n\r\n" % len(body)) + body
    return (warc_record("warcinfo", "", b"software: the test\r\n", index * 10) +
            warc_record("request", uri, b"GET / HTTP/1.1\r\n\r\n", index * 10 + 1) +
            warc_record("response", uri, response, index * 10 + 2))


def process_state(pid):
    """The state letter of /proc/PID/stat and its process group, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return None
    return fields[0], int(fields[1]), int(fields[2])  # state, parent, process group


def alive(pid):
    state = process_state(pid)
    return state is not None and state[0] not in "ZX"


def socket_owner(port):
    """The pid of the process whose TCP socket has the local port PORT."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as lines:
                for line in list(lines)[1:]:
                    fields = line.split()
                    if int(fields[1].rsplit(":", 1)[1], 16) == port:
                        inodes.add(f"socket:[{fields[9]}]")
        except FileNotFoundError:
            pass
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for descriptor in os.listdir(f"/proc/{pid}/fd"):
                if os.readlink(f"/proc/{pid}/fd/{descriptor}") in inodes:
                    return int(pid)
        except OSError:
            continue
    return None


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def start_server(bodies):
    """Serves BODIES by path; the first request for /held.warc.gz gets half its body and waits on
    `release` (its client's port put in `held`)."""
    counts, lock = {}, threading.Lock()
    held, release = [], threading.Event()
    arrived = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with lock:
                counts[self.path] = counts.get(self.path, 0) + 1
                first = counts[self.path] == 1
            body = bodies.get(self.path)
            if body is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/warc")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.path == "/held.warc.gz" and first:
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                held.append(self.client_address[1])
                arrived.set()
                release.wait(remaining(120))
                self.close_connection = True
                return
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, counts, held, arrived, release


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scrap-extract", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    options.scrap_extract = os.path.abspath(options.scrap_extract)
    options.program = os.path.abspath(options.program)
    os.makedirs(options.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="cluster-", dir=options.work)
    started = []  # every process started here leads its own process group
    server = None

    # Each process dies with this one too (SIGKILL on its death), should this be killed itself.
    prctl = ctypes.CDLL(None, use_errno=True).prctl

    def die_with_test():
        prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)

    def start(command, **keywords):
        process = subprocess.Popen(command, start_new_session=True, cwd=work,
                                   preexec_fn=die_with_test, **keywords)
        started.append(process)
        return process

    def run_program(*arguments):
        process = start([PYTHON, options.program, "--scheduler", address,
                         "--scrap-extract", options.scrap_extract, *arguments],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        stdout, stderr = process.communicate(timeout=remaining(120))
        return process.returncode, stderr

    try:
        scheduler_file = os.path.join(work, "scheduler.json")
        start([PYTHON, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
               "--port", "0", "--no-dashboard", "--scheduler-file", scheduler_file],
              stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "scheduler.log"), "w"))
        while not os.path.exists(scheduler_file):
            check(time.monotonic() < DEADLINE - 240, "the scheduler did not start")
            time.sleep(0.1)
        time.sleep(0.2)
        with open(scheduler_file) as file:
            address = json.load(file)["address"]
        workers = [start([PYTHON, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
                          "--no-nanny", "--host", "127.0.0.1", "--no-dashboard", "--name",
                          f"worker{n}", "--local-directory", os.path.join(work, f"worker{n}"),
                          "--death-timeout", "60"],
                         stdout=subprocess.DEVNULL,
                         stderr=open(os.path.join(work, f"worker{n}.log"), "w"))
                   for n in range(3)]
        from distributed import Client
        with Client(address, timeout=30) as client:
            client.wait_for_workers(3, timeout=60)

        # Eight archives, of different sizes; the fifth is an address whose body is held.
        server, counts, held, arrived, release = start_server({"/held.warc.gz": archive(4, 400)})
        held_address = f"http://127.0.0.1:{server.server_address[1]}/held.warc.gz"
        archives = []
        for index in range(8):
            if index == 4:
                archives.append(held_address)
                continue
            path = os.path.join(work, f"archive{index}.warc.gz")
            with open(path, "wb") as file:
                file.write(archive(index, 20 + 37 * index))
            archives.append(path)
        listing = os.path.join(work, "archives.txt")
        with open(listing, "w") as file:
            file.write("# the test's archives\n" + "\n".join(archives) + "\n")
        fields = os.path.join(work, "fields.json")
        with open(fields, "w") as file:
            json.dump({"each": "li.item", "fields": {"name": "a", "url": "a::attr(href)",
                                                     "price": "span"}}, file)
        output = os.path.join(work, "out")

        program = start([PYTHON, options.program, "--scheduler", address, "--scrap-extract",
                         options.scrap_extract, "-o", output, "--fields", fields,
                         "--archives", listing],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for _ in range(600):
            if arrived.wait(0.1) or program.poll() is not None:
                break
        check(arrived.is_set(), "no worker fetched the held archive:\n" +
              (program.communicate()[1] if program.poll() is not None else ""))
        reader = None
        for _ in range(100):
            reader = socket_owner(held[0])
            if reader:
                break
            time.sleep(0.05)
        check(reader is not None, "no process holds the held archive's connection")
        worker = next((w for w in workers if w.pid == process_state(reader)[1]), None)
        check(worker is not None, f"the reader {reader} is not a worker's child")
        os.kill(worker.pid, signal.SIGKILL)
        for _ in range(100):
            if not alive(reader):
                break
            time.sleep(0.05)
        check(not alive(reader), "scrap-extract outlived its killed worker")
        release.set()
        stdout, stderr = program.communicate(timeout=remaining(120))
        check(program.returncode == 0, f"the first run: status {program.returncode}\n{stderr}")
        check(counts["/held.warc.gz"] == 2, f"the held archive was fetched {counts['/held.warc.gz']} "
                                         "times; once killed and once whole was expected")

        names = sorted(os.listdir(output))
        parts = [f"part-{index:05d}.jsonl" for index in range(8)]
        check(names == sorted([".lock", "manifest.json"] + parts +
                              [name.replace(".jsonl", ".stderr") for name in parts]),
              f"the output folder holds {names}")
        written = b"".join(open(os.path.join(output, name), "rb").read() for name in parts)
        reference = subprocess.run([options.scrap_extract, "--jsonl", "-H", "--jobs", "1",
                                    "--fields", fields, *archives], capture_output=True,
                                   timeout=remaining(60))
        check(reference.returncode == 0, reference.stderr.decode())
        check(reference.stdout.count(b"\n") == sum(20 + 37 * i for i in range(8) if i != 4) + 400,
              "the single-process run lost records")
        check(written == reference.stdout, "the parts differ from a single-process run")
        with open(os.path.join(output, "manifest.json")) as file:
            manifest = json.load(file)
        check(manifest["archives"] == archives and manifest["scrap_extract"] ==
              subprocess.run([options.scrap_extract, "--version"], capture_output=True,
                             text=True).stdout.strip(), f"the manifest: {manifest}")

        def identities():
            return {name: (os.stat(os.path.join(output, name)).st_ino,
                           os.stat(os.path.join(output, name)).st_mtime_ns)
                    for name in os.listdir(output) if name != ".lock"}

        before, fetched = identities(), counts["/held.warc.gz"]
        status, stderr = run_program("-o", output, "--fields", fields, "--archives", listing)
        check(status == 0 and "8 of 8 parts already written" in stderr,
              f"the second run: status {status}\n{stderr}")
        check(identities() == before and counts["/held.warc.gz"] == fetched,
              "the second run redid work")

        status, stderr = run_program("-o", output, "--each", "li.item", "--field", "name=a",
                                     "--archives", listing)
        check(status == 2 and "another manifest" in stderr and "definition" in stderr,
              f"a run under another definition: status {status}\n{stderr}")
        check(identities() == before, "a refused run changed the output folder")

        # A damaged archive (a good one followed by a member cut short) keeps its part and runs
        # once; an address answering 404 is named and runs 1 + 1 times. A wrapper counts the
        # runs of the damaged one.
        runs = os.path.join(work, "damaged-runs")
        counting = os.path.join(work, "counting-scrap-extract")
        with open(counting, "w") as file:
            file.write(f"""#!/bin/sh
for archive; do :; done
case "$archive" in *damaged*) echo run >> '{runs}' ;; esac
exec '{options.scrap_extract}' "$@"
""")
        os.chmod(counting, 0o755)
        damaged = os.path.join(work, "damaged.warc.gz")
        with open(archives[0], "rb") as good, open(damaged, "wb") as file:
            whole = good.read()
            cut = warc_record("response", "http://example.test/cut/",
                              b"HTTP/1.1 200 OK\r\n\r\n" + page(9, 50), 99)
            file.write(whole + cut[:len(cut) // 2])
        missing = f"http://127.0.0.1:{server.server_address[1]}/missing.html"
        output2 = os.path.join(work, "out2")
        process = start([PYTHON, options.program, "--scheduler", address, "--scrap-extract",
                         counting, "-o", output2, "--retries", "1", "--fields", fields,
                         archives[1], damaged, missing],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        _, stderr = process.communicate(timeout=remaining(120))
        check(process.returncode == 2, f"damage and a failure: status {process.returncode}")
        check(f"{missing}: scrap-extract exited with status 2: " in stderr and "404" in stderr,
              f"the failing archive is not named with its message:\n{stderr}")
        check(f"{damaged}: damaged, 1 message(s)" in stderr, f"no damage reported:\n{stderr}")
        check(counts.get("/missing.html") == 2, f"the failing archive ran "
                                                f"{counts.get('/missing.html')} times, not 2")
        with open(runs) as file:
            check(file.read() == "run\n", "the damaged archive ran more than once")
        check(sorted(name for name in os.listdir(output2) if name.startswith("part-")) ==
              ["part-00000.jsonl", "part-00000.stderr", "part-00001.jsonl", "part-00001.stderr"],
              f"the second folder holds {os.listdir(output2)}")
        with open(os.path.join(output2, "part-00001.stderr")) as file:
            report = file.read()
            check(f"{damaged}: offset {len(whole)}: " in report, f"the damage report: {report}")
        with open(os.path.join(output2, "part-00001.jsonl"), "rb") as file:
            check(file.read().count(b"\n") == 20, "the damaged archive's records are lost")

        output3 = os.path.join(work, "out3")
        unread = os.path.join(work, "no-such-archive.warc.gz")
        status, stderr = run_program("-o", output3, "li", archives[0], unread)
        check(status == 2 and f"cannot read 1 archive(s): {unread}" in stderr,
              f"an unreadable archive: status {status}\n{stderr}")
        check(not os.path.exists(os.path.join(output3, "manifest.json")),
              "a refused run wrote a manifest")
    finally:
        if server is not None:
            server.shutdown()
            server.server_close()
        for process in reversed(started):
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait(timeout=30)
        groups = {process.pid for process in started}
        for _ in range(100):
            left = [pid for pid in filter(str.isdigit, os.listdir("/proc"))
                    if (state := process_state(pid)) and state[2] in groups and state[0] not in "ZX"]
            if not left:
                break
            time.sleep(0.05)
        check(not left, f"processes left running: {left}")
    shutil.rmtree(work)
    print("cluster_extract: all checks passed")


if __name__ == "__main__":
    try:
        main()
    except AssertionError as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
