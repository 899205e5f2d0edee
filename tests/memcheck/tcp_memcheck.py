#!/usr/bin/env python3
"""veltrum's TCP receiver under valgrind's memcheck: CONNECTIONS connections on 127.0.0.1, each
sending ROUNDS bursts of FRAMES SLIP frames. Every message must come out and valgrind must find no
error (a block freed otherwise than it was taken, a bad read, a definite leak): only then is the
exit status 0.

    tests/memcheck/tcp_memcheck.py path/to/veltrum [--connections 20] [--rounds 5] [--frames 2000]

The program must carry DWARF that valgrind reads: a gcc build, not clang 14's DWARF 5.
"""
import argparse
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

VALGRIND_ERROR = 99


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def frame(connection, index):
    # "/m" ,ii connection index, so every line of a run is distinct, SLIP-framed.
    packet = b"/m\0\0,ii\0" + struct.pack(">ii", connection, index)
    escaped = packet.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc")
    return b"\xc0" + escaped + b"\xc0"


def connect(port, deadline, receiver):
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port))
        except OSError:
            if receiver.poll() is not None or time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def exercise(receiver, port, args, deadline):
    """Sends every burst and reads every line; the failures seen."""
    try:
        # Valgrind starts slowly: the first connection waits for the socket.
        connect(port, deadline, receiver).close()
    except OSError as error:
        return [f"veltrum did not listen: {error}"]
    failures = []
    expected = args.connections * args.rounds * args.frames

    def send(connection):
        try:
            with connect(port, deadline, receiver) as s:
                index = 0
                for _ in range(args.rounds):
                    burst = bytearray()
                    for _ in range(args.frames):
                        burst += frame(connection, index)
                        index += 1
                    s.sendall(burst)
        except OSError as error:
            failures.append(f"connection {connection}: {error}")

    senders = [threading.Thread(target=send, args=(c,)) for c in range(args.connections)]
    for t in senders:
        t.start()
    seen = 0
    for line in receiver.stdout:
        if not line.startswith(b'{"address":"/m"'):
            failures.append(f"unexpected line: {line[:200]!r}")
            break
        seen += 1
        if seen == expected or time.monotonic() > deadline:
            break
    for t in senders:
        t.join()
    if seen != expected:
        failures.append(f"{seen} of {expected} messages came out")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("veltrum")
    parser.add_argument("--connections", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--frames", type=int, default=2000)
    parser.add_argument("--timeout", type=float, default=120)
    args = parser.parse_args()

    port = free_port()
    command = ["valgrind", "--tool=memcheck", f"--error-exitcode={VALGRIND_ERROR}",
               "--leak-check=full", "--show-leak-kinds=definite",
               "--errors-for-leak-kinds=definite", "--quiet", args.veltrum, "--ip", "127.0.0.1",
               "--port", str(port), "--protocol", "tcp", "--slip"]
    started = time.monotonic()
    deadline = started + args.timeout
    receiver = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
    try:
        failures = exercise(receiver, port, args, deadline)
    finally:
        # SIGTERM ends veltrum by its own exit path, where valgrind looks for leaks.
        receiver.send_signal(signal.SIGTERM)
        try:
            _, errors = receiver.communicate(timeout=max(10, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            os.killpg(receiver.pid, signal.SIGKILL)
            _, errors = receiver.communicate()
    sys.stderr.write(errors.decode(errors="replace"))
    status = receiver.returncode
    if status == VALGRIND_ERROR:
        failures.append("valgrind reported errors (above)")
    elif status != 128 + signal.SIGTERM:
        failures.append(f"veltrum ended with status {status}, not {128 + signal.SIGTERM}")
    for failure in failures:
        print(f"tcp_memcheck: {failure}", file=sys.stderr)
    print(f"tcp_memcheck: {args.connections} connections of {args.rounds} x {args.frames} frames "
          f"in {time.monotonic() - started:.1f} s: {'failed' if failures else 'no error'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
