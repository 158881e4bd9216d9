// Form fields of a CGI request: splitting a query string or body into
// fields, decoding each, and looking a name up. Pure functions on bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cgi {

// Splits `text` at "&", CR and LF (double-quoted runs keep them) and decodes
// every field. A zero byte ends the text. Raises EConvertError for a
// malformed percent escape.
std::vector<std::string> SplitFields(std::string_view text);

// "+" to space, "%%" to "%", "%XX" to the byte XX. Raises EConvertError
// with the position (from 1) of the offending "%".
std::string DecodeField(std::string_view field);

// The value of the first entry whose name (text before its first "=")
// equals `name` without regard to ASCII letter case; empty when none does.
std::string FieldValue(const std::vector<std::string>& fields, std::string_view name);

// The CGI content length: -1 when the text is empty or malformed.
std::int32_t ContentLengthFromText(std::string_view text);

}  // namespace cgi
