// Splitting and decoding a query string or body, then looking the form's
// fields up in it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cgi/fields.h"
#include "platform/runtime/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto fields = cgi::SplitFields(text);
    for (const char* name : {"hf_on", "zentakcommtext", "hex_head", "hex_foot"}) cgi::FieldValue(fields, name);
  } catch (const EConvertError&) {
    // A malformed escape is an answer, not a fault.
  }
  cgi::ContentLengthFromText(text);
  return 0;
}
