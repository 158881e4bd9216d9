// The devices and commands of a settings file: whatever the file holds, it
// either reads into a catalog every request can rely on, or its error names
// the file and the device or command section at fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "platform/profile/profile_text.h"
#include "platform/runtime/text.h"
#include "uMain/catalog.h"

namespace {

constexpr std::string_view kPath = "/srv/www/cgi-bin/corvane.txt";

void Check(bool holds) {
  if (!holds) std::abort();
}

bool Within(std::int32_t value, std::int32_t least, std::int32_t most) { return value >= least && value <= most; }

bool StartsWithWord(std::string_view text, std::string_view word) {
  text = platform::TrimBlanks(text);
  return text.size() >= word.size() && platform::EqualsIgnoringAsciiCase(text.substr(0, word.size()), word);
}

// The error begins with the file's path and ends by naming, in brackets, a
// device or command section the file has.
void CheckNamesItsSection(const std::string& error, const platform::ParsedProfile& profile) {
  Check(error.rfind(std::string(kPath) + " has ", 0) == 0);
  bool named = false;
  profile.ForEachSection([&](const platform::ParsedProfile::Section& section) {
    const std::string tail = " in [" + std::string(section.name) + "]";
    if (error.size() > tail.size() && error.compare(error.size() - tail.size(), tail.size(), tail) == 0 &&
        (StartsWithWord(section.name, "device") || StartsWithWord(section.name, "command"))) {
      named = true;
    }
  });
  Check(named);
}

void CheckRules(const catalog::ReplyRules& rules) {
  Check(Within(rules.wait, 0, 60000));
  Check(Within(rules.max, 1, 65536));
}

// What a request takes from the catalog without checking it again: names
// that find their own entry, a device for every command, sequences of plain
// commands on one device whose pauses stay within their bound.
void CheckCatalog(const catalog::Catalog& catalog, const platform::ParsedProfile& profile) {
  if (catalog.devices.empty()) Check(catalog.has_default);
  std::set<std::string> names;
  for (const catalog::Device& device : catalog.devices) {
    Check(catalog::ValidName(device.name) && device.name == platform::LowerAscii(device.name));
    Check(names.insert(std::string(device.name)).second);
    Check(catalog.FindDevice(device.name) == &device);
    Check(!device.label.empty());
    Check(Within(device.line.lockwait, 0, 60000));
    CheckRules(device.line.reply);
    if (device.fault.empty()) {
      Check(!platform::TrimBlanks(device.line.portname).empty());
    } else {
      CheckNamesItsSection(device.fault, profile);
    }
  }
  names.clear();
  for (const catalog::Command& command : catalog.commands) {
    Check(catalog::ValidName(command.name) && command.name == platform::LowerAscii(command.name));
    Check(names.insert(std::string(command.name)).second);
    Check(catalog.FindCommand(command.name) == &command);
    Check(!command.label.empty());
    if (command.device.empty()) {
      Check(catalog.has_default);
    } else {
      Check(catalog.FindDevice(command.device) != nullptr);
    }
    if (command.wait) Check(Within(*command.wait, 0, 60000));
    if (command.max) Check(Within(*command.max, 1, 65536));
    if (!command.sequence()) {
      Check(!command.Bytes().empty());
      continue;
    }
    Check(command.Bytes().empty());
    std::int64_t paused = 0;
    bool sends = false;
    for (const catalog::Step& step : command.steps) {
      if (!step.command) {
        Check(step.pause >= 0);
        paused += step.pause;
        continue;
      }
      Check(*step.command < catalog.commands.size());
      const catalog::Command& sent = catalog.commands[*step.command];
      Check(!sent.sequence() && !sent.Bytes().empty());
      Check(sent.device == command.device);
      sends = true;
    }
    Check(sends);
    Check(paused <= catalog::kMostPause);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const platform::ParsedProfile profile(std::string_view(reinterpret_cast<const char*>(data), size));
  const catalog::ReadResult read = catalog::Read(profile, kPath);
  if (read.error.empty()) {
    CheckCatalog(read.catalog, profile);
    Check(read.declared == read.catalog.declared());
  } else {
    // Only a device or command section can be wrong in this reader.
    Check(read.declared);
    CheckNamesItsSection(read.error, profile);
  }
  return 0;
}
