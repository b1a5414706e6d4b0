// The window list and focus through /api/computer/windows and /focus, with a
// window manager (openbox) and without one.
#include <gtest/gtest.h>

#include "http/json.h"
#include "support/test_server.h"
#include "x_session.h"

using namespace xtest;

namespace {
struct Listed {
  uint64_t hwnd;
  std::string title;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> listed(const TestServer& server) {
  auto r = server.get("/api/computer/windows");
  EXPECT_EQ(r.status, 200);
  std::vector<Listed> out;
  auto v = decodeJSON(r.body);
  if (!v || !(*v)["windows"].is_array()) return out;
  for (const auto& w : (*v)["windows"]) out.push_back({w["hwnd"].get<uint64_t>(), w["title"].get<std::string>()});
  return out;
}

class WindowsTest : public ::testing::TestWithParam<WM> {};
}  // namespace

TEST_P(WindowsTest, NamedWindowsFrontMostFirstAndFocusBringsOneForward) {
  const bool wm = GetParam() == WM::Openbox;
  XSession x(400, 300, GetParam());
  TestServer server({.env = {x.envVar()}});
  EXPECT_EQ(server.get("/api/computer/windows").body, "{\"windows\":null}\n");

  Probe alpha(x, {"--title", "  Alpha ☃  ", "--geometry", "10,10,100,80"});
  Probe unnamed(x, {"--geometry", "20,20,50,50"});
  Probe blank(x, {"--title", " \t ", "--geometry", "30,30,50,50"});
  Probe hidden(x, {"--title", "Hidden", "--unmapped"});
  Probe beta(x, {"--title", "Beta", "--geometry", "40,40,100,80"});
  std::vector<Listed> want = {{beta.window(), "Beta"}, {alpha.window(), "  Alpha ☃  "}};
  std::optional<Probe> mini;
  if (wm) mini.emplace(x, std::vector<std::string>{"--title", "Mini", "--iconic", "--geometry", "50,50,60,60"});
  // A minimised window is still listed; where openbox stacks it is its own
  // affair, so it is checked apart from the order of the others.
  auto withoutMini = [&] {
    auto l = listed(server);
    bool seen = !wm;
    std::erase_if(l, [&](const Listed& e) {
      if (!mini || e.hwnd != mini->window()) return false;
      seen = e.title == "Mini";
      return true;
    });
    return seen ? l : std::vector<Listed>{};
  };
  // The window manager takes its time to adopt new windows.
  ASSERT_TRUE(eventually([&] { return withoutMini() == want; })) << server.get("/api/computer/windows").body;

  auto r = server.post("/api/computer/focus", "{\"hwnd\": " + std::to_string(alpha.window()) + "}");
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  std::vector<Listed> after = {{alpha.window(), "  Alpha ☃  "}, {beta.window(), "Beta"}};
  EXPECT_TRUE(eventually([&] { return withoutMini() == after; })) << server.get("/api/computer/windows").body;
  if (wm) {
    EXPECT_TRUE(eventually([&] {
      auto active = x.windowProperty(x.root(), "_NET_ACTIVE_WINDOW");
      return active.size() == 1 && active[0] == alpha.window();
    }));
  } else {
    EXPECT_TRUE(eventually([&] {
      Window focus;
      int revert;
      XGetInputFocus(x.dpy(), &focus, &revert);
      return focus == alpha.window();
    }));
  }

  if (wm) {
    // Focus restores a minimised window.
    server.post("/api/computer/focus", "{\"hwnd\": " + std::to_string(mini->window()) + "}");
    EXPECT_TRUE(eventually([&] {
      auto l = listed(server);
      return !l.empty() && l[0].hwnd == mini->window();
    })) << server.get("/api/computer/windows").body;
  }

  // Handles that are no window, or no handle at all, still answer ok.
  for (const char* body : {R"({"hwnd": 0})", R"({"hwnd": 123456})", R"({"hwnd": -4})", R"({"hwnd": "x"})", "{",
                           R"({"hwnd": 18446744073709551615})"}) {
    SCOPED_TRACE(body);
    auto f = server.post("/api/computer/focus", body);
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(f.body, "{\"ok\":true}\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Desktop, WindowsTest, ::testing::Values(WM::Bare, WM::Openbox),
                         [](const auto& info) { return std::string(wmName(info.param)); });
