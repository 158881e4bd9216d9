// Runs the built program as a web server would: a CGI environment, a body on
// standard input, standard output and standard error captured whole.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when the process did not exit normally
  // The child's peak resident size (ru_maxrss from wait4). Linux counts in
  // it what the forking process had resident, so keep the parent small.
  long peak_rss_kib = 0;
  int signal = 0;      // the signal that ended it, 0 when it exited
  // When, counted from its start, its standard output came to an end (the
  // answer complete, as the web server sees it) and it was gone.
  std::chrono::milliseconds out_closed_after{0};
  std::chrono::milliseconds ended_after{0};
};

struct ProcessSpec {
  std::string program;
  std::map<std::string, std::string> env;  // the whole environment
  std::string input;
  bool close_stdout_early = false;  // the reading side goes away before any output
  std::function<void()> in_child;   // runs in the child right before exec
  std::vector<std::string> args;    // after the program's name
  // When above 0: the child is killed (SIGKILL) once it has run this long,
  // so that a test of a bound fails instead of hanging.
  std::chrono::milliseconds kill_after{0};
  // Standard input and output are one socket, as Apache's mod_cgid passes
  // them, rather than two pipes.
  bool one_socket = false;
};

ProcessResult RunProcess(const ProcessSpec& request);
// The same; `started` runs here with the child's process id as soon as the
// child exists, for a test that signals it while it runs.
ProcessResult RunProcess(const ProcessSpec& request, const std::function<void(pid_t)>& started);

// A fresh folder under /tmp, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace testsupport
