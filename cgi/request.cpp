// The request half of the CGI exchange: variables, the body from standard
// input, and the two field lists.
#include "cgi/request.h"

#include <algorithm>
#include <new>

#include "cgi/fields.h"
#include "platform/runtime/exceptions.h"
#include "platform/runtime/text.h"

TMethodType MethodTypeFromText(const std::string& method) {
  if (platform::EqualsIgnoringAsciiCase(method, "GET")) return TMethodType::mtGet;
  if (platform::EqualsIgnoringAsciiCase(method, "PUT")) return TMethodType::mtPut;
  if (platform::EqualsIgnoringAsciiCase(method, "POST")) return TMethodType::mtPost;
  if (platform::EqualsIgnoringAsciiCase(method, "HEAD")) return TMethodType::mtHead;
  return TMethodType::mtAny;
}

bool IsPreflight(const std::string& method, const std::string& request_method) {
  return platform::EqualsIgnoringAsciiCase(method, "OPTIONS") && !request_method.empty();
}

std::string ReadBody(platform::RawIo& io, std::int32_t count) {
  if (count <= 0) return {};
  const auto size = static_cast<std::size_t>(count);
  std::string body;
  // Reserved, not filled: a large announced length costs nothing until bytes
  // arrive, and the bytes land in the body itself, never in a second copy.
  try {
    body.reserve(size);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory");
  }
  char chunk[64 * 1024];
  while (body.size() < size) {
    const long n = io.Read(chunk, std::min(sizeof chunk, size - body.size()));
    if (n <= 0) break;
    body.append(chunk, static_cast<std::size_t>(n));
  }
  return body;
}

TCGIRequest::TCGIRequest(const platform::Environment& env, platform::RawIo& io)
    : env_(env),
      method_type_(MethodTypeFromText(Method())),
      preflight_(IsPreflight(Method(), HeaderVariable("HTTP_ACCESS_CONTROL_REQUEST_METHOD"))),
      // A preflight asks a question: whatever it carries is never a command.
      body_(preflight_ ? std::string() : ReadBody(io, ContentLength())) {
  ReadLateBody(io);
  // A GET's fields are its query string's, whatever its body says.
  if (!preflight_ && Method() != "GET" && cgi::IsJsonContentType(HeaderVariable("CONTENT_TYPE"))) {
    json_ = cgi::FormFromJson(late_body_.empty() ? body_ : late_body_);
  }
}

void TCGIRequest::ReadLateBody(platform::RawIo& io) {
  const std::int32_t length = preflight_ ? 0 : ContentLength();
  if (length <= 0 || body_.size() >= static_cast<std::size_t>(length)) return;
  // One more try for bytes the server had not delivered yet. A body that is
  // still short was cut on its way (a client or a server that gave up): its
  // last field would be cut too, and the fields after it lost, so it is
  // refused rather than sent as a shorter command.
  late_body_ = ReadBody(io, length - static_cast<std::int32_t>(body_.size()));
  const std::size_t arrived = body_.size() + late_body_.size();
  if (arrived < static_cast<std::size_t>(length)) {
    throw EReadError("The request body ended after " + std::to_string(arrived) + " of " + std::to_string(length) +
                     " bytes");
  }
  late_body_.insert(0, body_);
}

std::string TCGIRequest::GetFieldByName(const std::string& name) const {
  std::string value = env_.Get(name);
  if (!value.empty()) return value;
  const bool has_prefix = name.compare(0, 5, "HTTP_") == 0;
  return env_.Get(has_prefix ? name.substr(5) : "HTTP_" + name);
}

std::int32_t TCGIRequest::ContentLength() const {
  return cgi::ContentLengthFromText(GetFieldByName("HTTP_CONTENT_LENGTH"));
}

std::string TCGIRequest::FormText() const {
  if (Method() == "GET") return env_.Get("QUERY_STRING");
  if (json_) return json_->text;
  if (ContentLength() <= 0) return {};
  return late_body_.empty() ? body_ : late_body_;
}

std::optional<std::string> TCGIRequest::BodyFault() const {
  if (!json_ || json_->fault.empty()) return std::nullopt;
  return json_->fault;
}

const cgi::FieldList& TCGIRequest::QueryFields() {
  if (!query_fields_) {
    // The URL's own query string only: a request header "Query-String"
    // (HTTP_QUERY_STRING) must not carry a form past the access log.
    query_text_ = env_.Get("QUERY_STRING");
    query_fields_.emplace(query_text_);
  }
  return *query_fields_;
}

const cgi::FieldList& TCGIRequest::ContentFields() {
  if (!content_fields_) {
    if (json_) {
      if (!json_->fault.empty()) throw EConvertError(json_->fault);
      content_fields_.emplace(json_->text);
    } else if (ContentLength() <= 0) {
      content_fields_.emplace();
    } else {
      content_fields_.emplace(late_body_.empty() ? body_ : late_body_);
    }
  }
  return *content_fields_;
}
