"""Small helpers shared by the real-engine tests and the benchmark: starting
programs, plain HTTP on loopback, and reading event streams line by line."""
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import time

# Flags the workstation passes to llama-server (fixed by the model server
# interface); the tests start the real server the same way.
def llama_args(model, port):
    return ["-m", model, "--host", "127.0.0.1", "--port", str(port),
            "--ctx-size", "8192", "-ngl", "99", "--jinja"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


# Access keys of the workstations started here, by port: requests to them
# carry the key as a bearer token, requests to other servers do not.
ACCESS_KEYS = {}


def auth_headers(port):
    key = ACCESS_KEYS.get(port)
    return {"Authorization": "Bearer " + key} if key else {}


def request(port, method, path, body=None, timeout=120, headers=None):
    """One request; returns (status, headers dict with lower-case names, body bytes)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        data = None if body is None else (body if isinstance(body, (bytes, str)) else json.dumps(body))
        hdrs = {"Content-Type": "application/json"} if data is not None else {}
        hdrs.update(auth_headers(port))
        hdrs.update(headers or {})
        conn.request(method, path, body=data, headers=hdrs)
        resp = conn.getresponse()
        return resp.status, {k.lower(): v for k, v in resp.getheaders()}, resp.read()
    finally:
        conn.close()


class Stream:
    """A streamed POST read line by line, with the time each line arrived."""

    def __init__(self, port, path, body, timeout=120):
        self.t0 = time.monotonic()
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        self.conn.request("POST", path, body=json.dumps(body),
                          headers={"Content-Type": "application/json", **auth_headers(port)})
        self.resp = self.conn.getresponse()
        self.status = self.resp.status
        self.headers = {k.lower(): v for k, v in self.resp.getheaders()}

    def lines(self):
        """Yields (seconds since the request, line without its line end)."""
        while True:
            raw = self.resp.readline()
            if not raw:
                return
            yield time.monotonic() - self.t0, raw.decode("utf-8", "replace").rstrip("\r\n")

    def close(self):
        self.conn.close()


def read_stream(port, path, body, timeout=120):
    s = Stream(port, path, body, timeout)
    try:
        return s.status, s.headers, [line for _, line in s.lines()]
    finally:
        s.close()


def sse_events(lines):
    """Event blocks of a stream as (event name or "message", data text)."""
    events, name, data = [], None, []
    for line in lines + [""]:
        if line == "":
            if data or name:
                events.append((name or "message", "\n".join(data)))
            name, data = None, []
        elif line.startswith("event:"):
            name = line[6:].strip()
        elif line.startswith("data:"):
            data.append(line[5:].removeprefix(" "))
    return events


def chunk_pieces(datas):
    """Joins content and reasoning_content of the chat chunks of a stream."""
    content, reasoning, chunks = "", "", 0
    for d in datas:
        if d == "[DONE]":
            continue
        chunk = json.loads(d)
        chunks += 1
        for choice in chunk.get("choices", []):
            delta = choice.get("delta") or {}
            content += delta.get("content") or ""
            reasoning += delta.get("reasoning_content") or ""
    return chunks, content, reasoning


def long_prompt(tokens):
    """Text of at least `tokens` tokens for a llama vocabulary, which spends
    a token on every digit: each four-digit number costs five."""
    return " ".join(str(1000 + i % 9000) for i in range(tokens // 4 + 1))


def wait_health(port, deadline_s=60, proc=None):
    """Polls /health; returns the list of (seconds, status or None) seen until 200."""
    t0 = time.monotonic()
    seen = []
    while time.monotonic() - t0 < deadline_s:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError("llama-server exited with status %s" % proc.returncode)
        try:
            status, _, body = request(port, "GET", "/health", timeout=5)
        except OSError:
            status, body = None, b""
        seen.append((round(time.monotonic() - t0, 3), status, body[:200]))
        if status == 200:
            return seen
        time.sleep(0.05)
    raise RuntimeError("llama-server did not answer /health 200 within %ss: %s" % (deadline_s, seen[-3:]))


class LlamaServer:
    """The real llama-server on a port of its own, with its log kept."""

    def __init__(self, binary, model, port=None, extra=()):
        self.port = port or free_port()
        self.log = tempfile.NamedTemporaryFile(prefix="llama-server-", suffix=".log", delete=False)
        self.proc = subprocess.Popen([binary] + llama_args(model, self.port) + list(extra),
                                     stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        try:
            self.health = wait_health(self.port, proc=self.proc)
        except Exception:
            self.stop()
            print(self.log_tail())
            raise

    def log_tail(self, n=40):
        with open(self.log.name, errors="replace") as f:
            return "".join(f.readlines()[-n:])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.log.close()
        os.unlink(self.log.name)


def model_server_key(exe_path):
    """The key the running model server was started with (its LLAMA_API_KEY)."""
    pids = pids_of(exe_path)
    if len(pids) != 1:
        raise RuntimeError("%d model servers run" % len(pids))
    with open("/proc/%d/environ" % pids[0], "rb") as f:
        env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
    return env.get(b"LLAMA_API_KEY", b"").decode()


def pids_of(exe_path):
    """Processes whose executable is exactly this file."""
    target = os.path.realpath(exe_path)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % entry) == target:
                found.append(int(entry))
        except OSError:
            pass
    return found


class Workstation:
    """The tovel binary, headless, on a data folder of its own."""

    LISTEN = re.compile(r"listening at http://127\.0\.0\.1:(\d+)/\?key=([A-Za-z0-9._~-]+)\n")

    def __init__(self, binary, local_app_data, env_extra=None):
        env = dict(os.environ)
        env["LOCALAPPDATA"] = local_app_data
        env.update(env_extra or {})
        self.stderr = tempfile.NamedTemporaryFile(prefix="tovel-", suffix=".log", delete=False)
        self.proc = subprocess.Popen([binary, "-headless", "-port", "0"], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.stderr)
        self.port = None
        t0 = time.monotonic()
        while time.monotonic() - t0 < 20:
            m = self.LISTEN.search(self.log_text())
            if m:
                self.port = int(m.group(1))
                self.key = m.group(2)
                ACCESS_KEYS[self.port] = self.key
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        text = self.log_text()
        self.stop(signal.SIGKILL)
        raise RuntimeError("tovel did not report its address; its log:\n" + text)

    def log_text(self):
        with open(self.stderr.name, errors="replace") as f:
            return f.read()

    def stop(self, sig=signal.SIGTERM, timeout=20):
        """Signals the process and waits; returns its exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise RuntimeError("tovel did not stop within %ss of signal %d" % (timeout, sig))
        if not self.stderr.closed:
            self.stderr.close()
            os.unlink(self.stderr.name)
        return self.proc.returncode
