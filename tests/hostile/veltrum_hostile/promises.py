"""What the receiver promises, as these checks hold it to, and the paces they keep."""

import os
import re


LOOPBACK = "127.0.0.1"
MIB = 1024 * 1024

# What the receiver promises, as this script checks it.
FRAME_BOUND = 16 * MIB
MAX_DEPTH = 128
DATAGRAM_BUFFER = 1024
OVERSIZE_LINE = b"SLIP frame longer than 16777216 bytes: discarded up to the next END"
DEPTH_LINE = b"bundle nesting is deeper than 128 levels"
RECEIVED_LINE = b"Received UDP packet"
UNSUPPORTED_PREFIX = b"unsupported osc type: "
ACCEPT_PREFIX = b"accept tcp4 127.0.0.1:"
START_LINE = b"OSC Packet must start with # for bundle or / for message"
# What all unfinished frames together may hold; past it the largest is discarded.
FRAMES_BUDGET = 256 * MIB
BUDGET_CONNECTIONS = 64
BUDGET_FRAME = 15 * MIB
BUDGET_RSS_LIMIT_MIB = 300

# A growing frame holds its old and its new storage for a moment, so twice the bound, plus what
# the process has besides: its threads' arenas and the allocator's slack.
RSS_MARGIN = 2 * FRAME_BOUND + 16 * MIB
# An idle connection that costs more than this means something grows per connection.
IDLE_CONNECTION_BUDGET = 96 * 1024
# The receiver serves every connection from a fixed set of threads, one per core.
THREAD_LIMIT = (os.cpu_count() or 1) + 2
EXHAUSTION_FD_LIMIT = 64

GOOD_RATE = 300  # messages per second from the well-behaved TCP peer
SETTLE_SECONDS = 20  # longest wait for the receiver to catch up after an attack


# The one canonical JSON form of a message whose arguments are int32s, at most one here.
MESSAGE_RE = re.compile(
    rb'\{"address":"(/[A-Za-z0-9/]*)","args":\[(?:\{"value":(-?[0-9]+),"type":"i"\})?\]\}')
OVERSIZE_DATAGRAM_RE = re.compile(
    rb"datagram of ([0-9]+) bytes is longer than the 1024-byte buffer: dropped")
