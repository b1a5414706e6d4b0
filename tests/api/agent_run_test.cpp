// /api/agent/run and /api/agent/approve against the fake llama-server; every
// server stops its model server when it ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "http/json.h"
#include "support/llm_fake.h"
#include "support/test_server.h"

namespace {

// The system prompt the server must send, compared text for text with the first chat message. The
// tests append the "Active open editor file" and "Workspace CWD" lines themselves, so any change
// to the server's prompt wording must be copied here.
const std::string kPrompt =
    "You are TOVEL AGENT running locally on DeepSeek-V4-Pro 4B.\n"
    "You have tools available. When you need to call a tool, respond ONLY with a JSON block inside "
    "<tool_call>...</tool_call>:\n"
    "{\"name\":\"tool_name\",\"arguments\":{\"arg\":\"value\"}}\n\n"
    "Available tools:\n- list_dir(path)\n- read_file(path)\n- write_file(path, content)\n- run_command(command)\n"
    "- screenshot()\n- mouse_click(x, y, button)\n- keyboard_type(text)\n- list_windows()\n\n"
    "After receiving tool results, either call another tool or present your final concise answer.";

// Wraps one tool call in the tags the prompt asks the model to use. The args text is spliced in as
// is, so it must already be a JSON object; the default "{}" gives a call with no arguments.
std::string call(const std::string& name, const std::string& args = "{}") {
  return "<tool_call>{\"name\":\"" + name + "\",\"arguments\":" + args + "}</tool_call>";
}

// The workstation with the fake model server installed and scripted, and no
// display, so desktop tools touch nothing.
struct AgentServer {
  // Declared before server because members are built in order, so the log folder exists when the
  // server's options are computed. They are destroyed in reverse order, so the server and its
  // model server stop before the folders are removed.
  TempDir tmp;
  TempDir work;  // the process's folder, hence the default workspace
  // The fake appends one JSON line per event to this file; requests() and fakeEvents read it back
  // after each run.
  std::string log = tmp.path() + "/fake.jsonl";
  TestServer server;

  // A null replies value leaves the script unset, so the fake gives its default answer.
  // withEngine=false puts a PATH without the fake binary in place, which the missing-engine test
  // relies on. The model files are installed into the server's data folder before any test body
  // posts a run.
  explicit AgentServer(const SortedJson& replies, bool withEngine = true)
      : server(options(replies, withEngine, tmp.path() + "/fake.jsonl", work.path())) {
    installModelFiles(server.dataDir(), "deepseek-v4-pro-4b-q4");
  }

  static ServerOptions options(const SortedJson& replies, bool withEngine, const std::string& log,
                               const std::string& cwd) {
    ServerOptions o;
    // Which PATH is used decides whether llama-server can be found at all. The empty DISPLAY
    // leaves desktop tools without a display.
    o.env = {withEngine ? pathWithFakes() : pathWithoutFakes(), "FAKE_LLAMA_LOG=" + log, "DISPLAY="};
    // The whole script goes in as one JSON array; the fake answers request n with entry n, counted
    // over the server's life.
    if (!replies.is_null()) o.env.push_back("FAKE_LLAMA_REPLIES=" + replies.dump());
    // The process folder is what the prompt reports as the workspace when a request names no cwd.
    o.cwd = cwd;
    return o;
  }

