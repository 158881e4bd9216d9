// The devices and the named commands a settings file declares: one
// "[Device NAME]" section per device besides the default one ([RS232C] and
// [Reply]), and one "[Command NAME]" section per command. Read from the
// file's text as plain values, by a pure function a fuzzer can drive; the
// port component is set up from the one device a request uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile/profile_text.h"
#include "platform/runtime/pattern.h"

namespace catalog {

// The name a request gives for the device of [RS232C] and [Reply].
inline constexpr std::string_view kDefaultDevice = "default";
// The most a sequence's pauses add up to, in milliseconds.
inline constexpr std::int32_t kMostPause = 60000;
// The longest an answer is waited for, in milliseconds: wait and maxwait
// are held to it, as in [Reply].
inline constexpr std::int32_t kMostWait = 60000;

// How a device's answer is read and checked: as [Reply] has it.
struct ReplyRules {
  std::int32_t wait = 0;    // milliseconds; 0 reads none
  std::string until;        // the bytes that end it
  std::int32_t max = 4096;  // the most bytes it holds
  // The longest wait a request may ask for (its wait field), in ms.
  std::int32_t maxwait = 10000;
  // What the answer must say and must not say (uMain/verdict.h); none:
  // not checked.
  std::optional<platform::Pattern> expect, error;
};

// A device section's settings, as the port component and the answer take
// them.
struct Line {
  std::string portname;
  std::int32_t bps = 9600;
  std::int32_t charbit = 8;
  std::int32_t flowflag = 1;
  std::string paritymode;  // a name the port component takes
  std::string stopbit = "1";
  std::int32_t readinterval = 0;
  std::int32_t lockwait = 5000;
  std::int32_t chardelay = 0;  // milliseconds between a command's bytes
  std::int32_t gap = 0;        // milliseconds of quiet between exchanges
  // The bytes that end a request's own text, unless it gives a foot.
  std::string eol;
  ReplyRules reply;
};

// A device or a command as a request uses it, read from its section when
// asked for: its section and what a command sends are views into the
// settings text the catalog keeps. A file of hundreds of commands,
// each kept as a record of its own, cost a request more in fresh memory
// than reading the file.

struct Device {
  std::string name;  // in lower case, as requests are matched
  std::string label;
  std::string_view section;  // as the file spells it, for messages
  Line line;
  // Why no request may use it (a device section without a port name);
  // empty when it may be used.
  std::string fault;
};

// One part of a sequence: a command (its index in the catalog's commands)
// or a pause.
struct Step {
  std::optional<std::size_t> command;
  std::int32_t pause = 0;  // milliseconds, for a pause
};

struct Command {
  std::string name;  // in lower case
  std::string label;
  // The device's name in lower case; empty for the default device.
  std::string device;
  // What the command sends, as the file writes it (text= with its escapes,
  // or hex=); empty for a sequence. Checked when the file was read, and
  // decoded only for the one command a request sends.
  std::string_view written;
  bool hex = false;
  // What the command changes in its device's answer rules; `until` as the
  // file writes its hex list, checked when the file was read.
  std::optional<std::int32_t> wait, max;
  std::optional<std::string_view> until;
  // The patterns as the file writes them, checked when it was read; an
  // empty one leaves the answer unchecked by that pattern.
  std::optional<std::string_view> expect, error;
  std::vector<Step> steps;  // a sequence's; empty for a command

  bool sequence() const { return !steps.empty(); }
  // The bytes it sends; empty for a sequence.
  std::string Bytes() const;
};

class Reader;

class Catalog {
 public:
  // The file has an [RS232C] section: the default device exists. A file
  // without device sections always has it.
  bool has_default = true;
  // Some device or command section has a pattern for its answers.
  bool checks = false;

  // Whether the file declares any device or command section at all.
  bool declared() const { return !devices_.empty() || !commands_.empty(); }
  std::size_t DeviceCount() const { return devices_.size(); }
  std::size_t CommandCount() const { return commands_.size(); }
  // In file order, read from the section; `n` below the count.
  Device DeviceAt(std::size_t n) const;
  Command CommandAt(std::size_t n) const;
  // By name, letter case aside; nothing for none. Names from a request are
  // only ever looked up here.
  std::optional<Device> FindDevice(std::string_view name) const;
  std::optional<Command> FindCommand(std::string_view name) const;
  // Each device's name (lower case) and label, and each command's name,
  // label and device (lower case, empty for the default one), in file
  // order, from what the read kept: a page or a list of hundreds of
  // commands reads no section again.
  template <class Visit>
  void ForEachDevice(Visit&& visit) const {
    std::string name;
    for (const Entry& entry : devices_) {
      const std::string_view lower = NameOf(entry, name);
      visit(lower, entry.label_size ? LabelOf(entry) : lower);
    }
  }
  template <class Visit>
  void ForEachCommand(Visit&& visit) const {
    std::string name, device;
    for (const Entry& entry : commands_) {
      if (entry.device == 0) {
        device.clear();
      } else {
        NameOf(devices_[entry.device - 1], device);
      }
      const std::string_view lower = NameOf(entry, name);
      visit(lower, entry.label_size ? LabelOf(entry) : lower, std::string_view(device));
    }
  }
  // A command's answer rules on its device, whose own are `device`.
  static ReplyRules RulesFor(const Command& command, const ReplyRules& device);

 private:
  friend class Reader;
  // Where a device or command stands, and what lists show of it: offsets
  // into the text, some twenty bytes each.
  struct Entry {
    std::uint32_t section = 0;  // the profile's id for it
    std::uint32_t name_at = 0, label_at = 0, label_size = 0;  // no label: the name is shown
    std::uint8_t name_size = 0;
    bool sequence = false;     // commands: it has steps
    std::uint32_t device = 0;  // commands: 1 + the device's index; 0 for the default device
  };
  const std::string& NameOf(const Entry& entry, std::string& name) const;
  std::string_view LabelOf(const Entry& entry) const;
  std::optional<std::size_t> IndexOf(const std::vector<Entry>& entries, std::string_view name) const;

  // What the views point into: the text, shared with the profile it was
  // read from, not copied.
  platform::ParsedProfile text_;
  std::string path_;  // the file's, for messages
  std::vector<Entry> devices_, commands_;
};

// What reading the sections gave: the catalog, or the first settings
// error, naming the file's section and key (`path` is the file's).
struct ReadResult {
  Catalog catalog;
  std::string error;  // empty when the file reads
  // Whether the file has any device or command section, read or not: such
  // a file is the site's own, never written back.
  bool declared = false;
};
ReadResult Read(const platform::ParsedProfile& profile, std::string_view path);

// Whether `name` may name a device or a command: 1 to 32 of a-z 0-9 - _,
// letter case aside.
bool ValidName(std::string_view name);

}  // namespace catalog
