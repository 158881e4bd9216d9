// Error kinds raised by the platform layer and the web frame. Each carries a
// message and reports its kind name, which the server error page shows.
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
