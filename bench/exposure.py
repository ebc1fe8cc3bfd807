#!/usr/bin/env python3
"""What the one-handshake-at-a-time accept costs a real client, measured against a running
server (bench/exposure.sh starts one in a network namespace of its own and runs this).

Scenarios, each printed as key=value lines (seconds):
  silent   a peer connects and sends nothing; a real client connects 0.05 s later
  partial  a peer sends the first 11 bytes of a ClientHello and stops; the same real client
  rate     a silent peer every PERIOD seconds for a while; real clients one after another
  keep     one address keeps N peers open (reopening each that ends); real clients meanwhile
  flood    N silent peers at once: how many the server's queue takes, the real client's fate,
           how fast the queue drains, and how soon a real client is served after they close
The real client is a full TLS handshake (TLS 1.0 on 42127, the library's best on 42230); its
wait is the time from its connect to its finished handshake.
"""

import argparse
import resource
import selectors
import socket
import ssl
import statistics
import subprocess
import threading
import time
import warnings

HOST = "127.0.0.1"
# A TLS record header announcing 512 bytes of handshake, then the first 6 of them (a
# ClientHello's type, length and version): the server has begun a record that never ends.
PARTIAL_HELLO = bytes.fromhex("1603010200" "010001fc0303")


def client_context(port):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    if port == 42127:
        # The hub on 42127 speaks TLS 1.0, which Python marks as deprecated.
        warnings.simplefilter("ignore", DeprecationWarning)
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = ssl.TLSVersion.TLSv1
    return context


def real_client(port, timeout, phases=None):
    """Seconds from connect to a finished handshake; raises on failure or timeout. PHASES, if
    given, gets the seconds until the TCP connection was made ("connected")."""
    start = time.monotonic()
    with socket.create_connection((HOST, port), timeout=timeout) as raw:
        if phases is not None:
            phases["connected"] = time.monotonic() - start
        raw.settimeout(max(0.01, timeout - (time.monotonic() - start)))
        with client_context(port).wrap_socket(raw) as tls:
            tls.do_handshake()
    return time.monotonic() - start


def wait_for_close(sock, timeout, start):
    """Seconds from START until the server closes SOCK (EOF or reset), or None after
    TIMEOUT."""
    sock.settimeout(timeout)
    try:
        while sock.recv(4096):
            pass
    except socket.timeout:
        return None
    except OSError:
        pass
    return time.monotonic() - start


def summary(name, values):
    values = sorted(values)
    print(f"{name}_runs={len(values)}")
    if values:
        print(f"{name}_min={values[0]:.3f}")
        print(f"{name}_median={statistics.median(values):.3f}")
        print(f"{name}_max={values[-1]:.3f}")


def idle_until_served(port):
    # Start each run from a port that serves at once.
    while True:
        try:
            if real_client(port, 30) < 0.5:
                return
        except OSError:
            time.sleep(0.2)


def one_bad_peer(port, kind, runs):
    waits, holds = [], []
    for _ in range(runs):
        idle_until_served(port)
        bad = socket.create_connection((HOST, port))
        connected = time.monotonic()
        if kind == "partial":
            bad.sendall(PARTIAL_HELLO)
        held = {}
        watcher = threading.Thread(
            target=lambda: held.update(t=wait_for_close(bad, 60, connected)))
        watcher.start()
        time.sleep(0.05)
        waits.append(real_client(port, 60))
        watcher.join()
        bad.close()
        if held["t"] is not None:
            holds.append(held["t"])
    summary(f"{kind}_port{port}_real_client_wait", waits)
    summary(f"{kind}_port{port}_peer_held", holds)


