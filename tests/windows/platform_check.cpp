// Checks of the Windows child processes and pipes, run under Wine by
// tests/windows/run.sh: argument quoting as the child's C runtime reads it
// back, environment, working folder, exit codes, merged output, lookup
// errors, the job object's kill, and pipe reads ended by a deadline or a
// cancellation. The same executable is its own child ("child <mode> ...").
// Prints one line per failed check; the exit status is the failure count.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/cancel.h"
#include "platform/child_process.h"
#include "platform/look_path.h"
#include "platform/pipe.h"
#include "platform/wide_win32.h"

namespace {

// Counted by check; main returns it as the exit status.
int g_failures = 0;

// A failed check prints its message and the run continues, so one run reports every failure.
void check(bool ok, const std::string& what) {
  if (ok) return;
  ++g_failures;
  std::printf("FAIL: %s\n", what.c_str());
}

// Splits the process's wide command line the way Windows does and converts each argument to UTF-8,
// so the child sees what the parent's quoting produced.
std::vector<std::string> ownArguments() {
  int n = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(narrow(wargv[i]));
  ::LocalFree(wargv);
  return out;
}

void writeOut(HANDLE h, const std::string& text) {
  DWORD n = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

// main calls this only with at least three arguments, so args[2] is the mode; "exit" also needs
// args[3].
int runChild(const std::vector<std::string>& args) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const std::string& mode = args[2];
  if (mode == "args") {
    // Brackets around each argument keep empty ones and leading or trailing blanks visible in the
    // comparison.
    for (size_t i = 3; i < args.size(); ++i) writeOut(out, "<" + args[i] + ">\n");
  } else if (mode == "env") {
    wchar_t dir[MAX_PATH];
    DWORD n = ::GetCurrentDirectoryW(MAX_PATH, dir);
    // The parent expects "value|folder", for example "värde|" followed by the working folder it
    // asked for.
    writeOut(out, environmentValue("TOVEL_CHECK") + "|" + narrow(std::wstring_view(dir, n)));
  } else if (mode == "exit") {
    return std::stoi(args[3]);
  } else if (mode == "both") {
    writeOut(out, "out;");
    writeOut(::GetStdHandle(STD_ERROR_HANDLE), "err;");
  } else if (mode == "sleep") {
    ::Sleep(30000);
  }
  return 0;
}

// No limits, so the read goes on until the child closes its output; the callback returns true to
// keep reading.
std::string readAll(ChildProcess& child) {
  std::string out;
  readChunks(child.stdoutPipe(), {}, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

// The child is this same executable, started with "child" and the mode, its standard output always
// on a pipe.
std::expected<ChildProcess, std::string> spawnSelf(std::vector<std::string> childArgs, SpawnOptions opts = {}) {
  opts.argv = {ownArguments()[0], "child"};
  opts.argv.insert(opts.argv.end(), childArgs.begin(), childArgs.end());
  opts.out = SpawnOptions::Output::Pipe;
  return ChildProcess::spawn(opts);
}

void checkArguments() {
  // Empty strings, embedded quotes, trailing backslashes, backslashes before a quote, non-ASCII
  // text, tabs, percent signs and shell metacharacters must all come back byte for byte.
  const std::vector<std::string> tricky = {"plain",       "two words", "",        "quote\"inside", "trail\\",
                                           "end\\\"q",    "a\\\\b",    "\\\\srv", "ünï ☃ \xF0\x9F\x98\x80",
                                           "tab\there",   "%PATH%",    "&|<>^"};
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), tricky.begin(), tricky.end());
  auto child = spawnSelf(args);
  check(child.has_value(), "spawn for arguments: " + (child ? "" : child.error()));
  if (!child) return;
  std::string expected;
  for (const auto& a : tricky) expected += "<" + a + ">\n";
  std::string got = readAll(*child);
  check(got == expected, "arguments read back as\n" + got);
  check(child->wait().exitCode() == 0, "arguments child exit code");
}

void checkEnvironmentAndFolder() {
  auto dir = std::filesystem::temp_directory_path() / L"tovel-check-ø";
  std::filesystem::create_directories(dir);
  SpawnOptions opts;
  opts.envAdd = {"TOVEL_CHECK=värde"};
  opts.dir = narrow(dir.wstring());
  auto child = spawnSelf({"env"}, opts);
  check(child.has_value(), "spawn with environment: " + (child ? "" : child.error()));
  if (child) check(readAll(*child) == "värde|" + opts.dir, "environment and working folder");
  // A working folder that does not exist must fail the spawn with an error starting "chdir ", not
  // start the child.
  auto missing = spawnSelf({"env"}, SpawnOptions{.dir = opts.dir + "\\missing"});
  check(!missing && missing.error().starts_with("chdir "), "a missing working folder is a chdir error");
  std::filesystem::remove_all(dir);
}

void checkStatusAndOutput() {
  auto child = spawnSelf({"exit", "7"});
  if (child) {
    ExitStatus st = child->wait();
    check(st.exited && st.code == 7, "exit code 7 reported as " + std::to_string(st.exitCode()));
  }
  SpawnOptions merged;
  // With merging, both writes arrive on one pipe in the order the child made them.
  merged.mergeErrIntoOut = true;
  auto both = spawnSelf({"both"}, merged);
  if (both) check(readAll(*both) == "out;err;", "standard error merged into the output pipe");

  // The exact lookup error text is checked, so its wording must stay as shown.
  auto missing = ChildProcess::spawn({.argv = {"no-such-program-tovel"}});
  check(!missing && missing.error() == "exec: \"no-such-program-tovel\": executable file not found in %PATH%",
        "lookup error: " + (missing ? "" : missing.error()));
  // "cmd" has no extension, so it is found only through the extensions PATHEXT lists.
  check(!lookPath("cmd").empty(), "cmd found through PATHEXT");

  auto bat = std::filesystem::temp_directory_path() / "tovel-check.bat";
  { std::FILE* f = _wfopen(bat.wstring().c_str(), L"w"); if (f) { std::fputs("@echo hi\n", f); std::fclose(f); } }
  // An argument holding "&" passed to a batch file must make the spawn fail rather than run the
  // batch file.
  auto batch = ChildProcess::spawn({.argv = {narrow(bat.wstring()), "a&b"}});
  check(!batch, "a batch file is not started directly");
  std::filesystem::remove(bat);
}

void checkKillAndReads() {
  using namespace std::chrono;
  // The sleeper writes nothing for thirty seconds, so its reads can end only by deadline,
  // cancellation or kill.
  auto sleeper = spawnSelf({"sleep"});
  if (!sleeper) return check(false, "spawn sleeper: " + sleeper.error());
  auto started = steady_clock::now();
  ReadLimits byDeadline;
  byDeadline.deadline = steady_clock::now() + milliseconds(300);
  check(readChunks(sleeper->stdoutPipe(), byDeadline, [](std::string_view) { return true; }) == ReadOutcome::TimedOut,
        "a read past its deadline times out");
  CancelToken token;
  // The thread gets a copy of the token, so the check expects a copy's cancel to end the read that
  // holds the original.
  std::thread firer([token] {
    std::this_thread::sleep_for(milliseconds(200));
    token.cancel();
  });
  ReadLimits byCancel;
  byCancel.cancel = &token;
  check(readChunks(sleeper->stdoutPipe(), byCancel, [](std::string_view) { return true; }) == ReadOutcome::Cancelled,
        "a read ends when its token fires");
  firer.join();
  check(sleeper->running(), "the sleeper still runs");
  sleeper->kill();
  ExitStatus st = sleeper->wait();
  // A killed child is reported as not exited, with signal 9.
  check(!st.exited && st.signal == 9, "a killed child reads as killed");
  // Twenty seconds is well under the thirty-second sleep, so passing shows the kill ended the
  // child.
  check(steady_clock::now() - started < seconds(20), "kill ends the child long before its sleep");
  // Once the child is gone, a read with no limits must return EndOfFile rather than wait.
  check(readChunks(sleeper->stdoutPipe(), {}, [](std::string_view) { return true; }) == ReadOutcome::EndOfFile,
        "the pipe of a killed child ends");
}

}  // namespace

int main() {
  std::vector<std::string> args = ownArguments();
  // The child path needs "child" and a mode; every other command line runs the checks.
  if (args.size() > 2 && args[1] == "child") return runChild(args);
  checkArguments();
  checkEnvironmentAndFolder();
  checkStatusAndOutput();
  checkKillAndReads();
  std::printf("%s: %d failure(s)\n", g_failures ? "FAIL" : "PASS", g_failures);
  return g_failures;
}
