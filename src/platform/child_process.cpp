#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <queue>
#include <thread>

#include "platform/look_path.h"

extern char** environ;

namespace {

// The thread all children are forked from; it lives as long as the process,
// so PR_SET_PDEATHSIG fires only when the process itself goes away.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* s = new Spawner();  // never destroyed: children outlive statics
    return *s;
  }
  template <typename F>
  auto run(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    {
      std::lock_guard lock(m_mu);
      m_jobs.push([&task] { task(); });
    }
    m_cv.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    std::thread([this] { loop(); }).detach();
  }
  void loop() {
    pthread_setname_np(pthread_self(), "spawner");
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(m_mu);
        m_cv.wait(lock, [&] { return !m_jobs.empty(); });
        job = std::move(m_jobs.front());
        m_jobs.pop();
      }
      job();
    }
  }
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::queue<std::function<void()>> m_jobs;
};

struct Pipe {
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

  Pipe out, err, status;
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

  pid_t pid = Spawner::instance().run([&]() -> pid_t {
    pid_t child = ::fork();
    if (child != 0) return child;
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
    return 0;
  });
  if (devnull >= 0) ::close(devnull);
  if (pid < 0) return std::unexpected(std::string("fork/exec ") + exe + ": " + std::strerror(errno));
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
  cp.m_out = std::move(out.read);
  cp.m_err = std::move(err.read);
  return cp;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    if (m_state) {
      killState(*m_state);
      waitState(*m_state);
    }
    m_state = std::move(o.m_state);
    m_out = std::move(o.m_out);
    m_err = std::move(o.m_err);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (!m_state) return;
  killState(*m_state);
  m_out.reset();
  m_err.reset();
  waitState(*m_state);
}

pid_t ChildProcess::pid() const { return m_state ? m_state->pid : -1; }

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