def rate(port, period, seconds):
    idle_until_served(port)
    stop = threading.Event()
    peers = []

    def open_peers():
        next_at = time.monotonic()
        while not stop.is_set():
            peers.append(socket.create_connection((HOST, port)))
            next_at += period
            stop.wait(max(0, next_at - time.monotonic()))

    opener = threading.Thread(target=open_peers)
    opener.start()
    end = time.monotonic() + seconds
    waits = []
    while time.monotonic() < end:
        waits.append(real_client(port, 120))
        time.sleep(0.25)
    stop.set()
    opener.join()
    for p in peers:
        p.close()
    tag = f"rate_port{port}_every_{period:g}s"
    print(f"{tag}_silent_peers={len(peers)}")
    summary(f"{tag}_real_client_wait", waits)
    print(f"{tag}_real_client_waits=" + ",".join(f"{w:.2f}" for w in waits))


def keep(port, kind, wanted, seconds):
    """One address (127.1.0.1) keeps WANTED peers of KIND open for SECONDS, opening a new one
    whenever the server closes one (or the firewall refused it); real clients from 127.0.0.1
    one after another meanwhile."""
    idle_until_served(port)
    stop = threading.Event()
    counts = {"opened": 0, "refused": 0}

    def attacker():
        sel = selectors.DefaultSelector()
        while not stop.is_set():
            while len(sel.get_map()) < wanted:
                try:
                    s = socket.create_connection((HOST, port), timeout=1,
                                                 source_address=("127.1.0.1", 0))
                except OSError:
                    counts["refused"] += 1
                    break
                if kind == "partial":
                    s.sendall(PARTIAL_HELLO)
                counts["opened"] += 1
                sel.register(s, selectors.EVENT_READ)
            for key, _ in sel.select(timeout=0.05):
                try:
                    data = key.fileobj.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
        for key in list(sel.get_map().values()):
            key.fileobj.close()

    thread = threading.Thread(target=attacker)
    thread.start()
    time.sleep(0.5)
    end = time.monotonic() + seconds
    waits = []
    while time.monotonic() < end:
        waits.append(real_client(port, 300))
        time.sleep(0.25)
    stop.set()
    thread.join()
    tag = f"keep_port{port}_{wanted}_{kind}_from_one_address"
    print(f"{tag}_peers_opened={counts['opened']}")
    print(f"{tag}_refused={counts['refused']}")
    summary(f"{tag}_real_client_wait", waits)
    print(f"{tag}_real_client_waits=" + ",".join(f"{w:.2f}" for w in waits))


def listen_queue(port):
    """The listener's (queued, backlog) as ss shows them: Recv-Q and Send-Q."""
    out = subprocess.run(["ss", "-ltnH", f"sport = :{port}"], capture_output=True,
                         text=True, check=True).stdout.split()
    return int(out[1]), int(out[2])


def peer_source(index, sources):
    """The address that flood peer INDEX connects from: 127.0.0.1 itself when SOURCES is 0,
    else one of SOURCES addresses 127.1.x.y (all of 127/8 is this machine's own)."""
    if sources == 0:
        return None
    i = index % sources
    return f"127.1.{i // 250}.{i % 250 + 1}"


