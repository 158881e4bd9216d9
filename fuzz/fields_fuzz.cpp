// Splitting and decoding a query string or body, then looking the form's
// fields up in it: the compact list against the rule spelled out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include <string_view>

#include "cgi/fields.h"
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
  return 0;
}
