"""Frames near the bound: a line far larger than its frame, and memory given back once they close."""

import socket
import subprocess
import threading
import time

from .promises import FRAME_BOUND, LOOPBACK, MIB, SETTLE_SECONDS
from .wire import int_message, osc_string, slip
from .procfs import proc_status, wait_bound
from .harness import Result, STARTED, end_processes, free_port, start_streams_case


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
