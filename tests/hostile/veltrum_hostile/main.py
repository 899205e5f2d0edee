"""The table of every check, and the run that fills it."""

import argparse
import os
import resource
import signal
import time

from .harness import Abandoned, Result, end_processes
from .tcp_attacks import run_budget_attack, run_exhaustion_attack, run_stream_attacks
from .udp_attacks import flood, run_datagram_attack
from .big_frames import run_long_line_frames, run_memory_after_close
from .streams import run_closed_streams, run_failing_output, run_signals


def print_table(results):
    width = max(len(r.name) for r in results)
    print(f"{'attack':<{width}}  {'verdict':<7}  figures")
    print(f"{'-' * width}  -------  {'-' * 60}")
    for r in results:
        verdict = "PASS" if not r.failures else "FAIL"
        lines = r.figures or [""]
        print(f"{r.name:<{width}}  {verdict:<7}  {lines[0]}")
        for line in lines[1:]:
            print(f"{'':<{width}}  {'':<7}  {line}")
    for r in results:
        for failure in r.failures:
            print(f"FAIL {r.name}: {failure}")


def main(usage):
    """Runs every check and prints the table; `usage` is the command's own description."""
    parser = argparse.ArgumentParser(description=usage.split("\n\n")[0])
    parser.add_argument("--veltrum", help="the veltrum binary")
    parser.add_argument("--time-limit", type=float, default=150,
                        help="seconds before the whole run is abandoned (default 150)")
    parser.add_argument("--sanitized", action="store_true",
                        help="veltrum is built with sanitizers: report memory, don't judge it")
    parser.add_argument("--flood", help=argparse.SUPPRESS)  # PORT,SECONDS,SEED: child mode
    args = parser.parse_args()
    if args.flood:
        port, seconds, seed = args.flood.split(",")
        flood(int(port), float(seconds), int(seed))
        return 0
    if not args.veltrum or not os.access(args.veltrum, os.X_OK):
        parser.error("--veltrum must name the veltrum binary")

    # One descriptor per idle connection on this side too.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard == resource.RLIM_INFINITY or hard > soft:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    def abandon(signum, frame):
        if signum == signal.SIGALRM:
            raise Abandoned(f"the run took longer than {args.time_limit:.0f} s")
        raise Abandoned(f"stopped by signal {signum}")
    for signum in (signal.SIGALRM, signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signum, abandon)
    signal.setitimer(signal.ITIMER_REAL, args.time_limit)

    start = time.monotonic()
    results = []
    try:
        run_stream_attacks(args.veltrum, not args.sanitized, results)
        run_budget_attack(args.veltrum, not args.sanitized, results)
        run_exhaustion_attack(args.veltrum, results)
        run_long_line_frames(args.veltrum, not args.sanitized, results)
        run_datagram_attack(args.veltrum, 2, 3.0, results)
        run_closed_streams(args.veltrum, results)
        run_failing_output(args.veltrum, results)
        run_signals(args.veltrum, results)
        run_memory_after_close(args.veltrum, not args.sanitized, results)
    except Abandoned as error:
        abandoned = Result("run abandoned")
        abandoned.check(False, str(error))
        results.append(abandoned)
    except Exception as error:  # whatever broke, the table and the clean-up still happen
        broken = Result("run broken")
        broken.check(False, f"{type(error).__name__}: {error}")
        results.append(broken)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        end_processes()
    print_table(results)
    failed = any(r.failures for r in results)
    print(f"{'FAILED' if failed else 'passed'} in {time.monotonic() - start:.1f} s")
    return 1 if failed else 0
