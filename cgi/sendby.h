// Which methods may send: over plain HTTP a link, an <img>, a redirect or a
// meta refresh on any site makes the visitor's browser send a GET that
// carries neither Origin nor Sec-Fetch-Site, so nothing tells it from an
// address typed in. A site that sends only by form posts ([Access]
// SendBy=post) refuses every other method that would send.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cgi {

// [Access] SendBy as the file words it, letter case and surrounding blanks
// aside: "post" is true (only a POST sends), "any" or nothing false (any
// method, as before the key existed). Anything else is no value at all:
// the settings file is wrong, and nothing is sent under a rule it did not
// mean.
std::optional<bool> PostOnlyFromSetting(std::string_view send_by);

// Why a request of `method` (REQUEST_METHOD) may not send; nothing when it
// may: any method unless `post_only`, otherwise POST alone (letter case
// aside). One line for the error log, the method's control bytes escaped.
// Whether the request would send at all is the caller's to tell: one that
// sends nothing is never refused.
std::optional<std::string> SendByRefusal(std::string_view method, bool post_only);

}  // namespace cgi
