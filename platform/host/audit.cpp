// The audit record's two destinations.
#include "platform/host/audit.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/descriptor.h"

namespace platform {
namespace {

std::string Why(const std::string& what) { return what + ": " + std::strerror(errno); }

std::optional<std::string> AppendToFile(const std::string& path, std::string_view line) {
  const Descriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640));
  if (file.get() < 0) return Why("cannot open " + path);
  std::string record(line);
  record += '\n';
  // One write: O_APPEND places it whole at the end, whoever else appends.
  const ssize_t written = ::write(file.get(), record.data(), record.size());
  if (written < 0) return Why("cannot write " + path);
  if (static_cast<std::size_t>(written) != record.size()) {
    return "cannot write " + path + ": " + std::to_string(written) + " of " + std::to_string(record.size()) +
           " bytes went in";
  }
  return std::nullopt;
}

// The form the system's own syslog() sends, priority (user.info), the
// ident and the process, but for its time stamp: the local time needs the
// machine's time zone file read, which cost a request more than the
// record itself, and the journal (or rsyslog) stamps a message as it comes
// in any way.
std::string SyslogMessage(std::string_view line) {
  return "<14>corvane[" + std::to_string(::getpid()) + "]: " + std::string(line);
}

std::optional<std::string> AppendToSyslog(const std::string& socket, std::string_view line) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket.size() >= sizeof address.sun_path) return "cannot reach the system log: " + socket + " is too long";
  std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
  // Without waiting: a log that does not keep up loses this record, and
  // says so, rather than holding the request.
  const Descriptor log(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (log.get() < 0) return Why("cannot reach the system log");
  const std::string message = SyslogMessage(line);
  if (::sendto(log.get(), message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
               sizeof address) < 0) {
    return Why("cannot write to the system log at " + socket);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> SystemAuditLog::Append(const std::string& target, std::string_view line) {
  return target == kSyslog ? AppendToSyslog(socket_, line) : AppendToFile(target, line);
}

AuditLog& ProcessAuditLog() {
  static SystemAuditLog log;
  return log;
}

}  // namespace platform
