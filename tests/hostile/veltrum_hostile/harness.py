"""Starting veltrum, reading its output, and ending every process started, on every path."""

import fcntl
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

from .promises import LOOPBACK, MIB
from .procfs import Sampler, wait_bound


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


# Closes the descriptors named in argv[1] (comma-separated), ignores SIGPIPE if argv[2] is 1 (as
# some supervisors do) and else restores its default (Python ignores it for itself), then becomes
# veltrum: the same process, so what it finds at start is exactly this.
STREAMS_WRAPPER = """import os, signal, sys
for fd in (int(f) for f in sys.argv[1].split(",") if f):
    os.close(fd)
signal.signal(signal.SIGPIPE, signal.SIG_IGN if sys.argv[2] == "1" else signal.SIG_DFL)
os.execv(sys.argv[3], sys.argv[3:])
"""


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


def wait_exit(proc, timeout=10):
    """(exit status or None, the moment it was seen to end)."""
    try:
        code = proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, time.monotonic()
    return code, time.monotonic()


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
