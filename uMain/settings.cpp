// The settings table.
#include "uMain/settings.h"

#include <algorithm>
#include <string_view>

#include "platform/runtime/text.h"
#include "uMain/uMain.h"

namespace settings {
namespace {

// The member a row sets: one of the port's line settings, one of the
// module's own, or one of the [Access] texts.
template <auto Member>
auto& OfPort(TwmMain& module) {
  return module.rs232c1->*Member;
}
template <auto Member>
auto& OfModule(TwmMain& module) {
  return module.*Member;
}
template <auto Member>
auto& OfAccess(TwmMain& module) {
  return module.AccessText.*Member;
}

// [Access] SendBy: the methods that may send (cgi/sendby.h).
constexpr std::string_view kSendBy[] = {"any", "post"};
// [Access] FreeText: whether a request may send bytes of its own, or only
// the commands the file names.
constexpr std::string_view kFreeText[] = {"allow", "deny"};
// [Log] AuditBytes: whether the record shows the first bytes sent.
constexpr std::string_view kOnOff[] = {"on", "off"};

constexpr bool kWritten = true;
constexpr bool kReadOnly = false;
constexpr bool kRequired = true;

constexpr Row kRows[] = {
    // The line, written back as the module holds it. No bounds: a value the
    // site wrote, however odd, goes to the device and back into the file as
    // it was read. A file without a port name, or with an empty one, is
    // refused (ReadWriteSettings).
    {"RS232C", "bps", Number{&OfPort<&Trs232c::bps>, 9600}, kWritten},
    {"RS232C", "charbit", Number{&OfPort<&Trs232c::charbit>, 8}, kWritten},
    {"RS232C", "flowflag", Number{&OfPort<&Trs232c::flowflag>, 1}, kWritten},
    {"RS232C", "paritymode", Text{&OfPort<&Trs232c::paritymode>, "\x96\xB3\x82\xB5"}, kWritten},  // "無し"
    // No port is guessed: COM1, the first serial port, is the console on
    // many machines. The first run's file leaves it empty, which every
    // request refuses until the site names its device.
    {"RS232C", "portname", Text{&OfPort<&Trs232c::portname>, ""}, kWritten, kRequired,
     "portname: the serial device, e.g. portname=/dev/ttyUSB0 or a link from ls -l /dev/serial/by-id/;"
     " every request is refused until it names one"},
    {"RS232C", "stopbit", Text{&OfPort<&Trs232c::stopbit>, "1"}, kWritten},
    {"RS232C", "readinterval", Number{&OfPort<&Trs232c::readinterval>, 0}, kWritten},
    // Read, never written: a site that wants requests to wait for a busy
    // port writes the key itself, and a file without it does not get it.
    // The port itself holds the wait within a minute (Trs232c::lockwait).
    {"RS232C", "lockwait", Number{&OfPort<&Trs232c::lockwait>, 0}, kReadOnly},
    // The pace a slow device needs, read only like lockwait: at most a
    // second between a command's bytes, at most a minute of quiet between
    // exchanges.
    {"RS232C", "chardelay", Number{&OfPort<&Trs232c::chardelay>, 0, Bounds{0, 1000}}, kReadOnly},
    {"RS232C", "gap", Number{&OfPort<&Trs232c::gap>, 0, Bounds{0, 60000}}, kReadOnly},
    // The template: beside the program unless the file names another.
    {"Display", "HTML_DIR", Text{&OfModule<&TwmMain::TemplatePath>, nullptr}, kWritten},
    // The [Access] and [Reply] keys are the user's alone: never written, so
    // a file without them stays without them.
    {"Access", "CrossSite", Text{&OfAccess<&cgi::AccessTexts::CrossSite>, ""}, kReadOnly},
    {"Access", "TrustedOrigins", Text{&OfAccess<&cgi::AccessTexts::TrustedOrigins>, ""}, kReadOnly},
    {"Access", "Framing", Text{&OfAccess<&cgi::AccessTexts::Framing>, ""}, kReadOnly},
    {"Access", "Hosts", Text{&OfAccess<&cgi::AccessTexts::Hosts>, ""}, kReadOnly},
    {"Access", "SendBy", Text{&OfAccess<&cgi::AccessTexts::SendBy>, "", kSendBy}, kReadOnly},
    {"Access", "FreeText", Text{&OfModule<&TwmMain::FreeText>, "", kFreeText}, kReadOnly},
    // The answer: at most a minute's wait for it (0 reads none), and 1 to
    // 65536 bytes of it.
    {"Reply", "wait", Number{&OfModule<&TwmMain::ReplyWait>, 0, Bounds{0, 60000}}, kReadOnly},
    {"Reply", "until", Text{&OfModule<&TwmMain::ReplyUntil>, ""}, kReadOnly},
    {"Reply", "max", Number{&OfModule<&TwmMain::ReplyMax>, 4096, Bounds{1, 65536}}, kReadOnly},
    // The longest answer window a request may ask for, and the patterns
    // the answer is checked against (none: not checked).
    {"Reply", "maxwait", Number{&OfModule<&TwmMain::ReplyMaxWait>, 10000, Bounds{0, 60000}}, kReadOnly},
    {"Reply", "expect", Text{&OfModule<&TwmMain::ReplyExpect>, ""}, kReadOnly},
    {"Reply", "error", Text{&OfModule<&TwmMain::ReplyError>, ""}, kReadOnly},
    // The record of every send: none, "syslog" or a file's absolute path
    // (TwmMain::AuditTo checks it), with or without the bytes.
    {"Log", "Audit", Text{&OfModule<&TwmMain::Audit>, ""}, kReadOnly},
    {"Log", "AuditBytes", Text{&OfModule<&TwmMain::AuditBytes>, "", kOnOff}, kReadOnly},
};

// Mistakes in a row that would go unnoticed until a file met them: one key
// in two rows (the file's names match without regard to letter case), a
// bound that would rewrite what the site wrote, a default outside its own
// bounds.
constexpr bool WellFormed() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (platform::EqualsIgnoringAsciiCase(kRows[i].section, kRows[j].section) &&
          platform::EqualsIgnoringAsciiCase(kRows[i].key, kRows[j].key)) return false;
    }
    if (const Number* number = std::get_if<Number>(&kRows[i].value); number && number->bounds) {
      if (kRows[i].written || number->bounds->least > number->bounds->most) return false;
      if (number->fallback < number->bounds->least || number->fallback > number->bounds->most) return false;
    }
  }
  return true;
}
static_assert(WellFormed());

}  // namespace

std::span<const Row> Rows() { return kRows; }

bool Chosen(const Text& text, std::string_view value) {
  const std::string_view trimmed = platform::TrimBlanks(value);
  if (text.choices.empty() || trimmed.empty()) return true;
  return std::any_of(text.choices.begin(), text.choices.end(),
                     [&](std::string_view choice) { return platform::EqualsIgnoringAsciiCase(choice, trimmed); });
}

std::string Choices(const Text& text) {
  std::string list;
  for (const std::string_view choice : text.choices) list += (list.empty() ? "" : ", ") + std::string(choice);
  return list;
}

}  // namespace settings
