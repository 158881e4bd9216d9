// Error kinds raised by the platform layer and the web frame. Each carries a
// message and reports its kind name, which the server error page shows.
//
// How a failure travels depends on the boundary it crosses, one way each:
//  - Thrown, as one of these kinds: the CGI frame (a form that cannot be
//    decoded, a body cut short, no memory for it) and the settings and
//    template files (TIniFile, FileSystem::ReadDenyingWriters). Such a
//    failure ends the request before anything is sent, and the request
//    cycle makes every one of them an error reply (cgi/webmodule.h), so no
//    layer between has to pass it up by hand.
//  - A status with a last error: the serial interface (platform/serial/
//    comm.h: a bool, a handle or an enum, then LastError() and LastFault()
//    of the calling thread) and the port component over it (Trs232c: a
//    bool, then lasterror() and lastheld()). That is the shape of the
//    communications functions the component was written against; a failed
//    open or send is an outcome the answer reports, not an error of the
//    program, and the line-event watcher's thread has nothing to unwind into.
//  - A value that carries its own failure, where the caller decides what
//    the failure means: FileContent and Replacement (platform/host/files.h),
//    which TIniFile turns into exceptions.
//  - "Why not, or nothing" is std::optional<std::string>, never a string
//    whose emptiness means success: cgi::CrossSiteRefusal, the refusal of a
//    termios plan.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  virtual std::string ClassName() const { return "Exception"; }
  const std::string& Message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

#define CORVANE_ERROR_KIND(Name)                                  \
  class Name : public Exception {                                 \
   public:                                                        \
    using Exception::Exception;                                   \
    std::string ClassName() const override { return #Name; }      \
  }

// A file that exists but cannot be opened (or read) as asked.
CORVANE_ERROR_KIND(EFOpenError);
// A settings file that cannot be read or written.
CORVANE_ERROR_KIND(EIniFileException);
// A form field whose percent escapes cannot be decoded.
CORVANE_ERROR_KIND(EConvertError);
// A request body that ended before its announced length.
CORVANE_ERROR_KIND(EReadError);
// Memory that cannot be had (the request body buffer).
CORVANE_ERROR_KIND(EOutOfMemory);

#undef CORVANE_ERROR_KIND
