"""Streams the fake llama-server's chunks two ways, straight from the model
server and through one of the workstation's routes, and prints how the route
compares: the throughput ratio on a fast stream and the latency it adds per
chunk on a paced one. Shared by bench/relay.sh and bench/openai.sh (through
bench_stream_compare in bench/lib.sh).

The fake reads its reply script again on every request, so each phase writes
the reply it needs to --script first. Figures go to --figures as
"throughput <ratio>" and "p99 <ms>" lines for the calling script.
"""
import argparse
import http.client
import json
import subprocess
import time
import urllib.parse


def header_pair(header):
    name, value = header.split(":", 1)
    return name.strip(), value.strip()


def set_reply(script, reply):
    with open(script, "w") as f:
        json.dump([reply], f)


def curl_time(url, body, auth):
    out = subprocess.run(["curl", "-sN", "-o", "/dev/null", "-w", "%{time_total}", "-X", "POST",
                          "-H", "Content-Type: application/json", "-H", auth, "-d", body, url],
                         check=True, capture_output=True, text=True).stdout
    return float(out)


def latencies(url, body, auth):
    """Milliseconds from each timestamped chunk's sending to its arrival, sorted."""
    u = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(u.hostname, u.port)
    name, value = header_pair(auth)
    conn.request("POST", u.path, body, {"Content-Type": "application/json", name: value})
    resp = conn.getresponse()
    out = []
    while True:
        line = resp.readline()
        if not line:
            break
        now = time.time_ns() // 1000
        if line.startswith(b"data: {"):
            t = json.loads(line[6:]).get("t_us")
            if t:
                out.append((now - t) / 1000.0)
    conn.close()
    return sorted(out)


def pct(xs, p):
    return xs[min(len(xs) - 1, int(len(xs) * p))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--label", required=True, help="the route's name in the printed lines")
    ap.add_argument("--script", required=True, help="the fake's reply script")
    ap.add_argument("--figures", required=True, help="file the figures are appended to")
    ap.add_argument("--rounds", type=int, default=3, help="runs each way: the best throughput and the median latency round count")
    ap.add_argument("--direct", required=True, help="the model server's chat URL")
    ap.add_argument("--direct-auth", required=True)
    ap.add_argument("--direct-body", required=True)
    ap.add_argument("--through", required=True, help="the workstation's route URL")
    ap.add_argument("--through-auth", required=True)
    ap.add_argument("--through-body", required=True)
    a = ap.parse_args()

    # Throughput: 20,000 small chunks, the two ways taken in turn so that a
    # burst of load elsewhere on the machine hits both alike.
    set_reply(a.script, {"content": "x", "repeat": 20000})
    direct = through = float("inf")
    for _ in range(a.rounds):
        direct = min(direct, curl_time(a.direct, a.direct_body, a.direct_auth))
        through = min(through, curl_time(a.through, a.through_body, a.through_auth))
    ratio = through / direct
    print(f"throughput: 20000 chunks direct {direct*1000:.1f} ms, {a.label} {through*1000:.1f} ms, "
          f"ratio {ratio:.3f} (goal <= 1.15, best of {a.rounds})")

    # Latency: a paced stream whose chunks carry their send time. A p99 of
    # 2,000 chunks is their 20 slowest, which one scheduling hiccup on a small
    # machine can supply by itself: each round times both ways back to back,
    # and the median round counts.
    set_reply(a.script, {"content": "x", "repeat": 2000, "timestamps": True, "chunk_delay_ms": 1})
    rounds = []
    for _ in range(a.rounds):
        d = latencies(a.direct, a.direct_body, a.direct_auth)
        r = latencies(a.through, a.through_body, a.through_auth)
        rounds.append((pct(r, .99) - pct(d, .99), d, r))
        print(f"latency per chunk direct p50 {pct(d,.5):.3f} ms p99 {pct(d,.99):.3f} ms; "
              f"{a.label} p50 {pct(r,.5):.3f} ms p99 {pct(r,.99):.3f} ms")
    added, d, r = sorted(rounds, key=lambda x: x[0])[len(rounds) // 2]
    print(f"{a.label} added latency p50 {pct(r,.5)-pct(d,.5):.3f} ms, p99 {added:.3f} ms "
          f"(goal p99 <= 1 ms; the median of {a.rounds} rounds)")
    with open(a.figures, "a") as f:
        f.write(f"throughput {ratio:.3f}\np99 {added:.3f}\n")


if __name__ == "__main__":
    main()
