// The devices and named commands of a settings file, read from its
// sections in one pass.
#include "uMain/catalog.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "platform/runtime/strconv.h"
#include "platform/runtime/text.h"
#include "platform/serial/comm.h"
#include "rs232c/linecodes.h"
#include "uBINHEX/uBINHEX.h"

namespace catalog {
namespace {

constexpr std::string_view kDevicePrefix = "device";
constexpr std::string_view kCommandPrefix = "command";
constexpr std::string_view kNameRule = "1 to 32 of a-z 0-9 - _";

// The parity names of a device section, in plain ASCII, and the names the
// port component knows them by.
struct NameFor {
  std::string_view word;
  std::string_view name;
};
constexpr NameFor kParities[] = {
    {"none", "\x96\xB3\x82\xB5"},  // "無し"
    {"odd", "odd"},
    {"even", "even"},
    {"mark", "mark"},
    {"space", "space"},
};

// The flow control a device section may name instead of a flag word: none
// leaves the binary flag alone, as the default flag word 1 does.
constexpr std::int32_t kBinary = static_cast<std::int32_t>(platform::dcbflag::fBinary);
struct FlowFor {
  std::string_view word;
  std::int32_t flags;
};
constexpr FlowFor kFlows[] = {
    {"none", kBinary},
    {"rtscts", kBinary | static_cast<std::int32_t>(platform::dcbflag::fOutxCtsFlow |
                                                    (platform::RTS_CONTROL_HANDSHAKE
                                                     << platform::dcbflag::fRtsControlShift))},
    {"xonxoff", kBinary | static_cast<std::int32_t>(platform::dcbflag::fOutX | platform::dcbflag::fInX)},
};

// A settings error: the first one found ends the read.
struct Fault {
  std::string text;
};

// The name after `prefix` and at least one blank in a section's name, when
// the section is one of that kind ("Device projector" -> "projector").
std::optional<std::string_view> NameAfter(std::string_view section, std::string_view prefix) {
  section = platform::TrimBlanks(section);
  if (section.size() < prefix.size() || !platform::EqualsIgnoringAsciiCase(section.substr(0, prefix.size()), prefix)) {
    return std::nullopt;
  }
  const std::string_view rest = section.substr(prefix.size());
  if (rest.empty()) return rest;  // "[Device]": one of them, without a name
  if (!platform::IsBlank(rest.front())) return std::nullopt;  // "[DeviceList]": none of ours
  return platform::TrimBlanks(rest);
}

class Reader {
 public:
  Reader(std::string_view path) : path_(path) {}

  Catalog Read(const platform::ParsedProfile& profile) {
    catalog_.has_default = true;
    bool rs232c = false;
    // Each list made once at its size: grown an entry at a time, the
    // entries of a file of hundreds of commands went to fresh memory again
    // and again, which every request pays for in page faults.
    std::size_t devices = 0, commands = 0;
    profile.ForEachSection([&](const Section& section) {
      if (NameAfter(section.name, kDevicePrefix)) ++devices;
      if (NameAfter(section.name, kCommandPrefix)) ++commands;
    });
    catalog_.devices.reserve(devices);
    catalog_.commands.reserve(commands);
    // The sections are read again for each step rather than kept: a
    // command names devices declared after it, and a sequence commands.
    profile.ForEachSection([&](const Section& section) {
      if (platform::EqualsIgnoringAsciiCase(platform::TrimBlanks(section.name), "RS232C")) rs232c = true;
      if (const auto name = NameAfter(section.name, kDevicePrefix)) {
        declared_ = true;
        // "default" names the device of [RS232C] in every request.
        if (platform::EqualsIgnoringAsciiCase(*name, kDefaultDevice)) Fail(section, "the name of the default device");
        ReadDevice(section, CheckedName(section, *name, devices_));
      } else if (const auto command = NameAfter(section.name, kCommandPrefix)) {
        declared_ = true;
        CheckedName(section, *command, commands_);
      }
    });
    if (!catalog_.devices.empty()) catalog_.has_default = rs232c;
    profile.ForEachSection([&](const Section& section) {
      if (NameAfter(section.name, kCommandPrefix)) ReadCommand(section);
    });
    std::size_t n = 0;
    profile.ForEachSection([&](const Section& section) {
      if (NameAfter(section.name, kCommandPrefix)) ReadSteps(section, catalog_.commands[n++]);
    });
    return std::move(catalog_);
  }

  bool declared() const { return declared_; }

 private:
  using Section = platform::ParsedProfile::Section;

  [[noreturn]] void Fail(const Section& section, const std::string& what) const {
    throw Fault{std::string(path_) + " has " + what + " in [" + std::string(section.name) + "]"};
  }

