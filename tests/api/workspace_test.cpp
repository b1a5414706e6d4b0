// The workspace routes through the real server, on real folders and with the
// real git in throw-away repositories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "http/json.h"
#include "platform/child_process.h"
#include "support/test_server.h"

namespace fs = std::filesystem;

namespace {

// Percent-encodes a query value byte by byte: letters, digits and "-", "_", ".", "~", "/" pass
// through, and every other byte becomes "%" plus two upper-case hex digits. A space (0x20) becomes
// "%20" and the byte 0xE9 becomes "%E9". Leaving "/" as it is keeps whole paths readable in the
// URL.
std::string enc(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Walking the string as unsigned char keeps bytes above 0x7F non-negative, both for isalnum
    // and for the shift and mask that pick the two hex digits.
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') out += static_cast<char>(c);
    else out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

// A wrong status or content type is recorded as a failure, but the body is still parsed and
// returned so the caller's own checks still run.
SortedJson getJSON(const TestServer& s, const std::string& path, long status = 200) {
  auto r = s.get(path);
  EXPECT_EQ(r.status, status) << path << ": " << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  return SortedJson::parse(r.body);
}

// Runs a command line in `dir` for the test's own setup; fails the test on error.
void sh(const std::string& dir, const std::string& command) {
  // Spawned with sh -c so the setup steps can be chained with &&; any failing step makes the whole
  // line fail.
  SpawnOptions o;
  o.argv = {"sh", "-c", command};
  o.dir = dir;
  o.out = SpawnOptions::Output::Pipe;
  // Standard error shares the one pipe, so a failing git prints its complaint in the assertion
  // message.
  o.mergeErrIntoOut = true;
  // A fixed identity and a null global config let commits succeed on any machine, and keep the
  // user's own git settings out of the throw-away repositories.
  o.envAdd = {"GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@example.com", "GIT_COMMITTER_NAME=t",
              "GIT_COMMITTER_EMAIL=t@example.com", "GIT_CONFIG_GLOBAL=/dev/null"};
  auto child = ChildProcess::spawn(o);
  ASSERT_TRUE(child) << child.error();
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = child->stdoutPipe().read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  auto st = child->wait();
  // Inside a void helper an ASSERT only returns from sh; the failure is still recorded against the
  // test.
  ASSERT_TRUE(st.exited && st.code == 0) << command << ": " << out;
}

// Collects the "rel" of every row in reply order. A null "entries" (a listing with no rows) gives
// an empty vector.
std::vector<std::string> rels(const SortedJson& tree) {
  std::vector<std::string> out;
  if (tree["entries"].is_null()) return out;
  for (const auto& e : tree["entries"]) out.push_back(e["rel"]);
  return out;
}

TEST(WorkspaceTree, ListsOneLevelWithHiddenEntriesSortedAndAParentRow) {
  TempDir d;
  // ".git" and lower-case "node_modules" are expected to be left out, while "Node_Modules" is
  // listed, so the exclusion matches exact names only.
  for (const char* dir : {".git", "node_modules", "Node_Modules", "src", "Build"}) fs::create_directories(d.path() + "/" + dir);
  d.write("b.txt", "12345");
  d.write("A.txt", "");
  // Lies one level down, so it must not appear in the listing.
  d.write("src/deep.txt", "not listed");
  // A link to a folder is expected among the folders, between "Node_Modules" and "src".
  fs::create_directory_symlink(d.path() + "/src", d.path() + "/linked");
  TestServer s;

  auto r = s.get("/api/workspace/tree?path=" + enc(d.path()));
  ASSERT_EQ(r.status, 200) << r.body;
  // Replies keep their keys sorted and rows keep their field order.
  EXPECT_EQ(r.body.rfind("{\"cwd\":", 0), 0u) << r.body;
  // Checks the raw text so that the row's field order (path, rel, is_dir, size) is pinned, not
  // just its values.
  EXPECT_NE(r.body.find("{\"path\":\"" + d.path() + "/b.txt\",\"rel\":\"b.txt\",\"is_dir\":false,\"size\":5}"),
            std::string::npos)
      << r.body;
  auto tree = SortedJson::parse(r.body);
  EXPECT_EQ(tree["cwd"], d.path());
  // ".." comes first, then folders, then files, each group in byte order, so upper case sorts
  // before lower case: "Build" < "Node_Modules" < "linked" < "src", and "A.txt" < "b.txt".
  EXPECT_EQ(rels(tree), (std::vector<std::string>{"..", "Build", "Node_Modules", "linked", "src", "A.txt", "b.txt"}));
  const auto& parent = tree["entries"][0];
  EXPECT_EQ(parent["path"], fs::path(d.path()).parent_path().string());
  EXPECT_EQ(parent["is_dir"], true);
  EXPECT_EQ(parent["size"], 0);
}

TEST(WorkspaceTree, FollowsTheLastListingAndResolvesRelativePaths) {
  TempDir start, other;
  fs::create_directories(start.path() + "/sub");
  start.write("sub/x.txt", "x");
  TestServer s(ServerOptions{.cwd = start.path()});

  // The workspace starts as the process's working folder; blank means "current".
  EXPECT_EQ(getJSON(s, "/api/workspace/tree")["cwd"], start.path());
  // A relative path resolves against the current workspace, and the result becomes the new
  // workspace.
  EXPECT_EQ(getJSON(s, "/api/workspace/tree?path=sub")["cwd"], start.path() + "/sub");
  // Three encoded spaces count as blank, so the workspace stays at "sub".
  EXPECT_EQ(getJSON(s, "/api/workspace/tree?path=%20%20%20")["cwd"], start.path() + "/sub");
  // The surrounding spaces are trimmed and "/./" is normalised away, so the reply names the folder
  // itself.
  EXPECT_EQ(getJSON(s, "/api/workspace/tree?path=" + enc("  " + other.path() + "/./ "))["cwd"], other.path());
  EXPECT_EQ(getJSON(s, "/api/workspace/tree")["cwd"], other.path());
}

TEST(WorkspaceTree, TheRootHasNoParentRow) {
  TestServer s;
  auto tree = getJSON(s, "/api/workspace/tree?path=/");
  EXPECT_EQ(tree["cwd"], "/");
  auto names = rels(tree);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(std::count(names.begin(), names.end(), ".."), 0);
  bool seenFile = false;
  std::string previous;
  for (const auto& e : tree["entries"]) {
    // When the first file is reached, the comparison base is cleared, so file names are compared
    // only with other files and folder names only with folders.
    if (!e["is_dir"].get<bool>() && !seenFile) seenFile = true, previous.clear();
    EXPECT_FALSE(seenFile && e["is_dir"].get<bool>()) << "folder after a file: " << e["rel"];
    // Names must rise strictly within each group, so duplicates fail too.
    EXPECT_LT(previous, e["rel"].get<std::string>());
    previous = e["rel"];
  }
}

TEST(WorkspaceTree, MissingFoldersAndFilesAre404AndKeepTheWorkspace) {
  TempDir d;
  d.write("file.txt", "x");
  TestServer s(ServerOptions{.cwd = d.path()});
  // A plain file given as the folder gets the same 404 as a missing path.
  for (const std::string& bad : {d.path() + "/nope", d.path() + "/file.txt"}) {
    auto r = s.get("/api/workspace/tree?path=" + enc(bad));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "directory not found: " + bad + "\n");
  }
  // A failed listing must not move the workspace.
  EXPECT_EQ(getJSON(s, "/api/workspace/tree")["cwd"], d.path());
}

TEST(WorkspaceFile, ReadsAtMostOneMebibyte) {
  TempDir d;
  // 3 << 20 is three mebibytes. A digit at every 1000th byte makes a reply cut at the wrong
  // offset, or shifted, differ from the expected prefix.
  std::string big(3 << 20, 'a');
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('0' + (i / 1000) % 10);
  d.write("big.txt", big);
  d.write("latin1.txt", "caf\xe9\n");
  TestServer s(ServerOptions{.cwd = d.path()});

  auto file = getJSON(s, "/api/workspace/file?path=" + enc(d.path() + "/big.txt"));
  // 1048576 is 1 << 20, the limit named in the test.
  EXPECT_EQ(file["content"].get<std::string>(), big.substr(0, 1048576));
  // The path comes back as it was asked for, relative ones included.
  EXPECT_EQ(getJSON(s, "/api/workspace/file?path=latin1.txt"),
            SortedJson::parse(R"({"content":"caf\ufffd\n","path":"latin1.txt"})"));

  auto missing = s.get("/api/workspace/file?path=" + enc(d.path() + "/none.txt"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find(d.path() + "/none.txt"), std::string::npos) << missing.body;
  auto folder = s.get("/api/workspace/file?path=" + enc(d.path()));
  EXPECT_EQ(folder.status, 404) << folder.body;
  auto none = s.get("/api/workspace/file");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, "path required\n");
}

TEST(WorkspaceFile, ReadingAPipeDoesNotHang) {
  TempDir d;
  // Opening a FIFO that has no writer normally blocks a reader; here the server only has to answer
  // with 200.
  ASSERT_EQ(::mkfifo((d.path() + "/fifo").c_str(), 0644), 0);
  TestServer s;
  auto r = s.get("/api/workspace/file?path=" + enc(d.path() + "/fifo"));
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST(WorkspaceFile, SavesIntoNewFoldersAndRejectsOtherMethods) {
  TempDir d;
  TestServer s;
  std::string target = d.path() + "/new/deeper/main.cpp";
  Json body{{"path", target}, {"content", "int main() {}\n"}};
  auto r = s.post("/api/workspace/file", toJSON(body));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"saved\":true}\n");
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "int main() {}\n");
  // The new file is expected with mode 0644, and each created folder with mode 0755.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(fs::status(d.path() + "/new/deeper").permissions() & fs::perms::all, fs::perms(0755));

