"""Hostile peers against a running veltrum, run by hostile.py beside this package.

wire         OSC and SLIP bytes, written out here
promises     the limits and texts the receiver is held to
procfs       memory, descriptors, threads and socket queues from /proc
harness      starting veltrum, draining its output, ending every process started
analysers    what arrived on standard output, line by line
tcp_attacks  frames without END, deep bundles, idle connections, resets, stalled output, the
             frames budget, descriptors running out
udp_attacks  a flood of garbage datagrams
big_frames   lines far larger than their frame, memory given back after big frames
streams      standard streams closed at start, output that fails, signals under traffic
main         the table of every check
"""
