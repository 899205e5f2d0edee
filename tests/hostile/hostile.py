#!/usr/bin/env python3
"""Hostile peers against veltrum on loopback, while a well-behaved peer keeps sending.

    python3 tests/hostile/hostile.py --veltrum build/cmd/veltrum/veltrum [--sanitized]

Each attack runs against a live receiver whose standard output this script drains and parses
line by line. On TCP: a gigabyte with no END, bundles nested past the depth limit, 2000 idle
connections, 2000 resets mid-frame, a standard output that stops being read, 64 connections
each holding most of a frame bound, and, on a receiver with few descriptors, more connections
than it can accept. On UDP: a flood of garbage. Then veltrum's standard streams: started with
standard output (and input) closed, output into /dev/full and into a pipe whose reader left
while SIGPIPE is ignored, and SIGINT and SIGTERM under traffic, each with its exit status and
the time to exit. A well-behaved peer sends numbered messages throughout the attacks, and every
one of them has to arrive, in order, as a whole JSON line. Memory, descriptors and threads are
read from /proc. The checks live in the package veltrum_hostile beside this file.

Prints one table row per attack with its figures, and exits 1 if any check failed. With
--sanitized, memory is reported but not judged: shadow memory and quarantine dominate it.
"""

import sys

from veltrum_hostile.main import main

if __name__ == "__main__":
    sys.exit(main(__doc__))
