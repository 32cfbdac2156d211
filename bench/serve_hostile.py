#!/usr/bin/env python3
"""Serve mode against hostile and slow clients: memory under body and header floods, the page's
answer time with 200 trickling connections, and the page script's load time.

    python3 bench/serve_hostile.py build/app/ferrolune-serve

Each flood runs against a fresh server, so that its peak resident size (VmHWM) is its own. Timings
are printed, never asserted: they depend on the machine.
"""
import re
import socket
import statistics
import subprocess
import sys
import threading
import time

MB = 1_000_000


def start(binary):
    proc = subprocess.Popen([binary], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    url = proc.stdout.readline().strip()
    m = re.match(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)", url)
    if not m:
        proc.kill()
        sys.exit(f"unexpected first line: {url!r}")
    return proc, int(m.group(1)), m.group(2)


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def connect(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(10)
    return s


def reply_status(sock):
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return data.split(b"\r\n", 1)[0].decode(errors="replace") or "(no answer)"


def flood(port, head, body_piece, total):
    """Sends head, then body pieces until `total` bytes or the server stops taking them."""
    s = connect(port)
    s.settimeout(5)
    sent = 0
    try:
        s.sendall(head)
        while sent < total:
            s.sendall(body_piece)
            sent += len(body_piece)
    except OSError:
        pass
    status = reply_status(s)
    s.close()
    return sent, status


def measure_flood(binary, name, make):
    proc, port, token = start(binary)
    time.sleep(0.2)
    before = status_kb(proc.pid, "VmRSS")
    head, piece, total = make(port, token)
    t0 = time.monotonic()
    sent, status = flood(port, head, piece, total)
    elapsed = time.monotonic() - t0
    time.sleep(0.2)
    peak = status_kb(proc.pid, "VmHWM")
    proc.terminate()
    proc.wait()
    print(f"{name:<40} answer {status!r:<42} client sent {sent / MB:7.1f} MB in {elapsed:5.2f} s, "
          f"server RSS {before / 1024:6.1f} MB -> peak {peak / 1024:6.1f} MB (+{(peak - before) / 1024:.1f} MB)")


def host(port):
    return f"Host: 127.0.0.1:{port}\r\n"


def floods(binary):
    hundred = 100 * MB
    piece = b"x" * (1 << 20)
    measure_flood(binary, "100 MB body without token", lambda port, token: (
        f"POST /api/invoke/get_pdf_hint HTTP/1.1\r\n{host(port)}Content-Length: {hundred}\r\n\r\n".encode(), piece, hundred))
    measure_flood(binary, "100 MB no-cors POST from another origin", lambda port, token: (
        (f"POST /api/invoke/get_pdf_hint HTTP/1.1\r\n{host(port)}Origin: http://evil.example\r\n"
         f"Content-Type: text/plain\r\nContent-Length: {hundred}\r\n\r\n").encode(), piece, hundred))
    chunk = b"%x\r\n" % len(piece) + piece + b"\r\n"
    measure_flood(binary, "100 MB chunked body with token", lambda port, token: (
        (f"POST /api/invoke/get_pdf_hint HTTP/1.1\r\n{host(port)}X-Ferrolune-Token: {token}\r\n"
         "Transfer-Encoding: chunked\r\n\r\n").encode(), chunk, hundred))
    line = b"X-Flood: " + b"a" * 90 + b"\r\n"
    measure_flood(binary, "8 MB of header lines", lambda port, token: (
        f"GET / HTTP/1.1\r\n{host(port)}".encode(), line * 10_000, 8 * MB))


def timed_get(port, path, headers=""):
    s = connect(port)
    t0 = time.monotonic()
    s.sendall(f"GET {path} HTTP/1.1\r\n{host(port)}{headers}Connection: close\r\n\r\n".encode())
    data = b""
    while True:
        chunk = s.recv(1 << 16)
        if not chunk:
            break
        data += chunk
    elapsed = time.monotonic() - t0
    s.close()
    return elapsed, data


def timed_invoke(port, token):
    s = connect(port)
    t0 = time.monotonic()
    s.sendall((f"POST /api/invoke/get_pdf_hint HTTP/1.1\r\n{host(port)}X-Ferrolune-Token: {token}\r\n"
               "Content-Length: 2\r\nConnection: close\r\n\r\n{}").encode())
    while s.recv(1 << 16):
        pass
    elapsed = time.monotonic() - t0
    s.close()
    return elapsed


def summary(samples):
    answered = sorted(x * 1000 for x in samples if x is not None)
    missing = sum(1 for x in samples if x is None)
    text = f"median {statistics.median(answered):7.1f} ms, max {answered[-1]:7.1f} ms" if answered else "never answered"
    return text + (f" ({missing} of {len(samples)} without an answer within 10 s)" if missing else "")


def sample(measure, count=20):
    """Runs `measure` up to `count` times; None for a run without an answer, three of which end it."""
    samples = []
    while len(samples) < count and samples.count(None) < 3:
        try:
            samples.append(measure())
        except OSError:
            samples.append(None)
    return samples


def slow_clients(binary):
    proc, port, token = start(binary)
    slow = []
    for _ in range(200):
        s = connect(port)
        s.sendall(f"POST /api/invoke/get_pdf_hint HTTP/1.1\r\n{host(port)}X-Slow: ".encode())
        slow.append(s)
    stop = threading.Event()

    def trickle():
        while not stop.is_set():
            for s in slow:
                try:
                    s.send(b"x")
                except OSError:
                    pass
            time.sleep(0.1)

    t = threading.Thread(target=trickle, daemon=True)
    t.start()
    time.sleep(0.3)
    page = sample(lambda: timed_get(port, f"/?token={token}")[0])
    invoke = sample(lambda: timed_invoke(port, token))
    stop.set()
    t.join()
    for s in slow:
        s.close()
    proc.terminate()
    proc.wait()
    print(f"page with 200 trickling connections      {summary(page)}")
    print(f"invoke with 200 trickling connections    {summary(invoke)}")


def script_load(binary):
    proc, port, token = start(binary)
    _, index = timed_get(port, "/")
    m = re.search(rb'src="\.?(/assets/[^"]+\.js)"', index)
    if not m:
        print("script load: no script in this build's page (the UI was not built)")
    else:
        path = m.group(1).decode()
        for label, headers in (("br", "Accept-Encoding: gzip, deflate, br\r\n"), ("identity", "")):
            size = 0

            def load():
                nonlocal size
                elapsed, data = timed_get(port, path, headers)
                size = len(data)
                return elapsed

            samples = sample(load)
            print(f"script {path} as {label:<8} {size / 1024:7.1f} KiB  {summary(samples)}")
    proc.terminate()
    proc.wait()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    binary = sys.argv[1]
    floods(binary)
    slow_clients(binary)
    script_load(binary)


if __name__ == "__main__":
    main()
