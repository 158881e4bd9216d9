// The devices and named commands of a settings file, read from its
// sections in one pass.
#include "uMain/catalog.h"

#include <algorithm>
#include <charconv>
#include <limits>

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

// A hash of the name in lower case, without making it.
std::uint32_t NameHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(platform::ToLowerAscii(c))) * 16777619u;
  return hash;
}

// A kind of record's indices, sorted by a hash of the name: a command finds
// its device, and a sequence its commands, without a table of names of
// their own, and the sort compares numbers, not names that mostly share
// their first characters.
class Names {
 public:
  template <class Item>
  void Sort(const std::vector<Item>& items) {
    order_.resize(items.size());
    for (std::size_t n = 0; n < items.size(); ++n) order_[n] = std::uint64_t{NameHash(items[n].name)} << 32 | n;
    std::sort(order_.begin(), order_.end());
    // The first record, in file order, whose name an earlier one has.
    for (std::size_t run = 0, end = 0; run < order_.size(); run = end) {
      for (end = run + 1; end < order_.size() && order_[end] >> 32 == order_[run] >> 32;) ++end;
      for (std::size_t a = run; a < end; ++a) {
        for (std::size_t b = a + 1; b < end; ++b) {
          if (platform::EqualsIgnoringAsciiCase(items[Index(a)].name, items[Index(b)].name)) {
            first_again_ = std::min(first_again_, Index(b));
          }
        }
      }
    }
  }
  bool Again(std::size_t index) const { return index == first_again_; }
  // Once the names are known to differ.
  template <class Item>
  std::optional<std::size_t> Find(const std::vector<Item>& items, std::string_view name) const {
    const std::uint64_t hash = NameHash(name);
    for (auto at = std::lower_bound(order_.begin(), order_.end(), hash << 32); at != order_.end() && *at >> 32 == hash;
         ++at) {
      const std::size_t n = *at & 0xFFFFFFFF;
      if (platform::EqualsIgnoringAsciiCase(items[n].name, name)) return n;
    }
    return std::nullopt;
  }

 private:
  std::size_t Index(std::size_t at) const { return order_[at] & 0xFFFFFFFF; }

  std::vector<std::uint64_t> order_;  // hash, index
  std::size_t first_again_ = std::numeric_limits<std::size_t>::max();
};

class Reader {
 public:
  Reader(std::string_view path) : path_(path) {}

  Catalog Read(const platform::ParsedProfile& profile) {
    catalog_.text = profile;
    catalog_.has_default = true;
    bool rs232c = false;
    // The records first, with the names as the file has them: each list
    // made once at its size (grown an entry at a time, the entries of a
    // file of hundreds of commands went to fresh memory again and again,
    // which every request pays for in page faults), and sorted by name.
    std::size_t devices = 0, commands = 0;
    profile.ForEachSectionName([&](std::string_view section) {
      if (NameAfter(section, kDevicePrefix)) {
        ++devices;
      } else if (NameAfter(section, kCommandPrefix)) {
        ++commands;
      }
    });
    declared_ = devices + commands > 0;
    catalog_.devices.reserve(devices);
    catalog_.commands.reserve(commands);
    profile.ForEachSectionName([&](std::string_view section) {
      if (const auto name = NameAfter(section, kDevicePrefix)) {
        catalog_.devices.emplace_back().name = *name;
      } else if (const auto command = NameAfter(section, kCommandPrefix)) {
        catalog_.commands.emplace_back().name = *command;
      }
    });
    device_names_.Sort(catalog_.devices);
    command_names_.Sort(catalog_.commands);
    // The sections are read again for each step rather than kept: a
    // command names devices declared after it, and a sequence commands.
    std::size_t device = 0, command = 0;
    const auto devices_only = [](std::string_view name) { return NameAfter(name, kDevicePrefix).has_value(); };
    profile.ForEachSection([&](const Section& section) {
      if (platform::EqualsIgnoringAsciiCase(platform::TrimBlanks(section.name), "RS232C")) rs232c = true;
      if (const auto name = NameAfter(section.name, kDevicePrefix)) {
        // "default" names the device of [RS232C] in every request.
        if (platform::EqualsIgnoringAsciiCase(*name, kDefaultDevice)) Fail(section, "the name of the default device");
        Device& read = catalog_.devices[device];
        read.name = CheckedName(section, *name, device_names_.Again(device));
        ++device;
        ReadDevice(section, read);
      } else if (const auto named = NameAfter(section.name, kCommandPrefix)) {
        catalog_.commands[command].name = CheckedName(section, *named, command_names_.Again(command));
        ++command;
      }
    }, devices_only);
    if (!catalog_.devices.empty()) catalog_.has_default = rs232c;
    // A sequence's steps once every command is read, from the text of its
    // steps= kept meanwhile (sequences alone).
    const auto commands_only = [](std::string_view name) { return NameAfter(name, kCommandPrefix).has_value(); };
    std::vector<Sequence> sequences;
    command = 0;
    profile.ForEachSection([&](const Section& section) {
      if (!NameAfter(section.name, kCommandPrefix)) return;
      if (const auto steps = ReadCommand(section, catalog_.commands[command])) {
        sequences.push_back({command, section.name, *steps, section.Find("device").value_or("")});
      }
      ++command;
    }, commands_only);
    for (const Sequence& sequence : sequences) ReadSteps(sequence);
    return std::move(catalog_);
  }

  bool declared() const { return declared_; }

 private:
  using Section = platform::ParsedProfile::Section;

  [[noreturn]] void Fail(const Section& section, const std::string& what) const {
    throw Fault{std::string(path_) + " has " + what + " in [" + std::string(section.name) + "]"};
  }

