"""The tovel binary, headless, with the real llama-server installed in its
data folder the way a user's looks, driven through its routes. A route that
still answers 501 is skipped with the reason printed.

Run through run.sh, which sets LLAMA_SERVER, TINY_MODEL and TOVEL_BIN.
"""
import json
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import realtest as rt  # noqa: E402
from direct_test import (CONTEXT, HELLO, IMAGE_MESSAGES, LLAMA_SERVER, TINY_MODEL,  # noqa: E402
                         check_chat_stream)

TOVEL_BIN = os.environ.get("TOVEL_BIN", "")
MODEL_FILE = "DeepSeek-V4-Pro-Qwen3.5-4B-UNCENSORED-heretic.Q4_K_M.gguf"
LITE_MODEL_FILE = "Qwen3.5-2B-Q4_K_M.gguf"
MODEL_PORT = 17781
def install_data_folder(root, model=TINY_MODEL):
    """A data folder as a user's looks after installing llama.cpp from a
    release archive and downloading both chat models (the default one
    without its projector). Returns the installed server's path."""
    data = os.path.join(root, "TOVEL-AI")
    engine_dir = os.path.join(data, "engines", "llama", "llama-b0000-bin-ubuntu-x64")
    os.makedirs(engine_dir)
    os.makedirs(os.path.join(data, "models"))
    server = os.path.join(engine_dir, "llama-server")
    shutil.copy2(LLAMA_SERVER, server)
    shutil.copy2(model, os.path.join(data, "models", MODEL_FILE))
    os.link(os.path.join(data, "models", MODEL_FILE), os.path.join(data, "models", LITE_MODEL_FILE))
    return server


def wait_gone(exe, seconds=10):
    """Waits until no process runs the given program and nothing listens on
    the model port; returns the processes still running."""
    deadline = time.monotonic() + seconds
    while True:
        left = rt.pids_of(exe)
        if (not left and not rt.port_open(MODEL_PORT)) or time.monotonic() > deadline:
            return left
        time.sleep(0.1)


class NotImplementedYet(Exception):
    pass


def call(ws, method, path, body=None, timeout=180):
    status, headers, raw = rt.request(ws.port, method, path, body, timeout=timeout)
    if status == 501:
        raise NotImplementedYet("%s answers 501 (not implemented yet): %s" % (path, raw[:120]))
    return status, headers, raw


def events_of(ws, path, body, timeout=180):
    s = rt.Stream(ws.port, path, body, timeout)
    try:
        if s.status == 501:
            raise NotImplementedYet("%s answers 501 (not implemented yet)" % path)
        lines = [line for _, line in s.lines()]
        return s.status, s.headers, lines
    finally:
        s.close()


class WorkstationCase(unittest.TestCase):
    """Runs each test body; a route that is not there yet skips the test."""

    def run_route(self, fn, *args):
        try:
            return fn(*args)
        except NotImplementedYet as e:
            print("\n  skipped: %s" % e, file=sys.stderr)
            self.skipTest(str(e))

    @classmethod
    def check_prerequisites(cls):
        if not (LLAMA_SERVER and TINY_MODEL):
            raise unittest.SkipTest("run through tests/engines/run.sh")
        if not os.access(TOVEL_BIN, os.X_OK):
            raise RuntimeError("the workstation binary is missing: %r (build it first)" % TOVEL_BIN)
        if rt.port_open(MODEL_PORT):
            raise RuntimeError("port %d is taken by another program; the model server needs it" % MODEL_PORT)


class WorkstationLifecycle(WorkstationCase):
    """Start through the route, then the workstation goes away: the model
    server must go with it, however the workstation ends."""

    @classmethod
    def setUpClass(cls):
        cls.check_prerequisites()

    def test_start_then_shutdown_leaves_no_server(self):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                root = tempfile.mkdtemp(prefix="tovel-engine-")
                try:
                    server = install_data_folder(root)
                    ws = rt.Workstation(TOVEL_BIN, root)
                    try:
                        self.run_route(self.start_and_check, ws, server)
                    finally:
                        ws.stop(sig)
                    self.assertEqual(wait_gone(server), [], "llama-server outlived the workstation (%s)" % sig.name)
                    self.assertFalse(rt.port_open(MODEL_PORT), "something still listens on the model port")
                finally:
                    for pid in rt.pids_of(os.path.join(root, "TOVEL-AI", "engines", "llama",
                                                       "llama-b0000-bin-ubuntu-x64", "llama-server")):
                        os.kill(pid, signal.SIGKILL)
                    shutil.rmtree(root, ignore_errors=True)

    def start_and_check(self, ws, server):
        t0 = time.monotonic()
        status, _, raw = call(ws, "POST", "/api/chat/start", {})
        elapsed = time.monotonic() - t0
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(raw), {"running": True, "message": "ready"})
        # The tiny model loads at once; "ready" must not wait for the 18 s limit.
        self.assertLess(elapsed, 10)
        self.assertEqual(len(rt.pids_of(server)), 1)
        status, _, raw = call(ws, "POST", "/api/chat/start", {"model_id": "deepseek-v4-pro-4b-q4"})
        self.assertEqual(json.loads(raw), {"running": True, "message": "already running"})
        self.assertEqual(len(rt.pids_of(server)), 1)
        status, _, raw = call(ws, "GET", "/api/models/catalog")
        self.assertEqual(status, 200)
        self.assertIs(json.loads(raw)["llm_running"], True)
        # Another model: the first server goes, and the new one binds the
        # same port at once.
        status, _, raw = call(ws, "POST", "/api/chat/start", {"model_id": "qwen3.5-2b-lite"})
        self.assertEqual(json.loads(raw), {"running": True, "message": "ready"})
        pids = rt.pids_of(server)
        self.assertEqual(len(pids), 1)
        with open("/proc/%d/cmdline" % pids[0]) as f:
            self.assertTrue(f.read().split("\0")[2].endswith(LITE_MODEL_FILE))


