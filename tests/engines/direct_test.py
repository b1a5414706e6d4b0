"""The genuine llama-server, started with the workstation's flags on the
tiny model, checked for exactly what the workstation relies on: health,
streamed and non-streamed chat completions with chat_template_kwargs, the
image form of a message without a projector, a prompt beyond the context.

Run through run.sh, which builds the server and the model and sets
LLAMA_SERVER and TINY_MODEL.
"""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import realtest as rt  # noqa: E402

LLAMA_SERVER = os.environ.get("LLAMA_SERVER", "")
TINY_MODEL = os.environ.get("TINY_MODEL", "")

CONTEXT = 8192

# A 1x1 PNG, as the page sends a picture: a data URL inside an image part.
PNG_1X1 = ("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8"
           "z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")
IMAGE_MESSAGES = [{"role": "user", "content": [
    {"type": "image_url", "image_url": {"url": PNG_1X1}},
    {"type": "text", "text": "What is in this picture?"}]}]
HELLO = [{"role": "user", "content": "Hello"}]


def relay_body(messages, think, max_tokens=2048):
    """The body the chat relay sends upstream."""
    return {"messages": messages, "stream": True, "temperature": 0.7, "max_tokens": max_tokens,
            "chat_template_kwargs": {"enable_thinking": think}}


def agent_body(messages, max_tokens=1500):
    """The body the agent sends upstream."""
    return {"max_tokens": max_tokens, "messages": messages, "stream": False, "temperature": 0.3}


def check_chat_stream(test, lines, think):
    """The stream shape the page expects: "data: " lines of chunks with
    choices[0].delta, ending in "data: [DONE]"; with thinking on the model's
    words come as reasoning_content, with it off as content."""
    payload = [ln for ln in lines if ln]
    test.assertTrue(payload, "empty stream")
    for ln in payload:
        test.assertTrue(ln.startswith("data: "), "line not relayed as data: %r" % ln[:200])
    test.assertEqual(payload[-1], "data: [DONE]")
    chunks, content, reasoning = rt.chunk_pieces([ln[6:] for ln in payload])
    test.assertGreater(chunks, 1)
    if think:
        test.assertTrue(reasoning, "thinking on gave no reasoning_content")
        test.assertEqual(content, "", "thinking on: the open think block should hold all the text")
    else:
        test.assertTrue(content, "thinking off gave no content")
        test.assertEqual(reasoning, "", "thinking off still gave reasoning_content")
    return content, reasoning


def error_message(body):
    return json.loads(body)["error"]["message"]


@unittest.skipUnless(LLAMA_SERVER and TINY_MODEL, "run through tests/engines/run.sh")
class Direct(unittest.TestCase):
    """The real server as the workstation starts it."""

    @classmethod
    def setUpClass(cls):
        t0 = time.monotonic()
        cls.server = rt.LlamaServer(LLAMA_SERVER, TINY_MODEL)
        print("\n  llama-server ready in %.2f s; /health answers seen: %s"
              % (time.monotonic() - t0, sorted({s for _, s, _ in cls.server.health}, key=str)),
              file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_health(self):
        status, _, body = rt.request(self.server.port, "GET", "/health")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), {"status": "ok"})

    def test_streamed_completion_with_think_switch(self):
        for think in (False, True):
            with self.subTest(think=think):
                status, headers, lines = rt.read_stream(
                    self.server.port, "/v1/chat/completions", relay_body(HELLO, think, max_tokens=32))
                self.assertEqual(status, 200)
                self.assertTrue(headers.get("content-type", "").startswith("text/event-stream"))
                # Events are separated by blank lines, which the relay drops.
                self.assertIn("", lines)
                check_chat_stream(self, lines, think)

    def test_non_streamed_completion_as_the_agent_sends_it(self):
        # The agent sends no chat_template_kwargs, so a template that thinks
        # by default keeps the whole reply in reasoning_content and the
        # content the agent reads is empty.
        messages = [{"role": "system", "content": "You are a test."}, {"role": "user", "content": "Hi"}]
        status, _, body = rt.request(self.server.port, "POST", "/v1/chat/completions",
                                     agent_body(messages, max_tokens=24))
        self.assertEqual(status, 200)
        message = json.loads(body)["choices"][0]["message"]
        self.assertEqual(message["content"], "")
        self.assertTrue(message["reasoning_content"])
        # With thinking switched off the words are the content.
        body = agent_body(messages, max_tokens=24)
        body["chat_template_kwargs"] = {"enable_thinking": False}
        status, _, raw = rt.request(self.server.port, "POST", "/v1/chat/completions", body)
        self.assertEqual(status, 200)
        message = json.loads(raw)["choices"][0]["message"]
        self.assertTrue(message["content"])
        self.assertNotIn("reasoning_content", message)

    def test_text_parts_are_accepted(self):
        messages = [{"role": "user", "content": [{"type": "text", "text": "Hello"}]}]
        status, _, lines = rt.read_stream(self.server.port, "/v1/chat/completions",
                                          relay_body(messages, False, max_tokens=8))
        self.assertEqual(status, 200)
        check_chat_stream(self, lines, False)

    def test_image_without_projector_is_refused_with_json(self):
        for stream in (True, False):
            with self.subTest(stream=stream):
                body = relay_body(IMAGE_MESSAGES, False, max_tokens=8)
                body["stream"] = stream
                status, headers, raw = rt.request(self.server.port, "POST", "/v1/chat/completions", body)
                self.assertEqual(status, 500)
                self.assertIn("application/json", headers.get("content-type", ""))
                self.assertIn("image input is not supported", error_message(raw))

    def test_prompt_beyond_context_is_refused_without_choices(self):
        messages = [{"role": "user", "content": rt.long_prompt(CONTEXT + 500)}]
        for stream in (False, True):
            with self.subTest(stream=stream):
                body = agent_body(messages, max_tokens=8)
                body["stream"] = stream
                status, _, raw = rt.request(self.server.port, "POST", "/v1/chat/completions", body)
                self.assertEqual(status, 400)
                reply = json.loads(raw)
                self.assertNotIn("choices", reply)
                self.assertEqual(reply["error"]["type"], "exceed_context_size_error")