  // The name in lower case, once it is known to be valid and new: a view
  // of the file's own when it has no capitals, as names mostly have not.
  std::string_view CheckedName(const Section& section, std::string_view name, bool again) {
    if (!ValidName(name)) Fail(section, "a name that is not " + std::string(kNameRule));
    if (again) Fail(section, "a name that another section has too");
    if (std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return name;
    if (!catalog_.lowered) catalog_.lowered = std::make_shared<std::forward_list<std::string>>();
    return catalog_.lowered->emplace_front(platform::LowerAscii(name));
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
  // bounds, until as a hex list that reads.
  void ReadReply(const Section& section, std::optional<std::int32_t>& wait, std::optional<std::int32_t>& max,
                 std::optional<std::string_view>& until) const {
    if (const auto value = Number(section, "wait")) wait = std::clamp(*value, 0, 60000);
    if (const auto value = Number(section, "max")) max = std::clamp(*value, 1, 65536);
    if (const auto value = section.Find("until")) {
      Hex(section, "until", *value);
      until = *value;
    }
  }

  void ReadDevice(const Section& section, Device& device) {
    device.section = section.name;
    device.label = section.Find("label").value_or(device.name);
    if (device.label.empty()) device.label = device.name;
    Line& line = device.line;
    line.paritymode = std::string(kParities[0].name);
    line.portname = std::string(section.Find("portname").value_or(""));
    if (platform::TrimBlanks(line.portname).empty()) {
      device.fault = std::string(path_) + " has no portname in [" + std::string(device.section) + "]";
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
    std::optional<std::string_view> until;
    ReadReply(section, wait, max, until);
    line.reply.wait = wait.value_or(0);
    line.reply.max = max.value_or(4096);
    line.reply.until = until ? ReadStrictHexList(*until).bytes : std::string();
  }

  // A sequence's section, as far as its steps need it.
  struct Sequence {
    std::size_t index;  // in the catalog's commands
    std::string_view section, steps, device;
  };

  // The steps= of a sequence, to be read once all commands are.
  std::optional<std::string_view> ReadCommand(const Section& section, Command& command) {
    command.label = section.Find("label").value_or(command.name);
    if (command.label.empty()) command.label = command.name;
    const auto text = section.Find("text"), hex = section.Find("hex"), steps = section.Find("steps");
    const int kinds = (text ? 1 : 0) + (hex ? 1 : 0) + (steps ? 1 : 0);
    if (kinds == 0) Fail(section, "none of text, hex and steps");
    if (kinds > 1) Fail(section, "more than one of text, hex and steps");
    // Decoded here only to be checked: the bytes are made again for the
    // command a request sends, and for no other.
    if (text) {
      const platform::Unescaped bytes = platform::Unescape(*text);
      if (bytes.broken) {
        Fail(section, "text=" + std::string(*text) + ", whose escape at byte " + std::to_string(*bytes.broken + 1) +
                          " is not one of \\r \\n \\t \\\\ \\0 \\xHH");
      }
      if (bytes.bytes.empty()) Fail(section, "an empty text");
      command.written = *text;
    } else if (hex) {
      if (Hex(section, "hex", *hex).empty()) Fail(section, "an empty hex list");
      command.written = *hex;
      command.hex = true;
    }
    if (const auto device = section.Find("device"); device && !device->empty()) {
      const std::string_view name = platform::TrimBlanks(*device);
      if (platform::EqualsIgnoringAsciiCase(name, kDefaultDevice)) {
        if (!catalog_.has_default) Fail(section, "device=default, but the file has no [RS232C]");
      } else if (const auto found = device_names_.Find(catalog_.devices, name)) {
        command.device = catalog_.devices[*found].name;
      } else {
        Fail(section, "device=" + std::string(*device) + ", but no [Device " + std::string(*device) + "]");
      }
    } else if (!steps && !catalog_.has_default) {
      Fail(section, "no device, and the file has no [RS232C] for the default device");
    }
    ReadReply(section, command.wait, command.max, command.until);
    return steps;
  }

  void ReadSteps(const Sequence& read) {
    Command& sequence = catalog_.commands[read.index];
    const auto fail = [&](const std::string& why) {
      throw Fault{std::string(path_) + " has steps=" + std::string(read.steps) + ", " + why + " in [" +
                  std::string(read.section) + "]"};
    };
    std::int32_t paused = 0;
    std::optional<std::string_view> device;
    std::string_view rest = read.steps;
    sequence.steps.reserve(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), ';')) + 1);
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
        const auto found = command_names_.Find(catalog_.commands, part);
        if (!found) fail("naming no command \"" + std::string(part) + "\"");
        const Command& step = catalog_.commands[*found];
        // A sequence in a sequence, itself included.
        if (step.written.empty()) fail("naming the sequence \"" + std::string(step.name) + "\"");
        if (device && *device != step.device) fail("naming commands of two devices");
        device = step.device;
        sequence.steps.push_back(Step{*found, 0});
      }
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
    if (!device) fail("without a command");
    if (!read.device.empty() &&
        platform::LowerAscii(platform::TrimBlanks(read.device)) != (device->empty() ? kDefaultDevice : *device)) {
      fail("whose commands are not for device=" + std::string(read.device));
    }
    sequence.device = *device;
  }

  std::string_view path_;
  Catalog catalog_;
  bool declared_ = false;
  Names device_names_, command_names_;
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
  if (command.until) rules.until = ReadStrictHexList(*command.until).bytes;
  return rules;
}

std::string Command::Bytes() const {
  if (written.empty()) return std::string();
  return hex ? ReadStrictHexList(written).bytes : platform::Unescape(written).bytes;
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
