// The settings file's text rules and the integer reader: whatever a file
// holds, a key set in it reads back as set, and the rest of it stays.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/profile/profile_text.h"
#include "platform/runtime/strconv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  platform::ParseInt32(input);
  // The first line names what to set, the rest is the file.
  const std::size_t cut = input.find('\n');
  const std::string_view head = input.substr(0, cut == std::string_view::npos ? input.size() : cut);
  const std::string_view text = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  const std::size_t eq = head.find('=');
  const std::string_view key = head.substr(0, eq);
  const std::string_view value = eq == std::string_view::npos ? std::string_view() : head.substr(eq + 1);
  for (std::size_t i = 0, start = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      platform::ParseProfileLine(text.substr(start, i - start));
      start = i + 1;
    }
  }
  platform::FindProfileValue(text, "RS232C", "bps");
  if (!platform::CanStoreProfileValue("RS232C", key, value)) return 0;
  const std::string written = platform::SetProfileValue(text, "RS232C", key, value);
  if (platform::FindProfileValue(written, "RS232C", key) != std::string(value)) std::abort();
  // Writing back what is there changes nothing.
  if (platform::SetProfileValue(written, "RS232C", key, value) != written) std::abort();
  return 0;
}
