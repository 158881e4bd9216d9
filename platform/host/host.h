// The facilities of the machine the program runs on, handed down from the
// entry so that tests can put doubles in their place.
#pragma once

#include <functional>
#include <string>

#include "platform/host/audit.h"
#include "platform/host/env.h"
#include "platform/host/files.h"
#include "platform/host/rawio.h"
#include "platform/host/errorlog.h"
#include "platform/runtime/timing.h"

namespace platform {

class CommApi;  // the serial line facility

struct Host {
  Environment& env;
  RawIo& io;
  FileSystem& files;
  ErrorLog& log;
  std::function<std::string()> executable_path;
  CommApi* comm = nullptr;  // null: the real serial layer
  // What a sequence's pauses, and those between the bytes of a paced
  // command, wait on; null: the machine's monotonic clock.
  timing::Clock* clock = nullptr;
  // Where the record of each send goes; null: the system's
  // (ProcessAuditLog).
  AuditLog* audit = nullptr;
};

// The real facilities of this process.
Host& ProcessHost();

// Makes the process fit to talk to a web server over its standard handles:
// a server that stops reading must not kill it with SIGPIPE.
void PrepareConsoleProcess();

}  // namespace platform
