#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <functional>
#include <future>
#include <queue>
#include <thread>

#include "platform/look_path.h"
#include "platform/unique_fd_posix.h"

extern char** environ;

namespace {

// The thread all children are forked from. PR_SET_PDEATHSIG fires when this
// thread ends, so it lives until the process exits; its owner is a static
// whose destructor stops and joins it then (children still running die with
// it, as they would with the process).
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner s;
    return s;
  }
  //! Runs `fn` on the spawner thread; false when the spawner has stopped.
  bool run(const std::function<void()>& fn) {
    std::packaged_task<void()> task(fn);
    auto done = task.get_future();
    {
      std::lock_guard lock(m_mu);
      if (m_stopping) return false;
      m_jobs.push([&task] { task(); });
    }
    m_cv.notify_one();
    done.get();
    return true;
  }
  ~Spawner() {
    {
      std::lock_guard lock(m_mu);
      m_stopping = true;
    }
    m_cv.notify_one();
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  Spawner() : m_thread([this] { loop(); }) {}
  void loop() {
    pthread_setname_np(pthread_self(), "spawner");
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(m_mu);
        m_cv.wait(lock, [&] { return !m_jobs.empty() || m_stopping; });
        if (m_jobs.empty()) return;  // stopping, and every queued job ran
        job = std::move(m_jobs.front());
        m_jobs.pop();
      }
      job();
    }
  }
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::queue<std::function<void()>> m_jobs;
  bool m_stopping = false;
  std::thread m_thread;  // last: started once the queue exists
};

struct PipePair {
  UniqueFd read, write;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
  }
};

}  // namespace

struct ChildProcess::State {
  pid_t pid = -1;
  UniqueFd pidfd;         // readable once the child has ended; may be invalid
  mutable std::mutex mu;  // guards reaped/status; held while signalling
  std::mutex waitMu;      // one waiter reaps, the others queue behind it
  bool reaped = false;
  ExitStatus status;
};

std::expected<ChildProcess, std::string> ChildProcess::spawn(const SpawnOptions& opts) {
  if (opts.argv.empty()) return std::unexpected("exec: no command");
  // Resolve against the environment the child will see.
  std::string pathValue;
  if (const char* p = std::getenv("PATH")) pathValue = p;
  for (const auto& e : opts.envAdd)
    if (e.rfind("PATH=", 0) == 0) pathValue = e.substr(5);
  const std::string& name = opts.argv[0];
  std::string exe = lookPathIn(name, pathValue);
  if (exe.empty()) {
    if (name.find('/') != std::string::npos)
      return std::unexpected("fork/exec " + name + ": no such file or directory");
    return std::unexpected("exec: \"" + name + "\": executable file not found in $PATH");
  }

  // Everything the child needs is built before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<char*> argv;
  for (const auto& a : opts.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& add : opts.envAdd) {
      auto eq = add.find('=');
      if (eq != std::string::npos && entry.substr(0, eq + 1) == std::string_view(add).substr(0, eq + 1))
        replaced = true;
    }
    if (!replaced) envStore.emplace_back(entry);
  }
  for (const auto& add : opts.envAdd) envStore.push_back(add);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  PipePair out, err, status;
  if (opts.out == SpawnOptions::Output::Pipe && !out.open()) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  if (opts.err == SpawnOptions::Output::Pipe && !opts.mergeErrIntoOut && !err.open())
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  if (!status.open()) return std::unexpected(std::string("pipe: ") + std::strerror(errno));

  const char* dir = opts.dir.empty() ? nullptr : opts.dir.c_str();
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int outFd = opts.out == SpawnOptions::Output::Pipe ? out.write.get()
              : opts.out == SpawnOptions::Output::Inherit ? 1 : devnull;
  int errFd = opts.mergeErrIntoOut ? outFd
              : opts.err == SpawnOptions::Output::Pipe ? err.write.get()
              : opts.err == SpawnOptions::Output::Inherit ? 2 : devnull;
  int statusFd = status.write.get();
  pid_t parentPid = ::getpid();

  pid_t pid = -1;
  int forkErr = 0;
  bool ran = Spawner::instance().run([&] {
    pid = ::fork();
    forkErr = errno;
    if (pid != 0) return;
    // Child.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parentPid) ::_exit(127);
    // An ignored signal stays ignored across exec, and a blocked one stays
    // blocked: without this every child would inherit our SIGPIPE ignore (a
    // pipeline like `yes | head -1` would then spin or print "Broken pipe")
    // and whatever else the process or its libraries ignore. Caught signals
    // fall back to their defaults on exec by themselves.
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_IGN) continue;
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    auto fail = [&](const char* what) {
      int e = errno;
      char buf[64];
      int n = 0;
      for (const char* p = what; *p && n < 40; ++p) buf[n++] = *p;
      buf[n++] = ':';
      unsigned v = static_cast<unsigned>(e);
      char digits[12];
      int d = 0;
      do { digits[d++] = static_cast<char>('0' + v % 10); v /= 10; } while (v);
      while (d) buf[n++] = digits[--d];
      (void)!::write(statusFd, buf, n);
      ::_exit(127);
    };
    if (::dup2(devnull, 0) < 0) fail("dup2");
    // dup2 onto the same number keeps the close-on-exec flag; clear it.
    auto place = [&](int from, int to) {
      if (from == to) {
        int flags = ::fcntl(to, F_GETFD);
        ::fcntl(to, F_SETFD, flags & ~FD_CLOEXEC);
      } else if (::dup2(from, to) < 0) {
        fail("dup2");
      }
    };
    place(outFd, 1);
    place(errFd, 2);
    if (dir && ::chdir(dir) != 0) fail("chdir");
    // Undeclared descriptors must not leak into the child, except the status
    // pipe, which closes itself on exec.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != statusFd) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) ::close(fd);
      }
    ::syscall(SYS_close_range, 1024U, ~0U, 0U);
    ::execve(exe.c_str(), argv.data(), envp.data());
    fail("exec");
  });
  if (devnull >= 0) ::close(devnull);
  if (!ran) return std::unexpected("fork/exec " + exe + ": the process is shutting down");
  if (pid < 0) return std::unexpected(std::string("fork/exec ") + exe + ": " + std::strerror(forkErr));
  status.write.reset();
  out.write.reset();
  err.write.reset();

  char buf[64];
  ssize_t n;
  do n = ::read(status.read.get(), buf, sizeof buf); while (n < 0 && errno == EINTR);
  if (n > 0) {
    std::string msg(buf, static_cast<size_t>(n));
    int code = std::atoi(msg.substr(msg.find(':') + 1).c_str());
    ::waitpid(pid, nullptr, 0);
    if (msg.rfind("chdir", 0) == 0)
      return std::unexpected("chdir " + opts.dir + ": " + std::strerror(code));
    return std::unexpected("fork/exec " + exe + ": " + std::strerror(code));
  }

  ChildProcess cp;
  cp.m_state = std::make_shared<State>();
  cp.m_state->pid = pid;
  // Not yet reaped, so the id cannot have been reused. Without pidfd (an old
  // kernel) timed waits fall back to short sleeps.
  cp.m_state->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  cp.m_out = ReadEnd(out.read.release());
  cp.m_err = ReadEnd(err.read.release());
  return cp;
}

