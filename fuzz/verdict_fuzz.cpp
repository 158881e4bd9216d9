// What a device's answer means by the settings' patterns, and the answer
// window a request's wait field asks for. Whatever the patterns, the answer
// and the field, the verdict is the one the patterns' own matches give:
// the error's groups and a failure when it matches a non-empty answer,
// the expected one's when it matches, a failure naming the answer (its
// first bytes, escaped) when it does not, or none coming within the wait;
// and the wait is the field's number cut to the cap, or nothing for a field
// that is no number.
//
// Input: a flags byte (1: expect, 2: error, 4: expect is the answer's own
// bytes written as a literal pattern), four bytes of the cap (little
// endian), then the expect pattern, the error pattern, the wait field and
// the answer, cut at zero bytes (the answer takes the rest, zeros too).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/runtime/pattern.h"
#include "platform/runtime/text.h"
#include "tests/support/fuzz_pieces.h"
#include "uMain/catalog.h"
#include "uMain/verdict.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

using Groups = std::vector<std::string>;

// The wait by another road than the parser's: digits compared as text with
// the cap's, never as a number that could overflow.
std::optional<std::int32_t> WaitByText(std::string_view field, std::int32_t cap) {
  if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  field.remove_prefix(std::min(field.find_first_not_of('0'), field.size()));
  if (cap < 0) return cap;  // every number is above it
  const std::string most = std::to_string(cap);
  if (field.size() > most.size() || (field.size() == most.size() && field >= most)) return cap;
  std::int32_t value = 0;
  for (const char c : field) value = value * 10 + (c - '0');
  return value;
}

// The answer's bytes as a pattern that matches exactly them: ASCII as \xHH,
// the bytes above it as they are (each byte of a pattern stands for itself).
std::string Literal(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::optional<platform::Pattern> Compiled(std::string_view text) {
  auto compiled = platform::Pattern::Compile(text);
  if (auto* pattern = std::get_if<platform::Pattern>(&compiled)) return std::move(*pattern);
  Check(!std::get<std::string>(compiled).empty());  // a refusal says why
  return std::nullopt;
}

// A reason's answer read back: the first bytes, each printable or a \xHH
// escape, then the count of bytes when the answer was cut.
void CheckShown(std::string_view shown, std::string_view answer) {
  const std::size_t want = std::min(answer.size(), verdict::kShownBytes);
  std::string bytes;
  std::size_t i = 0;
  while (bytes.size() < want) {
    Check(i < shown.size());
    const auto c = static_cast<unsigned char>(shown[i]);
    Check(c >= 0x20 && c <= 0x7E);  // nothing raw reaches the log
    if (c != '\\') {
      bytes += shown[i++];
      continue;
    }
    Check(i + 3 < shown.size() && shown[i + 1] == 'x');
    const int high = platform::HexDigitValue(shown[i + 2]), low = platform::HexDigitValue(shown[i + 3]);
    Check(high >= 0 && low >= 0);
    bytes += static_cast<char>(high * 16 + low);
    i += 4;
  }
  Check(bytes == answer.substr(0, want));
  const std::string cut =
      answer.size() > want ? "... (" + std::to_string(answer.size()) + " bytes)" : std::string();
  Check(shown.substr(i) == cut);
}

// A match's groups are bytes of the answer.
void CheckFound(const std::optional<Groups>& groups, std::string_view answer) {
  if (!groups) return;
  for (const std::string& group : *groups) Check(answer.find(group) != std::string_view::npos);
}

void CheckVerdict(const catalog::ReplyRules& rules, std::string_view answer) {
  const verdict::Verdict got = verdict::Check(rules, answer);
  if (!rules.expect && !rules.error) {
    Check(got.failure.empty() && !got.match);
    return;
  }
  Check(got.match.has_value());
  const std::optional<Groups> error = rules.error ? rules.error->Search(answer) : std::nullopt;
  const std::optional<Groups> expected = rules.expect ? rules.expect->Search(answer) : std::nullopt;
  CheckFound(error, answer);
  CheckFound(expected, answer);
  constexpr std::string_view kError = "the device answered with an error: ";
  constexpr std::string_view kNotExpected = "the device's answer is not the one expected: ";
  if (error && !answer.empty()) {
    Check(got.failure.rfind(kError, 0) == 0 && *got.match == *error);
    CheckShown(std::string_view(got.failure).substr(kError.size()), answer);
  } else if (!rules.expect) {
    Check(got.failure.empty() && got.match->empty());
  } else if (answer.empty()) {
    Check(got.failure == "the device did not answer within " + std::to_string(rules.wait) + " ms");
    Check(got.match->empty());
  } else if (expected) {
    // A pass: the answer came and the expected pattern found its groups.
    Check(got.failure.empty() && *got.match == *expected);
  } else {
    Check(got.failure.rfind(kNotExpected, 0) == 0 && got.match->empty());
    CheckShown(std::string_view(got.failure).substr(kNotExpected.size()), answer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const unsigned char flags = data[0];
  const auto cap = static_cast<std::int32_t>(static_cast<std::uint32_t>(data[1]) | std::uint32_t{data[2]} << 8 |
                                             std::uint32_t{data[3]} << 16 | std::uint32_t{data[4]} << 24);
  const auto p = testsupport::FuzzPieces(std::string_view(reinterpret_cast<const char*>(data) + 5, size - 5), 4);
  const std::string& answer = p[3];

  const std::optional<std::int32_t> wait = verdict::RequestedWait(p[2], cap);
  Check(wait == WaitByText(p[2], cap));

  catalog::ReplyRules rules;
  rules.wait = wait.value_or(0);
  const bool literal = flags & 4;
  if ((flags & 1) || literal) rules.expect = Compiled(literal ? Literal(answer) : p[0]);
  if (flags & 2) rules.error = Compiled(p[1]);
  // The answer's own bytes, each standing for itself, always find it.
  if (literal) Check(rules.expect && rules.expect->Search(answer) == Groups{});
  CheckVerdict(rules, answer);
  return 0;
}
