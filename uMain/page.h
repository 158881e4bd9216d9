// The page the send action answers with: template text and status marker.
#pragma once

#include <string>
#include <string_view>

namespace page {

constexpr std::string_view kMarker = "<!#SENDMSG>";
constexpr std::string_view kSuccess = "Send Com Success";
constexpr std::string_view kFailure = "COM Port Error";
constexpr std::string_view kNotFound = "File Not Found<BR>";
// The answer to a request refused as cross-site (status 403). Nothing of the
// request is in it.
constexpr std::string_view kForbidden =
    "<!DOCTYPE html>\r\n"
    "<html><head><title>403 Forbidden</title></head>\r\n"
    "<body><h1>Forbidden</h1>\r\n"
    "<p>This request came from a page on another site. Nothing was sent.</p></body></html>\r\n";

// The template's bytes as page text: lines broken at CR, LF or CR LF, each
// ended with CR LF (the last one too); a zero byte ends the text.
std::string TemplateText(std::string_view bytes);

// Every occurrence of `marker` replaced by `with`. The scan goes on behind
// each replaced occurrence, and never starts a match on the second byte of a
// double-byte character; a lead byte whose next byte cannot close a
// double-byte character is a character of its own.
std::string ReplaceMarker(std::string_view page, std::string_view marker, std::string_view with);

}  // namespace page
