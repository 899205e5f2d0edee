"""A process's memory, descriptors and threads, and the kernel's socket tables, from /proc."""

import os
import threading
import time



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
