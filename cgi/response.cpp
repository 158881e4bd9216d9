// The CGI response: status, headers and content, framed into one header
// block and written once.
#include "cgi/response.h"

#include <algorithm>

#include "platform/runtime/text.h"

// Gathers an answer in memory and writes it out on request. The setters change the status, the
// header list and the content, and SendResponse turns them into output, with HeaderBlock framing
// everything that precedes the content. Code and reason phrase are stored together, so a change of
// status goes through SetStatusCode.
std::string ReasonPhrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

void TCGIResponse::SetHeader(THeaderList& headers, const std::string& name, const std::string& value) {
  auto it = std::find_if(headers.begin(), headers.end(),
                         [&](const auto& entry) { return platform::EqualsIgnoringAsciiCase(entry.first, name); });
  // Removing a name that is not in the list changes nothing, and no entry with an empty value is
  // ever added here.
  if (value.empty()) {
    if (it != headers.end()) headers.erase(it);
  } else if (it != headers.end()) {
    *it = {name, value};
  } else {
    headers.emplace_back(name, value);
  }
}

void TCGIResponse::SetStatusCode(int code) {
  status_code_ = code;
  reason_ = ReasonPhrase(code);
}

std::string HeaderBlock(const std::string& status, const THeaderList& headers, const std::string& content_type,
                        std::size_t content_length) {
  std::string block = "Status: " + status + "\r\n";
  for (const auto& [name, value] : headers) block += name + ": " + value + "\r\n";
  if (!content_type.empty()) block += "Content-Type: " + content_type + "\r\n";
  if (content_length) block += "Content-Length: " + std::to_string(content_length) + "\r\n";
  // The second CRLF is the blank line that closes the block, so any new header has to be added
  // above.
  block += "Content:\r\n\r\n";
  return block;
}

void TCGIResponse::SendResponse() {
  if (!request_.ProtocolVersion().empty()) {
    io_.Write(HeaderBlock(std::to_string(status_code_) + " " + reason_, custom_headers_, ContentType,
                          content_.size()));
  }
  if (!content_.empty()) io_.Write(content_);
  // Set last: HandleException reads it to decide whether an error answer can still go out.
  sent_ = true;
}