  // The name in lower case, once it is known to be valid and new.
  std::string CheckedName(const Section& section, std::string_view name,
                          std::unordered_map<std::string, std::size_t>& seen) {
    if (!ValidName(name)) Fail(section, "a name that is not " + std::string(kNameRule));
    const std::string lower = platform::LowerAscii(name);
    if (!seen.emplace(lower, seen.size()).second) Fail(section, "a name that another section has too");
    return lower;
  }

  std::optional<std::int32_t> Number(const Section& section, std::string_view key) const {
    const std::optional<std::string_view> value = section.Find(key);
    if (!value || value->empty()) return std::nullopt;
    const std::optional<std::int32_t> number = platform::ParseInt32(*value);
    if (!number) Fail(section, std::string(key) + "=" + std::string(*value) + ", which is no number");
    return number;
  }

  void Take(const Section& section, std::string_view key, std::int32_t& member) const {
    if (const auto number = Number(section, key)) member = *number;
  }

  std::string Hex(const Section& section, std::string_view key, std::string_view value) const {
    StrictHexList list = ReadStrictHexList(value);
    if (list.stray) Fail(section, std::string(key) + "=" + std::string(value) + ", whose item \"" + *list.stray +
                                      "\" is not one or two hex digits");
    return std::move(list.bytes);
  }

  // What a section says of the answer: wait and max held to [Reply]'s
  // bounds, until as a hex list.
  void ReadReply(const Section& section, std::optional<std::int32_t>& wait, std::optional<std::int32_t>& max,
                 std::optional<std::string>& until) const {
    if (const auto value = Number(section, "wait")) wait = std::clamp(*value, 0, 60000);
    if (const auto value = Number(section, "max")) max = std::clamp(*value, 1, 65536);
    if (const auto value = section.Find("until")) until = Hex(section, "until", *value);
  }

  void ReadDevice(const Section& section, std::string name) {
    Device& device = catalog_.devices.emplace_back();
    device.name = std::move(name);
    device.section = std::string(section.name);
    device.label = std::string(section.Find("label").value_or(device.name));
    if (device.label.empty()) device.label = device.name;
    Line& line = device.line;
    line.paritymode = std::string(kParities[0].name);
    line.portname = std::string(section.Find("portname").value_or(""));
    if (platform::TrimBlanks(line.portname).empty()) {
      device.fault = std::string(path_) + " has no portname in [" + device.section + "]";
    }
    Take(section, "bps", line.bps);
    Take(section, "charbit", line.charbit);
    Take(section, "readinterval", line.readinterval);
    if (const auto wait = Number(section, "lockwait")) line.lockwait = std::clamp(*wait, 0, 60000);
    if (const auto flow = section.Find("flowflag"); flow && !flow->empty()) {
      const auto named = std::find_if(std::begin(kFlows), std::end(kFlows), [&](const FlowFor& f) {
        return platform::EqualsIgnoringAsciiCase(f.word, platform::TrimBlanks(*flow));
      });
      if (named != std::end(kFlows)) {
        line.flowflag = named->flags;
      } else {
        const std::optional<std::int32_t> number = platform::ParseInt32(*flow);
        if (!number) Fail(section, "flowflag=" + std::string(*flow) + ", which is not a number, none, rtscts or xonxoff");
        line.flowflag = *number;
      }
    }
    if (const auto parity = section.Find("paritymode"); parity && !parity->empty()) {
      const auto named = std::find_if(std::begin(kParities), std::end(kParities), [&](const NameFor& p) {
        return platform::EqualsIgnoringAsciiCase(p.word, platform::TrimBlanks(*parity));
      });
      if (named != std::end(kParities)) {
        line.paritymode = std::string(named->name);
      } else if (rs232c::ParityFromName(std::string(*parity))) {
        line.paritymode = std::string(*parity);
      } else {
        Fail(section, "paritymode=" + std::string(*parity) + ", which is not none, odd, even, mark or space");
      }
    }
    if (const auto stop = section.Find("stopbit"); stop && !stop->empty()) {
      if (!rs232c::StopBitsFromName(std::string(*stop))) {
        Fail(section, "stopbit=" + std::string(*stop) + ", which is not 1, 1.5 or 2");
      }
      line.stopbit = std::string(*stop);
    }
    std::optional<std::int32_t> wait, max;
    std::optional<std::string> until;
    ReadReply(section, wait, max, until);
    line.reply.wait = wait.value_or(0);
    line.reply.max = max.value_or(4096);
    line.reply.until = until.value_or("");
  }

