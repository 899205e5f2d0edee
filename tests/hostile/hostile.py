#!/usr/bin/env python3
"""Hostile peers against veltrum on loopback, while a well-behaved peer keeps sending.

    python3 tests/hostile/hostile.py --veltrum build/cmd/veltrum/veltrum [--sanitized]

Each attack runs against a live receiver whose standard output this script drains and parses
line by line. On TCP: a gigabyte with no END, bundles nested past the depth limit, 2000 idle
connections, 2000 resets mid-frame, a standard output that stops being read, 64 connections
each holding most of a frame bound, and, on a receiver with few descriptors, more connections
than it can accept. On UDP: a flood of garbage. Then veltrum's standard streams: started with
standard output (and input) closed, output into /dev/full and into a pipe whose reader left
while SIGPIPE is ignored, and SIGINT and SIGTERM under traffic, each with its exit status and
the time to exit. A well-behaved peer sends numbered messages throughout the attacks, and every
one of them has to arrive, in order, as a whole JSON line. Memory, descriptors and threads are read from /proc.

Prints one table row per attack with its figures, and exits 1 if any check failed. With
--sanitized, memory is reported but not judged: shadow memory and quarantine dominate it.
"""

import argparse
import collections
import fcntl
import json
import os
import random
import re
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

LOOPBACK = "127.0.0.1"
MIB = 1024 * 1024

# What the receiver promises, as this script checks it.
FRAME_BOUND = 16 * MIB
MAX_DEPTH = 128
DATAGRAM_BUFFER = 1024
OVERSIZE_LINE = b"SLIP frame longer than 16777216 bytes: discarded up to the next END"
DEPTH_LINE = b"bundle nesting is deeper than 128 levels"
RECEIVED_LINE = b"Received UDP packet"
UNSUPPORTED_PREFIX = b"unsupported osc type: "
ACCEPT_PREFIX = b"accept tcp4 127.0.0.1:"
START_LINE = b"OSC Packet must start with # for bundle or / for message"
# What all unfinished frames together may hold; past it the largest is discarded.
FRAMES_BUDGET = 256 * MIB
BUDGET_CONNECTIONS = 64
BUDGET_FRAME = 15 * MIB
BUDGET_RSS_LIMIT_MIB = 300

# A growing frame holds its old and its new storage for a moment, so twice the bound, plus what
# the process has besides: its threads' arenas and the allocator's slack.
RSS_MARGIN = 2 * FRAME_BOUND + 16 * MIB
# An idle connection that costs more than this means something grows per connection.
IDLE_CONNECTION_BUDGET = 96 * 1024
# The receiver serves every connection from a fixed set of threads, one per core.
THREAD_LIMIT = (os.cpu_count() or 1) + 2
EXHAUSTION_FD_LIMIT = 64

GOOD_RATE = 300  # messages per second from the well-behaved TCP peer
SETTLE_SECONDS = 20  # longest wait for the receiver to catch up after an attack

END, ESC, ESC_END, ESC_ESC = b"\xc0", b"\xdb", b"\xdc", b"\xdd"

# The one canonical JSON form of a message whose arguments are int32s, at most one here.
MESSAGE_RE = re.compile(
    rb'\{"address":"(/[A-Za-z0-9/]*)","args":\[(?:\{"value":(-?[0-9]+),"type":"i"\})?\]\}')
OVERSIZE_DATAGRAM_RE = re.compile(
    rb"datagram of ([0-9]+) bytes is longer than the 1024-byte buffer: dropped")


# --- OSC and SLIP bytes ------------------------------------------------------------------------

def osc_string(text):
    return text + b"\0" * (4 - len(text) % 4)


def int_message(address, *values):
    tags = osc_string(b"," + b"i" * len(values))
    return osc_string(address) + tags + b"".join(struct.pack(">i", v) for v in values)


def blob_message(address, blob):
    padding = b"\0" * (-len(blob) % 4)
    return osc_string(address) + osc_string(b",b") + struct.pack(">i", len(blob)) + blob + padding


def nested_bundle(depth, inner):
    """`inner` wrapped in `depth` bundles, each holding the next as its only element."""
    head = b"#bundle\0" + struct.pack(">II", 0, 1)
    # Built as one join: wrapping level by level would copy the frame once per level.
    return b"".join(head + struct.pack(">i", 20 * (depth - level) + len(inner))
                    for level in range(1, depth + 1)) + inner


def slip(frame):
    return frame.replace(ESC, ESC + ESC_ESC).replace(END, ESC + ESC_END) + END


def json_line(address, value=None):
    args = "" if value is None else '{"value":%d,"type":"i"}' % value
    return ('{"address":"%s","args":[%s]}' % (address, args)).encode()


# --- /proc -------------------------------------------------------------------------------------

def proc_status(pid):
    # A process that has ended but is not yet reaped has no memory lines.
    fields = {"VmRSS": 0, "VmHWM": 0, "Threads": 0}
    with open(f"/proc/{pid}/status", "rb") as status:
        for line in status:
            key, _, value = line.partition(b":")
            if key in (b"VmRSS", b"VmHWM", b"Threads"):
                fields[key.decode()] = int(value.split()[0])
    return fields


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def receive_queue_bytes(local_port, remote_ports):
    """Bytes waiting unread in the kernel on the receiver's side of the given connections."""
    total = 0
    with open("/proc/net/tcp") as table:
        next(table)
        for row in table:
            fields = row.split()
            local, remote = fields[1], fields[2]
            if int(local.split(":")[1], 16) != local_port:
                continue
            if int(remote.split(":")[1], 16) in remote_ports:
                total += int(fields[4].split(":")[1], 16)
    return total


class Sampler(threading.Thread):
    """Peak resident memory of one process, since the last reset."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.peak_kb = 0

    def run(self):
        while not self.stop.wait(0.005):
            try:
                rss = proc_status(self.pid)["VmRSS"]
            except OSError:
                return
            with self.lock:
                self.peak_kb = max(self.peak_kb, rss)

    def reset(self):
        # Writing 5 restarts the kernel's own high-water mark, which sees peaks between samples.
        try:
            with open(f"/proc/{self.pid}/clear_refs", "w") as clear:
                clear.write("5")
        except OSError:
            pass
        with self.lock:
            self.peak_kb = 0

    def peak_mib(self):
        status = proc_status(self.pid)
        with self.lock:
            return max(self.peak_kb, status["VmHWM"], status["VmRSS"]) / 1024


# --- the receiver and its output ---------------------------------------------------------------

STARTED = []  # every process this script started, ended in all paths by end_processes


class Abandoned(Exception):
    """The run is over its time limit, or was told to stop; unlike OSError, no attack catches
    it."""


def end_processes():
    for proc in STARTED:
        if proc.poll() is None:
            proc.kill()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass


FD_LIMIT_WRAPPER = """import os, resource, sys
limit = int(sys.argv[1])
resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
os.execv(sys.argv[2], sys.argv[2:])
"""


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


class Drain(threading.Thread):
    """Reads the receiver's standard output in big chunks and hands whole lines on."""

    def __init__(self, fd, feed, feed_end):
        super().__init__(daemon=True)
        self.fd = fd
        self.feed = feed
        self.feed_end = feed_end
        self.reading = threading.Event()
        self.reading.set()

    def run(self):
        tail = b""
        now = time.monotonic()
        while True:
            self.reading.wait()
            data = os.read(self.fd, MIB)
            if not data:
                break
            now = time.monotonic()
            lines = (tail + data).split(b"\n")
            tail = lines.pop()
            self.feed(now, lines)
        if tail:
            # A line cut short by the end of the stream.
            self.feed(now, [tail + b" <no line feed>"])
        self.feed_end()


