#!/usr/bin/env python3
"""What hostile request bodies on many connections at once cost the server's memory, and
whether real clients are answered meanwhile, against a running server on 42127
(bench/exposure.sh starts one in a network namespace of its own and runs this with
EXPOSURE_CLIENT=bench/body_burst.py; it needs EXPOSURE_SERVER_PID and EXPOSURE_SERVER_OUT).

Scenarios, each printed as key=value lines (memory in MiB, times in seconds):
  ints     --connections N connections each send a 1 MiB list of integers at once
  structs  the same with a 64 KiB list of empty structs (each expands past the per-body budget)
  clnt     --beside N connections send 1 MiB lists of integers while one client sends a request
           whose CLNT text has 8 KiB
Peak growth is the server's peak resident size (VmHWM, reset before the burst) less its
resident size before it. A real client on a connection of its own sends the worked request
every 0.2 s during the burst, which is over once the server's console shows the failure line
of every hostile body.
"""

import argparse
import os
import socket
import ssl
import statistics
import threading
import time
import warnings

HOST = "127.0.0.1"
PORT = 42127
# The worked getServerInstance request of a BF4 client, message number 3.
WORKED = bytes.fromhex(
    "001d00050001000000000003" "8628e40005" "8ecbb4010e" + "warsaw client".encode().hex() + "00"
    "9669e80001")
CLNT_TAG = bytes.fromhex("8ecbb401")
CHUNK = 1 << 20


def varint(value):
    out = bytearray([(value & 0x3F) | 0x80 if value >= 0x40 else value])
    value >>= 6
    while value:
        out.append((value & 0x7F) | (0x80 if value >= 0x80 else 0))
        value >>= 7
    return bytes(out)


def packet(body, msg_num=3):
    """A getServerInstance request (component 5, command 1) around BODY, with the length
    extension when BODY needs it."""
    extended = len(body) > 0xFFFF
    header = (len(body) & 0xFFFF).to_bytes(2, "big") + bytes.fromhex("000500010000")
    header += (b"\x00\x10" if extended else b"\x00\x00") + msg_num.to_bytes(2, "big")
    if extended:
        header += (len(body) >> 16).to_bytes(2, "big")
    return header + body


def clnt(text):
    return CLNT_TAG + varint(len(text) + 1) + text + b"\x00"


def list_body(element_type, room):
    """The CLNT item, then a list ABCD of ROOM bytes' worth of one-byte elements."""
    head = clnt(b"warsaw client") + bytes.fromhex("8628e404") + bytes([element_type])
    count = room - len(head) - 5
    return head + varint(count) + bytes(count)


def context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    warnings.simplefilter("ignore", DeprecationWarning)
    ctx.minimum_version = ssl.TLSVersion.TLSv1
    ctx.maximum_version = ssl.TLSVersion.TLSv1
    return ctx


def connect(timeout=60):
    raw = socket.create_connection((HOST, PORT), timeout=timeout)
    tls = context().wrap_socket(raw)
    tls.settimeout(timeout)
    return tls


def read_exactly(tls, n):
    data = b""
    while len(data) < n:
        part = tls.recv(n - len(data))
        if not part:
            raise ConnectionError("closed")
        data += part
    return data


def read_reply(tls):
    """One whole reply packet; checks that it answers getServerInstance."""
    header = read_exactly(tls, 12)
    length = int.from_bytes(header[0:2], "big")
    if header[9] & 0x10:
        length += int.from_bytes(read_exactly(tls, 2), "big") << 16
    body = read_exactly(tls, length)
    if header[2:6] != bytes.fromhex("00050001") or header[8] != 0x10:
        raise ValueError("not a getServerInstance reply: " + header.hex())
    return header + body


# The line of a body that fails for want of memory, its own budget's or the shared one.
REFUSED = "ERROR: [GSERI COMMND] The Tdf items of one body would take more than"


def log_count(text):
    with open(os.environ["EXPOSURE_SERVER_OUT"], errors="replace") as out:
        return out.read().count(text)


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as clear:
        clear.write("5")


