// Runs CGI programs as whole processes, the way a web server runs them, many
// times side by side, and prints a table of their cost per request.
//
//   cgibench --runs N --warmup W --body FILE --frame FILE --capture FILE
//            [--log FILE] [--markdown FILE]
//            --program NAME PATH EXPECT SENDS [--program ...]
//
// Every run gets an Apache-like CGI environment for a POST of the body, the
// body on standard input (then end of input) and its standard output read to
// the end; the program's folder is its working directory. Wall time runs from
// just before the spawn to the moment wait4 reaps the child; CPU time and
// peak resident memory are the child's own, from wait4's rusage.
//
// The rounds take the programs in turn, starting with a different one each
// round, so that drift on the machine spreads evenly over them.
//
// After a run of a program with SENDS = 1 the capture file of the line (see
// line.c) must grow by exactly the frame's bytes, and those bytes must equal
// the frame; a program with SENDS = 0 must add nothing. The page must
// contain EXPECT. Waiting for the bytes happens outside the timed span.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Program {
  std::string name, path, expect;
  bool sends = false;
  std::vector<double> wall_ms, cpu_ms;
  std::vector<long> rss_kib;
  int bad_pages = 0, bad_frames = 0, bad_exits = 0;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "cgibench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::string Folder(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string Base(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What Apache's mod_cgi hands a script for a POST from a browser.
std::vector<std::string> CgiEnvironment(const Program& p, std::size_t body_size) {
  return {
      "GATEWAY_INTERFACE=CGI/1.1",
      "SERVER_SOFTWARE=Apache/2.4",
      "SERVER_NAME=127.0.0.1",
      "SERVER_ADDR=127.0.0.1",
      "SERVER_PORT=80",
      "SERVER_PROTOCOL=HTTP/1.1",
      "SERVER_ADMIN=[no address given]",
      "SERVER_SIGNATURE=",
      "REMOTE_ADDR=127.0.0.1",
      "REMOTE_PORT=40000",
      "REQUEST_METHOD=POST",
      "REQUEST_SCHEME=http",
      "REQUEST_URI=/cgi-bin/" + Base(p.path),
      "SCRIPT_NAME=/cgi-bin/" + Base(p.path),
      "SCRIPT_FILENAME=" + p.path,
      "CONTEXT_PREFIX=/cgi-bin/",
      "CONTEXT_DOCUMENT_ROOT=" + Folder(p.path) + "/",
      "DOCUMENT_ROOT=" + Folder(p.path),
      "QUERY_STRING=",
      "CONTENT_TYPE=application/x-www-form-urlencoded",
      "CONTENT_LENGTH=" + std::to_string(body_size),
      "HTTP_HOST=127.0.0.1",
      "HTTP_USER_AGENT=Mozilla/5.0 (X11; Linux x86_64)",
      "HTTP_ACCEPT=text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
      "HTTP_ACCEPT_LANGUAGE=en",
      "HTTP_CONNECTION=keep-alive",
      "HTTP_CONTENT_TYPE=application/x-www-form-urlencoded",
      "HTTP_CONTENT_LENGTH=",
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
  };
}

struct RunResult {
  double wall_ms = 0, cpu_ms = 0;
  long rss_kib = 0;
  int status = 0;
  std::string out;
};

