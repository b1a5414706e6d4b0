// The desktop window: the real workstation showing its page in the GTK +
// WebKitGTK window under Xvfb and openbox, closed through the window manager;
// the browser fallbacks with stand-in browsers; local storage across runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <X11/Xutil.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "platform/http_client.h"
#include "support/fixture_server.h"
#include "support/llm_fake.h"
#include "support/test_server.h"
#include "x_session.h"

namespace fs = std::filesystem;
using xtest::WM;
using xtest::XSession;

namespace {

constexpr const char* kTitle = "TOVEL AI LOCAL · TOVEL//OS";
// WebKit start-up on a busy two-core machine can take a long while.
constexpr std::chrono::seconds kSlow{90};

// WebKitGTK under Xvfb: no GPU to composite with, and no accessibility bus.
std::vector<std::string> webkitTestEnv() {
  return {"WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1", "NO_AT_BRIDGE=1", "GDK_BACKEND=x11"};
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Every workstation started here gets the test key (TestServer's), so the
// requests below can carry it.
const std::string kKeyEnv = std::string("TOVEL_ACCESS_KEY=") + kTestAccessKey;

HttpResponse fetch(const std::string& method, const std::string& url, const std::string& body = "") {
  HttpRequest req;
  req.method = method;
  req.url = url;
  req.body = body;
  req.headers = {testAuthHeader()};
  if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
  req.timeout = std::chrono::seconds(60);
  auto r = httpFetch(req);
  return r ? *r : HttpResponse{};
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

//! Starts a program with standard error going to a file (so a chatty WebKit
//! can never fill a pipe and stall it).
ChildProcess spawnLogged(std::vector<std::string> argv, std::vector<std::string> env, const std::string& logPath) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "log=$1; shift; exec \"$@\" 2>\"$log\"", "sh", logPath};
  o.argv.insert(o.argv.end(), argv.begin(), argv.end());
  o.envAdd = std::move(env);
  auto p = ChildProcess::spawn(o);
  if (!p) throw std::runtime_error(p.error());
  return std::move(*p);
}

//! Waits for a child's end within `limit`; nothing when it is still running.
std::optional<ExitStatus> waitExit(ChildProcess& p, std::chrono::seconds limit) {
  auto done = std::async(std::launch::async, [&p] { return p.wait(); });
  if (done.wait_for(limit) == std::future_status::ready) return done.get();
  p.kill();
  done.get();
  return std::nullopt;
}

std::string utf8Property(Display* dpy, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1024, False,
                         XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &n, &after, &data) == Success &&
      data && format == 8)
    out.assign(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  return out;
}

//! The managed top-level window with this title, or 0.
Window findWindow(const XSession& x, const std::string& title) {
  for (Window w : x.windowProperty(x.root(), "_NET_CLIENT_LIST"))
    if (utf8Property(x.dpy(), w, "_NET_WM_NAME") == title) return w;
  return 0;
}

//! How many distinct colours the window's contents show: 1 for a blank page.
size_t distinctColours(Display* dpy, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return 0;
  XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  std::set<unsigned long> colours;
  for (int y = 0; y < a.height && colours.size() < 1000; y += 3)
    for (int x = 0; x < a.width; x += 3) colours.insert(XGetPixel(img, x, y));
  XDestroyImage(img);
  return colours.size();
}

//! Asks the window manager to close the window, as its close button does.
void closeThroughWM(const XSession& x, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(x.dpy(), "_NET_CLOSE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = CurrentTime;
  ev.xclient.data.l[1] = 2;  // from a pager: the user's own request
  XSendEvent(x.dpy(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(x.dpy());
}

}  // namespace

TEST(DesktopWindow, OpensCentredWithTitleAndPageAndClosingStopsTheModelServer) {
  XSession x(1920, 1080, WM::Openbox);
  TempDir tmp;
  const int port = freePort();
  const std::string fakeLog = tmp.path() + "/fake.jsonl";
  const std::string dataDir = tmp.path() + "/TOVEL-AI";
  installModelFiles(dataDir, "deepseek-v4-pro-4b-q4");
  // The page asks for the system probe as it starts, and the probe runs
  // lspci: a stand-in that leaves a mark shows the page got past the access
  // key (address with ?key=, cookie, redirect) inside the window.
  TempDir bin;
  const std::string probed = tmp.path() + "/probed";
  bin.write("lspci", "#!/bin/sh\ntouch '" + probed + "'\n", true);
  auto env = webkitTestEnv();
  env.insert(env.end(), {x.envVar(), "LOCALAPPDATA=" + tmp.path(), "PATH=" + bin.path() + ":" + pathWithFakes().substr(5),
                         "FAKE_LLAMA_LOG=" + fakeLog, kKeyEnv});
  auto proc = spawnLogged({TOVEL_BINARY, "-port", std::to_string(port)}, env, tmp.path() + "/tovel.log");
  auto log = [&] { return readFile(tmp.path() + "/tovel.log"); };

  Window w = 0;
  ASSERT_TRUE(eventually([&] { return (w = findWindow(x, kTitle)) != 0; }, kSlow)) << log();
  // The page area is 1440 × 900 and the window sits in the middle of the
  // screen (openbox's frame moves the client by its border and title bar).
  XWindowAttributes a;
  ASSERT_TRUE(eventually([&] {
    return XGetWindowAttributes(x.dpy(), w, &a) && a.width == 1440 && a.height == 900 && a.map_state == IsViewable;
  }));
  int rx = 0, ry = 0;
  Window child;
  XTranslateCoordinates(x.dpy(), w, x.root(), 0, 0, &rx, &ry, &child);
  EXPECT_NEAR(rx, (1920 - 1440) / 2, 20);
  EXPECT_NEAR(ry, (1080 - 900) / 2, 40);
  EXPECT_EQ(x.windowProperty(w, "_NET_WM_ICON").empty(), false) << "no product icon";
  // The page rendered: a blank or unpainted view is one flat colour.
  EXPECT_TRUE(eventually([&] { return distinctColours(x.dpy(), w) > 20; }, kSlow))
      << "colours: " << distinctColours(x.dpy(), w) << "\n" << log();
  EXPECT_TRUE(fs::is_directory(dataDir + "/webview2"));
  EXPECT_TRUE(eventually([&] { return fs::exists(probed); }, kSlow)) << "the page never reached the API";

  // A model server is running when the user closes the window.
  auto r = fetch("POST", "http://127.0.0.1:" + std::to_string(port) + "/api/chat/start", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  auto launches = fakeEvents(fakeLog, "launch");
  ASSERT_EQ(launches.size(), 1u) << r.body;
  const int fakePid = launches[0]["pid"].get<int>();
  ASSERT_TRUE(processAlive(fakePid));

  closeThroughWM(x, w);
  auto status = waitExit(proc, kSlow);
  ASSERT_TRUE(status) << "still running after the window was closed\n" << log();
  EXPECT_TRUE(status->exited) << "signal " << status->signal;
  EXPECT_EQ(status->code, 0) << log();
  EXPECT_TRUE(eventually([&] { return !processAlive(fakePid); })) << "model server left running";
  EXPECT_EQ(findWindow(x, kTitle), 0u);
  EXPECT_EQ(log().find("fallback"), std::string::npos) << log();
}

TEST(DesktopWindow, LocalStorageWrittenInOneRunIsReadInTheNext) {
  XSession x(1920, 1080, WM::Openbox);
  TempDir tmp;
  FixtureServer page;
  auto env = webkitTestEnv();
  env.push_back(x.envVar());
  const std::string host = std::string(TOVEL_BUILD_DIR) + "/fakes/window_host";

  // Each run reports what it found and then leaves its own mark.
  for (auto [mark, expected] : {std::pair{"first", "null"}, std::pair{"second", "first"}}) {
    SCOPED_TRACE(mark);
    FixtureReply html;
    html.contentType = "text/html";
    html.body = std::string("<!doctype html><title>") + kTitle +
                "</title><body><script>const prev = localStorage.getItem('mark');"
                "localStorage.setItem('mark', '" + mark + "');"
                "fetch('/report?prev=' + encodeURIComponent(prev));</script>";
    page.serve("/", html);
    page.serve("/report", FixtureReply{.body = "ok"});
    const size_t before = page.count("/report?prev=" + std::string(expected));
    auto proc = spawnLogged({host, page.url("/"), tmp.path()}, env, tmp.path() + "/host.log");
    EXPECT_TRUE(eventually([&] { return page.count("/report?prev=" + std::string(expected)) > before; }, kSlow))
        << readFile(tmp.path() + "/host.log");
    Window w = 0;
    ASSERT_TRUE(eventually([&] { return (w = findWindow(x, kTitle)) != 0; }, kSlow));
    closeThroughWM(x, w);
    auto status = waitExit(proc, kSlow);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exitCode(), 0) << readFile(tmp.path() + "/host.log");
  }
  EXPECT_TRUE(fs::is_directory(tmp.path() + "/webview2"));
}

// `make install` puts the launcher and icons where desktops look for them, and
// the installed executable finds its window module.
TEST(DesktopWindow, InstallAddsLauncherAndIconsAndTheInstalledBinaryOpensTheWindow) {
  TempDir tmp;
  const std::string prefix = tmp.path() + "/prefix";
  SpawnOptions o;
  o.argv = {"cmake", "--install", TOVEL_BUILD_DIR, "--prefix", prefix};
  auto install = ChildProcess::spawn(o);
  ASSERT_TRUE(install);
  ASSERT_EQ(install->wait().exitCode(), 0);

  auto entry = readFile(prefix + "/share/applications/tovel.desktop");
  for (const std::string& line : std::vector<std::string>{"[Desktop Entry]", "Type=Application", "Name=TOVEL AI LOCAL", "Icon=tovel",
                                  "Terminal=false", "StartupWMClass=tovel", "Exec=" + prefix + "/bin/tovel"})
    EXPECT_NE(entry.find(line + "\n"), std::string::npos) << line << "\n" << entry;
  for (const char* size : {"32x32", "256x256"}) {
    auto png = readFile(prefix + "/share/icons/hicolor/" + size + "/apps/tovel.png");
    EXPECT_EQ(png.substr(0, 4), "\x89PNG") << size;
  }

  XSession x(1920, 1080, WM::Openbox);
  auto env = webkitTestEnv();
  env.insert(env.end(), {x.envVar(), "LOCALAPPDATA=" + tmp.path()});
  auto proc = spawnLogged({prefix + "/bin/tovel", "-port", std::to_string(freePort())}, env, tmp.path() + "/tovel.log");
  Window w = 0;
  ASSERT_TRUE(eventually([&] { return (w = findWindow(x, kTitle)) != 0; }, kSlow)) << readFile(tmp.path() + "/tovel.log");
  EXPECT_TRUE(eventually([&] { return distinctColours(x.dpy(), w) > 20; }, kSlow));
  closeThroughWM(x, w);
  auto status = waitExit(proc, kSlow);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->exitCode(), 0) << "signal " << status->signal << "\n" << readFile(tmp.path() + "/tovel.log");
}

namespace {

//! A stand-in browser or opener: records its name and arguments, then exits
//! with `code`; with `waitFor`, first waits until that file exists.
void writeStandIn(const TempDir& bin, const std::string& name, int code, const std::string& record,
                  const std::string& waitFor = "") {
  std::string script = "#!/bin/sh\nprintf '%s' \"" + name + "\" >> '" + record + "'\n" +
                       "for a in \"$@\"; do printf ' %s' \"$a\" >> '" + record + "'; done\n" + "echo >> '" + record +
                       "'\n";
  if (!waitFor.empty()) script += "while [ ! -e '" + waitFor + "' ]; do /bin/sleep 0.05; done\n";
  script += "exit " + std::to_string(code) + "\n";
  bin.write(name, script, true);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct FallbackCase {
  const char* name;
  std::string display;                      // empty: no display at all
  std::vector<std::pair<std::string, int>> browsers;  // stand-ins on the PATH with their exit status
  std::vector<std::string> expectStarted;   // names in the order they ran
  bool endsWithOpener;                      // the default browser got the page
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class Fallback : public ::testing::TestWithParam<FallbackCase> {};

}  // namespace

TEST_P(Fallback, TriesBrowsersInOrderThenTheDefaultBrowser) {
  const auto& c = GetParam();
  TempDir tmp, bin;
  const std::string record = tmp.path() + "/started.txt";
  for (auto& [name, code] : c.browsers) writeStandIn(bin, name, code, record);
  writeStandIn(bin, "xdg-open", 0, record);
  const int port = freePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string url = base + "/?key=" + kTestAccessKey;
  const std::string dataDir = tmp.path() + "/TOVEL-AI";
  auto proc = spawnLogged({TOVEL_BINARY, "-port", std::to_string(port)},
                          {"DISPLAY=" + c.display, "WAYLAND_DISPLAY=", "LOCALAPPDATA=" + tmp.path(), "PATH=" + bin.path(), kKeyEnv},
                          tmp.path() + "/tovel.log");
  const std::string appArgs = " --app=" + url + " --window-size=1440,900 --user-data-dir=" + dataDir + "/edge-profile";
  std::vector<std::string> want;
  for (auto& n : c.expectStarted) want.push_back(n + appArgs);
  if (c.endsWithOpener) {
    want.push_back("xdg-open " + url);
    ASSERT_TRUE(eventually([&] { return lines(readFile(record)).size() >= want.size(); }, kSlow));
    // The last resort keeps serving until the process is ended from outside,
    // and says where in its log.
    EXPECT_EQ(fetch("GET", base + "/").status, 200);
    EXPECT_TRUE(proc.running());
    EXPECT_EQ(lines(readFile(record)), want);
    EXPECT_TRUE(eventually([&] {
      return readFile(tmp.path() + "/tovel.log").find("TOVEL AI LOCAL headless daemon listening at " + url + "\n") !=
             std::string::npos;
    }));
    ::kill(static_cast<pid_t>(proc.processId()), SIGTERM);
    auto status = waitExit(proc, kSlow);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->exitCode(), 0);
  } else {
    auto status = waitExit(proc, kSlow);
    ASSERT_TRUE(status) << readFile(record);
    EXPECT_EQ(status->exitCode(), 0) << readFile(tmp.path() + "/tovel.log");
    EXPECT_EQ(lines(readFile(record)), want);
  }
  auto log = readFile(tmp.path() + "/tovel.log");
  EXPECT_NE(log.find("WebView2 runtime unavailable, launching Microsoft Edge app mode fallback…\n"), std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    DesktopWindow, Fallback,
    ::testing::Values(
        FallbackCase{"FirstFailsSecondServes", "", {{"chromium", 1}, {"google-chrome", 0}, {"microsoft-edge", 0}},
                     {"chromium", "google-chrome"}, false},
        FallbackCase{"OnlyTheLastInstalled", "", {{"microsoft-edge", 0}}, {"microsoft-edge"}, false},
        // A display that cannot be opened: GTK refuses, the fallbacks run.
        FallbackCase{"UnusableDisplay", ":4242", {{"chromium", 0}}, {"chromium"}, false},
        FallbackCase{"AllFailThenDefaultBrowser", "", {{"chromium", 1}, {"google-chrome", 2}, {"microsoft-edge", 1}},
                     {"chromium", "google-chrome", "microsoft-edge"}, true},
        FallbackCase{"NoneInstalled", "", {}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopWindow, FallbackBrowserExitingStopsTheModelServerAndEndsTheProcess) {
  TempDir tmp, bin;
  const std::string record = tmp.path() + "/started.txt", go = tmp.path() + "/go";
  writeStandIn(bin, "chromium", 0, record, go);
  const int port = freePort();
  const std::string fakeLog = tmp.path() + "/fake.jsonl";
  installModelFiles(tmp.path() + "/TOVEL-AI", "deepseek-v4-pro-4b-q4");
  auto proc = spawnLogged({TOVEL_BINARY, "-port", std::to_string(port)},
                          {"DISPLAY=", "WAYLAND_DISPLAY=", "LOCALAPPDATA=" + tmp.path(),
                           "PATH=" + bin.path() + ":" + TOVEL_BUILD_DIR + "/fakes", "FAKE_LLAMA_LOG=" + fakeLog, kKeyEnv},
                          tmp.path() + "/tovel.log");
  ASSERT_TRUE(eventually([&] { return !readFile(record).empty(); }, kSlow));
  auto r = fetch("POST", "http://127.0.0.1:" + std::to_string(port) + "/api/chat/start", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  auto launches = fakeEvents(fakeLog, "launch");
  ASSERT_EQ(launches.size(), 1u);
  const int fakePid = launches[0]["pid"].get<int>();
  ASSERT_TRUE(processAlive(fakePid));

  std::ofstream(go) << "";
  auto status = waitExit(proc, kSlow);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->exitCode(), 0) << readFile(tmp.path() + "/tovel.log");
  EXPECT_TRUE(eventually([&] { return !processAlive(fakePid); })) << "model server left running";
}

// Nothing can show the page (no display, no browser, no opener): the
// workstation says where it serves, with its key, and serves until it is
// interrupted; it is not left waiting silently.
TEST(DesktopWindow, WithNoWayToShowThePageItLogsTheAddressAndServesUntilInterrupted) {
  TempDir tmp, emptyBin;
  const int port = freePort();
  auto proc = spawnLogged({TOVEL_BINARY, "-port", std::to_string(port)},
                          {"DISPLAY=", "WAYLAND_DISPLAY=", "LOCALAPPDATA=" + tmp.path(), "PATH=" + emptyBin.path(),
                           "TOVEL_ACCESS_KEY="},
                          tmp.path() + "/tovel.log");
  const std::string marker = "TOVEL AI LOCAL headless daemon listening at http://127.0.0.1:" + std::to_string(port) + "/?key=";
  std::string log;
  ASSERT_TRUE(eventually([&] {
    log = readFile(tmp.path() + "/tovel.log");
    return log.find(marker) != std::string::npos && log.find('\n', log.find(marker)) != std::string::npos;
  }, kSlow)) << log;
  const size_t at = log.find(marker) + marker.size();
  const std::string key = log.substr(at, log.find('\n', at) - at);
  ASSERT_GE(key.size(), 22u);
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/api/models/catalog";
  req.headers = {{"Authorization", "Bearer " + key}};
  auto withKey = httpFetch(req);
  ASSERT_TRUE(withKey);
  EXPECT_EQ(withKey->status, 200);
  EXPECT_EQ(fetch("GET", "http://127.0.0.1:" + std::to_string(port) + "/api/models/catalog").status, 401);
  EXPECT_TRUE(proc.running());
  ::kill(static_cast<pid_t>(proc.processId()), SIGINT);
  auto status = waitExit(proc, kSlow);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->exitCode(), 0) << readFile(tmp.path() + "/tovel.log");
}
