#!/usr/bin/env python3
"""Time to first token and tokens per second of a chat reply, through the
workstation's /api/chat/stream and straight from llama-server, on the same
server with the same upstream body. Prints the ratios the relay is held to.

Run through bench/real-chat.sh, which sets LLAMA_SERVER, TINY_ENDLESS_MODEL and
TOVEL_BIN.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import realtest as rt  # noqa: E402
from direct_test import HELLO, relay_body  # noqa: E402
from workstation_test import MODEL_PORT, install_data_folder, wait_gone  # noqa: E402

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
GOAL_THROUGHPUT = 0.98
GOAL_FIRST_TOKEN_MS = 5.0


def measure(port, path, body):
    """(seconds to the first token, tokens per second after it, tokens)."""
    s = rt.Stream(port, path, body, timeout=300)
    try:
        if s.status != 200:
            raise RuntimeError("%s answered %d" % (path, s.status))
        times = []
        for t, line in s.lines():
            if not line.startswith("data: {"):
                continue
            for choice in json.loads(line[6:]).get("choices", []):
                delta = choice.get("delta") or {}
                if delta.get("content") or delta.get("reasoning_content"):
                    times.append(t)
        if len(times) < 2:
            raise RuntimeError("%s streamed %d tokens" % (path, len(times)))
        return times[0], (len(times) - 1) / (times[-1] - times[0]), len(times)
    finally:
        s.close()


def result(name, figure, goal, met):
    """A row for bench/all.sh's table, with the load shown as bench/lib.sh shows it.
    met is True, False or None (a reference row without a goal)."""
    now = "%.2f" % os.getloadavg()[0]
    start = os.environ.get("BENCH_START_LOAD")
    load = "start %s end %s" % (start, now) if start else now
    if float(start or now) > 0.9:
        load += " UNDER LOAD"
    verdict = "-" if met is None else "yes" if met else "no"
    print("%s: %s (goal %s, %s) [load %s]" % (name, figure, goal, {"-": "reference", "yes": "met", "no": "not met"}[verdict], load))
    if os.environ.get("BENCH_RESULTS"):
        with open(os.environ["BENCH_RESULTS"], "a") as f:
            f.write("%s\t%s\t%s\t%s\t%s\n" % (name, figure, goal, verdict, load))


def cpu_seconds(pid):
    """User and system time a process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    if rt.port_open(MODEL_PORT):
        sys.exit("port %d is taken by another program" % MODEL_PORT)
    root = tempfile.mkdtemp(prefix="tovel-bench-")
    # The model that never ends a reply early: every reply is max_tokens long.
    server = install_data_folder(root, os.environ["TINY_ENDLESS_MODEL"])
    ws = rt.Workstation(os.environ["TOVEL_BIN"], root)
    forwarder = None
    try:
        status, _, raw = rt.request(ws.port, "POST", "/api/chat/start", {})
        if status != 200 or not json.loads(raw).get("running"):
            sys.exit("could not start the model server: %d %s" % (status, raw[:200]))
        # The direct calls carry the key the workstation gave its model server.
        rt.ACCESS_KEYS[MODEL_PORT] = rt.model_server_key(server)
        page = {"messages": HELLO, "think": False}
        upstream = relay_body(HELLO, False)
        if os.environ.get("FORWARDER"):
            forwarder = subprocess.Popen([os.environ["FORWARDER"], str(MODEL_PORT)], stdout=subprocess.PIPE, text=True)
            forward_port = int(forwarder.stdout.readline())
            rt.ACCESS_KEYS[forward_port] = rt.ACCESS_KEYS[MODEL_PORT]
        # One of each first, unmeasured: the first request warms caches.
        measure(ws.port, "/api/chat/stream", page)
        measure(MODEL_PORT, "/v1/chat/completions", upstream)
        relay, direct, forwarded = [], [], []
        cpu = {"relay": 0.0, "forwarder": 0.0}
        load_before = os.getloadavg()[0]

        def hop(rows, name, pid, port, path, body):
            """A path through a process in between, whose CPU time is added up."""
            def run():
                before = cpu_seconds(pid)
                rows.append(measure(port, path, body))
                cpu[name] += cpu_seconds(pid) - before
            return run

        paths = [lambda: direct.append(measure(MODEL_PORT, "/v1/chat/completions", upstream)),
                 hop(relay, "relay", ws.proc.pid, ws.port, "/api/chat/stream", page)]
        if forwarder:
            paths.append(hop(forwarded, "forwarder", forwarder.pid, forward_port, "/v1/chat/completions", upstream))
        # The machine's speed drifts over a run (this model's tokens/s moves
        # by a third between runs on a shared host): each round times every
        # path back to back, in an order that rotates so none always goes
        # first, and the figures are medians of the rounds' own ratios.
        for i in range(ROUNDS):
            for k in range(len(paths)):
                paths[(i + k) % len(paths)]()
        load = max(load_before, os.getloadavg()[0])
    finally:
        if forwarder:
            forwarder.kill()
            forwarder.wait()
        ws.stop()
        for pid in wait_gone(server):
            os.kill(pid, 9)
        shutil.rmtree(root, ignore_errors=True)

    def med(rows, i):
        return statistics.median(r[i] for r in rows)

    ttft_d, ttft_r = med(direct, 0) * 1000, med(relay, 0) * 1000
    tps_d, tps_r = med(direct, 1), med(relay, 1)
    added = statistics.median((r[0] - d[0]) * 1000 for r, d in zip(relay, direct))
    ratio = statistics.median(r[1] / d[1] for r, d in zip(relay, direct))
    print("real chat, %d rounds, %d tokens a reply (medians; added time and ratio per round)" % (ROUNDS, med(relay, 2)))
    print("  first token   direct %8.2f ms   relay %8.2f ms   added %+7.2f ms   goal <= %.0f ms: %s"
          % (ttft_d, ttft_r, added, GOAL_FIRST_TOKEN_MS, "met" if added <= GOAL_FIRST_TOKEN_MS else "NOT met"))
    print("  tokens/s      direct %8.1f      relay %8.1f      ratio %.3f      goal >= %.2f: %s"
          % (tps_d, tps_r, ratio, GOAL_THROUGHPUT, "met" if ratio >= GOAL_THROUGHPUT else "NOT met"))
    result("real chat added first-token time", "%+.2f ms" % added, "<= %.0f ms" % GOAL_FIRST_TOKEN_MS,
           added <= GOAL_FIRST_TOKEN_MS)
    result("real chat tokens/s relay/direct", "%.3f" % ratio, ">= %.2f" % GOAL_THROUGHPUT, ratio >= GOAL_THROUGHPUT)
    if forwarded:
        # The same hop with nothing done in it: what the relay's ratio can reach on this machine.
        floor = statistics.median(f[1] / d[1] for f, d in zip(forwarded, direct))
        print("  tokens/s      plain forwarder %8.1f   ratio %.3f   (the extra hop alone, bench/forward.c)"
              % (med(forwarded, 1), floor))
        print("  forwarder CPU %.1f ms per 1000 tokens" % (cpu["forwarder"] * 1e6 / sum(f[2] for f in forwarded)))
        result("real chat tokens/s plain forwarder/direct", "%.3f" % floor, "reference: one extra hop", None)
    print("  relay CPU     %.1f ms per 1000 tokens (the workstation process, all threads)"
          % (cpu["relay"] * 1e6 / sum(r[2] for r in relay)))
    cores = os.cpu_count() or 1
    if load > cores:
        # llama-server's threads spin while they wait for each other; on a
        # machine busier than its cores every wake-up waits its turn, and the
        # two paths' times then measure the machine rather than the relay.
        print("  note: load average %.1f on %d cores during the run; the ratios are not reliable" % (load, cores))


if __name__ == "__main__":
    main()
