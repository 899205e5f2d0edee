#!/usr/bin/env python3
"""What each sender costs a relay: descriptors and the process's resident memory.

Starts `veltrum --forward` to DESTINATIONS sockets of its own, sends one datagram from each of
SENDERS fresh sockets (one at a time; the system may give a port twice, which is then one
sender), and reads the relay's descriptors and resident memory from /proc before and after.
Prints the cost per sender and how many senders a limit of 20,000 descriptors would allow.

Usage: relay_senders.py VELTRUM [SENDERS=1000] [DESTINATIONS=1]
"""

import os
import socket
import subprocess
import sys
import time


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def main():
    veltrum = sys.argv[1]
    senders = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    sinks = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        sinks.append(s)
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    args = [veltrum, "--ip", "127.0.0.1", "--port", str(port), "--quiet", "--filter", "/none"]
    for s in sinks:
        args += ["--forward", "127.0.0.1:%d" % s.getsockname()[1]]
    relay = subprocess.Popen(args, stdout=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        before = (descriptors(relay.pid), status_kib(relay.pid, "VmRSS"))
        for _ in range(senders):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.sendto(b"/a\0\0,i\0\0\0\0\0\1", ("127.0.0.1", port))
            s.close()
        time.sleep(0.5)
        after = (descriptors(relay.pid), status_kib(relay.pid, "VmRSS"))
    finally:
        relay.terminate()
        relay.wait()
    fds = after[0] - before[0]
    rss = (after[1] - before[1]) / senders
    per_sender = fds / senders
    print(f"senders {senders}, destinations {count}: descriptors +{fds} "
          f"({per_sender:.2f} a sender), resident +{rss:.2f} KiB a sender")
    if per_sender > 0:
        print(f"at 20,000 descriptors: {int(20000 / per_sender)} senders")


if __name__ == "__main__":
    main()
