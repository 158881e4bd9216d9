// Template text, marker replacement, and the renderings of an answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/runtime/text.h"
#include "uMain/page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = page::TemplateText(bytes);
  // Every line end is CR LF, and the text ends with one.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) std::abort();
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) std::abort();
    if (text[i] == '\0') std::abort();
  }
  if (!text.empty() && text.back() != '\n') std::abort();
  // Putting the marker in its own place changes nothing; putting the status
  // there leaves no marker that started on a character boundary.
  if (page::ReplaceMarker(text, page::kStatusMarker, page::kStatusMarker) != text) std::abort();
  const std::string done = page::ReplaceMarker(text, page::kStatusMarker, page::kSuccess);
  if (page::ReplaceMarker(done, page::kStatusMarker, page::kFailure) != done) std::abort();
  // "<" never closes a double-byte character, so every occurrence of the
  // marker is found, whatever bytes stand before it.
  std::string plain;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(page::kStatusMarker, from)) != std::string::npos;
       from = at + page::kStatusMarker.size()) {
    plain.append(text, from, at - from).append(page::kSuccess);
  }
  plain.append(text, from);
  if (done != plain) std::abort();
  // The same bytes as a device's answer: as text, nothing in it can open a
  // tag, end an attribute or start a marker, the only control bytes left
  // are tab, LF and CR, and no bidirectional control is left to turn the
  // page's text around; as hex, three characters a byte but the last.
  const std::string shown = page::ShowText(bytes);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const char c = shown[i];
    const auto b = static_cast<unsigned char>(c);
    if (c == '<' || c == '>' || c == '"' || c == '\'' || b == 0x7F) std::abort();
    if (b < 0x20 && c != '\t' && c != '\n' && c != '\r') std::abort();
    if (platform::StartsWithBidiControl(std::string_view(shown).substr(i))) std::abort();
  }
  if (page::ShowHex(bytes).size() != (bytes.empty() ? 0 : bytes.size() * 3 - 1)) std::abort();
  // Both answer markers go in one scan: swapping them twice gives the page
  // back, which replacing one after the other would not.
  const auto swap = [](const std::string& page_text) {
    return page::ReplaceMarkers(page_text, {{page::kAnswerTextMarker, page::kAnswerHexMarker},
                                            {page::kAnswerHexMarker, page::kAnswerTextMarker}});
  };
  if (swap(swap(text)) != text) std::abort();
  // The one-pass page is the page of the two steps, whatever the bytes.
  const std::initializer_list<page::Replacement> all = {
      {page::kStatusMarker, page::kSuccess},
      {page::kAnswerTextMarker, "\r\n"},
      {page::kAnswerHexMarker, page::kStatusMarker}};
  if (page::ComposePage(bytes, all) != page::ReplaceMarkers(text, all)) std::abort();
  return 0;
}
