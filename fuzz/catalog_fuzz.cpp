// The devices and commands of a settings file: whatever the file holds, it
// either reads into a catalog every request can rely on, or its error names
// the file and the device or command section at fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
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
// commands on one device whose pauses stay within their bound; and lists
// that show each device and command as a request reads it.
void CheckCatalog(const catalog::Catalog& catalog, const platform::ParsedProfile& profile) {
  if (catalog.DeviceCount() == 0) Check(catalog.has_default);
  std::set<std::string> names;
  std::size_t listed = 0;
  catalog.ForEachDevice([&](std::string_view name, std::string_view label) {
    const catalog::Device device = catalog.DeviceAt(listed++);
    Check(device.name == name && device.label == label);
  });
  Check(listed == catalog.DeviceCount());
  for (std::size_t n = 0; n < catalog.DeviceCount(); ++n) {
    const catalog::Device device = catalog.DeviceAt(n);
    Check(catalog::ValidName(device.name) && device.name == platform::LowerAscii(device.name));
    Check(names.insert(device.name).second);
    const std::optional<catalog::Device> found = catalog.FindDevice(platform::LowerAscii(device.name));
    Check(found && found->name == device.name && found->section == device.section);
    Check(!device.label.empty());
    Check(Within(device.line.lockwait, 0, 60000));
    Check(Within(device.line.chardelay, 0, 1000) && Within(device.line.gap, 0, 60000));
    CheckRules(device.line.reply);
    if (device.fault.empty()) {
      Check(!platform::TrimBlanks(device.line.portname).empty());
    } else {
      CheckNamesItsSection(device.fault, profile);
    }
  }
  names.clear();
  listed = 0;
  catalog.ForEachCommand([&](std::string_view name, std::string_view label, std::string_view device) {
    const catalog::Command command = catalog.CommandAt(listed++);
    Check(command.name == name && command.label == label && command.device == device);
  });
  Check(listed == catalog.CommandCount());
  for (std::size_t n = 0; n < catalog.CommandCount(); ++n) {
    const catalog::Command command = catalog.CommandAt(n);
    Check(catalog::ValidName(command.name) && command.name == platform::LowerAscii(command.name));
    Check(names.insert(command.name).second);
    const std::optional<catalog::Command> found = catalog.FindCommand(command.name);
    Check(found && found->name == command.name && found->written == command.written);
    Check(!command.label.empty());
    if (command.device.empty()) {
      Check(catalog.has_default);
    } else {
      Check(catalog.FindDevice(command.device).has_value());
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
      Check(*step.command < catalog.CommandCount());
      const catalog::Command sent = catalog.CommandAt(*step.command);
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
