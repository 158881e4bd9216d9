// The SendBy rule, on the method's text alone.
#include "cgi/sendby.h"

#include "platform/runtime/text.h"

namespace cgi {

// Reads the SendBy setting as a yes or no, then turns a method that rule excludes into a refusal
// text.
std::optional<bool> PostOnlyFromSetting(std::string_view send_by) {
  const std::string_view value = platform::TrimBlanks(send_by);
  if (value.empty() || platform::EqualsIgnoringAsciiCase(value, "any")) return false;
  if (platform::EqualsIgnoringAsciiCase(value, "post")) return true;
  return std::nullopt;
}

std::optional<std::string> SendByRefusal(std::string_view method, bool post_only) {
  if (!post_only || platform::EqualsIgnoringAsciiCase(method, "POST")) return std::nullopt;
  // With post_only set, "GET" gives "refused a send by GET: [Access] SendBy is post".
  return "refused a send by " + (method.empty() ? std::string("(no method)") : platform::EscapeForLog(method)) +
         ": [Access] SendBy is post";
}

}  // namespace cgi
