// Every child runs in a job object of its own that kills its whole tree
// when the job's last handle closes: on kill(), when the owner lets go, and
// when the workstation itself ends, however it ends. The job plays the part
// of the POSIX process group and of PR_SET_PDEATHSIG.
//
// Output pipes are named pipes whose read end is opened for overlapped I/O
// (pipe_win32.cpp waits on them together with a cancellation); the child
// gets plain synchronous write ends. Only the three standard handles are
// inherited, never anything else the workstation has open.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/child_process.h"
#include "platform/look_path.h"
#include "platform/random.h"
#include "platform/text.h"
#include "platform/wide_win32.h"

namespace {

// What we report for a child that we ended, as POSIX reports SIGKILL.
constexpr int kKilledSignal = 9;
constexpr DWORD kPipeBufferBytes = 1 << 20;

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(Handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    std::swap(h, o.h);
    return *this;
  }
  ~Handle() {
    if (h) ::CloseHandle(h);
  }
  HANDLE release() { return std::exchange(h, nullptr); }
};

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  return sa;
}

// One output pipe: our overlapped read end and the child's inheritable write
// end. The name carries random bytes so no other program can guess it and
// connect first.
bool makePipe(Handle& read, Handle& write) {
  static std::atomic<unsigned> counter{0};
  auto salt = secureRandomHex(8);
  if (!salt) return false;
  std::wstring name = L"\\\\.\\pipe\\tovel-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter++) + L"-" + widen(*salt);
  read = Handle(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, kPipeBufferBytes, 0,
                                   nullptr));
  if (!read.h) return false;
  SECURITY_ATTRIBUTES sa = inheritable();
  write = Handle(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return write.h != nullptr;
}

//! One argument as the C runtime's command-line parser (CommandLineToArgvW)
//! reads it back: quoted when needed, backslashes doubled only before a quote.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++slashes;
      ++i;
    }
    if (i == arg.size()) {
      out.append(slashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(slashes * 2 + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    out += arg[i];
  }
  out += L'"';
  return out;
}

std::wstring commandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += L' ';
    line += quoteArgument(widen(a));
  }
  return line;
}

// Our environment with `adds` set on top; names compare without case, as
// Windows does.
std::wstring environmentBlock(const std::vector<std::string>& adds) {
  std::vector<std::wstring> entries;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (wchar_t* p = env; *p; p += wcslen(p) + 1) entries.emplace_back(p);
    ::FreeEnvironmentStringsW(env);
  }
  for (const std::string& add : adds) {
    size_t eq = add.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = add.substr(0, eq + 1);
    std::erase_if(entries, [&](const std::wstring& e) { return iequalsPrefix(narrow(e), name); });
    entries.push_back(widen(add));
  }
  std::wstring block;
  for (const std::wstring& e : entries) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

std::string pathFromEnvironment(const std::vector<std::string>& adds) {
  std::string value = environmentValue("PATH");
  for (const std::string& add : adds)
    if (iequalsPrefix(add, "PATH=")) value = add.substr(5);
  return value;
}

bool isBatchFile(const std::string& path) {
  return path.size() > 4 && (iequals(path.substr(path.size() - 4), ".bat") || iequals(path.substr(path.size() - 4), ".cmd"));
}