  // The call returns only after the run's whole event stream has ended. A run that waits for an
  // approval would never end this way, so those tests use stream() instead.
  std::vector<SSEEvent> run(const SortedJson& body) {
    auto r = server.post("/api/agent/run", body.dump());
    EXPECT_EQ(r.status, 200);
    return parseSSE(r.body);
  }
  // Events are read one at a time while the test posts approvals between them, and the stream can
  // be dropped early with disconnect().
  std::unique_ptr<SSEStream> stream(const SortedJson& body) {
    return std::make_unique<SSEStream>(server.url("/api/agent/run"), body.dump());
  }
  // Returns the parsed reply; its "ok" is true only when the id was still waiting for a decision.
  SortedJson approve(const std::string& body) {
    auto r = server.post("/api/agent/approve", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return SortedJson::parse(r.body);
  }
  //! The messages of every chat request the model server received.
  std::vector<SortedJson> requests() {
    std::vector<SortedJson> out;
    for (auto& e : fakeEvents(log, "request")) out.push_back(e["body"]);
    return out;
  }
};

SortedJson data(const SSEEvent& e) { return SortedJson::parse(e.data); }

std::vector<std::string> names(const std::vector<SSEEvent>& events) {
  std::vector<std::string> out;
  for (auto& e : events) out.push_back(e.event);
  return out;
}

SortedJson message(const std::string& role, const std::string& content) {
  return {{"role", role}, {"content", content}};
}

}  // namespace

// With the default reply, a run with no tool call sends exactly one assistant event and then done.
TEST(AgentRun, PlainAnswerAndTheSystemMessage) {
  AgentServer s(nullptr);  // every reply is "Hello from the fake model."
  auto events = s.run({{"prompt", "hi"}});
  ASSERT_EQ(names(events), (std::vector<std::string>{"assistant", "done"}));
  EXPECT_EQ(events[0].data, R"({"text":"Hello from the fake model."})");
  EXPECT_EQ(events[1].data, R"({"ok":true})");

  // The second run names its own cwd and an active file. The prompt then gains an editor-file
  // line, and the request's cwd replaces the process folder in the workspace line.
  s.run({{"prompt", "fix it"}, {"mode", "coding"}, {"cwd", "/some/dir"}, {"active_file", "/some/dir/main.go"}});
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // SortedJson equality ignores key order. The raw-text checks below pin the order in which the
  // body is actually written.
  SortedJson first = {{"max_tokens", 1500},
                      {"messages",
                       {message("system", kPrompt + "\nWorkspace CWD: " + s.work.path()), message("user", "hi")}},
                      {"stream", false},
                      {"temperature", 0.3},
                      {"chat_template_kwargs", {{"enable_thinking", false}}}};
  EXPECT_EQ(reqs[0], first);
  // The switch comes last, after the fixed fields in their sorted order; the
  // request is authorised with the server's key.
  auto sent = fakeEvents(s.log, "request");
  const std::string text = sent[0]["body_text"];
  EXPECT_TRUE(text.starts_with(R"({"max_tokens":1500,"messages":[{"content":)")) << text;
  EXPECT_TRUE(text.ends_with(R"("stream":false,"temperature":0.3,"chat_template_kwargs":{"enable_thinking":false}})"))
      << text;
  // Only the header's length is pinned, a 7-character prefix plus 64 characters, so the key itself
  // can differ between servers.
  EXPECT_EQ(sent[0]["authorization"].get<std::string>().size(), 7u + 64u);
  EXPECT_EQ(reqs[1]["messages"],
            SortedJson({message("system", kPrompt + "\nActive open editor file: /some/dir/main.go\nWorkspace CWD: /some/dir"),
                        message("user", "fix it")}));
}

TEST(AgentRun, ToolTurnsRunTheFirstCallAndFeedTheModel) {
  // Reply one has text before its call. Reply two holds two calls, of which only the first runs.
  // Reply three has a trailing comma inside its JSON, so it is not taken as a call and becomes the
  // final answer.
  SortedJson replies = {
      "Let me look first.\n" + call("list_dir"),
      call("read_file", R"({"path":"a.txt"})") + "\n" + call("write_file", R"({"path":"b.txt","content":"x"})"),
      "Almost.\n<tool_call>{\"name\":\"list_dir\",\"arguments\":{},}</tool_call>",
  };
  AgentServer s(replies);
  TempDir cwd;
  cwd.write("a.txt", "alpha");
  cwd.write("sub/x", "");
  auto events = s.run({{"prompt", "look"}, {"cwd", cwd.path()}});
  ASSERT_EQ(names(events), (std::vector<std::string>{"tool_result", "tool_result", "assistant", "done"}));
  // Directories are listed with a trailing slash, so "sub" shows as "sub/".
  EXPECT_EQ(data(events[0]), SortedJson({{"tool", "list_dir"}, {"output", "a.txt\nsub/"}}));
  EXPECT_EQ(data(events[1]), SortedJson({{"tool", "read_file"}, {"output", "alpha"}}));
  EXPECT_EQ(data(events[2])["text"], replies[2]);
  // The write_file call in reply two never ran, because only the first call in a reply is
  // executed.
  EXPECT_FALSE(std::filesystem::exists(cwd.path() + "/b.txt"));

  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 3u);
  auto& history = reqs[2]["messages"];
  // There are six messages: system, user, then two assistant and tool-output pairs. Each tool
  // output goes back as a user message headed "[Tool name output]".
  ASSERT_EQ(history.size(), 6u);
  EXPECT_EQ(history[2], message("assistant", replies[0]));
  EXPECT_EQ(history[3], message("user", "[Tool list_dir output]\na.txt\nsub/"));
  EXPECT_EQ(history[4], message("assistant", replies[1]));
  EXPECT_EQ(history[5], message("user", "[Tool read_file output]\nalpha"));
}

