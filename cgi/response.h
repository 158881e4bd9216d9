// The response half of the CGI exchange: what the action fills in, and the
// exact bytes that go to standard output.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cgi/request.h"
#include "platform/host/rawio.h"

using THeaderList = std::vector<std::pair<std::string, std::string>>;

class TCGIResponse {
 public:
  TCGIResponse(const TCGIRequest& request, platform::RawIo& io) : request_(request), io_(io) {}

  // A non-empty value replaces the entry of that name (letter case aside) in
  // place, spelled as given now, or is appended; an empty one removes it.
  void SetCustomHeader(const std::string& name, const std::string& value) { SetHeader(custom_headers_, name, value); }
  // The same on any header list.
  static void SetHeader(THeaderList& headers, const std::string& name, const std::string& value);
  const THeaderList& CustomHeaders() const { return custom_headers_; }

  void SetContent(std::string content) { content_ = std::move(content); }
  const std::string& Content() const { return content_; }

  // Also sets the reason phrase from the reason table.
  void SetStatusCode(int code);
  int StatusCode() const { return status_code_; }
  const std::string& ReasonString() const { return reason_; }

  std::string ContentType = "text/html";

  // Writes the header block (when the request has a protocol version) in one
  // write, then the content in another, and marks the response sent.
  void SendResponse();
  bool Sent() const { return sent_; }

 private:
  const TCGIRequest& request_;
  platform::RawIo& io_;
  int status_code_ = 200;
  std::string reason_ = "OK";
  THeaderList custom_headers_;
  std::string content_;
  bool sent_ = false;
};

// The header block for the given status text ("200 OK"), custom headers,
// content type and content length (no Content-Length line when 0). It always
// ends with "Content:\r\n\r\n".
std::string HeaderBlock(const std::string& status, const THeaderList& headers, const std::string& content_type,
                        std::size_t content_length);

// The reason phrase of an HTTP status code; empty for codes not in the table.
std::string ReasonPhrase(int code);
