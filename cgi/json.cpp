// JSON string literals, and the lossy UTF-8 decoding that makes any bytes
// fit for one.
#include "cgi/json.h"

#include "platform/runtime/codepage.h"
#include "platform/runtime/text.h"

namespace cgi {

std::string JsonString(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          platform::AppendHexByte(out, byte, platform::HexLetters::kLower);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string DecodeUtf8Lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += bytes[i++];
      continue;
    }
    // How many continuation bytes follow the lead, and the range the first
    // of them must lie in: narrower after E0, ED, F0 and F4, which is what
    // shuts out overlong forms, surrogates and code points above U+10FFFF.
    std::size_t needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    }
    std::size_t seen = 0;
    if (needed > 0) {
      while (seen < needed && i + 1 + seen < bytes.size()) {
        const auto next = static_cast<unsigned char>(bytes[i + 1 + seen]);
        if (next < lower || next > upper) break;
        lower = 0x80;
        upper = 0xBF;
        ++seen;
      }
    }
    if (needed > 0 && seen == needed) {
      out += bytes.substr(i, 1 + needed);
    } else {
      // The byte that broke the sequence is not consumed: it starts the next.
      out += kReplacement;
    }
    i += 1 + seen;
  }
  return out;
}

std::string JsonText(std::string_view bytes) { return JsonString(DecodeUtf8Lossy(bytes)); }

std::string JsonSystemText(std::string_view bytes) {
  const std::string utf8 = DecodeUtf8Lossy(bytes);
  return JsonString(utf8 == bytes ? utf8 : platform::CodePageToUtf8(bytes));
}

namespace {

// ,"match": the groups as UTF-8 text, as answer_text is; null for no pattern.
void AppendMatch(std::string& body, const std::optional<std::vector<std::string>>& match) {
  body.append(",\"match\":");
  if (!match) {
    body.append("null");
    return;
  }
  body += '[';
  for (const std::string& group : *match) {
    if (&group != &match->front()) body += ',';
    body.append(JsonText(group));
  }
  body += ']';
}

}  // namespace

std::string JsonAnswer(const Outcome& outcome) {
  std::string body = outcome.ok() ? "{\"ok\":true" : "{\"ok\":false";
  body.append(",\"status\":").append(JsonString(outcome.status()));
  // Only the program's own failures (the settings file, a form it cannot
  // read) speak its Japanese messages; a line's or a refusal's reason is
  // English words around a path or a header's value, read as UTF-8 as the
  // port is. A path with a stray byte is one U+FFFD there, not a reason to
  // read the whole text as Shift-JIS.
  const bool own_words = outcome.kind == OutcomeKind::kServerError || outcome.kind == OutcomeKind::kBadRequest;
  body.append(",\"reason\":").append(own_words ? JsonSystemText(outcome.reason) : JsonText(outcome.reason));
  body.append(",\"port\":").append(JsonText(outcome.port));
  body.append(",\"sent\":").append(JsonString(platform::HexPairs(outcome.sent)));
  body.append(",\"answer\":").append(JsonString(platform::HexPairs(outcome.answer)));
  body.append(",\"answer_text\":").append(JsonText(outcome.answer));
  if (outcome.named) {
    body.append(",\"device\":").append(outcome.device.empty() ? "null" : JsonText(outcome.device));
    body.append(",\"command\":").append(outcome.command.empty() ? "null" : JsonText(outcome.command));
    if (!outcome.steps.empty()) {
      body.append(",\"steps\":[");
      for (const StepOutcome& step : outcome.steps) {
        if (&step != &outcome.steps.front()) body += ',';
        body.append("{\"command\":").append(JsonText(step.command));
        body.append(step.ok ? ",\"ok\":true" : ",\"ok\":false");
        body.append(",\"reason\":").append(JsonText(step.reason));
        body.append(",\"sent\":").append(JsonString(platform::HexPairs(step.sent)));
        body.append(",\"answer\":").append(JsonString(platform::HexPairs(step.answer)));
        body.append(",\"answer_text\":").append(JsonText(step.answer));
        if (outcome.checked) AppendMatch(body, step.match);
        body += '}';
      }
      body += ']';
    }
  }
  if (outcome.checked) AppendMatch(body, outcome.match);
  body += '}';
  return body;
}

}  // namespace cgi