TEST(AgentRun, TwelveToolTurnsEndWithDoneOnly) {
  // The script holds one entry, and that same reply answers every request, so the model asks for a
  // tool on every turn.
  AgentServer s(SortedJson{call("list_dir", R"({"path":"/"})")});
  auto events = s.run({{"prompt", "loop"}});
  // After twelve tool turns the run stops with done alone: there are twelve tool_result events,
  // one done and no assistant event.
  ASSERT_EQ(events.size(), 13u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(events[i].event, "tool_result") << i;
  EXPECT_EQ(events[12].event, "done");
  EXPECT_EQ(s.requests().size(), 12u);
}

TEST(AgentRun, ApprovalsAreAskedOnlyForToolsThatChangeTheMachine) {
  // The approval rule matches names exactly, so "Run_Command" is not gated and runs as an ordinary
  // tool turn. mouse_drag and keyboard_press are gated even though the prompt does not list them.
  const std::vector<std::pair<std::string, bool>> tools = {
      {"write_file", true},   {"run_command", true},  {"mouse_click", true},  {"keyboard_type", true},
      {"mouse_drag", true},   {"keyboard_press", true}, {"list_dir", false},  {"read_file", false},
      {"screenshot", false},  {"list_windows", false}, {"Run_Command", false},
  };
  // Eleven tool turns and the answer fit in the twelve turns of a run.
  // The fake counts requests over the server's life: one script for two runs.
  SortedJson replies = SortedJson::array();
  for (int run = 0; run < 2; ++run) {
    // Each call carries both a path and a command, so whichever one a tool reads is present.
    for (auto& [name, _] : tools) replies.push_back(call(name, R"({"path":"f.txt","command":"true"})"));
    replies.push_back("finished");
  }
  AgentServer s(replies);
  TempDir cwd;

  // Asked: every request is denied, so nothing runs.
  auto stream = s.stream({{"prompt", "go"}, {"cwd", cwd.path()}});
  for (auto& [name, needs] : tools) {
    SCOPED_TRACE(name);
    auto e = stream->next();
    ASSERT_TRUE(e);
    if (needs) {
      ASSERT_EQ(e->event, "approval_required");
      EXPECT_EQ(data(*e)["tool"], name);
      // The summary lists the arguments as key:value pairs sorted by key inside "map[...]".
      EXPECT_EQ(data(*e)["summary"], "map[command:true path:f.txt]");
      EXPECT_EQ(s.approve(SortedJson{{"id", data(*e)["id"]}, {"allow", false}}.dump())["ok"], true);
      e = stream->next();
      ASSERT_TRUE(e);
      EXPECT_EQ(data(*e), SortedJson({{"tool", name}, {"output", "DENIED by user"}}));
    }
    EXPECT_EQ(e->event, "tool_result");
  }
  // The twelfth reply of this run, "finished", is the model's answer once the eleven tool turns
  // are done.
  EXPECT_EQ(names(stream->rest()), (std::vector<std::string>{"assistant", "done"}));
  // The write_file call was denied, so the file never appeared.
  EXPECT_FALSE(std::filesystem::exists(cwd.path() + "/f.txt"));

  // Auto-approved: nothing is asked and the changing tools run.
  auto events = s.run({{"prompt", "go"}, {"cwd", cwd.path()}, {"auto_approve", true}});
  auto kinds = names(events);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "approval_required"), 0);
  // Eleven tool results, plus the assistant event and done, make 13 events.
  EXPECT_EQ(events.size(), tools.size() + 2);
  // The first two tools in the list are write_file and run_command "true". The first writes into
  // the request's cwd; the second exits 0 and prints nothing.
  EXPECT_EQ(data(events[0])["output"], "wrote " + cwd.path() + "/f.txt");
  EXPECT_EQ(data(events[1])["output"], "[exit 0]\n");
}

