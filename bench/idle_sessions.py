#!/usr/bin/env python3
"""Many idle TLS sessions on 42127 and a real client beside them, against a running server
(bench/exposure.sh starts one in a network namespace of its own and runs this with
EXPOSURE_CLIENT=bench/idle_sessions.py; EXPOSURE_RUNNER='prlimit --nofile=1024:20000' starts
it with a limit of open files). It needs EXPOSURE_SERVER_PID and EXPOSURE_SERVER_OUT, and finds
the log file in Logs/Tavrelo.log beside the latter.

Opens --sessions N sessions (TLS 1.0) one after another; each sends nothing after its
handshake. A handshake that does not come within --stall seconds ends the opening there (the
server has no descriptor left: every new client waits). With them open: the server's resident
memory (VmRSS), threads and open descriptors; --real real clients one after another, each a new
connection, its handshake, the worked request and its whole reply, timed from its connect; then
the "Client connected" lines on the console and in the log file once they stop growing, and the
"Log file not written" lines on the console. Then the sessions close, and one more real client
is timed. Printed as key=value lines (memory in MiB, times in seconds). This process raises its
own soft limit of open files to its hard limit first.
"""

import argparse
import os
import resource
import statistics
import time

from body_burst import WORKED, connect, read_reply, status_kib

CONNECTED = "[BLHUB SERVER] Client connected from"
NOT_WRITTEN = "Log file not written"


def text_of(path):
    with open(path, errors="replace") as f:
        return f.read()


def entries(path):
    return len(os.listdir(path))


def real_client(timeout):
    """Seconds from connect to the whole reply of the worked request, or None."""
    start = time.monotonic()
    try:
        tls = connect(timeout)
        tls.sendall(WORKED)
        read_reply(tls)
        tls.close()
        return time.monotonic() - start
    except (OSError, ValueError):
        return None


def settled_counts(console, log, expected, quiet=3.0, deadline=120.0):
    """The count of connection lines on the console and in the log once both reach `expected`
    or stop growing for `quiet` seconds."""
    end = time.monotonic() + deadline
    last, since = None, time.monotonic()
    while time.monotonic() < end:
        counts = (text_of(console).count(CONNECTED), text_of(log).count(CONNECTED))
        if counts[0] >= expected and counts[1] >= expected:
            return counts
        if counts != last:
            last, since = counts, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return counts
        time.sleep(0.2)
    return last


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sessions", type=int, default=1100)
    parser.add_argument("--real", type=int, default=1, help="real clients beside the sessions")
    parser.add_argument("--stall", type=float, default=10.0,
                        help="seconds a handshake (and a real client) may take")
    args = parser.parse_args()
    pid = int(os.environ["EXPOSURE_SERVER_PID"])
    console = os.environ["EXPOSURE_SERVER_OUT"]
    log = os.path.join(os.path.dirname(console), "Logs", "Tavrelo.log")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    with open(f"/proc/{pid}/limits") as limits:
        server_limit = [l for l in limits if l.startswith("Max open files")][0].split()[3:5]

    print(f"server_open_files_soft={server_limit[0]}")
    print(f"server_open_files_hard={server_limit[1]}")
    print(f"server_descriptors_before={entries(f'/proc/{pid}/fd')}")
    print(f"server_threads_before={entries(f'/proc/{pid}/task')}")
    rss_before = status_kib(pid, "VmRSS")
    print(f"rss_before_mib={rss_before / 1024:.1f}")
    sessions = []
    stalled = None
    start = time.monotonic()
    for i in range(args.sessions):
        try:
            sessions.append(connect(args.stall))
        except OSError:
            stalled = i + 1
            break
    open_seconds = time.monotonic() - start
    print(f"sessions_wanted={args.sessions}")
    print(f"sessions_with_handshake={len(sessions)}")
    print(f"sessions_open_seconds={open_seconds:.2f}")
    if stalled is not None:
        print(f"first_handshake_missing={stalled} (none within {args.stall:.0f} s)")
    time.sleep(1)
    print(f"server_descriptors={entries(f'/proc/{pid}/fd')}")
    print(f"server_threads={entries(f'/proc/{pid}/task')}")
    rss = status_kib(pid, "VmRSS")
    print(f"rss_mib={rss / 1024:.1f}")
    print(f"rss_growth_per_session_kib={(rss - rss_before) / max(len(sessions), 1):.1f}")

    answers = [real_client(args.stall) for _ in range(args.real)]
    answered = [a for a in answers if a is not None]
    print(f"real_clients={len(answers)}")
    print(f"real_clients_answered={len(answered)}")
    if answered:
        print(f"real_client_answer_median={statistics.median(answered):.3f}")
        print(f"real_client_answer_max={max(answered):.3f}")
    # A real client that got no reply may still have got a handshake, and a line.
    on_console, in_log = settled_counts(console, log, len(sessions) + len(answered))
    print(f"connected_lines_expected={len(sessions) + len(answered)}")
    print(f"connected_lines_console={on_console}")
    print(f"connected_lines_log_file={in_log}")
    print(f"log_file_not_written_lines={text_of(console).count(NOT_WRITTEN)}")

    for tls in sessions:
        tls.close()
    after = real_client(120)
    print(f"after_close_answered={after is not None}")
    if after is not None:
        print(f"after_close_answer_seconds={after:.3f}")


if __name__ == "__main__":
    main()