def flood(port, count, sources, settle, observe, client_timeout):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 1024), hard))
    idle_until_served(port)
    sel = selectors.DefaultSelector()
    tally = {"connected": 0, "refused": 0, "closed": 0}
    peers = []
    started = time.monotonic()
    for i in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        source = peer_source(i, sources)
        if source:
            s.bind((source, 0))
        s.connect_ex((HOST, port))
        sel.register(s, selectors.EVENT_WRITE)
        peers.append(s)

    def step(until):
        """Takes in what happened to the peers until UNTIL: connects, refusals, closes."""
        while True:
            for key, events in sel.select(timeout=max(0, min(0.1, until - time.monotonic()))):
                s = key.fileobj
                if events & selectors.EVENT_WRITE:
                    error = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                    if error == 0:
                        tally["connected"] += 1
                        sel.modify(s, selectors.EVENT_READ)
                    else:
                        tally["refused"] += 1
                        sel.unregister(s)
                    continue
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    tally["closed"] += 1
                    sel.unregister(s)
            if time.monotonic() >= until:
                return

    tag = f"flood_port{port}"
    step(started + settle)
    queued, backlog = listen_queue(port)
    print(f"{tag}_peers={count}")
    print(f"{tag}_peer_sources={max(sources, 1)}")
    print(f"{tag}_connected_after_{settle:g}s={tally['connected']}")
    print(f"{tag}_refused_after_{settle:g}s={tally['refused']}")
    print(f"{tag}_listen_backlog={backlog}")
    print(f"{tag}_listen_queue={queued}")
    # A real client now, from 127.0.0.1.
    result = {}

    def client():
        start = time.monotonic()
        try:
            result["wait"] = real_client(port, client_timeout, result)
        except OSError as e:
            result["error"] = f"{type(e).__name__} after {time.monotonic() - start:.1f} s"

    asking = threading.Thread(target=client)
    asking.start()
    while asking.is_alive():
        step(time.monotonic() + 0.2)
    if "wait" in result:
        print(f"{tag}_real_client_wait={result['wait']:.3f}")
    else:
        print(f"{tag}_real_client_failed={result['error']} (limit {client_timeout:g} s)")
    if "connected" in result:
        print(f"{tag}_real_client_connected_after={result['connected']:.3f}")
    else:
        print(f"{tag}_real_client_connected=no")
    # How fast the server works through the queue: the peers that it closes in a window.
    step(0)
    closed_before = tally["closed"]
    watch_start = time.monotonic()
    step(watch_start + observe)
    closed = tally["closed"] - closed_before
    queued_now, _ = listen_queue(port)
    print(f"{tag}_closed_by_server_in_{observe:g}s={closed}")
    if closed:
        per_peer = observe / closed
        print(f"{tag}_seconds_per_queued_peer={per_peer:.3f}")
        print(f"{tag}_listen_queue_after={queued_now}")
        print(f"{tag}_queue_drains_in_hours={queued_now * per_peer / 3600:.2f}")
    # Every peer leaves; a real client tries afresh (a new SYN each 0.1 s) until served.
    for s in peers:
        s.close()
    left = time.monotonic()
    while True:
        try:
            real_client(port, 0.1)
            break
        except OSError:
            pass
    print(f"{tag}_served_after_close={time.monotonic() - left:.3f}")
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenarios", nargs="*", default=["silent", "partial", "rate", "flood"])
    parser.add_argument("--port", type=int, default=42127)
    parser.add_argument("--runs", type=int, default=5, help="runs of silent and partial")
    parser.add_argument("--periods", default="1,2,3", help="rate: seconds between peers")
    parser.add_argument("--rate-seconds", type=float, default=20)
    parser.add_argument("--keep", type=int, default=8, help="keep: peers held open at once")
    parser.add_argument("--keep-kind", choices=("silent", "partial"), default="silent")
    parser.add_argument("--keep-seconds", type=float, default=40)
    parser.add_argument("--flood", type=int, default=5000, help="peers of the flood")
    parser.add_argument("--settle", type=float, default=5, help="flood: seconds to connect")
    parser.add_argument("--observe", type=float, default=30, help="flood: seconds watched")
    parser.add_argument("--peer-sources", type=int, default=0,
                        help="flood: the peers' source addresses (0: 127.0.0.1 itself)")
    parser.add_argument("--client-timeout", type=float, default=10,
                        help="flood: how long the real client tries")
    args = parser.parse_args()
    for scenario in args.scenarios:
        if scenario in ("silent", "partial"):
            one_bad_peer(args.port, scenario, args.runs)
        elif scenario == "rate":
            for period in args.periods.split(","):
                rate(args.port, float(period), args.rate_seconds)
        elif scenario == "keep":
            keep(args.port, args.keep_kind, args.keep, args.keep_seconds)
        elif scenario == "flood":
            flood(args.port, args.flood, args.peer_sources, args.settle, args.observe,
                  args.client_timeout)
        else:
            parser.error(f"unknown scenario {scenario}")


if __name__ == "__main__":
    main()