TEST(AgentRun, DecisionsReachTheRunAndTheModel) {
  SortedJson replies = {
      call("run_command", R"({"command":"echo made > made.txt; echo hi"})"),
      call("run_command", R"({"command":"echo no > denied.txt"})"),
      call("keyboard_type", R"({"text":"secret"})"),
      "All done.",
  };
  AgentServer s(replies);
  TempDir cwd;
  auto stream = s.stream({{"prompt", "work"}, {"cwd", cwd.path()}});

  auto ask = stream->next();
  ASSERT_TRUE(ask);
  ASSERT_EQ(ask->event, "approval_required");
  std::string id = data(*ask)["id"];
  EXPECT_TRUE(id.starts_with("apr_")) << id;
  // The summary shows the command text as the model sent it, shell operators included.
  EXPECT_EQ(data(*ask)["summary"], "map[command:echo made > made.txt; echo hi]");
  // Each id can be decided once.
  EXPECT_EQ(s.approve(R"({"id":")" + id + R"(","allow":true})"), SortedJson({{"ok", true}}));
  // A second decision on the same id gets ok false, and the first decision (allow) stands.
  EXPECT_EQ(s.approve(R"({"id":")" + id + R"(","allow":true})"), SortedJson({{"ok", false}}));
  auto result = stream->next();
  ASSERT_TRUE(result);
  // Command output is "[exit N]\n" followed by stdout. made.txt appearing in cwd shows the command
  // ran in the request's folder.
  EXPECT_EQ(data(*result), SortedJson({{"tool", "run_command"}, {"output", "[exit 0]\nhi\n"}}));
  EXPECT_TRUE(std::filesystem::exists(cwd.path() + "/made.txt"));

  ask = stream->next();
  ASSERT_TRUE(ask);
  EXPECT_EQ(s.approve(SortedJson{{"id", data(*ask)["id"]}, {"allow", false}}.dump())["ok"], true);
  EXPECT_EQ(data(*stream->next())["output"], "DENIED by user");

  // No "allow" member is a denial.
  ask = stream->next();
  ASSERT_TRUE(ask);
  EXPECT_EQ(data(*ask)["tool"], "keyboard_type");
  // The body has only an id; a decision without "allow" counts as a denial.
  EXPECT_EQ(s.approve(SortedJson{{"id", data(*ask)["id"]}}.dump())["ok"], true);
  EXPECT_EQ(data(*stream->next())["output"], "DENIED by user");
  EXPECT_EQ(names(stream->rest()), (std::vector<std::string>{"assistant", "done"}));
  EXPECT_FALSE(std::filesystem::exists(cwd.path() + "/denied.txt"));

  auto history = s.requests().back()["messages"];
  // There are eight messages: system, user, then three assistant and user pairs. A denied call is
  // reported to the model with a fixed sentence, not in the "[Tool ...]" form.
  ASSERT_EQ(history.size(), 8u);
  EXPECT_EQ(history[3], message("user", "[Tool run_command output]\n[exit 0]\nhi\n"));
  EXPECT_EQ(history[5], message("user", "Tool execution denied by user."));
  EXPECT_EQ(history[7], message("user", "Tool execution denied by user."));

  // This id is not waiting for a decision, so the reply is ok false rather than an error status.
  EXPECT_EQ(s.approve(R"({"id":"apr_1"})"), SortedJson({{"ok", false}}));
  // An id of the wrong JSON type is rejected with status 400 and the decoder's error text.
  auto bad = s.server.post("/api/agent/approve", R"({"id":5})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "json: cannot unmarshal number into Go struct field ApprovalDecision.id of type string\n");
}

TEST(AgentRun, FailuresEndTheRunWithOneError) {
  {
    // Without the fake binary on PATH, the run fails before any chat request is made.
    AgentServer s(nullptr, /*withEngine=*/false);
    auto events = s.run({{"prompt", "hi"}});
    ASSERT_EQ(names(events), std::vector<std::string>{"error"});
    EXPECT_EQ(data(events[0])["error"], "llama-server binary not installed. Open Model Store to install llama.cpp.");
    EXPECT_TRUE(s.requests().empty());

    // A prompt of the wrong type is rejected with 400 before any stream starts.
    auto bad = s.server.post("/api/agent/run", R"({"prompt":1})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "json: cannot unmarshal number into Go struct field AgentRunRequest.prompt of type string\n");
  }
  // A script entry that is an object makes the fake answer with that HTTP status. The server's
  // error text carries the fake's response body, which contains "fake failure".
  SortedJson replies = {SortedJson{{"status", 500}}};
  AgentServer s(replies);
  auto events = s.run({{"prompt", "hi"}});
  ASSERT_EQ(names(events), std::vector<std::string>{"error"});
  std::string error = data(events[0])["error"];
  EXPECT_TRUE(error.starts_with("LLM response error: {")) << error;
  EXPECT_NE(error.find("fake failure"), std::string::npos) << error;
}

TEST(AgentRun, ACommandThatNeverEndsIsEndedWhenThePageGoesAway) {
  // The shell writes its own pid and then sleeps, so the tool call cannot finish on its own.
  // auto_approve keeps the run from pausing.
  SortedJson replies = {call("run_command", R"({"command":"echo $$ > pid; sleep 600"})"), "never asked"};
  AgentServer s(replies);
  TempDir cwd;
  {
    auto stream = s.stream({{"prompt", "serve"}, {"cwd", cwd.path()}, {"auto_approve", true}});
    ASSERT_TRUE(eventually([&] { return s.requests().size() == 1 && std::filesystem::exists(cwd.path() + "/pid"); }));
    // The pid file can exist before the number is written into it, so the test waits until a
    // positive pid can be read.
    ASSERT_TRUE(eventually([&] {
      std::ifstream in(cwd.path() + "/pid");
      int pid = 0;
      return (in >> pid) && pid > 0;
    }));
    // The page drops its connection while the command is still running.
    stream->disconnect();
  }
  int pid = 0;
  std::ifstream(cwd.path() + "/pid") >> pid;
  // Dropping the page must end the sleeping shell as well.
  EXPECT_TRUE(eventually([&] { return !processAlive(pid); }));
  // The run stops at the next turn's start: once the server has closed the
  // connection its handler has returned, and the model was not asked again.
  ASSERT_TRUE(eventually([&] { return s.server.openConnections() == 0; }));
  EXPECT_EQ(s.requests().size(), 1u);
}
