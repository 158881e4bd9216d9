// The answer's patterns, on RE2: it compiles a pattern to automata and
// never backtracks, so a match costs time in proportion to the answer.
#include "platform/runtime/pattern.h"

#include <re2/re2.h>

namespace platform {
namespace {

re2::RE2::Options BytesOptions() {
  re2::RE2::Options options;
  // Latin-1: one byte, one character, so an answer that is no UTF-8 is
  // matched byte for byte rather than refused.
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  // The reason goes to the settings error; nothing to standard error.
  options.set_log_errors(false);
  return options;
}

}  // namespace

std::variant<Pattern, std::string> Pattern::Compile(std::string_view text) {
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(text.data(), text.size()), BytesOptions());
  if (!re->ok()) return re->error();
  return Pattern(std::move(re));
}

std::optional<std::vector<std::string>> Pattern::Search(std::string_view bytes) const {
  const int groups = re_->NumberOfCapturingGroups();
  std::vector<re2::StringPiece> found(static_cast<std::size_t>(groups) + 1);
  if (!re_->Match(re2::StringPiece(bytes.data(), bytes.size()), 0, bytes.size(), re2::RE2::UNANCHORED, found.data(),
                  static_cast<int>(found.size()))) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(groups));
  for (std::size_t n = 1; n < found.size(); ++n) out.emplace_back(found[n].data() ? found[n].as_string() : std::string());
  return out;
}

}  // namespace platform