class Receiver:
    """One veltrum process on a free loopback port, its output fed to `analyser`."""

    def __init__(self, binary, protocol, analyser, fd_limit=None):
        self.analyser = analyser
        self.stderr = tempfile.TemporaryFile()
        kind = socket.SOCK_STREAM if protocol == "tcp" else socket.SOCK_DGRAM
        extra = ["--protocol", "tcp", "--slip"] if protocol == "tcp" else []
        command = [binary]
        if fd_limit is not None:
            # Lowered in a Python that then becomes veltrum: the same process, with no code run
            # between fork and exec in this threaded script.
            command = [sys.executable, "-c", FD_LIMIT_WRAPPER, str(fd_limit), binary]
        # The port is free when chosen; another program could take it before veltrum binds, and
        # then veltrum says so and ends, so a few tries.
        for _ in range(5):
            self.port = free_port(kind)
            self.proc = subprocess.Popen(
                command + ["--ip", LOOPBACK, "--port", str(self.port)] + extra,
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.stderr)
            STARTED.append(self.proc)
            if protocol == "udp" or self._accepts():
                break
            self.proc.kill()
            self.proc.wait(timeout=10)
            self.proc.stdout.close()
        else:
            raise RuntimeError("veltrum did not start listening")
        self.pid = self.proc.pid
        try:
            # A roomier pipe lets the reader take bigger chunks when the receiver writes fast.
            fcntl.fcntl(self.proc.stdout.fileno(), fcntl.F_SETPIPE_SZ, MIB)
        except OSError:
            pass
        self.drain = Drain(self.proc.stdout.fileno(), analyser.feed, analyser.feed_end)
        self.drain.start()
        self.sampler = Sampler(self.pid)
        self.sampler.start()

    def _accepts(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.proc.poll() is None:
            try:
                socket.create_connection((LOOPBACK, self.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.02)
        return False

    def alive(self):
        return self.proc.poll() is None

    def how_it_ended(self):
        code = self.proc.poll()
        if code is None:
            return "running"
        return f"killed by signal {-code}" if code < 0 else f"exited with status {code}"

    def stop(self):
        """Ends the receiver and returns what it wrote on standard error."""
        self.sampler.stop.set()
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=10)
        self.drain.reading.set()
        self.drain.join(timeout=10)
        self.stderr.seek(0)
        return self.stderr.read()

    def cpu_seconds(self):
        with open(f"/proc/{self.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def connect(self):
        sock = socket.create_connection((LOOPBACK, self.port), timeout=30)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return sock


class Analyser:
    def __init__(self):
        self.cond = threading.Condition()
        self.lines = 0
        self.unexpected = 0
        self.samples = []  # the first few unexpected lines, for the report
        self.ended = False  # the receiver's output is closed: nothing more will come

    def feed_end(self):
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def _unexpected(self, line):
        self.unexpected += 1
        if len(self.samples) < 10:
            self.samples.append(line[:160])

    def wait_for(self, predicate, timeout=SETTLE_SECONDS):
        with self.cond:
            self.cond.wait_for(lambda: self.ended or predicate(), timeout)
            return predicate()

    def wait_quiet(self, quiet=0.5, timeout=SETTLE_SECONDS):
        """Waits until no line has arrived for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        seen = -1
        while time.monotonic() < deadline:
            with self.cond:
                if self.lines == seen or self.ended:
                    return True
                seen = self.lines
            time.sleep(quiet)
        return False


class StreamAnalyser(Analyser):
    """Output of a TCP receiver: JSON lines from several connections, and error lines."""

    KNOWN = (OVERSIZE_LINE, DEPTH_LINE, START_LINE)

    def __init__(self, accept_errors=False):
        super().__init__()
        # Failed accepts are reported only where the attack makes them happen.
        self.accept_errors = accept_errors
        self.ok_times = []  # arrival time of /ok number i, in order
        self.slow_next = collections.defaultdict(int)  # per /slow/<peer>: next number expected
        self.slow_disorder = 0
        self.marks = collections.defaultdict(list)  # other address or error text: line numbers

    def feed(self, now, lines):
        with self.cond:
            for line in lines:
                self.lines += 1
                match = MESSAGE_RE.fullmatch(line)
                if match is None:
                    if line in self.KNOWN:
                        self.marks[line].append(self.lines)
                    elif self.accept_errors and line.startswith(ACCEPT_PREFIX):
                        self.marks[ACCEPT_PREFIX].append(self.lines)
                    else:
                        self._unexpected(line)
                    continue
                address, value = match.group(1), match.group(2)
                if address == b"/ok" and value is not None:
                    if int(value) == len(self.ok_times):
                        self.ok_times.append(now)
                    else:
                        self._unexpected(line)
                elif address.startswith(b"/slow/") and value is not None:
                    peer = address[len(b"/slow/"):]
                    if int(value) == self.slow_next[peer]:
                        self.slow_next[peer] += 1
                    else:
                        self.slow_disorder += 1
                        self._unexpected(line)
                else:
                    self.marks[line].append(self.lines)
            self.cond.notify_all()

    def count(self, line):
        with self.cond:
            return len(self.marks.get(line, ()))


class DatagramAnalyser(Analyser):
    """Output of a UDP receiver: per datagram its announcement, its bytes, then what it gave."""

    OK_PREFIX = b"[" + b" ".join(b"%d" % b for b in int_message(b"/ok", 0)[:8]) + b" "

    def __init__(self):
        super().__init__()
        self.record = None  # lines of the datagram being written
        self.kind = None
        self.good = []  # /ok numbers whose JSON line arrived, in arrival order
        self.garbage = 0
        self.oversize = 0
        self.errors = collections.Counter()

    def feed(self, now, lines):
        with self.cond:
            for line in lines:
                self.lines += 1
                if line == RECEIVED_LINE:
                    self._finish()
                    self.record, self.kind = [], None
                elif self.record is None:
                    self._unexpected(line)
                elif self.kind is None:
                    self.kind = self._classify(line)
                else:
                    self.record.append(line)
                    kind = self.kind
                    if isinstance(kind, int) and len(self.record) == 1 \
                            and line == json_line("/ok", kind):
                        self.good.append(kind)
            self.cond.notify_all()

    def _classify(self, line):
        """What the datagram was, from its bytes line: an /ok number, or a kind of garbage."""
        if OVERSIZE_DATAGRAM_RE.fullmatch(line):
            return "oversize" if int(line.split()[2]) > DATAGRAM_BUFFER else "bad"
        # Digits and blanks between brackets; a regular expression costs more than the receiver.
        inner = line[1:-1]
        if line[:1] != b"[" or line[-1:] != b"]" or inner.translate(None, b"0123456789 ") \
                or b"  " in inner or inner[:1] == b" " or inner[-1:] == b" ":
            return "bad"
        if line.startswith(self.OK_PREFIX):
            number = [int(b) for b in line[len(self.OK_PREFIX):-1].split(b" ")]
            if len(number) == 4 and max(number) < 256:
                return struct.unpack(">i", bytes(number))[0]
        if line == READY_BYTES_LINE:
            return "ready"
        return "garbage"

    def _finish(self):
        kind, record = self.kind, self.record
        if record is None:
            return
        if isinstance(kind, int):
            fine = record == [json_line("/ok", kind)]
        elif kind == "ready":
            fine = record == [json_line("/ready")]
        elif kind == "oversize":
            fine = record == []
            self.oversize += fine
        elif kind == "garbage":
            # One error line and nothing else; an unsupported type tag is reported twice, once
            # by the codec as it reads it and once as the error that failed the datagram.
            fine = len(record) == 1 or (len(record) == 2 and record[0] == record[1]
                                        and record[0].startswith(UNSUPPORTED_PREFIX))
            fine = fine and all(line and not line.startswith((b"{", b"[")) for line in record)
            if fine:
                self.garbage += 1
                self.errors[record[-1]] += 1
        else:
            fine = False
        if not fine:
            self._unexpected(b" | ".join([str(kind).encode()] + record))

    def finish(self):
        with self.cond:
            self._finish()
            self.record = None


READY_BYTES_LINE = b"[" + b" ".join(b"%d" % b for b in int_message(b"/ready")) + b"]"


# --- peers -------------------------------------------------------------------------------------

class GoodPeer(threading.Thread):
    """Sends /ok with a counter, SLIP-framed on its own connection, at a steady rate."""

    def __init__(self, receiver):
        super().__init__(daemon=True)
        self.sock = receiver.connect()
        self.sent_times = []
        self.stop = threading.Event()
        self.failure = None

    def run(self):
        period = 1 / GOOD_RATE
        due = time.monotonic()
        try:
            while not self.stop.is_set():
                frame = slip(int_message(b"/ok", len(self.sent_times)))
                self.sent_times.append(time.monotonic())
                self.sock.sendall(frame)
                due = max(due + period, time.monotonic() - period)
                time.sleep(max(0.0, due - time.monotonic()))
        except OSError as error:
            self.failure = error
        finally:
            self.sock.close()

    def sent(self):
        return len(self.sent_times)


class Result:
    def __init__(self, name):
        self.name = name
        self.figures = []
        self.failures = []
        self.started = time.monotonic()

    def figure(self, text):
        self.figures.append(text)

    def check(self, condition, failure):
        if not condition:
            self.failures.append(failure)
        return condition


class StreamSession:
    """A TCP receiver with the well-behaved peer running, and the baselines it is judged by."""

    def __init__(self, binary, fd_limit=None):
        self.out = StreamAnalyser(accept_errors=fd_limit is not None)
        self.receiver = Receiver(binary, "tcp", self.out, fd_limit)
        self.pid = self.receiver.pid
        # The connection that showed the port open may still be on its way out.
        deadline = time.monotonic() + 10
        base = fd_count(self.pid)
        while time.monotonic() < deadline:
            time.sleep(0.05)
            now = fd_count(self.pid)
            if now == base:
                break
            base = now
        self.good = GoodPeer(self.receiver)
        self.good.start()
        # The peer's connection costs one descriptor and two threads once accepted.
        self.out.wait_for(lambda: len(self.out.ok_times) > 0, 10)
        self.base_fds = base + 1
        self.base_threads = proc_status(self.pid)["Threads"]
        self.base_rss = proc_status(self.pid)["VmRSS"] / 1024

    def begin(self, name):
        result = Result(name)
        result.good_from = self.good.sent()
        self.receiver.sampler.reset()
        return result

    def settle(self, result):
        """Waits for the receiver to return to its baselines; reports what the attack left."""
        deadline = time.monotonic() + SETTLE_SECONDS
        while time.monotonic() < deadline:
            fds, threads = fd_count(self.pid), proc_status(self.pid)["Threads"]
            if fds == self.base_fds and threads == self.base_threads or not self.receiver.alive():
                break
            time.sleep(0.02)
        result.check(fds == self.base_fds, f"{fds} descriptors open, {self.base_fds} before")
        result.check(threads == self.base_threads,
                     f"{threads} threads running, {self.base_threads} before")
        return fds, threads

    def end(self, result, rss_limit_mib=None):
        """The checks every attack shares: alive, memory, and the well-behaved peer served."""
        sent = self.good.sent()
        arrived = self.out.wait_for(lambda: len(self.out.ok_times) >= sent)
        peak = self.receiver.sampler.peak_mib()
        result.figure(f"peak RSS {peak:.1f} MiB")
        if rss_limit_mib is not None:
            result.check(peak <= rss_limit_mib,
                         f"peak RSS {peak:.1f} MiB over {rss_limit_mib:.0f} MiB")
        result.check(self.receiver.alive(), f"veltrum {self.receiver.how_it_ended()}")
        result.check(self.good.failure is None, f"well-behaved peer: {self.good.failure}")
        result.check(arrived, f"well-behaved peer: {len(self.out.ok_times)} of {sent} arrived")
        with self.out.cond:
            times = self.out.ok_times[result.good_from:sent]
        latencies = sorted(t - s for t, s in zip(times, self.good.sent_times[result.good_from:]))
        if latencies:
            result.figure(f"/ok {len(latencies)} arrived, latency median "
                          f"{latencies[len(latencies) // 2] * 1000:.1f} ms max "
                          f"{latencies[-1] * 1000:.0f} ms")
        result.figure(f"{time.monotonic() - result.started:.1f} s")
        return result


# --- the attacks on TCP ------------------------------------------------------------------------

def attack_endless_frame(session, rss_limit):
    """1 GiB with no END, then an END and a good frame on the same connection."""
    result = session.begin("1 GiB frame, no END")
    chunk = b"/big" + b"A" * (MIB - 4)
    start = time.monotonic()
    with session.receiver.connect() as sock:
        for _ in range(1024):
            sock.sendall(chunk)
        seconds = time.monotonic() - start
        sock.sendall(END + slip(int_message(b"/after/oversize", 1)))
        after = json_line("/after/oversize", 1)
        arrived = session.out.wait_for(lambda: session.out.count(after) > 0)
    result.figure(f"1024 MiB in {seconds:.1f} s ({1024 / seconds:.0f} MiB/s)")
    reports = session.out.marks.get(OVERSIZE_LINE, [])
    result.figure(f"{len(reports)} report line")
    result.check(len(reports) == 1, f"{len(reports)} report lines for one oversized frame")
    result.check(arrived, "the frame after the END did not decode")
    if arrived and reports:
        result.check(reports[0] < session.out.marks[after][0],
                     "the frame after the END came out before the report")
    session.settle(result)
    return session.end(result, rss_limit)


def attack_deep_bundles(session, rss_limit):
    """Bundles nested to the limit, one past it, and as deep as a 4 MiB frame holds."""
    result = session.begin("bundles nested deep")
    inner = int_message(b"/deep", 1)
    widest = (4 * MIB - len(inner)) // 20
    frames = [nested_bundle(MAX_DEPTH, inner), nested_bundle(MAX_DEPTH + 1, inner),
              nested_bundle(widest, inner)]
    decoded = json_line("/deep", 1)
    with session.receiver.connect() as sock:
        for frame in frames:
            sock.sendall(slip(frame))
        # A message after them shows the connection lived through the deep frames.
        sock.sendall(slip(int_message(b"/deep/done")))
        done = json_line("/deep/done")
        arrived = session.out.wait_for(lambda: session.out.count(done) > 0)
    result.check(arrived, "the message after the deep frames did not arrive")
    marks = session.out.marks
    order = sorted([(n, "decoded") for n in marks.get(decoded, [])]
                   + [(n, "depth error") for n in marks.get(DEPTH_LINE, [])]
                   + [(n, "done") for n in marks.get(done, [])])
    seen = [what for _, what in order]
    result.figure(f"depths {MAX_DEPTH}, {MAX_DEPTH + 1}, {widest}: " + ", ".join(seen))
    result.check(seen == ["decoded", "depth error", "depth error", "done"],
                 f"deep frames gave {seen}")
    session.settle(result)
    return session.end(result, rss_limit)


def attack_idle_connections(session, count):
    """`count` connections opened at once and left idle."""
    result = session.begin(f"{count} idle connections")
    socks = []
    try:
        start = time.monotonic()
        for _ in range(count):
            socks.append(socket.create_connection((LOOPBACK, session.receiver.port), timeout=30))
        # Accepted means a descriptor each; the threads stay as they were.
        want = session.base_fds + count
        deadline = time.monotonic() + SETTLE_SECONDS
        while time.monotonic() < deadline and session.receiver.alive() and \
                fd_count(session.pid) < want:
            time.sleep(0.02)
        accepted = time.monotonic() - start
        fds = fd_count(session.pid)
        result.check(fds == want, f"{fds - session.base_fds} of {count} connections accepted")
        # Let the well-behaved peer run alongside them for a while.
        time.sleep(2)
        status = proc_status(session.pid)
        rss = status["VmRSS"] / 1024
        per_connection = (rss - session.base_rss) * MIB / count
        result.figure(f"{fds - session.base_fds} accepted in {accepted:.2f} s")
        result.figure(f"{status['Threads']} threads, RSS {rss:.1f} MiB open "
                      f"({per_connection / 1024:.0f} KiB each)")
        result.check(not session.judge_memory or per_connection <= IDLE_CONNECTION_BUDGET,
                     f"{per_connection / 1024:.0f} KiB per idle connection")
        result.check(status["Threads"] <= THREAD_LIMIT,
                     f"{status['Threads']} threads, more than {THREAD_LIMIT}")
        # A newcomer is served while they all wait.
        with session.receiver.connect() as sock:
            sock.sendall(slip(int_message(b"/beside/idle", 1)))
            line = json_line("/beside/idle", 1)
            result.check(session.out.wait_for(lambda: session.out.count(line) == 1),
                         "a new connection beside the idle ones was not served")
    finally:
        for sock in socks:
            sock.close()
    fds, threads = session.settle(result)
    result.figure(f"closed: {fds} fds, {threads} threads")
    return session.end(result)


def attack_frames_budget(session):
    """Many connections each send most of a frame bound with no END, all at once."""
    result = session.begin(f"{BUDGET_CONNECTIONS} x {BUDGET_FRAME // MIB} MiB, no END")
    # Bytes that cannot start a packet: a frame that survives gives one line when it ends.
    frame = memoryview(b"x" * BUDGET_FRAME)
    socks = [session.receiver.connect() for _ in range(BUDGET_CONNECTIONS)]
    failures = []

    def send(sock):
        try:
            for offset in range(0, len(frame), MIB):
                sock.sendall(frame[offset:offset + MIB])
        except OSError as error:
            failures.append(error)

    start = time.monotonic()
    senders = [threading.Thread(target=send, args=(sock,), daemon=True) for sock in socks]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join(timeout=60)
    seconds = time.monotonic() - start
    # Every byte is in veltrum's hands, or its kernel buffers, before the frames end.
    time.sleep(0.5)
    held_peak = session.receiver.sampler.peak_mib()
    for i, sock in enumerate(socks):
        sock.sendall(END + slip(int_message(b"/budget/%d" % i, i)))
    lines = [json_line("/budget/%d" % i, i) for i in range(BUDGET_CONNECTIONS)]
    arrived = session.out.wait_for(lambda: all(session.out.count(line) == 1 for line in lines))
    for sock in socks:
        sock.close()
    discarded = session.out.count(OVERSIZE_LINE)
    kept = session.out.count(START_LINE)
    total = BUDGET_CONNECTIONS * BUDGET_FRAME // MIB
    result.figure(f"{total} MiB in {seconds:.1f} s; peak RSS {held_peak:.1f} MiB while held")
    result.figure(f"{discarded} frames discarded, {kept} kept whole to their END")
    result.check(not failures, f"senders failed: {failures}")
    result.check(not session.judge_memory or held_peak < BUDGET_RSS_LIMIT_MIB,
                 f"peak RSS {held_peak:.1f} MiB, not under {BUDGET_RSS_LIMIT_MIB} MiB")
    result.check(discarded + kept == BUDGET_CONNECTIONS,
                 f"{discarded} discarded and {kept} kept of {BUDGET_CONNECTIONS} frames")
    result.check(kept * BUDGET_FRAME <= FRAMES_BUDGET, f"{kept} frames kept: over the budget")
    result.check(arrived, "a frame after a discarded or kept one did not arrive")
    session.settle(result)
    return session.end(result, BUDGET_RSS_LIMIT_MIB if session.judge_memory else None)


def attack_resets(session, count):
    """Connect, send part of a frame, reset (linger 0 and close), `count` times."""
    result = session.begin(f"{count} resets mid-frame")
    frame = slip(blob_message(b"/reset", bytes(range(256)) * 256))
    rng = random.Random(4)
    linger = struct.pack("ii", 1, 0)
    peak_fds = 0
    for i in range(count):
        with socket.create_connection((LOOPBACK, session.receiver.port), timeout=30) as sock:
            # Cut anywhere before the END, just after an ESC included.
            sock.sendall(frame[:rng.randrange(1, len(frame) - 1)])
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
        if i % 100 == 0:
            peak_fds = max(peak_fds, fd_count(session.pid))
    fds, threads = session.settle(result)
    result.figure(f"fds {session.base_fds} before, up to {peak_fds} during, {fds} after")
    result.figure(f"threads {threads} after")
    broken = sum(len(marks) for line, marks in session.out.marks.items()
                 if line.startswith(b'{"address":"/reset"'))
    result.check(broken == 0, f"{broken} lines from broken frames")
    return session.end(result)


def attack_stalled_output(session, peers, messages, stall):
    """Standard output not read for `stall` seconds while `peers` connections send flat out."""
    result = session.begin("stdout not read")
    streams = [b"".join(slip(int_message(b"/slow/%d" % peer, n)) for n in range(messages))
               for peer in range(peers)]
    socks = [session.receiver.connect() for _ in range(peers)]
    # A fixed send buffer keeps the kernel from absorbing the whole stream on this side, so
    # whether the senders are held back depends on veltrum reading, not on autotuning.
    for sock in socks:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 64 * 1024)
    progress = [0] * peers
    failures = []

    def send(peer):
        view = memoryview(streams[peer])
        try:
            for offset in range(0, len(view), 16384):
                socks[peer].sendall(view[offset:offset + 16384])
                progress[peer] = offset + len(view[offset:offset + 16384])
        except OSError as error:
            failures.append(error)

    senders = [threading.Thread(target=send, args=(peer,), daemon=True) for peer in range(peers)]
    drain = session.receiver.drain
    try:
        drain.reading.clear()
        for sender in senders:
            sender.start()
        time.sleep(stall)
        held = sum(progress) / sum(len(s) for s in streams)
        ports = {sock.getsockname()[1] for sock in socks}
        queued = receive_queue_bytes(session.receiver.port, ports)
        stalled_rss = proc_status(session.pid)["VmRSS"] / 1024
    finally:
        drain.reading.set()
    resumed = time.monotonic()
    for sender in senders:
        sender.join(timeout=SETTLE_SECONDS)
    total = peers * messages
    out = session.out
    delivered = out.wait_for(lambda: sum(out.slow_next.values()) >= total, 60)
    caught_up = time.monotonic() - resumed
    for sock in socks:
        sock.close()
    result.figure(f"stalled {stall:.0f} s: senders held at {held * 100:.0f}% of "
                  f"{sum(map(len, streams)) // 1024} KiB, {queued // 1024} KiB unread in "
                  f"veltrum's sockets, RSS {stalled_rss:.1f} MiB")
    result.figure(f"{sum(out.slow_next.values())}/{total} delivered "
                  f"{caught_up:.1f} s after resuming")
    result.check(held < 1, "the senders were never held back")
    result.check(not failures, f"senders failed: {failures}")
    result.check(delivered and out.slow_disorder == 0 and
                 all(out.slow_next[b"%d" % p] == messages for p in range(peers)),
                 f"{sum(out.slow_next.values())} of {total} in order, "
                 f"{out.slow_disorder} out of order")
    session.settle(result)
    return session.end(result)


def attack_descriptor_exhaustion(session, seconds):
    """More connections than veltrum has descriptors, held for `seconds`, then let go."""
    result = session.begin(f"fds run out ({EXHAUSTION_FD_LIMIT})")
    socks = []
    try:
        # The kernel completes these handshakes whether or not veltrum can accept them.
        for _ in range(EXHAUSTION_FD_LIMIT + 40):
            socks.append(socket.create_connection((LOOPBACK, session.receiver.port), timeout=30))
        deadline = time.monotonic() + SETTLE_SECONDS
        while fd_count(session.pid) < EXHAUSTION_FD_LIMIT and time.monotonic() < deadline \
                and session.receiver.alive():
            time.sleep(0.02)
        before = (session.out.count(ACCEPT_PREFIX), session.receiver.cpu_seconds())
        time.sleep(seconds)
        lines = session.out.count(ACCEPT_PREFIX) - before[0]
        cpu = session.receiver.cpu_seconds() - before[1]
        result.figure(f"{fd_count(session.pid)} fds; {seconds:.0f} s out of them: {lines} accept "
                      f"error lines, {cpu:.2f} s CPU")
        # Retrying at once would write thousands of lines a second.
        result.check(1 <= lines <= 4 * seconds + 10, f"{lines} accept error lines")
    finally:
        for sock in socks:
            sock.close()
    # Once descriptors are free again, newcomers are served, behind those that waited.
    with session.receiver.connect() as sock:
        sock.sendall(slip(int_message(b"/after/exhaustion", 1)))
        line = json_line("/after/exhaustion", 1)
        result.check(session.out.wait_for(lambda: session.out.count(line) == 1),
                     "a connection after the descriptors came back was not served")
    session.settle(result)
    return session.end(result)


def run_stream_session(session, name, attacks, reports, results):
    """Runs `attacks` one after the other, then judges every line the session wrote."""
    try:
        for title, attack in attacks:
            if not session.receiver.alive():
                break
            try:
                results.append(attack())
            except (OSError, RuntimeError) as error:
                failed = Result(title)
                failed.check(False, f"{type(error).__name__}: {error}")
                results.append(failed)
    finally:
        session.good.stop.set()
        session.good.join(timeout=10)
        sent = session.good.sent()
        session.out.wait_for(lambda: len(session.out.ok_times) >= sent, 5)
        ended = session.receiver.how_it_ended()
        stderr = session.receiver.stop()
    out = session.out
    whole = Result(name)
    whole.check(ended == "running", f"veltrum {ended}")
    whole.figure(f"{out.lines} lines, {sent} /ok sent, {len(out.ok_times)} arrived")
    whole.check(out.unexpected == 0,
                f"{out.unexpected} lines malformed or unexpected, e.g. {out.samples[:3]}")
    whole.check(len(out.ok_times) == sent, "/ok lost")
    # Only the frames built to fail report anything.
    for line, count in reports.items():
        whole.check(out.count(line) == count,
                    f"{out.count(line)} lines {line[:40]!r}..., {count} expected")
    whole.check(not stderr, f"standard error: {stderr[:300]!r}")
    results.append(whole)


def run_stream_attacks(binary, judge_memory, results):
    session = StreamSession(binary)
    session.judge_memory = judge_memory
    rss_limit = session.base_rss + RSS_MARGIN / MIB if judge_memory else None
    attacks = [
        ("1 GiB frame", lambda: attack_endless_frame(session, rss_limit)),
        ("deep bundles", lambda: attack_deep_bundles(session, rss_limit)),
        ("idle connections", lambda: attack_idle_connections(session, 2000)),
        ("resets", lambda: attack_resets(session, 2000)),
        ("stdout not read", lambda: attack_stalled_output(session, 4, 50000, 4.0)),
    ]
    run_stream_session(session, "TCP: every line", attacks, {OVERSIZE_LINE: 1, DEPTH_LINE: 2},
                       results)


def run_budget_attack(binary, judge_memory, results):
    session = StreamSession(binary)
    session.judge_memory = judge_memory
    attacks = [("frames budget", lambda: attack_frames_budget(session))]
    # Each frame ends in one line, its report or its decoding error, checked by the attack.
    run_stream_session(session, "TCP, frames budget: every line", attacks, {}, results)


def run_exhaustion_attack(binary, results):
    session = StreamSession(binary, fd_limit=EXHAUSTION_FD_LIMIT)
    attacks = [("descriptors", lambda: attack_descriptor_exhaustion(session, 3.0))]
    run_stream_session(session, "TCP, few fds: every line", attacks, {}, results)


# --- the attack on UDP -------------------------------------------------------------------------

def garbage_datagrams(rng):
    """Datagrams that cannot decode, by kind. None starts with '/' unless built to fail."""
    def noise(size):
        data = bytearray(rng.randbytes(size))
        if data and data[0] == ord("/"):
            data[0] = ord("#")
        return bytes(data)
    kinds = {
        "empty": [b""],
        "random": [noise(rng.randrange(1, DATAGRAM_BUFFER)) for _ in range(200)],
        "full buffer": [noise(DATAGRAM_BUFFER) for _ in range(8)],
        "oversized": [noise(size) for size in (DATAGRAM_BUFFER + 1, 1500, 9000, 65507)],
        "short int": [int_message(b"/ok", 7)[:8]],
        "unknown tag": [osc_string(b"/ok") + osc_string(b",Q")],
        "bad type string": [osc_string(b"/ok") + osc_string(b"xyz")],
        "bad bundle size": [b"#bundle\0" + struct.pack(">IIi", 0, 1, 0x7FFFFFFF) + b"/a\0\0"],
        "bundle empty element": [b"#bundle\0" + struct.pack(">IIi", 0, 1, 0)],
    }
    return kinds


def flood(port, seconds, seed):
    """Runs in a child process: garbage at full rate, then the counts sent, as JSON."""
    kinds = garbage_datagrams(random.Random(seed))
    # Mostly small garbage; an oversized one in every 64.
    pool = [(kind, data) for kind, datas in kinds.items() if kind != "oversized"
            for data in datas]
    rng = random.Random(seed)
    rng.shuffle(pool)
    pool[::64] = [("oversized", rng.choice(kinds["oversized"])) for _ in pool[::64]]
    sent = collections.Counter()
    target = (LOOPBACK, port)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for kind, data in pool:
                try:
                    sock.sendto(data, target)
                    sent[kind] += 1
                except OSError:
                    sent["refused by the kernel"] += 1
    print(json.dumps(sent))


def run_datagram_attack(binary, flooders, seconds, results):
    out = DatagramAnalyser()
    receiver = Receiver(binary, "udp", out)
    result = Result("UDP garbage flood")
    results.append(result)
    children = []
    stderr = b""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            target = (LOOPBACK, receiver.port)
            ready = False
            for _ in range(200):
                sock.sendto(int_message(b"/ready"), target)
                if out.wait_for(lambda: out.lines >= 3, 0.05):
                    ready = True
                    break
            if not result.check(ready, "veltrum never answered on UDP"):
                return
            out.wait_quiet(0.2)
            receiver.sampler.reset()
            for seed in range(flooders):
                child = subprocess.Popen(
                    [sys.executable, os.path.abspath(__file__), "--flood",
                     f"{receiver.port},{seconds},{seed}"],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
                STARTED.append(child)
                children.append(child)
            # The well-behaved sender, interleaved with the flood.
            during = 0
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                sock.sendto(int_message(b"/ok", during), target)
                during += 1
                time.sleep(0.002)
            sent = collections.Counter()
            for child in children:
                report, _ = child.communicate(timeout=seconds + 30)
                sent.update(json.loads(report))
            quiet = out.wait_quiet()
            with out.cond:
                processed = out.garbage + out.oversize
                got_during = len(out.good)
            # After the flood every good message has to arrive.
            after = 300
            for n in range(after):
                sock.sendto(int_message(b"/ok", 1_000_000 + n), target)
                time.sleep(0.002)
            expected = list(range(1_000_000, 1_000_000 + after))
            arrived = out.wait_for(lambda: out.good[-after:] == expected)
        garbage = sum(count for kind, count in sent.items() if kind != "refused by the kernel")
        result.figure(f"{seconds:.0f} s flood: {garbage} garbage sent, {processed} processed "
                      f"({processed / seconds / 1000:.0f}k/s), {out.oversize} of them oversized")
        result.figure(f"/ok during flood {got_during}/{during} arrived; after {after}: "
                      f"{'all' if arrived else 'not all'} arrived")
        result.figure(f"distinct error lines {len(out.errors)}")
        result.figure(f"peak RSS {receiver.sampler.peak_mib():.1f} MiB")
        result.check(quiet, "veltrum was still writing long after the flood")
        result.check(processed > 0, "no garbage datagram was processed")
        result.check(arrived, "good datagrams sent after the flood went missing")
    finally:
        for child in children:
            if child.poll() is None:
                child.kill()
            child.wait(timeout=10)
        ended = receiver.how_it_ended()
        stderr = receiver.stop()
        out.finish()
    result.check(ended == "running", f"veltrum {ended}")
    result.check(out.unexpected == 0, f"{out.unexpected} malformed or unexpected datagram "
                 f"outputs, e.g. {out.samples[:3]}")
    result.check(not stderr, f"standard error: {stderr[:300]!r}")
    result.figure(f"{out.lines} lines, {time.monotonic() - result.started:.1f} s")


# --- one frame whose line is far larger than the frame ---------------------------------------

# Peak RSS while one such frame is decoded and written: at most this many frame bounds over the
# idle size.
LONG_LINE_FRAMES = 3
LONG_LINE_SECONDS = 60  # longest wait for both lines


class LineSizes(threading.Thread):
    """Reads a stream to its end in chunks, keeping of each line only its length, head and tail,
    so a line of hundreds of MiB costs this side nothing."""

    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream = stream
        self.lines = []  # (length, first 64 bytes, last 64 bytes)
        self.cond = threading.Condition()

    def run(self):
        length, head, tail = 0, b"", b""
        while chunk := self.stream.read1(1 << 20):
            while chunk:
                end = chunk.find(b"\n")
                part = chunk if end < 0 else chunk[:end + 1]
                chunk = b"" if end < 0 else chunk[end + 1:]
                length += len(part)
                if len(head) < 64:
                    head += part[:64 - len(head)]
                tail = (tail + part)[-64:]
                if end >= 0:
                    with self.cond:
                        self.lines.append((length, head, tail))
                        self.cond.notify_all()
                    length, head, tail = 0, b"", b""


def run_long_line_frames(binary, judge_memory, results):
    """A 16 MiB frame of /a with 16 million T tags (a valid message; its line would be 27 times
    the frame, past the 64 MiB a line may take), then one of as many i tags without their data
    (which fails): each ends in its one line, the long one saying how long it would have been,
    and peak RSS stays within a few frame bounds of the idle size."""
    result = Result("16 MiB frames of tags")
    results.append(result)
    count = FRAME_BOUND - 16
    frames = [osc_string(b"/a") + osc_string(b"," + tag * count) for tag in (b"T", b"i")]
    port = free_port(socket.SOCK_STREAM)
    proc = subprocess.Popen([binary, "--ip", LOOPBACK, "--port", str(port), "--protocol", "tcp",
                             "--slip"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    STARTED.append(proc)
    try:
        if not result.check(wait_bound(port, "tcp", proc), "veltrum did not start"):
            return
        idle = proc_status(proc.pid)["VmRSS"] / 1024
        lines = LineSizes(proc.stdout)
        lines.start()
        started = time.monotonic()
        with socket.create_connection((LOOPBACK, port), timeout=30) as peer:
            for frame in frames:
                peer.sendall(slip(frame))
            with lines.cond:
                lines.cond.wait_for(lambda: len(lines.lines) >= 2, LONG_LINE_SECONDS)
        seconds = time.monotonic() - started
        peak = proc_status(proc.pid)["VmHWM"] / 1024
        got = list(lines.lines)
        want = len(b'{"address":"/a","args":[]}\n') + count * len(b'{"value":true,"type":"T"}') + \
            (count - 1)
        result.figure(f"idle RSS {idle:.1f} MiB, peak {peak:.1f} MiB: "
                      f"{(peak - idle) * MIB / FRAME_BOUND:.2f} frame bounds over idle")
        result.figure(f"{[length for length, _, _ in got]} bytes of lines in {seconds:.1f} s")
        if result.check(len(got) == 2, f"{len(got)} lines, 2 expected"):
            length, head, tail = got[0]
            too_large = f"message too large to print: {want - 1} bytes of JSON\n".encode()
            result.check(head == too_large, f"the long frame gave {head!r}, not {too_large!r}")
            length, head, tail = got[1]
            result.check(head == b"int data must be at least 4 bytes large\n",
                         f"the failing frame gave {head!r}")
        if judge_memory:
            result.check(peak - idle <= LONG_LINE_FRAMES * FRAME_BOUND / MIB,
                         f"peak RSS {peak:.1f} MiB, over {LONG_LINE_FRAMES} frame bounds above "
                         f"the idle {idle:.1f} MiB")
        result.check(proc.poll() is None, f"veltrum ended with {proc.returncode}")
    finally:
        end_processes()


# --- the table ---------------------------------------------------------------------------------

# --- standard streams: closed at start, output that fails, signals -----------------------------

# Closes the descriptors named in argv[1] (comma-separated), ignores SIGPIPE if argv[2] is 1 (as
# some supervisors do) and else restores its default (Python ignores it for itself), then becomes
# veltrum: the same process, so what it finds at start is exactly this.
STREAMS_WRAPPER = """import os, signal, sys
for fd in (int(f) for f in sys.argv[1].split(",") if f):
    os.close(fd)
signal.signal(signal.SIGPIPE, signal.SIG_IGN if sys.argv[2] == "1" else signal.SIG_DFL)
os.execv(sys.argv[3], sys.argv[3:])
"""
EXIT_WITHIN = 1.0  # seconds from the failed output, or the signal, to the exit


def wait_bound(port, protocol, proc, timeout=10):
    """Waits until veltrum's socket is bound (UDP) or listening (TCP), as /proc/net shows it."""
    table, state = ("/proc/net/tcp", "0A") if protocol == "tcp" else ("/proc/net/udp", "07")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        with open(table) as rows:
            next(rows)
            for row in rows:
                fields = row.split()
                if int(fields[1].split(":")[1], 16) == port and fields[3] == state:
                    return True
        time.sleep(0.01)
    return False


def start_streams_case(binary, protocol, stdout, close="", ignore_sigpipe=False):
    """veltrum on a free loopback port with the given standard output; (process, port)."""
    kind = socket.SOCK_STREAM if protocol == "tcp" else socket.SOCK_DGRAM
    port = free_port(kind)
    extra = ["--protocol", "tcp", "--slip"] if protocol == "tcp" else []
    command = [sys.executable, "-c", STREAMS_WRAPPER, close, "1" if ignore_sigpipe else "0",
               binary, "--ip", LOOPBACK, "--port", str(port)] + extra
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.PIPE)
    STARTED.append(proc)
    if not wait_bound(port, protocol, proc):
        raise RuntimeError(f"veltrum did not start on {protocol} port {port}")
    return proc, port


class Traffic(threading.Thread):
    """Numbered messages to veltrum, as fast as it takes them (UDP paced), until stopped or
    refused."""

    def __init__(self, protocol, port):
        super().__init__(daemon=True)
        self.protocol, self.port = protocol, port
        self.stop = threading.Event()
        self.sent = 0
        self.first_sent = None

    def run(self):
        kind = socket.SOCK_STREAM if self.protocol == "tcp" else socket.SOCK_DGRAM
        try:
            with socket.socket(socket.AF_INET, kind) as sock:
                sock.connect((LOOPBACK, self.port))
                while not self.stop.is_set():
                    message = int_message(b"/traffic", self.sent)
                    if self.protocol == "tcp":
                        sock.sendall(slip(message))
                    else:
                        sock.send(message)
                        time.sleep(0.0005)
                    if self.first_sent is None:
                        self.first_sent = time.monotonic()
                    self.sent += 1
        except OSError:
            pass  # veltrum has gone


def wait_exit(proc, timeout=10):
    """(exit status or None, the moment it was seen to end)."""
    try:
        code = proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, time.monotonic()
    return code, time.monotonic()


def run_failing_output(binary, results):
    """Output that cannot be written ends veltrum with status 1 and the reason, promptly, under
    traffic: into /dev/full, and into a pipe whose reader left while SIGPIPE is ignored."""
    for protocol in ("udp", "tcp"):
        for target in ("/dev/full", "closed pipe"):
            result = Result(f"{protocol.upper()} output to {target}")
            results.append(result)
            traffic = None
            try:
                if target == "/dev/full":
                    with open("/dev/full", "wb") as full:
                        proc, port = start_streams_case(binary, protocol, full)
                    expected = b"veltrum: write error: No space left on device\n"
                else:
                    proc, port = start_streams_case(binary, protocol, subprocess.PIPE,
                                                    ignore_sigpipe=True)
                    expected = b"veltrum: write error: Broken pipe\n"
                traffic = Traffic(protocol, port)
                traffic.start()
                if target == "closed pipe":
                    for _ in range(3):
                        proc.stdout.readline()
                    proc.stdout.close()
                    failed_at = time.monotonic()
                else:
                    while traffic.first_sent is None and traffic.is_alive():
                        time.sleep(0.001)
                    failed_at = traffic.first_sent or time.monotonic()
                code, ended_at = wait_exit(proc)
                running = "" if code is not None else "; still running"
                result.figure(f"exit status {code}, {ended_at - failed_at:.3f} s after the output "
                              f"failed, {traffic.sent} messages sent{running}")
                stderr = proc.stderr.read() if code is not None else b""
                result.figure(f"standard error: {stderr!r}")
                result.check(code == 1, f"exit status {code}, 1 expected")
                result.check(ended_at - failed_at <= EXIT_WITHIN,
                             f"{ended_at - failed_at:.3f} s to exit, at most {EXIT_WITHIN} s")
                result.check(stderr == expected, f"standard error {stderr!r}, {expected!r} expected")
            finally:
                if traffic is not None:
                    traffic.stop.set()
                    traffic.join(timeout=10)
                end_processes()


def run_closed_streams(binary, results):
    """Started with standard output (and input) closed, veltrum gives no peer another's lines
    and does not die of SIGPIPE."""
    for name, close in (("stdout closed", "1"), ("stdin and stdout closed", "0,1")):
        result = Result(f"TCP, {name} at start")
        results.append(result)
        try:
            proc, port = start_streams_case(binary, "tcp", None, close=close)
            peers = [socket.create_connection((LOOPBACK, port), timeout=10) for _ in range(2)]
            for i in range(3):
                for p, peer in enumerate(peers):
                    peer.sendall(slip(int_message(b"/secret/from/peer/%d" % p, i)))
            received = b""
            deadline = time.monotonic() + 0.5
            for peer in peers:
                peer.settimeout(max(0.01, deadline - time.monotonic()))
                try:
                    received += peer.recv(65536)
                except (socket.timeout, OSError):
                    pass
            for peer in peers:
                peer.close()
            alive = proc.poll() is None
            result.figure(f"{len(received)} bytes came back to the peers; veltrum "
                          f"{'running' if alive else f'ended with {proc.returncode}'}")
            result.check(received == b"", f"a peer received {received[:80]!r}")
            result.check(alive, f"veltrum ended with {proc.returncode}")
        finally:
            end_processes()


def run_memory_after_close(binary, judge_memory, results, connections=16, size=15 * MIB):
    """Every connection sends one big frame, a string line of `size`, then all close: veltrum's
    RSS must come back to near its idle size, not keep what the frames and lines took."""
    result = Result(f"RSS after {connections} x {size // MIB} MiB frames closed")
    results.append(result)
    try:
        proc, port = start_streams_case(binary, "tcp", subprocess.PIPE)
        lines = [0]

        def drain():
            while True:
                data = proc.stdout.read1(MIB)
                if not data:
                    return
                lines[0] += data.count(b"\n")
        threading.Thread(target=drain, daemon=True).start()

        def wait_lines(count):
            deadline = time.monotonic() + SETTLE_SECONDS
            while lines[0] < count and time.monotonic() < deadline and proc.poll() is None:
                time.sleep(0.01)
            return lines[0] >= count
        with socket.create_connection((LOOPBACK, port), timeout=10) as first:
            first.sendall(slip(int_message(b"/warm", 0)))
            wait_lines(1)
        time.sleep(0.5)
        idle = proc_status(proc.pid)["VmRSS"] / 1024
        text = b"x" * (size - 64)
        frame = slip(osc_string(b"/big") + osc_string(b",s") + osc_string(text))
        socks = [socket.create_connection((LOOPBACK, port), timeout=30)
                 for _ in range(connections)]
        senders = [threading.Thread(target=sock.sendall, args=(frame,)) for sock in socks]
        for sender in senders:
            sender.start()
        for sender in senders:
            sender.join()
        arrived = wait_lines(1 + connections)
        time.sleep(0.5)
        held = proc_status(proc.pid)["VmRSS"] / 1024
        for sock in socks:
            sock.close()
        time.sleep(1.0)
        after = proc_status(proc.pid)["VmRSS"] / 1024
        result.figure(f"RSS idle {idle:.1f} MiB, {held:.1f} MiB with the connections idle, "
                      f"{after:.1f} MiB once all closed")
        result.check(arrived, f"{lines[0] - 1} of {connections} big lines arrived")
        # Within one frame bound of idle: nothing a frame or its line took stays behind.
        result.check(not judge_memory or after <= idle + FRAME_BOUND / MIB,
                     f"{after:.1f} MiB once all closed, idle was {idle:.1f} MiB")
    finally:
        end_processes()


def run_signals(binary, results):
    """SIGINT and SIGTERM end veltrum with 130 and 143, promptly, its last line whole."""
    for protocol in ("udp", "tcp"):
        for signum in (signal.SIGINT, signal.SIGTERM):
            result = Result(f"{protocol.upper()} {signal.Signals(signum).name} under traffic")
            results.append(result)
            traffic = None
            try:
                proc, port = start_streams_case(binary, protocol, subprocess.PIPE)
                traffic = Traffic(protocol, port)
                traffic.start()
                out = proc.stdout.readline()
                proc.send_signal(signum)
                signalled = time.monotonic()
                out += proc.stdout.read()
                code, ended_at = wait_exit(proc)
                count, whole = out.count(b"\n"), out.endswith(b"\n")
                result.figure(f"exit status {code}, {ended_at - signalled:.3f} s after the signal, "
                              f"{count} lines, the last {'whole' if whole else 'torn'}")
                result.check(code == 128 + signum, f"exit status {code}, {128 + signum} expected")
                result.check(ended_at - signalled <= EXIT_WITHIN,
                             f"{ended_at - signalled:.3f} s to exit, at most {EXIT_WITHIN} s")
                result.check(whole, f"a torn last line: {out[-80:]!r}")
            finally:
                if traffic is not None:
                    traffic.stop.set()
                    traffic.join(timeout=10)
                end_processes()


def print_table(results):
    width = max(len(r.name) for r in results)
    print(f"{'attack':<{width}}  {'verdict':<7}  figures")
    print(f"{'-' * width}  -------  {'-' * 60}")
    for r in results:
        verdict = "PASS" if not r.failures else "FAIL"
        lines = r.figures or [""]
        print(f"{r.name:<{width}}  {verdict:<7}  {lines[0]}")
        for line in lines[1:]:
            print(f"{'':<{width}}  {'':<7}  {line}")
    for r in results:
        for failure in r.failures:
            print(f"FAIL {r.name}: {failure}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--veltrum", help="the veltrum binary")
    parser.add_argument("--time-limit", type=float, default=150,
                        help="seconds before the whole run is abandoned (default 150)")
    parser.add_argument("--sanitized", action="store_true",
                        help="veltrum is built with sanitizers: report memory, don't judge it")
    parser.add_argument("--flood", help=argparse.SUPPRESS)  # PORT,SECONDS,SEED: child mode
    args = parser.parse_args()
    if args.flood:
        port, seconds, seed = args.flood.split(",")
        flood(int(port), float(seconds), int(seed))
        return 0
    if not args.veltrum or not os.access(args.veltrum, os.X_OK):
        parser.error("--veltrum must name the veltrum binary")

    # One descriptor per idle connection on this side too.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard == resource.RLIM_INFINITY or hard > soft:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    def abandon(signum, frame):
        if signum == signal.SIGALRM:
            raise Abandoned(f"the run took longer than {args.time_limit:.0f} s")
        raise Abandoned(f"stopped by signal {signum}")
    for signum in (signal.SIGALRM, signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signum, abandon)
    signal.setitimer(signal.ITIMER_REAL, args.time_limit)

    start = time.monotonic()
    results = []
    try:
        run_stream_attacks(args.veltrum, not args.sanitized, results)
        run_budget_attack(args.veltrum, not args.sanitized, results)
        run_exhaustion_attack(args.veltrum, results)
        run_long_line_frames(args.veltrum, not args.sanitized, results)
        run_datagram_attack(args.veltrum, 2, 3.0, results)
        run_closed_streams(args.veltrum, results)
        run_failing_output(args.veltrum, results)
        run_signals(args.veltrum, results)
        run_memory_after_close(args.veltrum, not args.sanitized, results)
    except Abandoned as error:
        abandoned = Result("run abandoned")
        abandoned.check(False, str(error))
        results.append(abandoned)
    except Exception as error:  # whatever broke, the table and the clean-up still happen
        broken = Result("run broken")
        broken.check(False, f"{type(error).__name__}: {error}")
        results.append(broken)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        end_processes()
    print_table(results)
    failed = any(r.failures for r in results)
    print(f"{'FAILED' if failed else 'passed'} in {time.monotonic() - start:.1f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
