// A body sent as JSON: many programs (httpie by default, Node-RED, scripts)
// post {"zentakcommtext":"PWR?","format":"json"} with Content-Type:
// application/json. One object of string values stands for the form whose
// fields are its members; the rest of the program reads it as that form.
#pragma once

#include <string>
#include <string_view>

namespace cgi {

// Whether `content_type` (CONTENT_TYPE) names JSON: "application/json",
// letter case and blanks aside, with or without parameters ("; charset=utf-8").
bool IsJsonContentType(std::string_view content_type);

struct JsonForm {
  // The form the body stands for: each member as name=value, every byte
  // but letters, digits and "-._~" percent-encoded, joined by "&", in the
  // body's order. A name given twice is looked up as a form's is: the
  // first counts.
  std::string text;
  // Why the body is not one object of string values; empty when it is.
  // One line of printable ASCII.
  std::string fault;
};

// Reads `body` as JSON (RFC 8259): blanks around one object whose values
// are all strings. Escapes, "\u" pairs of surrogates included, become
// their UTF-8 bytes; other bytes are taken as they are. A name holding
// "=" or a zero byte is a fault: no form field could carry it.
JsonForm FormFromJson(std::string_view body);

}  // namespace cgi