  // Saving again replaces the whole file.
  ASSERT_EQ(s.post("/api/workspace/file", toJSON(Json{{"path", target}, {"content", "x"}})).status, 200);
  EXPECT_EQ(fs::file_size(target), 1u);

  auto bad = s.post("/api/workspace/file", "{\"path\": 7}");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("cannot unmarshal number"), std::string::npos) << bad.body;
  // An empty body is not JSON, so it is a 400 as well.
  EXPECT_EQ(s.post("/api/workspace/file", "").status, 400);

  // A regular file where a parent folder is needed makes creating the folders fail, and the route
  // answers 500.
  d.write("blocker", "a file where a folder should be");
  auto blocked = s.post("/api/workspace/file", toJSON(Json{{"path", d.path() + "/blocker/x.txt"}, {"content", ""}}));
  EXPECT_EQ(blocked.status, 500) << blocked.body;

  HttpRequest put;
  put.method = "PUT";
  put.url = s.url("/api/workspace/file?path=" + enc(target));
  // The request carries the access key, so the 405 comes from the method and not from
  // authorisation.
  put.headers = {s.authHeader()};
  put.body = "{}";
  auto p = httpFetch(put);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status, 405);
  EXPECT_EQ(p->body, "method not allowed\n");
}

TEST(WorkspaceGit, StatusOfCleanChangedAndNonRepositories) {
  TempDir repo, plain;
  repo.write("a.txt", "one\n");
  sh(repo.path(), "git init -q && git add a.txt && git commit -qm init");
  TestServer s(ServerOptions{.cwd = repo.path()});

  EXPECT_EQ(getJSON(s, "/api/workspace/git")["status"], "clean");
  repo.write("a.txt", "two\n");
  repo.write("new.txt", "");
  // Short-format status lines, with the trailing newline trimmed.
  EXPECT_EQ(getJSON(s, "/api/workspace/git?path=" + enc(repo.path()))["status"], "M a.txt\n?? new.txt");
  EXPECT_EQ(getJSON(s, "/api/workspace/git?path=" + enc(plain.path()))["status"], "not a git repo");
  // A missing folder reads the same as a folder outside any repository.
  EXPECT_EQ(getJSON(s, "/api/workspace/git?path=" + enc(plain.path() + "/missing"))["status"], "not a git repo");
}