def real_client(stop, results):
    """The worked request every 0.2 s on one connection until STOP: answer times."""
    tls = connect()
    while not stop.is_set():
        start = time.monotonic()
        try:
            tls.sendall(WORKED)
            read_reply(tls)
            results.append(time.monotonic() - start)
        except (OSError, ValueError) as e:
            results.append(None)
            print(f"real_client_failure={e!r}")
            return
        stop.wait(0.2)
    tls.close()


def burst(pid, name, request, connections, beside=None):
    warm = connect()
    warm.sendall(WORKED)
    read_reply(warm)
    warm.close()
    time.sleep(0.5)
    peers = [connect() for _ in range(connections)]
    baseline = status_kib(pid, "VmRSS")
    reset_peak(pid)
    stop = threading.Event()
    answers = []
    watcher = threading.Thread(target=real_client, args=(stop, answers))
    watcher.start()
    go = threading.Barrier(connections + 1)

    def hostile(tls):
        go.wait()
        tls.sendall(request)

    refused_before = log_count(REFUSED)
    threads = [threading.Thread(target=hostile, args=(p,)) for p in peers]
    for t in threads:
        t.start()
    start = time.monotonic()
    go.wait()
    beside_result = None
    if beside is not None:
        time.sleep(0.05)
        tls = connect()
        begin = time.monotonic()
        tls.sendall(beside)
        try:
            read_reply(tls)
            beside_result = time.monotonic() - begin
        except (OSError, ValueError) as e:
            print(f"{name}_clnt_8k_failure={e!r}")
        tls.close()
    for t in threads:
        t.join()
    # Each hostile body fails with the decoder's line; the burst is over when all have.
    deadline = time.monotonic() + 120
    while log_count(REFUSED) < refused_before + connections and time.monotonic() < deadline:
        time.sleep(0.05)
    elapsed = time.monotonic() - start
    stop.set()
    watcher.join()
    peak = status_kib(pid, "VmHWM")
    for p in peers:
        p.close()
    answered = [a for a in answers if a is not None]
    print(f"{name}_connections={connections}")
    print(f"{name}_request_bytes={len(request)}")
    print(f"{name}_burst_seconds={elapsed:.2f}")
    print(f"{name}_hostile_bodies_refused={log_count(REFUSED) - refused_before}")
    print(f"{name}_rss_before_mib={baseline / 1024:.1f}")
    print(f"{name}_peak_mib={peak / 1024:.1f}")
    print(f"{name}_peak_growth_mib={(peak - baseline) / 1024:.1f}")
    print(f"{name}_real_client_requests={len(answers)}")
    print(f"{name}_real_client_answered={len(answered)}")
    if answered:
        print(f"{name}_real_client_answer_median={statistics.median(answered):.3f}")
        print(f"{name}_real_client_answer_max={max(answered):.3f}")
    if beside is not None:
        print(f"{name}_clnt_8k_answered={beside_result is not None}")
        if beside_result is not None:
            print(f"{name}_clnt_8k_answer_seconds={beside_result:.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenarios", nargs="*", default=["ints", "structs", "clnt"])
    parser.add_argument("--connections", type=int, default=200)
    parser.add_argument("--beside", type=int, default=50, help="clnt: hostile connections")
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    pid = int(os.environ["EXPOSURE_SERVER_PID"])
    ints = packet(list_body(0, CHUNK - 14))
    structs = packet(list_body(3, 0xFFFF))
    long_clnt = packet(clnt(b"x" * 8192), msg_num=9)
    for run in range(args.runs):
        for scenario in args.scenarios:
            tag = f"{scenario}_run{run + 1}"
            if scenario == "ints":
                burst(pid, tag, ints, args.connections)
            elif scenario == "structs":
                burst(pid, tag, structs, args.connections)
            elif scenario == "clnt":
                burst(pid, tag, ints, args.beside, beside=long_clnt)
            else:
                parser.error(f"unknown scenario {scenario}")
            time.sleep(1)


if __name__ == "__main__":
    main()
