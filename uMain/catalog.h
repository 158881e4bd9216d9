// The devices and the named commands a settings file declares: one
// "[Device NAME]" section per device besides the default one ([RS232C] and
// [Reply]), and one "[Command NAME]" section per command. Read from the
// file's text as plain values, by a pure function a fuzzer can drive; the
// port component is set up from the one device a request uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile/profile_text.h"

namespace catalog {

// The name a request gives for the device of [RS232C] and [Reply].
inline constexpr std::string_view kDefaultDevice = "default";
// The most a sequence's pauses add up to, in milliseconds.
inline constexpr std::int32_t kMostPause = 60000;

// How a device's answer is read: as [Reply] has it.
struct ReplyRules {
  std::int32_t wait = 0;    // milliseconds; 0 reads none
  std::string until;        // the bytes that end it
  std::int32_t max = 4096;  // the most bytes it holds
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
  ReplyRules reply;
};

// The names, labels and what a command sends are views into the settings
// text the catalog was read from, which the catalog keeps: a file of
// hundreds of commands, copied name by name into records of their own, cost
// a request more in fresh memory than reading the file.

struct Device {
  std::string_view name;  // in lower case, as requests are matched
  std::string_view label;
  std::string_view section;  // as the file spells it, for messages
  Line line;
  // Why no request may use it (a device section without a port name);
  // empty when it may be used.
  std::string fault;
};

// One part of a sequence: a command (its index in Catalog::commands) or a
// pause.
struct Step {
  std::optional<std::size_t> command;
  std::int32_t pause = 0;  // milliseconds, for a pause
};

struct Command {
  std::string_view name;  // in lower case
  std::string_view label;
  // The device's name in lower case; empty for the default device.
  std::string_view device;
  // What the command sends, as the file writes it (text= with its escapes,
  // or hex=); empty for a sequence. Checked when the file was read, and
  // decoded only for the one command a request sends.
  std::string_view written;
  bool hex = false;
  // What the command changes in its device's answer rules; `until` as the
  // file writes its hex list, checked when the file was read.
  std::optional<std::int32_t> wait, max;
  std::optional<std::string_view> until;
  std::vector<Step> steps;  // a sequence's; empty for a command

  bool sequence() const { return !steps.empty(); }
  // The bytes it sends; empty for a sequence.
  std::string Bytes() const;
};

struct Catalog {
  std::vector<Device> devices;
  std::vector<Command> commands;
  // The file has an [RS232C] section: the default device exists. A file
  // without device sections always has it.
  bool has_default = true;

  // Whether the file declares any device or command section at all.
  bool declared() const { return !devices.empty() || !commands.empty(); }
  // By name, letter case aside; null for none. Names from a request are
  // only ever looked up here.
  const Device* FindDevice(std::string_view name) const;
  const Command* FindCommand(std::string_view name) const;
  // A command's answer rules on its device, whose own are `device`.
  static ReplyRules RulesFor(const Command& command, const ReplyRules& device);

  // What the views point into: the text (shared with the profile it was
  // read from, not copied), and the names a file spells with capitals, in
  // lower case. Shared by copies of the catalog.
  platform::ParsedProfile text;
  std::shared_ptr<std::forward_list<std::string>> lowered;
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
