// Splitting and decoding a query string or body, then looking the form's
// fields up in it: the compact list against the rule spelled out. The same
// bytes as a JSON body: a fault in one line of printable ASCII, or a form
// text of plain bytes and escapes that the list reads without fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include <string_view>

#include "cgi/fields.h"
#include "cgi/jsonform.h"
#include "platform/runtime/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool failed = false;
  std::vector<std::string> fields;
  try {
    fields = cgi::SplitFields(text);
  } catch (const EConvertError&) {
    // A malformed escape is an answer, not a fault.
    failed = true;
  }
  try {
    // The list a request keeps fails alike, holds no more than the text and
    // a sixty-fourth, and finds what the rule finds.
    const cgi::FieldList list(text);
    if (failed || list.HeldBytes() > text.size() + text.size() / 64 + 16) std::abort();
    std::vector<std::string> names = {"hf_on", "zentakcommtext", "hex_head", "hex_foot", ""};
    for (const std::string& entry : fields) names.push_back(entry.substr(0, entry.find('=')));
    for (const std::string& name : names) {
      if (list.Value(name) != cgi::FieldValue(fields, name)) std::abort();
    }
  } catch (const EConvertError&) {
    if (!failed) std::abort();
  }
  cgi::ContentLengthFromText(text);

  const cgi::JsonForm form = cgi::FormFromJson(text);
  if (!form.fault.empty()) {
    if (!form.text.empty() || !form.fault.starts_with("a JSON body must be")) std::abort();
    for (const char c : form.fault) {
      if (c < 0x20 || c > 0x7E) std::abort();
    }
  } else {
    for (const char c : form.text) {
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      if (!plain && std::string_view("-._~%=&").find(c) == std::string_view::npos) std::abort();
    }
    try {
      (void)cgi::FieldList(form.text).Value("zentakcommtext");
    } catch (const EConvertError&) {
      std::abort();
    }
  }
  return 0;
}
