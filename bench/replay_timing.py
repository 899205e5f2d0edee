#!/usr/bin/env python3
"""How closely veltrum-send --replay keeps a capture's timing.

Records a capture with veltrum --time (10,000 messages sent at 1 kHz by veltrum-send --rate),
replays it with veltrum-send --json --replay into a UDP socket that the kernel timestamps on
arrival, and prints the percentiles of the error of each interval (arrival gap minus recorded
gap) and of each arrival against the schedule from the first one (the drift).

Usage: bench/replay_timing.py [BUILD_DIR] [--count N] [--rate HZ] [--speed F]
BUILD_DIR defaults to build-bench beside this script's directory.
"""
import argparse
import os
import pathlib
import socket
import struct
import subprocess
import sys
import tempfile
import time
from datetime import datetime

SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)  # Linux


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_bound(port, deadline=5.0):
    """Until a UDP socket is bound to port on 127.0.0.1 (veltrum prints nothing when ready)."""
    want = f"0100007F:{port:04X}"
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        with open("/proc/net/udp") as f:
            if any(line.split()[1] == want for line in f.readlines()[1:]):
                return True
        time.sleep(0.01)
    return False


def percentile(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, int(p / 100 * len(sorted_values)))]


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=str(root / "build-bench"))
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--rate", type=float, default=1000)
    parser.add_argument("--speed", type=float, default=1)
    args = parser.parse_args()
    veltrum = pathlib.Path(args.build, "cmd/veltrum/veltrum")
    sender = pathlib.Path(args.build, "cmd/veltrum-send/veltrum-send")

    with tempfile.TemporaryDirectory() as scratch:
        capture = pathlib.Path(scratch, "capture.jsonl")
        port = free_udp_port()
        with open(capture, "w") as out:
            recorder = subprocess.Popen(
                [veltrum, "--ip", "127.0.0.1", "--port", str(port), "--time", "--quiet"],
                stdout=out)
            try:
                if not wait_bound(port):
                    sys.exit("veltrum did not start")
                subprocess.run([sender, "--count", str(args.count), "--rate", str(args.rate),
                                "127.0.0.1", str(port), "/tick", "i", "1"], check=True)
                time.sleep(0.5)
            finally:
                recorder.terminate()
                recorder.wait()
        lines = capture.read_text().splitlines()
        recorded = [datetime.strptime(line.rsplit('"time":"', 1)[1][:-3], "%Y-%m-%dT%H:%M:%S.%f")
                    for line in lines if line.startswith("{")]
        recorded_us = [(t - recorded[0]).total_seconds() * 1e6 for t in recorded]
        print(f"capture: {len(recorded)} lines over {recorded_us[-1] / 1e6:.3f} s")

        rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rx.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        rx.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        rx.bind(("127.0.0.1", 0))
        rx.settimeout(5)
        replay = subprocess.Popen([sender, "--json", "--replay", "--speed", str(args.speed),
                                   "127.0.0.1", str(rx.getsockname()[1]), str(capture)])
        arrivals = []
        try:
            while len(arrivals) < len(recorded):
                _, ancillary, _, _ = rx.recvmsg(2048, socket.CMSG_SPACE(16))
                for level, kind, data in ancillary:
                    if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                        seconds, nanos = struct.unpack("qq", data[:16])
                        arrivals.append(seconds * 1e6 + nanos / 1e3)
        except socket.timeout:
            pass
        finally:
            replay.wait()
        if len(arrivals) != len(recorded):
            sys.exit(f"received {len(arrivals)} of {len(recorded)}")

    due = [t / args.speed for t in recorded_us]
    got = [a - arrivals[0] for a in arrivals]
    interval = sorted(abs((got[i] - got[i - 1]) - (due[i] - due[i - 1]))
                      for i in range(1, len(got)))
    drift = sorted(abs(g - d) for g, d in zip(got, due))
    print(f"replay at speed {args.speed:g}: {len(got)} datagrams over {got[-1] / 1e6:.3f} s")
    for name, values in (("interval error", interval), ("drift from schedule", drift)):
        print(f"{name:>20} (us): p50 {percentile(values, 50):.1f}  p99 {percentile(values, 99):.1f}"
              f"  max {values[-1]:.1f}")


if __name__ == "__main__":
    main()
