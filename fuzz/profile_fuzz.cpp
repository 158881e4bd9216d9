// The settings file's text rules and the integer reader: whatever a file
// holds, a key set in it reads back as set, and the rest of it stays; a
// byte-order mark and CR line ends change nothing a key reads; a merge sets
// what nobody edited and keeps what someone did.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/profile/profile_text.h"
#include "platform/runtime/strconv.h"

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  platform::ParseInt32(input);
  platform::IsUtf16Text(input);
  // The first line names what to set, the rest is the file. A zero byte in
  // the file splits it into the file as a pass found it and the file now.
  const std::size_t cut = input.find('\n');
  const std::string_view head = input.substr(0, cut == std::string_view::npos ? input.size() : cut);
  const std::string_view file = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  const std::size_t zero = file.find('\0');
  const std::string_view found = file.substr(0, zero);
  const std::string_view text = zero == std::string_view::npos ? file : file.substr(zero + 1);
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
  // A text read where it stands and the same text split into lines by an
  // edit elsewhere show the same sections, keys and values.
  {
    const platform::ParsedProfile kept(text);
    platform::ParsedProfile split = kept;
    split.Set("\x01", "k", "v");
    std::vector<std::pair<std::string, std::string>> seen;
    const auto look = [&](const platform::ParsedProfile& profile, bool first) {
      std::size_t n = 0;
      profile.ForEachSection([&](const platform::ParsedProfile::Section& section) {
        for (const auto& [name, value] : section.keys) {
          Check(section.Find(name) == profile.Find(section.name, name));
          const std::pair<std::string, std::string> entry(std::string(section.name) + "]" + std::string(name),
                                                          std::string(value));
          if (section.name == "\x01") continue;
          if (first) {
            seen.push_back(entry);
          } else {
            Check(n < seen.size() && seen[n] == entry);
            ++n;
          }
        }
      });
      if (!first) Check(n == seen.size());
    };
    look(kept, true);
    look(split, false);
  }
  if (!platform::CanStoreProfileValue("RS232C", key, value)) return 0;
  const std::string written = platform::SetProfileValue(text, "RS232C", key, value);
  Check(platform::FindProfileValue(written, "RS232C", key) == std::string(value));
  // Writing back what is there changes nothing.
  Check(platform::SetProfileValue(written, "RS232C", key, value) == written);

  // A mark in front: the same values, the same edits behind it.
  if (text.substr(0, kBom.size()) != kBom) {
    const std::string marked = std::string(kBom) + std::string(text);
    Check(platform::FindProfileValue(marked, "RS232C", key) == platform::FindProfileValue(text, "RS232C", key));
    Check(platform::SetProfileValue(marked, "RS232C", key, value) == std::string(kBom) + written);
  }
  // Lines ended by CR alone read and change as the same lines ended by LF
  // (new lines end like the first one, so there must be one).
  if (text.find('\n') != std::string_view::npos && text.find('\r') == std::string_view::npos) {
    const auto to_cr = [](std::string s) {
      std::replace(s.begin(), s.end(), '\n', '\r');
      return s;
    };
    const std::string cr = to_cr(std::string(text));
    Check(platform::FindProfileValue(cr, "RS232C", key) == platform::FindProfileValue(text, "RS232C", key));
    Check(platform::SetProfileValue(cr, "RS232C", key, value) == to_cr(written));
  }

  // The merge: a key whose value is as the pass found it gets the write,
  // any other stays as it is now.
  const std::vector<platform::ProfileWrite> writes = {{"RS232C", std::string(key), std::string(value)},
                                                      {"Display", "HTML_DIR", "/srv/t.html"}};
  const std::string merged = platform::MergeProfileWrites(found, text, writes);
  for (const auto& w : writes) {
    const auto now = platform::FindProfileValue(text, w.section, w.key);
    const auto expected = now == platform::FindProfileValue(found, w.section, w.key) ? w.value : now;
    Check(platform::FindProfileValue(merged, w.section, w.key) == expected);
  }
  const std::string plain =
      platform::SetProfileValue(written, writes[1].section, writes[1].key, writes[1].value);
  Check(platform::MergeProfileWrites(text, text, writes) == plain);
  Check(platform::ProfileHolds(plain, writes));
  return 0;
}
