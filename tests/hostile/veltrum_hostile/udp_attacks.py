"""A flood of garbage datagrams beside a well-behaved sender."""

import collections
import json
import os
import random
import socket
import struct
import subprocess
import sys
import time

from .promises import DATAGRAM_BUFFER, LOOPBACK
from .wire import int_message, osc_string
from .harness import Receiver, Result, STARTED
from .analysers import DatagramAnalyser

# The command that runs this package; with --flood it becomes one flooder.
ENTRY = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "hostile.py")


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
                    [sys.executable, ENTRY, "--flood",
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
