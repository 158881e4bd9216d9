// Accept header ranking, on the header text alone.
#include "cgi/negotiation.h"

#include <string>

#include "platform/runtime/exceptions.h"
#include "platform/runtime/text.h"

namespace cgi {
namespace {

using platform::LowerAscii;
using platform::TrimBlanks;

// A q-value in thousandths; -1 when it is not one.
int Thousandths(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return -1;
  if (text.size() > 1 && (text[1] != '.' || text.size() > 5)) return -1;
  int value = (text[0] - '0') * 1000;
  int scale = 100;
  for (const char c : text.substr(text.size() > 1 ? 2 : 1)) {
    if (c < '0' || c > '9') return -1;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value > 1000 ? -1 : value;
}

// "utf-8" in any letter case, quoted or not.
bool IsUtf8(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return platform::EqualsIgnoringAsciiCase(value, "utf-8");
}

// How well a range fits one type: 0 not at all, 1 */*, 2 type/*, 3 exact.
int Fit(std::string_view type, std::string_view subtype, std::string_view want_type, std::string_view want_subtype) {
  if (type == "*") return subtype == "*" ? 1 : 0;
  if (type != want_type) return 0;
  return subtype == "*" ? 2 : subtype == want_subtype ? 3 : 0;
}

struct Weight {
  int fit = 0;
  int q = 0;
};

// Takes one element's weight for a type when it fits better than any before.
void Offer(Weight& weight, int fit, int q) {
  if (fit > weight.fit) weight = {fit, q};
}

void Rank(std::string_view element, Weight& json, Weight& html) {
  std::size_t semi = element.find(';');
  const std::string range = LowerAscii(TrimBlanks(element.substr(0, semi)));
  const std::size_t slash = range.find('/');
  if (slash == std::string::npos) return;
  int q = 1000;
  bool seen_q = false, utf8 = false, narrower = false;
  while (semi != std::string_view::npos) {
    element.remove_prefix(semi + 1);
    semi = element.find(';');
    const std::string_view parameter = TrimBlanks(element.substr(0, semi));
    if (parameter.empty()) continue;
    const std::size_t eq = parameter.find('=');
    if (eq == std::string_view::npos) return;
    const std::string name = LowerAscii(TrimBlanks(parameter.substr(0, eq)));
    if (name == "q") {
      q = Thousandths(TrimBlanks(parameter.substr(eq + 1)));
      if (q < 0 || seen_q) return;
      seen_q = true;
    } else if (name == "charset" && IsUtf8(TrimBlanks(parameter.substr(eq + 1))) && !utf8) {
      utf8 = true;
    } else {
      narrower = true;
    }
  }
  if (narrower) return;
  const std::string_view type = std::string_view(range).substr(0, slash);
  const std::string_view subtype = std::string_view(range).substr(slash + 1);
  const int json_fit = Fit(type, subtype, "application", "json");
  // The JSON answer is "application/json; charset=utf-8": a range that
  // names that charset fits it best of all, and fits no page.
  if (utf8) {
    if (json_fit == 3) Offer(json, 4, q);
    return;
  }
  Offer(json, json_fit, q);
  Offer(html, Fit(type, subtype, "text", "html"), q);
}

}  // namespace

bool PrefersJson(std::string_view accept) {
  Weight json, html;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i <= accept.size(); ++i) {
    if (i < accept.size() && quoted) {
      if (accept[i] == '\\' && i + 1 < accept.size()) ++i;  // an escaped byte, a quote too
      else if (accept[i] == '"') quoted = false;
    } else if (i == accept.size() || accept[i] == ',') {
      Rank(accept.substr(start, i - start), json, html);
      start = i + 1;
    } else if (accept[i] == '"') {
      quoted = true;
    }
  }
  return json.q > html.q;
}

bool AsksForJson(TCGIRequest& request) {
  try {
    if (request.FormFields().Value("format") == "json") return true;
  } catch (const EConvertError&) {
    // A malformed escape in another field: the form is read again, and
    // fails, where the answer reads it. A program that asked for JSON gets
    // that failure as JSON too, so the field is looked for as it stands.
    if (RawFieldValue(request.FormText(), "format") == "json") return true;
  }
  return PrefersJson(request.HeaderVariable("HTTP_ACCEPT"));
}

}  // namespace cgi
