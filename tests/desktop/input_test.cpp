// Clicks, typing and hotkeys through the /api/computer/ routes, observed by
// an x_probe window that covers a private Xvfb screen.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <thread>

#include "support/test_server.h"
#include "x_session.h"

using namespace xtest;

namespace {
std::string keyLine(const char* kind, unsigned long sym) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s 0x%lx", kind, sym);
  return buf;
}

class InputTest : public ::testing::TestWithParam<WM> {
 protected:
  void SetUp() override {
    x = std::make_unique<XSession>(320, 240, GetParam());
    probe = std::make_unique<Probe>(*x, std::vector<std::string>{"--override", "--focus", "--geometry",
                                                                 "0,0,320,240"});
    server = std::make_unique<TestServer>(ServerOptions{.env = {x->envVar()}});
  }
  void post(const std::string& path, const std::string& body, int status = 200,
            const std::string& reply = "{\"ok\":true}\n") {
    auto r = server->post(path, body);
    EXPECT_EQ(r.status, status) << path << " " << body;
    EXPECT_EQ(r.body, reply) << path << " " << body;
  }
  //! Nothing arrived beyond what the test read: a click sent now must be
  //! the very next thing the probe sees. Each call has reached the X server
  //! before its reply, and the server delivers in that order.
  void expectNothingMore() {
    post("/api/computer/click", R"({"x": 7, "y": 9})");
    EXPECT_EQ(probe->lines(2), (std::vector<std::string>{"press 1 7 9", "release 1 7 9"}))
        << "events the test did not ask for arrived first";
  }

  std::unique_ptr<XSession> x;
  std::unique_ptr<Probe> probe;
  std::unique_ptr<TestServer> server;
};
}  // namespace

TEST_P(InputTest, ClicksArriveWhereAndAsAsked) {
  struct Case {
    std::string body;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {R"({"x": 10, "y": 20})", {"press 1 10 20", "release 1 10 20"}},
      {R"({"x": 30, "y": 40, "button": "RIGHT"})", {"press 3 30 40", "release 3 30 40"}},
      {R"({"x": 50, "y": 60, "button": "middle"})", {"press 1 50 60", "release 1 50 60"}},
      {R"({"x": 70, "y": 80, "double": true})",
       {"press 1 70 80", "release 1 70 80", "press 1 70 80", "release 1 70 80"}},
      // A coordinate that does not decode is 0; the other fields still count.
      {R"({"x": 1.5, "y": 90, "button": "right"})", {"press 3 0 90", "release 3 0 90"}},
      {R"({"x": 5, "y": "a", "double": true})", {"press 1 5 0", "release 1 5 0", "press 1 5 0", "release 1 5 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    post("/api/computer/click", c.body);
    EXPECT_EQ(probe->lines(c.want.size()), c.want);
  }
  expectNothingMore();
}

TEST_P(InputTest, TypedCharactersArriveAndTheKeymapIsRestored) {
  const auto before = x->keymap();
  post("/api/computer/type", R"({"text": "é😀aA\n"})");
  std::vector<std::string> want;
  for (unsigned long sym : {0xe9ul, 0x101f600ul, 0x61ul, 0x41ul, static_cast<unsigned long>(XK_Return)}) {
    want.push_back(keyLine("keydown", sym));
    want.push_back(keyLine("keyup", sym));
  }
  EXPECT_EQ(probe->lines(want.size()), want);
  EXPECT_EQ(x->keymap(), before);

  post("/api/computer/type", R"({"text": ""})");
  post("/api/computer/type", R"({"text": 5})");  // does not decode: nothing to type
  expectNothingMore();
}

// Two typing calls at once each arrive whole (their keys may interleave), and
// the keymap is as it was once both are done.
TEST_P(InputTest, ConcurrentTypingLosesNothing) {
  const auto before = x->keymap();
  std::thread other([&] { post("/api/computer/type", R"({"text": "ßü"})"); });
  post("/api/computer/type", R"({"text": "ω€"})");
  other.join();
  auto got = probe->lines(8);
  std::vector<std::string> want;
  for (unsigned long sym : {0xdful, 0xfcul, 0x10003c9ul, 0x10020acul}) {
    want.push_back(keyLine("keydown", sym));
    want.push_back(keyLine("keyup", sym));
  }
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(x->keymap(), before);
}

TEST_P(InputTest, HotkeysPressInOrderAndReleaseInReverse) {
  struct Case {
    std::string body;
    std::vector<unsigned long> keys;
  };
  const std::vector<Case> cases = {
      {R"({"keys": ["Ctrl", "Shift", "Esc"]})", {XK_Control_L, XK_Shift_L, XK_Escape}},
      {R"({"keys": ["Win", "r"]})", {XK_Super_L, XK_r}},
      {R"({"keys": ["foo", "enter"]})", {XK_Return}},
      // Alt alone: openbox keeps chords such as Alt+Space for itself.
      {R"({"keys": [" alt "]})", {XK_Alt_L}},
      {R"({"keys": ["A", "7", "space", "TAB", "backspace", "delete", "return"]})",
       {XK_a, XK_7, XK_space, XK_Tab, XK_BackSpace, XK_Delete, XK_Return}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    post("/api/computer/hotkey", c.body);
    std::vector<std::string> want;
    for (unsigned long k : c.keys) want.push_back(keyLine("keydown", k));
    for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) want.push_back(keyLine("keyup", *it));
    EXPECT_EQ(probe->lines(want.size()), want);
  }

  for (const char* body : {R"({"keys": ["F5"]})", R"({"keys": []})", R"({})", R"({"keys": ["foo"]})",
                           R"({"keys": [" a"]})", R"({"keys": "ctrl"})", "not json"}) {
    SCOPED_TRACE(body);
    post("/api/computer/hotkey", body, 503, "no valid keys specified\n");
  }
  expectNothingMore();
}

INSTANTIATE_TEST_SUITE_P(Desktop, InputTest, ::testing::Values(WM::Bare, WM::Openbox),
                         [](const auto& info) { return std::string(wmName(info.param)); });
