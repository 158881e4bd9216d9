// The CGI request: the variables the server set, and the body read whole
// from standard input.
#include "cgi/request.h"

#include <memory>
#include <new>

#include "cgi/fields.h"
#include "platform/runtime/exceptions.h"

namespace {

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    const char c = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    if (c != b[i]) return false;
  }
  return i == a.size() && !b[i];
}

}  // namespace

TMethodType MethodTypeFromText(const std::string& method) {
  if (EqualsIgnoringCase(method, "GET")) return TMethodType::mtGet;
  if (EqualsIgnoringCase(method, "PUT")) return TMethodType::mtPut;
  if (EqualsIgnoringCase(method, "POST")) return TMethodType::mtPost;
  if (EqualsIgnoringCase(method, "HEAD")) return TMethodType::mtHead;
  return TMethodType::mtAny;
}

std::string ReadBody(platform::RawIo& io, std::int32_t count) {
  if (count <= 0) return {};
  const auto size = static_cast<std::size_t>(count);
  // Reserved, not filled: a large announced length costs nothing until bytes
  // arrive.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) throw EOutOfMemory("Out of memory");
  std::size_t got = 0;
  while (got < size) {
    const long n = io.Read(buffer.get() + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return std::string(buffer.get(), got);
}

TCGIRequest::TCGIRequest(const platform::Environment& env, platform::RawIo& io)
    : env_(env), io_(io), method_type_(MethodTypeFromText(Method())), body_(ReadBody(io, ContentLength())) {}

std::string TCGIRequest::GetFieldByName(const std::string& name) const {
  std::string value = env_.Get(name);
  if (!value.empty()) return value;
  const bool has_prefix = name.compare(0, 5, "HTTP_") == 0;
  return env_.Get(has_prefix ? name.substr(5) : "HTTP_" + name);
}

std::int32_t TCGIRequest::ContentLength() const {
  return cgi::ContentLengthFromText(GetFieldByName("HTTP_CONTENT_LENGTH"));
}

const std::vector<std::string>& TCGIRequest::QueryFields() {
  if (!query_fields_) query_fields_ = cgi::SplitFields(GetFieldByName("QUERY_STRING"));
  return *query_fields_;
}

const std::vector<std::string>& TCGIRequest::ContentFields() {
  if (!content_fields_) {
    const std::int32_t length = ContentLength();
    if (length <= 0) {
      content_fields_.emplace();
    } else if (body_.size() < static_cast<std::size_t>(length)) {
      // One more try for bytes the server had not delivered yet.
      content_fields_ = cgi::SplitFields(body_ + ReadBody(io_, length - static_cast<std::int32_t>(body_.size())));
    } else {
      content_fields_ = cgi::SplitFields(body_);
    }
  }
  return *content_fields_;
}
