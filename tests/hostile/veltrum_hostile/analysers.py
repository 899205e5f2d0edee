"""Reading a receiver's output as it comes: which lines arrived, in which order, and what else."""

import collections
import struct
import threading
import time

from .promises import (ACCEPT_PREFIX, DATAGRAM_BUFFER, DEPTH_LINE, MESSAGE_RE,
    OVERSIZE_DATAGRAM_RE, OVERSIZE_LINE, RECEIVED_LINE, SETTLE_SECONDS, START_LINE,
    UNSUPPORTED_PREFIX)
from .wire import int_message, json_line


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