BOOL CALLBACK closeWindowOf(HWND hwnd, LPARAM pid) {
  DWORD owner = 0;
  ::GetWindowThreadProcessId(hwnd, &owner);
  if (owner == static_cast<DWORD>(pid)) ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

struct ChildProcess::State {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  DWORD pid = 0;
  mutable std::mutex mu;  // guards reaped/killed/status
  std::mutex waitMu;      // one waiter collects the status, the others queue
  bool reaped = false;
  mutable bool killed = false;
  ExitStatus status;
  ~State() {
    // Closing the job ends whatever the child left running in it.
    if (job) ::CloseHandle(job);
    if (process) ::CloseHandle(process);
  }
};

std::expected<ChildProcess, std::string> ChildProcess::spawn(const SpawnOptions& opts) {
  if (opts.argv.empty()) return std::unexpected("exec: no command");
  const std::string& name = opts.argv[0];
  std::string exe = lookPathIn(name, pathFromEnvironment(opts.envAdd));
  if (exe.empty()) {
    if (name.find_first_of("/\\") != std::string::npos)
      return std::unexpected("fork/exec " + name + ": The system cannot find the file specified");
    return std::unexpected("exec: \"" + name + "\": executable file not found in %PATH%");
  }
  // cmd.exe would parse a batch file's arguments again by its own rules, so
  // a crafted argument could run a second command.
  if (isBatchFile(exe)) return std::unexpected("fork/exec " + exe + ": batch files are not started directly");

  SECURITY_ATTRIBUTES sa = inheritable();
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr));
  if (!nul.h) return std::unexpected("open NUL: " + lastErrorText());
  Handle outRead, outWrite, errRead, errWrite, stdOut, stdErr;
  if (opts.out == SpawnOptions::Output::Pipe && !makePipe(outRead, outWrite))
    return std::unexpected("pipe: " + lastErrorText());
  if (opts.err == SpawnOptions::Output::Pipe && !opts.mergeErrIntoOut && !makePipe(errRead, errWrite))
    return std::unexpected("pipe: " + lastErrorText());
  // Our own standard handles, shared on request; a GUI-subsystem process
  // often has none, and then the child writes to NUL.
  auto ours = [](DWORD which) {
    HANDLE h = ::GetStdHandle(which), dup = nullptr;
    if (h && h != INVALID_HANDLE_VALUE)
      ::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return Handle(dup);
  };
  if (opts.out == SpawnOptions::Output::Inherit) stdOut = ours(STD_OUTPUT_HANDLE);
  if (opts.err == SpawnOptions::Output::Inherit) stdErr = ours(STD_ERROR_HANDLE);
  auto pick = [&](SpawnOptions::Output o, Handle& pipe, Handle& inherited) {
    if (o == SpawnOptions::Output::Pipe) return pipe.h;
    if (o == SpawnOptions::Output::Inherit && inherited.h) return inherited.h;
    return nul.h;
  };
  HANDLE out = pick(opts.out, outWrite, stdOut);
  HANDLE err = opts.mergeErrIntoOut ? out : pick(opts.err, errWrite, stdErr);

  std::vector<HANDLE> inherit = {nul.h};
  for (HANDLE h : {out, err})
    if (std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrStore(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStore.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize))
    return std::unexpected("fork/exec " + exe + ": " + lastErrorText());
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { ::DeleteProcThreadAttributeList(a); }
  } attrGuard{attrs};
  ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                              inherit.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.h;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = attrs;

  Handle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job.h || !::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return std::unexpected("fork/exec " + exe + ": job object: " + lastErrorText());

  std::wstring app = widen(exe);
  std::wstring line = commandLine(opts.argv);
  std::wstring env = environmentBlock(opts.envAdd);
  std::wstring dir = widen(opts.dir);
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so not even its first instant runs
  // outside it. Console programs get no window of their own.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_NO_WINDOW;
  if (!::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, flags, env.data(),
                        opts.dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi)) {
    DWORD e = ::GetLastError();
    if (e == ERROR_DIRECTORY || (!opts.dir.empty() && e == ERROR_PATH_NOT_FOUND))
      return std::unexpected("chdir " + opts.dir + ": " + windowsErrorText(e));
    return std::unexpected("fork/exec " + exe + ": " + windowsErrorText(e));
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  if (!::AssignProcessToJobObject(job.h, process.h)) {
    std::string why = lastErrorText();
    ::TerminateProcess(process.h, 1);
    return std::unexpected("fork/exec " + exe + ": job object: " + why);
  }
  ::ResumeThread(thread.h);

  ChildProcess cp;
  cp.m_state = std::make_shared<State>();
  cp.m_state->process = process.release();
  cp.m_state->job = job.release();
  cp.m_state->pid = pi.dwProcessId;
  cp.m_out = ReadEnd(reinterpret_cast<ReadEnd::Native>(outRead.release()));
  cp.m_err = ReadEnd(reinterpret_cast<ReadEnd::Native>(errRead.release()));
  return cp;
}

int64_t ChildProcess::processId() const { return m_state ? static_cast<int64_t>(m_state->pid) : -1; }

void ChildProcess::killState(const State& s) {
  std::lock_guard lock(s.mu);
  if (s.reaped) return;
  if (::WaitForSingleObject(s.process, 0) == WAIT_TIMEOUT) s.killed = true;
  ::TerminateJobObject(s.job, 1);
}

ExitStatus ChildProcess::waitState(State& s) {
  std::lock_guard waitLock(s.waitMu);
  {
    std::lock_guard lock(s.mu);
    if (s.reaped) return s.status;
  }
  ::WaitForSingleObject(s.process, INFINITE);
  std::lock_guard lock(s.mu);
  DWORD code = 0;
  ::GetExitCodeProcess(s.process, &code);
  s.reaped = true;
  if (s.killed) {
    s.status.signal = kKilledSignal;
  } else {
    s.status.exited = true;
    s.status.code = static_cast<int>(code);
  }
  return s.status;
}

std::optional<ExitStatus> ChildProcess::waitStateFor(State& s, std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(s.mu);
    if (s.reaped) return s.status;
  }
  auto ms = std::max<long long>(0, timeout.count());
  DWORD wait = ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
  if (::WaitForSingleObject(s.process, wait) != WAIT_OBJECT_0) return std::nullopt;
  return waitState(s);
}

// Windows has no SIGTERM: a program with windows is asked to close them, as
// taskkill does without /F; a console program is ended after the grace.
ExitStatus ChildProcess::terminateState(State& s, std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(s.mu);
    if (s.reaped) return s.status;
    ::EnumWindows(closeWindowOf, static_cast<LPARAM>(s.pid));
  }
  if (auto st = waitStateFor(s, grace)) return *st;
  killState(s);
  return waitState(s);
}

void ChildProcess::kill() const {
  if (m_state) killState(*m_state);
}

ExitStatus ChildProcess::wait() const {
  if (!m_state) return {};
  return waitState(*m_state);
}

std::optional<ExitStatus> ChildProcess::waitFor(std::chrono::milliseconds timeout) const {
  if (!m_state) return ExitStatus{};
  return waitStateFor(*m_state, timeout);
}

ExitStatus ChildProcess::terminate(std::chrono::milliseconds grace) const {
  if (!m_state) return {};
  return terminateState(*m_state, grace);
}

bool ChildProcess::running() const {
  if (!m_state) return false;
  std::lock_guard lock(m_state->mu);
  return !m_state->reaped;
}
