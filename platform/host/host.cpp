// The real facilities of this process, made once, and the preparation of
// the process for talking to a web server.
#include "platform/host/host.h"

#include <csignal>

namespace platform {

Host& ProcessHost() {
  static ProcessEnvironment env;
  static ProcessIo io;
  static RealFileSystem files;
  static StderrLog log;
  static Host host{env, io, files, log, &ExecutablePath};
  return host;
}

void PrepareConsoleProcess() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