TEST(WorkspaceGit, DiffOfOneFileOrTheWholeTree) {
  TempDir repo, plain;
  repo.write("-n.txt", "old\n");
  repo.write("b.txt", "b\n");
  // "--" makes git take "-n.txt" as a path and not as an option.
  sh(repo.path(), "git init -q && git add -- -n.txt b.txt && git commit -qm init");
  repo.write("-n.txt", "new\n");
  repo.write("b.txt", "bb\n");
  TestServer s(ServerOptions{.cwd = repo.path()});

  // A name starting with a dash is still a path, not an option.
  std::string one = getJSON(s, "/api/workspace/diff?file=-n.txt")["diff"];
  EXPECT_NE(one.find("--- a/-n.txt\n+++ b/-n.txt\n"), std::string::npos) << one;
  EXPECT_NE(one.find("\n-old\n+new\n"), std::string::npos) << one;
  // The single-file diff must leave the other changed file out.
  EXPECT_EQ(one.find("b.txt"), std::string::npos) << one;

  std::string all = getJSON(s, "/api/workspace/diff?path=" + enc(repo.path()))["diff"];
  EXPECT_NE(all.find("+++ b/-n.txt"), std::string::npos);
  EXPECT_NE(all.find("+++ b/b.txt"), std::string::npos);
  // The whole-tree diff keeps git's last newline, unlike the status reply.
  EXPECT_EQ(all.back(), '\n');  // untrimmed

  // Discards both edits, so the workspace diff below is empty.
  sh(repo.path(), "git checkout -q -- .");
  EXPECT_EQ(getJSON(s, "/api/workspace/diff")["diff"], "");
  // Outside a repository the reply carries git's own complaint.
  std::string outside = getJSON(s, "/api/workspace/diff?path=" + enc(plain.path()))["diff"];
  EXPECT_FALSE(outside.empty());
}

}  // namespace
