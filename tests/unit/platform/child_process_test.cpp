/*
 * Tests ChildProcess::spawn against real shell commands, reading output through stdoutPipe and the
 * end through wait, plus the path helpers cleanPath, joinPath, baseName and dirName. The cases
 * check argv, working folder, added environment and merged stderr; the exact error texts for a
 * missing program and a missing folder; that kill ends the whole process group while two threads
 * wait; and that no stray descriptor reaches the child.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/paths.h"

namespace {

// Reads until read returns zero or a negative value, so it blocks until every holder of the write
// end has gone.
std::string readAll(ReadEnd& pipe) {
  std::string out;
  char buf[4096];
  std::ptrdiff_t n;
  while ((n = pipe.read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(ChildProcess, RunsWithArgvFolderAndEnvironment) {
  SpawnOptions opts;
  // With sh -c the word after the script becomes $0, so "ignored" never shows up in the output.
  opts.argv = {"sh", "-c", "pwd; echo \"$GREETING\"; echo oops >&2; exit 3", "ignored"};
  opts.dir = "/tmp";
  opts.envAdd = {"GREETING=hello world"};
  opts.out = SpawnOptions::Output::Pipe;
  opts.mergeErrIntoOut = true;
  auto child = ChildProcess::spawn(opts);
  ASSERT_TRUE(child) << child.error();
  // stderr shares the pipe, so "oops" arrives after the two stdout lines, in write order.
  EXPECT_EQ(readAll(child->stdoutPipe()), "/tmp\nhello world\noops\n");
  auto status = child->wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 3);
}

TEST(ChildProcess, ReportsStartFailuresAsErrors) {
  SpawnOptions missing;
  missing.argv = {"no-such-program-here"};
  auto a = ChildProcess::spawn(missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "exec: \"no-such-program-here\": executable file not found in $PATH");

  SpawnOptions badDir;
  badDir.argv = {"true"};
  badDir.dir = "/no/such/folder";
  auto b = ChildProcess::spawn(badDir);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "chdir /no/such/folder: No such file or directory");
}

TEST(ChildProcess, KillEndsTheGroupAndSeveralThreadsMayWait) {
  SpawnOptions opts;
  // The grandchild holds the pipe open: killing only the shell would hang a reader.
  opts.argv = {"sh", "-c", "sleep 100 & sleep 100"};
  opts.out = SpawnOptions::Output::Pipe;
  auto child = ChildProcess::spawn(opts);
  ASSERT_TRUE(child);
  ExitStatus seen;
  std::thread waiter([&] { seen = child->wait(); });
  child->kill();
  ExitStatus mine = child->wait();
  waiter.join();
  EXPECT_FALSE(mine.exited);
  EXPECT_EQ(mine.signal, 9);
  // exitCode() gives -1 for a child ended by a signal, and the second waiter sees that same end.
  EXPECT_EQ(seen.exitCode(), -1);
  EXPECT_EQ(readAll(child->stdoutPipe()), "");  // end of file: the whole group is gone
  EXPECT_FALSE(child->running());
}

TEST(ChildProcess, DoesNotLeakDescriptors) {
  int spare = ::dup(0);  // not close-on-exec
  SpawnOptions opts;
  opts.argv = {"sh", "-c", "ls /proc/self/fd | wc -l"};
  opts.out = SpawnOptions::Output::Pipe;
  auto child = ChildProcess::spawn(opts);
  ASSERT_TRUE(child);
  // 0, 1, 2 and the descriptor ls opens for the listing.
  EXPECT_EQ(std::stoi(readAll(child->stdoutPipe())), 4);
  ::close(spare);
}

TEST(Paths, CleanAndJoin) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a//b/./c/", "/a/b/c"}, {"/../x", "/x"}, {"a/../..", ".."}, {"", "."}, {"/", "/"}, {"a/b/../c", "a/c"},
  };
  // An empty path cleans to ".", ".." above the root is dropped, and a relative path keeps the
  // ".." it cannot resolve.
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << in;
  EXPECT_EQ(joinPath("/data/", "engines", "llama"), "/data/engines/llama");
  EXPECT_EQ(baseName("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(dirName("/a/b/c.txt"), "/a/b");
}

}  // namespace
