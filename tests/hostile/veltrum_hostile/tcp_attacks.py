"""Attacks on the TCP receiver, each beside a well-behaved peer whose every message must arrive."""

import random
import socket
import struct
import threading
import time

from .promises import (ACCEPT_PREFIX, BUDGET_CONNECTIONS, BUDGET_FRAME, BUDGET_RSS_LIMIT_MIB,
    DEPTH_LINE, EXHAUSTION_FD_LIMIT, FRAMES_BUDGET, GOOD_RATE, IDLE_CONNECTION_BUDGET, LOOPBACK,
    MAX_DEPTH, MIB, OVERSIZE_LINE, RSS_MARGIN, SETTLE_SECONDS, START_LINE, THREAD_LIMIT)
from .wire import END, blob_message, int_message, json_line, nested_bundle, slip
from .procfs import fd_count, proc_status, receive_queue_bytes
from .harness import Receiver, Result
from .analysers import StreamAnalyser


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