RunResult RunOnce(const Program& p, const std::string& body, int log_fd) {
  std::vector<std::string> env_text = CgiEnvironment(p, body.size());
  // HTTP_CONTENT_LENGTH is never set by Apache; drop the placeholder.
  env_text.erase(std::remove(env_text.begin(), env_text.end(), "HTTP_CONTENT_LENGTH="), env_text.end());
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string path = p.path;
  char* argv[] = {path.data(), nullptr};

  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) Fail("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, log_fd, 2);
  const std::string folder = Folder(p.path);
  posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());

  RunResult r;
  const double t0 = Now();
  pid_t pid;
  const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data());
  if (rc != 0) {
    errno = rc;
    Fail("spawn " + p.path);
  }
  close(in[0]);
  close(out[1]);
  // The body is small enough for the pipe: write it whole, then end it.
  std::size_t off = 0;
  while (off < body.size()) {
    const ssize_t n = write(in[1], body.data() + off, body.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  close(in[1]);
  char buf[65536];
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      r.out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(out[0]);
  rusage ru{};
  while (wait4(pid, &r.status, 0, &ru) < 0) {
    if (errno != EINTR) Fail("wait4");
  }
  r.wall_ms = Now() - t0;
  posix_spawn_file_actions_destroy(&fa);
  r.cpu_ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  r.rss_kib = ru.ru_maxrss;
  return r;
}

// Waits (up to 3 s) until the capture has `want` bytes; true when it has
// exactly that many.
bool WaitForCapture(const std::string& capture, long want) {
  const double give_up = Now() + 3000;
  long size = FileSize(capture);
  while (size < want && Now() < give_up) {
    usleep(50);
    size = FileSize(capture);
  }
  return size == want;
}

std::string ReadRange(const std::string& path, long offset, long count) {
  std::string s(static_cast<std::size_t>(count), '\0');
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open " + path);
  const ssize_t n = pread(fd, s.data(), s.size(), offset);
  close(fd);
  s.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return s;
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double pos = q * (v.size() - 1);
  const auto lo = static_cast<std::size_t>(pos);
  const auto hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (pos - lo);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 300, warmup = 10;
  std::string body_file, frame_file, capture, log_file = "/dev/null", markdown;
  std::vector<Program> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "cgibench: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--runs") runs = std::atoi(next().c_str());
    else if (a == "--warmup") warmup = std::atoi(next().c_str());
    else if (a == "--body") body_file = next();
    else if (a == "--frame") frame_file = next();
    else if (a == "--capture") capture = next();
    else if (a == "--log") log_file = next();
    else if (a == "--markdown") markdown = next();
    else if (a == "--program") {
      Program p;
      p.name = next();
      p.path = next();
      p.expect = next();
      p.sends = next() == "1";
      programs.push_back(p);
    } else {
      std::fprintf(stderr, "cgibench: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (programs.empty() || body_file.empty() || frame_file.empty() || capture.empty()) {
    std::fprintf(stderr, "cgibench: --body, --frame, --capture and at least one --program are needed\n");
    return 2;
  }
  const std::string body = ReadFile(body_file);
  const std::string frame = ReadFile(frame_file);
  const int log_fd = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) Fail("open " + log_file);

  long line_bytes = FileSize(capture);
  if (line_bytes < 0) Fail("capture " + capture);
  const long line_start = line_bytes;
  long stray_bytes = 0;

  const std::size_t n = programs.size();
  for (int round = 0; round < warmup + runs; ++round) {
    for (std::size_t k = 0; k < n; ++k) {
      Program& p = programs[(k + static_cast<std::size_t>(round)) % n];
      RunResult r = RunOnce(p, body, log_fd);
      const bool measured = round >= warmup;
      if (p.sends) {
        const bool whole = WaitForCapture(capture, line_bytes + static_cast<long>(frame.size()));
        const bool same = ReadRange(capture, line_bytes, static_cast<long>(frame.size())) == frame;
        if (!whole || !same) ++p.bad_frames;
        line_bytes += static_cast<long>(frame.size());
      }
      const long now = FileSize(capture);
      if (now != line_bytes) {
        stray_bytes += now - line_bytes;
        line_bytes = now;
      }
      if (r.out.find(p.expect) == std::string::npos) ++p.bad_pages;
      if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) ++p.bad_exits;
      if (measured) {
        p.wall_ms.push_back(r.wall_ms);
        p.cpu_ms.push_back(r.cpu_ms);
        p.rss_kib.push_back(r.rss_kib);
      }
    }
  }

  std::ostringstream t;
  char row[512];
  t << "| program | runs | median wall (ms) | p10 / p90 wall (ms) | median CPU user+sys (ms) | peak RSS (KiB) |"
       " pages as expected | frames whole on the line |\n";
  t << "|---|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const Program& p : programs) {
    const int total = warmup + runs;
    std::string frames = p.sends ? std::to_string(total - p.bad_frames) + " / " + std::to_string(total) : "n/a";
    std::snprintf(row, sizeof row, "| %s | %d | %.3f | %.3f / %.3f | %.3f | %ld | %d / %d | %s |\n", p.name.c_str(),
                  runs, Quantile(p.wall_ms, 0.5), Quantile(p.wall_ms, 0.1), Quantile(p.wall_ms, 0.9),
                  Quantile(p.cpu_ms, 0.5), *std::max_element(p.rss_kib.begin(), p.rss_kib.end()),
                  total - p.bad_pages, total, frames.c_str());
    t << row;
  }
  auto find = [&](const char* name) -> const Program* {
    for (const Program& p : programs)
      if (p.name == name) return &p;
    return nullptr;
  };
  const Program* corvane = find("corvane");
  const Program* floor = find("floor");
  const Program* peer = find("peer");
  t << "\n";
  if (corvane && floor) {
    std::snprintf(row, sizeof row, "corvane / floor, median wall: %.2fx (target: at most 1.3x); median CPU: %.2fx\n",
                  Quantile(corvane->wall_ms, 0.5) / Quantile(floor->wall_ms, 0.5),
                  Quantile(corvane->cpu_ms, 0.5) / Quantile(floor->cpu_ms, 0.5));
    t << row;
  }
  if (peer && corvane) {
    std::snprintf(row, sizeof row, "peer / corvane, median wall: %.2fx; median CPU: %.2fx\n",
                  Quantile(peer->wall_ms, 0.5) / Quantile(corvane->wall_ms, 0.5),
                  Quantile(peer->cpu_ms, 0.5) / Quantile(corvane->cpu_ms, 0.5));
    t << row;
  }
  if (peer && floor) {
    std::snprintf(row, sizeof row, "peer / floor, median wall: %.2fx\n",
                  Quantile(peer->wall_ms, 0.5) / Quantile(floor->wall_ms, 0.5));
    t << row;
  }
  std::snprintf(row, sizeof row, "line: %ld bytes arrived in this phase, %ld of them outside a frame\n",
                line_bytes - line_start, stray_bytes);
  t << row;
  if (corvane) {
    std::snprintf(row, sizeof row, "corvane peak RSS: %ld KiB (target: under 4096 KiB)\n",
                  *std::max_element(corvane->rss_kib.begin(), corvane->rss_kib.end()));
    t << row;
  }
  std::fputs(t.str().c_str(), stdout);
  if (!markdown.empty()) {
    std::ofstream(markdown) << t.str();
  }
  bool ok = stray_bytes == 0;
  for (const Program& p : programs) ok = ok && p.bad_pages == 0 && p.bad_frames == 0 && p.bad_exits == 0;
  if (!ok) std::fprintf(stderr, "cgibench: some runs did not answer or send as expected (see the table)\n");
  return ok ? 0 : 1;
}
