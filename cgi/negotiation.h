// Which kind of answer a request's Accept header asks for: a script that
// wants JSON says so; a browser's navigation asks for HTML first.
#pragma once

#include <string_view>

#include "cgi/request.h"

namespace cgi {

// True when `accept` (an Accept header, as HTTP_ACCEPT carries it) ranks
// application/json strictly above text/html; a tie, an empty header or one
// naming neither goes to HTML. Never fails.
//  - Elements are separated by commas (not those inside a quoted parameter
//    value); each is a media range `type/subtype`, `type/*` or `*/*`, then
//    parameters after ";". Blanks around ",", ";" and "=" are allowed;
//    letter case of types and of parameter names does not matter.
//  - `q` is the weight: "0" or "1", optionally followed by "." and up to
//    three digits, at most 1; 1 when absent.
//  - An element with no slash, a malformed or repeated q, or a parameter
//    without "=" is ignored as a whole.
//  - A range with any parameter other than q (text/html;level=1) matches
//    neither type: it names a narrower kind than plain HTML or JSON. One
//    exception: "application/json;charset=utf-8" (the value in any letter
//    case, quoted or not) names the JSON answer exactly, and fits it better
//    than plain application/json.
//  - Each type takes the weight of the most specific range that matches it
//    (`type/subtype`, then `type/*`, then `*/*`); among equally specific
//    ones, the first listed. A type no range matches weighs 0.
bool PrefersJson(std::string_view accept);

// Whether the request asks for the JSON answer: a form field "format" of
// "json", or an Accept header that prefers it (PrefersJson). Reading the
// field decides nothing else: a form that cannot be read raises its error
// later where the page would; it asks for JSON when its first "format"
// entry, undecoded, is "format=json".
bool AsksForJson(TCGIRequest& request);

}  // namespace cgi
