"""veltrum's standard streams: closed at start, output that fails, and signals under traffic."""

import signal
import socket
import subprocess
import threading
import time

from .promises import LOOPBACK
from .wire import int_message, slip
from .harness import Result, end_processes, start_streams_case, wait_exit


EXIT_WITHIN = 1.0  # seconds from the failed output, or the signal, to the exit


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