int64_t ChildProcess::processId() const { return m_state ? m_state->pid : -1; }

void ChildProcess::killState(const State& s) {
  std::lock_guard lock(s.mu);
  if (s.reaped || s.pid <= 0) return;
  ::kill(-s.pid, SIGKILL);
  ::kill(s.pid, SIGKILL);
}

ExitStatus ChildProcess::waitState(State& s) {
  std::lock_guard waitLock(s.waitMu);
  {
    std::lock_guard lock(s.mu);
    if (s.reaped) return s.status;
  }
  // Wait without reaping first, so that kill() never signals a recycled pid.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard lock(s.mu);
  int raw = 0;
  while (::waitpid(s.pid, &raw, 0) < 0 && errno == EINTR) {
  }
  s.reaped = true;
  if (WIFEXITED(raw)) {
    s.status.exited = true;
    s.status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.status.signal = WTERMSIG(raw);
  }
  return s.status;
}

void ChildProcess::kill() const {
  if (m_state) killState(*m_state);
}

ExitStatus ChildProcess::wait() const {
  if (!m_state) return {};
  return waitState(*m_state);
}

bool ChildProcess::running() const {
  if (!m_state) return false;
  std::lock_guard lock(m_state->mu);
  return !m_state->reaped;
}

std::optional<ExitStatus> ChildProcess::waitStateFor(State& s, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(s.mu);
      if (s.reaped) return s.status;
    }
    // Ended but not reaped yet: reap here (quick), whoever else waits.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == s.pid)
      return waitState(s);
    auto left = deadline - Clock::now();
    if (left <= left.zero()) return std::nullopt;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (s.pidfd.valid()) {
      pollfd p{s.pidfd.get(), POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(std::min<long long>(ms, 1'000'000'000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(ms, 10)));
    }
  }
}

ExitStatus ChildProcess::terminateState(State& s, std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(s.mu);
    if (s.reaped) return s.status;
    ::kill(-s.pid, SIGTERM);
    ::kill(s.pid, SIGTERM);
  }
  if (auto st = waitStateFor(s, grace)) return *st;
  killState(s);
  return waitState(s);
}

std::optional<ExitStatus> ChildProcess::waitFor(std::chrono::milliseconds timeout) const {
  if (!m_state) return ExitStatus{};
  return waitStateFor(*m_state, timeout);
}

ExitStatus ChildProcess::terminate(std::chrono::milliseconds grace) const {
  if (!m_state) return {};
  return terminateState(*m_state, grace);
}
