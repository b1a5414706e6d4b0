/*
 * Runs each agent tool through runTool with JSON arguments and a working folder, and checks the
 * text it returns. Errors also come back as that text, never as a failure. Files are set up in
 * TempDir folders, and a CancelToken stops a running command.
 */
#include "agent/tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/eventually.h"
#include "support/test_server.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string run(const std::string& name, const std::string& argsJson, const std::string& cwd,
                const CancelToken* cancel = nullptr) {
  // Parsing here lets the tests write arguments as literal JSON.
  return runTool(name, SortedJson::parse(argsJson), cwd, cancel);
}

TEST(AgentTools, ListDirSortsNamesAndMarksFolders) {
  TempDir dir;
  dir.write("b.txt", "b");
  dir.write("a-file", "a");
  dir.write("a/inner.txt", "x");
  std::filesystem::create_directory(dir.path() + "/Zed");
  // Folders get a trailing slash and names sort in byte order, so Zed precedes lowercase a;
  // entries are joined by newlines with none at the end.
  EXPECT_EQ(run("list_dir", "{}", dir.path()), "Zed/\na/\na-file\nb.txt");
  EXPECT_EQ(run("list_dir", R"({"path":""})", dir.path()), "Zed/\na/\na-file\nb.txt");
  // null arguments behave like an empty object, so the working folder itself is listed.
  EXPECT_EQ(run("list_dir", "null", dir.path() + "/a"), "inner.txt");

  TempDir empty;
  EXPECT_EQ(run("list_dir", "{}", empty.path()), "");

  // A non-empty path is taken as given: "." is our own folder, not the run's.
  char here[4096];
  ASSERT_TRUE(::getcwd(here, sizeof here));
  std::string fromProcess = run("list_dir", R"({"path":"."})", dir.path());
  EXPECT_EQ(fromProcess, run("list_dir", "{}", here));

  std::string missing = run("list_dir", "{}", dir.path() + "/nope");
  // A missing folder yields the system error text with the full path.
  EXPECT_NE(missing.find(dir.path() + "/nope"), std::string::npos) << missing;
  EXPECT_NE(missing.find("No such file or directory"), std::string::npos) << missing;
}

TEST(AgentTools, ReadFileCapsAt12000Bytes) {
  TempDir dir;
  std::string exact(12000, 'e');
  std::string over = std::string(12000, 'o') + "!";
  dir.write("exact.txt", exact);
  dir.write("sub/over.txt", over);
  EXPECT_EQ(run("read_file", R"({"path":"exact.txt"})", dir.path()), exact);
  // Files over 12000 bytes keep the first 12000 and gain a truncation line, while exactly 12000
  // come back whole; the ".." in the path is resolved first.
  EXPECT_EQ(run("read_file", R"({"path":"sub/../sub/over.txt"})", dir.path()),
            std::string(12000, 'o') + "\n...[truncated]");

  // An absolute path reads anywhere, whatever the working folder.
  TempDir other;
  std::string abs = other.write("far.txt", "far away");
  EXPECT_EQ(run("read_file", R"({"path":")" + abs + R"("})", dir.path()), "far away");

  std::string missing = run("read_file", R"({"path":"ghost.txt"})", dir.path());
  // The error reads "open <path>: <reason>".
  EXPECT_EQ(missing, "open " + dir.path() + "/ghost.txt: No such file or directory");
  std::string folder = run("read_file", R"({"path":"sub"})", dir.path());
  EXPECT_NE(folder.find(dir.path() + "/sub"), std::string::npos) << folder;
}

TEST(AgentTools, WriteFileCreatesFoldersAndReportsTheCleanPath) {
  TempDir dir;
  // The reported path is cleaned, so "./" and "deep/.." drop out.
  std::string out = run("write_file", R"({"path":"new/./deep/../dir/f.txt","content":"hello\n"})", dir.path());
  std::string want = dir.path() + "/new/dir/f.txt";
  EXPECT_EQ(out, "wrote " + want);
  EXPECT_EQ(slurp(want), "hello\n");
  struct stat st {};
  ASSERT_EQ(::stat(want.c_str(), &st), 0);
  // Group and other write bits are masked off so the process umask cannot change the result; the
  // rest must match 0644.
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0644u & ~0022u);

  // Replaces an existing file; a missing content writes an empty file; a
  // non-text content is written in its printed form.
  EXPECT_EQ(run("write_file", R"({"path":"new/dir/f.txt"})", dir.path()), "wrote " + want);
  EXPECT_EQ(slurp(want), "");
  run("write_file", R"({"path":"n.txt","content":{"b":[1,2.5],"a":null}})", dir.path());
  // Non-string content is written in printedForm's output, with map keys sorted.
  EXPECT_EQ(slurp(dir.path() + "/n.txt"), "map[a:<nil> b:[1 2.5]]");

  // A parent that is a file cannot hold the new file.
  std::string blocked = run("write_file", R"({"path":"n.txt/x","content":"x"})", dir.path());
  EXPECT_NE(blocked.find(dir.path() + "/n.txt/x"), std::string::npos) << blocked;
  EXPECT_NE(blocked.find("Not a directory"), std::string::npos) << blocked;
}