class WorkstationChat(WorkstationCase):
    """One workstation for the class; its first request starts the model."""

    @classmethod
    def setUpClass(cls):
        cls.check_prerequisites()
        cls.root = tempfile.mkdtemp(prefix="tovel-engine-")
        cls.server = install_data_folder(cls.root)
        cls.ws = rt.Workstation(TOVEL_BIN, cls.root)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.ws.stop()
            left = wait_gone(cls.server)
            for pid in left:
                os.kill(pid, signal.SIGKILL)
            if left:
                raise AssertionError("llama-server outlived the workstation")
        finally:
            shutil.rmtree(cls.root, ignore_errors=True)

    def chat(self, body):
        status, headers, lines = events_of(self.ws, "/api/chat/stream", body)
        self.assertEqual(status, 200)
        self.assertTrue(headers.get("content-type", "").startswith("text/event-stream"))
        return lines

    def test_chat_stream_relays_real_chunks(self):
        for think in (None, False, True):
            with self.subTest(think=think):
                body = {"messages": HELLO}
                if think is not None:
                    body["think"] = think
                lines = self.run_route(self.chat, body)
                # The relay forwards lines and never an empty event block.
                self.assertNotIn("data: ", lines)
                check_chat_stream(self, lines, bool(think))

    def test_chat_stream_picture_without_projector(self):
        lines = self.run_route(self.chat, {"messages": IMAGE_MESSAGES, "think": False})
        events = rt.sse_events(lines)
        self.assertEqual([name for name, _ in events], ["error"], lines)
        text = json.loads(events[0][1])["error"]
        self.assertIn("image input is not supported", text)

    def agent(self, prompt):
        status, headers, lines = events_of(self.ws, "/api/agent/run", {"prompt": prompt, "mode": "computer",
                                                                       "auto_approve": False})
        self.assertEqual(status, 200)
        return [(name, json.loads(data)) for name, data in rt.sse_events(lines)]

    def test_agent_turn_against_the_real_model(self):
        events = self.run_route(self.agent, "Say hello.")
        self.assertEqual([name for name, _ in events], ["assistant", "done"], events)
        # The agent turns the template's thinking off, so the reasoning
        # model's words come back as the content the agent reads.
        self.assertTrue(events[0][1]["text"].strip(), events)
        self.assertEqual(events[1][1], {"ok": True})

    def test_model_server_needs_its_key(self):
        self.run_route(self.chat, {"messages": HELLO})
        pids = rt.pids_of(self.server)
        self.assertEqual(len(pids), 1)
        with open("/proc/%d/environ" % pids[0], "rb") as f:
            env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
        key = env.get(b"LLAMA_API_KEY", b"").decode()
        self.assertEqual(len(key), 64)
        with open("/proc/%d/cmdline" % pids[0], "rb") as f:
            self.assertNotIn(key.encode(), f.read())
        body = {"messages": HELLO, "max_tokens": 4}
        status, _, raw = rt.request(MODEL_PORT, "GET", "/health")
        self.assertEqual(status, 200, raw)
        status, _, raw = rt.request(MODEL_PORT, "POST", "/v1/chat/completions", body)
        self.assertEqual(status, 401, raw)
        self.assertEqual(json.loads(raw)["error"]["type"], "authentication_error")
        status, _, raw = rt.request(MODEL_PORT, "POST", "/v1/chat/completions", body,
                                    headers={"Authorization": "Bearer " + key})
        self.assertEqual(status, 200, raw)

    def test_agent_prompt_beyond_context(self):
        events = self.run_route(self.agent, rt.long_prompt(CONTEXT + 500))
        self.assertEqual([name for name, _ in events], ["error"], events)
        text = events[0][1]["error"]
        self.assertTrue(text.startswith("LLM response error: "), text[:200])
        self.assertEqual(json.loads(text[len("LLM response error: "):])["error"]["type"],
                         "exceed_context_size_error")


