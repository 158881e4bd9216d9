// The devices and named commands of a settings file, read from its
// sections in one pass.
#include "uMain/catalog.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <variant>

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

// What a device section's eol= may name, and the bytes each adds.
constexpr NameFor kLineEnds[] = {{"none", ""}, {"cr", "\r"}, {"lf", "\n"}, {"crlf", "\r\n"}};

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

// A kind of record's names, in a table of their indices placed by a hash
// of the name: a command finds its device, and a sequence its commands,
// without a table of names of their own, and a name is compared with the
// few that share its place rather than with all. `name_of(n)` gives the
// n-th record's name.
class Names {
 public:
  template <class NameOf>
  void Place(std::size_t count, NameOf name_of) {
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t n = 0; n < count; ++n) {
      // In file order, so the first name found again is the first record
      // whose name an earlier one has.
      const std::string_view name = name_of(n);
      std::size_t at = NameHash(name) & (slots_.size() - 1);
      for (; slots_[at] != 0; at = (at + 1) & (slots_.size() - 1)) {
        if (first_again_ > n && platform::EqualsIgnoringAsciiCase(name_of(slots_[at] - 1), name)) first_again_ = n;
      }
      slots_[at] = static_cast<std::uint32_t>(n + 1);
    }
  }
  bool Again(std::size_t index) const { return index == first_again_; }
  // The first record of that name.
  template <class NameOf>
  std::optional<std::size_t> Find(std::string_view name, NameOf name_of) const {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t at = NameHash(name) & (slots_.size() - 1); slots_[at] != 0; at = (at + 1) & (slots_.size() - 1)) {
      if (platform::EqualsIgnoringAsciiCase(name_of(slots_[at] - 1), name)) return slots_[at] - 1;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::uint32_t> slots_;  // 1 + a record's index; 0 for none
  std::size_t first_again_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace

// Reads the sections of a catalog: all of them once, when the file is read,
// to check them and to note where each device and command stands; one of
// them again when a request asks for it. The same code does both, so what
// a request gets is what the read checked.
class Reader {
 public:
  using Section = platform::ParsedProfile::Section;

  // To read the file into `catalog`.
  Reader(Catalog& catalog, std::string_view path) : catalog_(catalog), into_(&catalog), path_(path) {}
  // To read one device or command of `catalog` again.
  explicit Reader(const Catalog& catalog) : catalog_(catalog), path_(catalog.path_), text_(catalog.text_.Source()) {}

  void Read(const platform::ParsedProfile& profile) {
    Catalog& into = *into_;
    into.text_ = profile;
    into.path_ = std::string(path_);
    into.has_default = true;
    text_ = into.text_.Source();
    // Where each device and command stands, with room for every section
    // in either list: grown an entry at a time, the entries of a file of
    // hundreds of commands went to fresh memory again and again, which
    // every request pays for in page faults, and room never written to
    // costs nothing.
    std::size_t sections = 0;
    profile.ForEachSectionName([&](std::string_view) { ++sections; });
    into.devices_.reserve(sections);
    into.commands_.reserve(sections);
    enum class Kind : std::uint8_t { kOther, kDevice, kCommand };
    std::vector<Kind> kinds;
    kinds.reserve(sections);
    bool rs232c = false;
    profile.ForEachSection([&](const Section& section) {
      if (platform::EqualsIgnoringAsciiCase(platform::TrimBlanks(section.name), "RS232C")) rs232c = true;
      if (const auto name = NameAfter(section.name, kDevicePrefix)) {
        into.devices_.push_back(Placed(section, *name));
        kinds.push_back(Kind::kDevice);
      } else if (const auto command = NameAfter(section.name, kCommandPrefix)) {
        into.commands_.push_back(Placed(section, *command));
        kinds.push_back(Kind::kCommand);
      } else {
        kinds.push_back(Kind::kOther);
      }
    }, [](std::string_view) { return false; });
    if (!into.devices_.empty()) into.has_default = rs232c;
    device_names_.Place(into.devices_.size(), [&](std::size_t n) { return Spelled(into.devices_[n]); });
    command_names_.Place(into.commands_.size(), [&](std::size_t n) { return Spelled(into.commands_[n]); });
    sorted_ = true;
    // Then each one's keys, in file order, the sections of other kinds
    // unread (they come in the same order to both functions). A sequence's
    // steps are read once every command is, from the text of its steps=
    // kept meanwhile: it names commands declared after it.
    std::size_t wanted = 0, visited = 0, device = 0, command = 0;
    std::vector<Sequence> sequences;
    sequences.reserve(into.commands_.size());
    Device read;
    Command taken;
    profile.ForEachSection([&](const Section& section) {
      const Kind kind = kinds[visited++];
      if (kind == Kind::kDevice) {
        const std::string_view name = Spelled(into.devices_[device]);
        // "default" names the device of [RS232C] in every request.
        if (platform::EqualsIgnoringAsciiCase(name, kDefaultDevice)) Fail(section, "the name of the default device");
        CheckName(section, *NameAfter(section.name, kDevicePrefix), device_names_.Again(device));
        ReadDevice(section, into.devices_[device], read);
        ++device;
      } else if (kind == Kind::kCommand) {
        CheckName(section, *NameAfter(section.name, kCommandPrefix), command_names_.Again(command));
        if (const auto steps = ReadCommand(section, into.commands_[command], taken)) {
          sequences.push_back({command, section.name, *steps, section.Find("device").value_or("")});
        }
        ++command;
      }
    }, [&](std::string_view) { return kinds[wanted++] != Kind::kOther; });
    for (const Sequence& sequence : sequences) ReadSteps(sequence, into.commands_[sequence.index], taken);
  }

  // One device or command again, as the read found it.
  Device DeviceAt(std::size_t n) const {
    Device device;
    catalog_.text_.ReadSection(catalog_.devices_[n].section, [&](const Section& section) {
      Catalog::Entry entry = catalog_.devices_[n];
      ReadDevice(section, entry, device);
    });
    return device;
  }
  Command CommandAt(std::size_t n) const {
    Command command;
    catalog_.text_.ReadSection(catalog_.commands_[n].section, [&](const Section& section) {
      Catalog::Entry entry = catalog_.commands_[n];
      if (const auto steps = ReadCommand(section, entry, command)) {
        ReadSteps({n, section.name, *steps, section.Find("device").value_or("")}, entry, command);
      }
    });
    return command;
  }

 private:
  // A sequence's section, as far as its steps need it.
  struct Sequence {
    std::size_t index;  // in the catalog's commands
    std::string_view section, steps, device;
  };

  [[noreturn]] void Fail(const Section& section, const std::string& what) const {
    throw Fault{std::string(path_) + " has " + what + " in [" + std::string(section.name) + "]"};
  }

  std::uint32_t Offset(std::string_view view) const { return static_cast<std::uint32_t>(view.data() - text_.data()); }
  std::string_view Spelled(const Catalog::Entry& entry) const { return text_.substr(entry.name_at, entry.name_size); }

  // Where a section stands and its name, as the file spells it: names
  // longer than any valid one are cut here, and found wrong when the
  // section is read.
  Catalog::Entry Placed(const Section& section, std::string_view name) const {
    Catalog::Entry entry;
    entry.section = section.id;
    entry.name_at = Offset(name);
    entry.name_size = static_cast<std::uint8_t>(std::min<std::size_t>(name.size(), 255));
    return entry;
  }

  void CheckName(const Section& section, std::string_view name, bool again) const {
    if (!ValidName(name)) Fail(section, "a name that is not " + std::string(kNameRule));
    if (again) Fail(section, "a name that another section has too");
  }

  // The label a section gives, noted in its entry; none (or an empty one)
  // shows the name.
  void Label(const Section& section, Catalog::Entry& entry) const {
    const std::optional<std::string_view> label = section.Find("label");
    entry.label_at = label ? Offset(*label) : 0;
    entry.label_size = label ? static_cast<std::uint32_t>(label->size()) : 0;
  }
  // The name in lower case and the label, for a request: a read that
  // checks the file makes neither.
  template <class Record>
  void Name(const Catalog::Entry& entry, Record& record) const {
    if (into_) return;
    record.name = platform::LowerAscii(Spelled(entry));
    record.label = entry.label_size ? std::string(text_.substr(entry.label_at, entry.label_size)) : record.name;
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

  // A pattern key as the file writes it, when the section has it: one the
  // matcher cannot take is a settings error.
  std::optional<std::string_view> PatternText(const Section& section, std::string_view key) const {
    const std::optional<std::string_view> value = section.Find(key);
    if (value && !value->empty()) {
      if (into_) into_->checks = true;
      const auto compiled = platform::Pattern::Compile(*value);
      if (const auto* why = std::get_if<std::string>(&compiled)) {
        Fail(section, std::string(key) + "=" + std::string(*value) + ", which is no pattern the matcher takes (" +
                          *why + ")");
      }
    }
    return value;
  }

  // What a section says of the answer: wait and max held to [Reply]'s
  // bounds, until as a hex list that reads, the patterns as the matcher
  // takes them.
  void ReadReply(const Section& section, Command& command) const {
    if (const auto value = Number(section, "wait")) command.wait = std::clamp(*value, 0, kMostWait);
    if (const auto value = Number(section, "max")) command.max = std::clamp(*value, 1, 65536);
    if (const auto value = section.Find("until")) {
      Hex(section, "until", *value);
      command.until = *value;
    }
    command.expect = PatternText(section, "expect");
    command.error = PatternText(section, "error");
  }

  void ReadDevice(const Section& section, Catalog::Entry& entry, Device& device) const {
    device = Device();
    Label(section, entry);
    Name(entry, device);
    device.section = section.name;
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
    if (const auto delay = Number(section, "chardelay")) line.chardelay = std::clamp(*delay, 0, 1000);
    if (const auto gap = Number(section, "gap")) line.gap = std::clamp(*gap, 0, 60000);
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
    if (const auto eol = section.Find("eol"); eol && !eol->empty()) {
      const auto named = std::find_if(std::begin(kLineEnds), std::end(kLineEnds), [&](const NameFor& e) {
        return platform::EqualsIgnoringAsciiCase(e.word, platform::TrimBlanks(*eol));
      });
      if (named == std::end(kLineEnds)) Fail(section, "eol=" + std::string(*eol) + ", which is not none, cr, lf or crlf");
      line.eol = std::string(named->name);
    }
    if (const auto cap = Number(section, "maxwait")) line.reply.maxwait = std::clamp(*cap, 0, kMostWait);
    // The device's answer rules are those a command of it has without
    // rules of its own.
    Command rules;
    ReadReply(section, rules);
    line.reply = Catalog::RulesFor(rules, line.reply);
  }

  // The index of the device a command names, letter case aside.
  std::optional<std::size_t> DeviceIndex(std::string_view name) const {
    const auto name_of = [&](std::size_t n) { return Spelled(catalog_.devices_[n]); };
    if (sorted_) return device_names_.Find(name, name_of);
    return catalog_.IndexOf(catalog_.devices_, name);
  }
  std::optional<std::size_t> CommandIndex(std::string_view name) const {
    const auto name_of = [&](std::size_t n) { return Spelled(catalog_.commands_[n]); };
    if (sorted_) return command_names_.Find(name, name_of);
    return catalog_.IndexOf(catalog_.commands_, name);
  }

  // The command's section into `command` and its entry; the steps= of a
  // sequence, to be read once all commands are.
  std::optional<std::string_view> ReadCommand(const Section& section, Catalog::Entry& entry, Command& command) const {
    command = Command();
    Label(section, entry);
    Name(entry, command);
    const auto text = section.Find("text"), hex = section.Find("hex"), steps = section.Find("steps");
    const int kinds = (text ? 1 : 0) + (hex ? 1 : 0) + (steps ? 1 : 0);
    if (kinds == 0) Fail(section, "none of text, hex and steps");
    if (kinds > 1) Fail(section, "more than one of text, hex and steps");
    entry.sequence = steps.has_value();
    // Checked here, and decoded only for the command a request sends.
    if (text) {
      const std::optional<std::size_t> broken = platform::BrokenEscape(*text);
      if (broken) {
        Fail(section, "text=" + std::string(*text) + ", whose escape at byte " + std::to_string(*broken + 1) +
                          " is not one of \\r \\n \\t \\\\ \\0 \\xHH");
      }
      if (text->empty()) Fail(section, "an empty text");
      command.written = *text;
    } else if (hex) {
      if (Hex(section, "hex", *hex).empty()) Fail(section, "an empty hex list");
      command.written = *hex;
      command.hex = true;
    }
    entry.device = 0;
    if (const auto device = section.Find("device"); device && !device->empty()) {
      const std::string_view name = platform::TrimBlanks(*device);
      if (platform::EqualsIgnoringAsciiCase(name, kDefaultDevice)) {
        if (!catalog_.has_default) Fail(section, "device=default, but the file has no [RS232C]");
      } else if (const auto found = DeviceIndex(name)) {
        entry.device = static_cast<std::uint32_t>(*found + 1);
        if (!into_) command.device = platform::LowerAscii(Spelled(catalog_.devices_[*found]));
      } else {
        Fail(section, "device=" + std::string(*device) + ", but no [Device " + std::string(*device) + "]");
      }
    } else if (!steps && !catalog_.has_default) {
      Fail(section, "no device, and the file has no [RS232C] for the default device");
    }
    ReadReply(section, command);
    return steps;
  }

  // A sequence's steps into `sequence` (a record reused for each): every
  // named command on one device, none a sequence, the pauses within their
  // bound. The sequence's entry gets its device.
  void ReadSteps(const Sequence& read, Catalog::Entry& entry, Command& sequence) const {
    const auto fail = [&](const std::string& why) {
      throw Fault{std::string(path_) + " has steps=" + std::string(read.steps) + ", " + why + " in [" +
                  std::string(read.section) + "]"};
    };
    sequence.steps.clear();
    std::int32_t paused = 0;
    std::optional<std::uint32_t> device;  // 1 + its index, 0 for the default one
    std::string_view rest = read.steps;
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
        const auto found = CommandIndex(part);
        if (!found) fail("naming no command \"" + std::string(part) + "\"");
        const Catalog::Entry& step = catalog_.commands_[*found];
        // A sequence in a sequence, itself included.
        if (step.sequence) fail("naming the sequence \"" + platform::LowerAscii(Spelled(step)) + "\"");
        if (device && *device != step.device) fail("naming commands of two devices");
        device = step.device;
        sequence.steps.push_back(Step{*found, 0});
      }
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
    if (!device) fail("without a command");
    const std::string_view on = *device == 0 ? kDefaultDevice : Spelled(catalog_.devices_[*device - 1]);
    if (!read.device.empty() && !platform::EqualsIgnoringAsciiCase(platform::TrimBlanks(read.device), on)) {
      fail("whose commands are not for device=" + std::string(read.device));
    }
    entry.device = *device;
    if (*device != 0) sequence.device = platform::LowerAscii(on);
  }

  const Catalog& catalog_;
  Catalog* into_ = nullptr;
  std::string_view path_;
  std::string_view text_;
  Names device_names_, command_names_;
  bool sorted_ = false;
};

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const char lower = platform::ToLowerAscii(c);
    return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

const std::string& Catalog::NameOf(const Entry& entry, std::string& name) const {
  const std::string_view spelled = std::string_view(text_.Source()).substr(entry.name_at, entry.name_size);
  name.assign(spelled);
  for (char& c : name) c = platform::ToLowerAscii(c);
  return name;
}

std::string_view Catalog::LabelOf(const Entry& entry) const {
  return std::string_view(text_.Source()).substr(entry.label_at, entry.label_size);
}

std::optional<std::size_t> Catalog::IndexOf(const std::vector<Entry>& entries, std::string_view name) const {
  const std::string_view text = text_.Source();
  for (std::size_t n = 0; n < entries.size(); ++n) {
    if (platform::EqualsIgnoringAsciiCase(text.substr(entries[n].name_at, entries[n].name_size), name)) return n;
  }
  return std::nullopt;
}

Device Catalog::DeviceAt(std::size_t n) const { return Reader(*this).DeviceAt(n); }

Command Catalog::CommandAt(std::size_t n) const { return Reader(*this).CommandAt(n); }

std::optional<Device> Catalog::FindDevice(std::string_view name) const {
  const std::optional<std::size_t> n = IndexOf(devices_, name);
  if (!n) return std::nullopt;
  return DeviceAt(*n);
}

std::optional<Command> Catalog::FindCommand(std::string_view name) const {
  const std::optional<std::size_t> n = IndexOf(commands_, name);
  if (!n) return std::nullopt;
  return CommandAt(*n);
}

namespace {

// A pattern the read checked, or none for an empty one.
std::optional<platform::Pattern> Checked(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::get<platform::Pattern>(platform::Pattern::Compile(text));
}

}  // namespace

ReplyRules Catalog::RulesFor(const Command& command, const ReplyRules& device) {
  ReplyRules rules = device;
  if (command.wait) rules.wait = *command.wait;
  if (command.max) rules.max = *command.max;
  if (command.until) rules.until = ReadStrictHexList(*command.until).bytes;
  if (command.expect) rules.expect = Checked(*command.expect);
  if (command.error) rules.error = Checked(*command.error);
  return rules;
}

std::string Command::Bytes() const {
  if (written.empty()) return std::string();
  return hex ? ReadStrictHexList(written).bytes : platform::Unescape(written).bytes;
}

ReadResult Read(const platform::ParsedProfile& profile, std::string_view path) {
  ReadResult result;
  Reader reader(result.catalog, path);
  try {
    reader.Read(profile);
  } catch (const Fault& fault) {
    result.error = fault.text;
  }
  result.declared = result.catalog.declared();
  if (!result.error.empty()) result.catalog = Catalog();
  return result;
}

}  // namespace catalog