TEST(AgentTools, RunCommandReportsExitCodeAndMergedOutput) {
  TempDir dir;
  struct Case {
    std::string command;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"pwd", "[exit 0]\n" + dir.path() + "\n"},
      {"echo out; echo err >&2; exit 3", "[exit 3]\nout\nerr\n"},
      {"head -c 8000 /dev/zero | tr '\\0' a", "[exit 0]\n" + std::string(8000, 'a')},
      {"head -c 20000 /dev/zero | tr '\\0' b; exit 2", "[exit 2]\n" + std::string(8000, 'b') + "\n...[truncated]"},
      {"kill -9 $$", "[exit -1]\n"},
      {"", "[exit 0]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(run("run_command", SortedJson{{"command", c.command}}.dump(), dir.path()), c.output);
  }
  // A working folder that does not exist means the shell cannot start.
  EXPECT_EQ(run("run_command", R"({"command":"echo hi"})", dir.path() + "/missing"), "[exit 1]\n");
}

TEST(AgentTools, RunCommandEndsWhenTheRunIsCancelled) {
  TempDir dir;
  CancelToken cancel;
  std::string out;
  auto started = std::chrono::steady_clock::now();
  // runTool blocks until the command ends or is cancelled, so it runs on its own thread.
  std::thread runner([&] {
    out = run("run_command", R"({"command":"echo started; sleep 600 & touch ready; sleep 600"})", dir.path(),
              &cancel);
  });
  // Cancelled once the command (and its background job) are running.
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() + "/ready"); }, std::chrono::seconds(30)));
  cancel.cancel();
  runner.join();
  // Finishing far under the 600-second sleeps shows cancelling does not wait for either of them.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  // Output written before the cancel is kept, and a cancelled command reports exit -1.
  EXPECT_EQ(out, "[exit -1]\nstarted\n");
}

TEST(AgentTools, NumberArgumentsTruncateAndTextReadsAsZero) {
  ::unsetenv("DISPLAY");  // the click goes nowhere
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"x":100.9,"y":20})", "clicked (100,20)"},
      {R"({"x":"100","y":5})", "clicked (0,5)"},
      {R"({"x":-3.7,"y":null})", "clicked (-3,0)"},
      {R"({"x":1e20,"y":-1e20})", "clicked (2147483647,-2147483648)"},
      {"{}", "clicked (0,0)"},
  };
  for (const auto& [args, out] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(run("mouse_click", args, ""), out);
  }
  EXPECT_EQ(run("keyboard_type", R"({"text":"hi"})", ""), "typed text");
  // With no display, listing windows prints null and a screenshot returns an error text.
  EXPECT_EQ(run("list_windows", "{}", ""), "null");
  EXPECT_EQ(run("screenshot", "{}", ""), "invalid screen dimensions");
}

TEST(AgentTools, UnknownNamesAreReportedAsWritten) {
  // Names must match exactly, so case variants and the empty name are unknown, and the name is
  // echoed as given.
  for (std::string name : {"Read_File", "READ_FILE", "delete_everything", ""})
    EXPECT_EQ(runTool(name, SortedJson(), "/tmp", nullptr), "unknown tool: " + name);
}

TEST(AgentTools, ResolvedPaths) {
  // Relative paths are joined to the working folder and cleaned, and ".." may climb above it;
  // absolute paths come back unchanged; an empty path gives the working folder without its
  // trailing slash.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/work", "a/b.txt", "/work/a/b.txt"},
      {"/work", "./a//b/../c.txt", "/work/a/c.txt"},
      {"/work", "../up.txt", "/up.txt"},
      {"/work", "/etc/hosts", "/etc/hosts"},
      {"/work", "/etc/../etc/hosts", "/etc/../etc/hosts"},  // absolute paths are used unchanged
      {"", "a/./b", "a/b"},
      {"/work/", "", "/work"},
  };
  for (const auto& [cwd, path, want] : cases) {
    SCOPED_TRACE(cwd + " + " + path);
    EXPECT_EQ(resolveToolPath(cwd, path), want);
  }
}

}  // namespace
