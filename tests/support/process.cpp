// Running the built program as a web server would, and temporary folders.
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace testsupport {
namespace {

void Pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
}

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Feeds the input and drains both outputs at once, so that a child that
// reads little and writes much (or the reverse) never deadlocks with us.
// Past `kill_at` (when set) the child is killed and draining goes on.
void Pump(int in_fd, const std::string& input, int out_fd, int err_fd, pid_t pid,
          std::optional<Clock::time_point> kill_at, Clock::time_point start, ProcessResult& result) {
  std::size_t written = 0;
  if (input.empty() && in_fd >= 0) ::close(std::exchange(in_fd, -1));
  if (in_fd >= 0) ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  while (out_fd >= 0 || err_fd >= 0) {
    int timeout = -1;
    if (kill_at) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*kill_at - Clock::now());
      if (left.count() <= 0) {
        ::kill(pid, SIGKILL);
        kill_at.reset();
      } else {
        timeout = static_cast<int>(left.count());
      }
    }
    pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    if (::poll(fds, 3, timeout) <= 0) continue;
    if (in_fd >= 0 && fds[0].revents) {
      const ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) ::close(std::exchange(in_fd, -1));
    }
    int* readers[2] = {&out_fd, &err_fd};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int k = 0; k < 2; ++k) {
      if (*readers[k] < 0 || !fds[k + 1].revents) continue;
      char buffer[65536];
      const ssize_t n = ::read(*readers[k], buffer, sizeof buffer);
      if (n > 0) {
        sinks[k]->append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      ::close(std::exchange(*readers[k], -1));
      if (k == 0) result.out_closed_after = Since(start);
    }
  }
  if (in_fd >= 0) ::close(in_fd);
}

}  // namespace

ProcessResult RunProcess(const ProcessSpec& request) { return RunProcess(request, {}); }

ProcessResult RunProcess(const ProcessSpec& request, const std::function<void(pid_t)>& started) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (request.one_socket) {
    // out[1] is the child's end, in[0] a second descriptor of it; in[1] a
    // second descriptor of ours, for the input.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) throw std::runtime_error("socketpair");
    in[0] = ::fcntl(out[1], F_DUPFD_CLOEXEC, 0);
    in[1] = ::fcntl(out[0], F_DUPFD_CLOEXEC, 0);
  } else {
    Pipe(in);
    Pipe(out);
  }
  Pipe(err);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : request.env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{request.program};
  words.insert(words.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (request.close_stdout_early) ::close(out[0]);
    if (request.in_child) request.in_child();
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (started) started(pid);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (request.close_stdout_early) ::close(std::exchange(out[0], -1));
  ProcessResult result;
  // Made whole in one step: GCC 12 for 32-bit ARM took a later assignment
  // for a read of an unset value.
  std::optional<Clock::time_point> kill_at =
      request.kill_after.count() > 0 ? std::optional(start + request.kill_after) : std::nullopt;
  Pump(in[1], request.input, out[0], err[0], pid, kill_at, start, result);
  int status = 0;
  rusage usage{};
  // A child that closed its outputs early may still run: the bound holds
  // for the wait too.
  for (;;) {
    const pid_t done = ::wait4(pid, &status, kill_at ? WNOHANG : 0, &usage);
    if (done == pid) break;
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) break;
    if (kill_at && Clock::now() >= *kill_at) {
      ::kill(pid, SIGKILL);
      kill_at.reset();
    } else {
      ::poll(nullptr, 0, 1);
    }
  }
  result.ended_after = Since(start);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.peak_rss_kib = usage.ru_maxrss;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

TempDir::TempDir() {
  char name[] = "/tmp/corvane-test-XXXXXX";
  if (!::mkdtemp(name)) throw std::runtime_error("mkdtemp");
  path_ = name;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  const std::string path = *this / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream file(*this / name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace testsupport