  void ReadCommand(const Section& section) {
    Command& command = catalog_.commands.emplace_back();
    command.name = platform::LowerAscii(*NameAfter(section.name, kCommandPrefix));
    command.section = std::string(section.name);
    command.label = std::string(section.Find("label").value_or(command.name));
    if (command.label.empty()) command.label = command.name;
    const auto text = section.Find("text"), hex = section.Find("hex"), steps = section.Find("steps");
    const int kinds = (text ? 1 : 0) + (hex ? 1 : 0) + (steps ? 1 : 0);
    if (kinds == 0) Fail(section, "none of text, hex and steps");
    if (kinds > 1) Fail(section, "more than one of text, hex and steps");
    if (text) {
      platform::Unescaped bytes = platform::Unescape(*text);
      if (bytes.broken) {
        Fail(section, "text=" + std::string(*text) + ", whose escape at byte " + std::to_string(*bytes.broken + 1) +
                          " is not one of \\r \\n \\t \\\\ \\0 \\xHH");
      }
      command.bytes = std::move(bytes.bytes);
      if (command.bytes.empty()) Fail(section, "an empty text");
    } else if (hex) {
      command.bytes = Hex(section, "hex", *hex);
      if (command.bytes.empty()) Fail(section, "an empty hex list");
    }
    if (const auto device = section.Find("device"); device && !device->empty()) {
      const std::string name = platform::LowerAscii(platform::TrimBlanks(*device));
      if (name == kDefaultDevice) {
        if (!catalog_.has_default) Fail(section, "device=default, but the file has no [RS232C]");
      } else if (!devices_.count(name)) {
        Fail(section, "device=" + std::string(*device) + ", but no [Device " + std::string(*device) + "]");
      } else {
        command.device = name;
      }
    } else if (!steps && !catalog_.has_default) {
      Fail(section, "no device, and the file has no [RS232C] for the default device");
    }
    ReadReply(section, command.wait, command.max, command.until);
  }

  void ReadSteps(const Section& section, Command& sequence) {
    const auto steps = section.Find("steps");
    if (!steps) return;
    const std::string all(*steps);
    const auto fail = [&](const std::string& why) { Fail(section, "steps=" + all + ", " + why); };
    std::int32_t paused = 0;
    std::optional<std::string> device;
    std::string_view rest = *steps;
    while (true) {
      const std::size_t semicolon = rest.find(';');
      const std::string_view part = platform::TrimBlanks(rest.substr(0, semicolon));
      if (part.empty()) fail("with an empty step");
      if (const auto pause = NameAfter(part, "pause")) {
        std::int32_t ms = -1;
        const auto [end, error] = std::from_chars(pause->data(), pause->data() + pause->size(), ms);
        if (pause->empty() || error != std::errc() || end != pause->data() + pause->size() || ms < 0) {
          fail("whose \"" + std::string(part) + "\" is not pause and a number of milliseconds");
        }
        if (ms > kMostPause - paused) fail("whose pauses add up to more than " + std::to_string(kMostPause) + " ms");
        paused += ms;
        sequence.steps.push_back(Step{std::nullopt, ms});
      } else {
        const auto found = commands_.find(platform::LowerAscii(part));
        if (found == commands_.end()) fail("naming no command \"" + std::string(part) + "\"");
        const Command& step = catalog_.commands[found->second];
        // A sequence in a sequence, itself included.
        if (step.bytes.empty()) fail("naming the sequence \"" + step.name + "\"");
        if (device && *device != step.device) fail("naming commands of two devices");
        device = step.device;
        sequence.steps.push_back(Step{found->second, 0});
      }
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
    if (!device) fail("without a command");
    if (const auto named = section.Find("device"); named && !named->empty() &&
                                                   platform::LowerAscii(platform::TrimBlanks(*named)) !=
                                                       (device->empty() ? std::string(kDefaultDevice) : *device)) {
      fail("whose commands are not for device=" + std::string(*named));
    }
    sequence.device = *device;
  }

  std::string_view path_;
  Catalog catalog_;
  bool declared_ = false;
  // Each kind's names, in lower case, with their index.
  std::unordered_map<std::string, std::size_t> devices_, commands_;
};

template <class Item>
const Item* FindByName(const std::vector<Item>& items, std::string_view name) {
  for (const Item& item : items) {
    if (platform::EqualsIgnoringAsciiCase(item.name, name)) return &item;
  }
  return nullptr;
}

}  // namespace

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const char lower = platform::ToLowerAscii(c);
    return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

const Device* Catalog::FindDevice(std::string_view name) const { return FindByName(devices, name); }

const Command* Catalog::FindCommand(std::string_view name) const { return FindByName(commands, name); }

ReplyRules Catalog::RulesFor(const Command& command, const ReplyRules& device) {
  ReplyRules rules = device;
  if (command.wait) rules.wait = *command.wait;
  if (command.max) rules.max = *command.max;
  if (command.until) rules.until = *command.until;
  return rules;
}

ReadResult Read(const platform::ParsedProfile& profile, std::string_view path) {
  ReadResult result;
  Reader reader(path);
  try {
    result.catalog = reader.Read(profile);
  } catch (const Fault& fault) {
    result.error = fault.text;
  }
  result.declared = reader.declared();
  return result;
}

}  // namespace catalog
