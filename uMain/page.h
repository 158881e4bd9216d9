// The page the send action answers with: the template's text and its
// markers (the status, the device's answer as text and as hex, the reason,
// the bytes sent, the device line, the command's fields and the outcome's
// class), and the fixed pages of a refusal or an unreadable body.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/outcome.h"

namespace page {

// Where the page says whether the command went out: kSuccess or kFailure.
constexpr std::string_view kStatusMarker = "<!#SENDMSG>";
constexpr std::string_view kSuccess = cgi::kSentWord;
constexpr std::string_view kFailure = cgi::kFailedWord;
constexpr std::string_view kNotFound = "File Not Found<BR>";
// The answer to a request refused as cross-site (status 403). Nothing of the
// request is in it.
constexpr std::string_view kForbidden =
    "<!DOCTYPE html>\r\n"
    "<html><head><title>403 Forbidden</title></head>\r\n"
    "<body><h1>Forbidden</h1>\r\n"
    "<p>This request came from a page on another site. Nothing was sent.</p></body></html>\r\n";
// The answer to a command that came by another method than a form's POST
// where the settings ask for POST alone (status 403).
constexpr std::string_view kPostOnly =
    "<!DOCTYPE html>\r\n"
    "<html><head><title>403 Forbidden</title></head>\r\n"
    "<body><h1>Forbidden</h1>\r\n"
    "<p>This gateway sends only commands that a form posts; a link cannot send. Nothing was sent.</p>"
    "</body></html>\r\n";
// The answer to a body sent as JSON that is not one object of string
// values (status 400).
constexpr std::string_view kBadBody =
    "<!DOCTYPE html>\r\n"
    "<html><head><title>400 Bad Request</title></head>\r\n"
    "<body><h1>Bad Request</h1>\r\n"
    "<p>The request body is JSON, but not one object whose values are strings, such as "
    "{\"zentakcommtext\":\"PWR?\"}. Nothing was sent.</p></body></html>\r\n";

constexpr std::string_view kAnswerTextMarker = "<!#RECVMSG>";
constexpr std::string_view kAnswerHexMarker = "<!#RECVHEX>";
// Why the send failed (or the answer could not be read), the bytes that
// went out, and the device with its line settings.
constexpr std::string_view kReasonMarker = "<!#ERRMSG>";
constexpr std::string_view kSentHexMarker = "<!#SENDHEX>";
constexpr std::string_view kPortMarker = "<!#PORTINFO>";
// The command's fields as they came (the text, the head and foot hex
// lists), "checked" where the framing was on, and "sent" or "failed": a
// page after a plain post keeps the form as it was sent and can colour the
// outcome without script.
constexpr std::string_view kSendTextMarker = "<!#SENDTEXT>";
constexpr std::string_view kHexHeadMarker = "<!#HEXHEAD>";
constexpr std::string_view kHexFootMarker = "<!#HEXFOOT>";
constexpr std::string_view kFramedMarker = "<!#FRAMED>";
constexpr std::string_view kOutcomeMarker = "<!#OUTCOME>";
constexpr std::string_view kFramedWord = "checked";
// The devices and the named commands the settings declare, for a page
// after a plain post to offer them as the script's page does: an <option>
// per device (the one used selected), a <button name="command"> per
// command. Nothing for a site that declares none.
constexpr std::string_view kDevicesMarker = "<!#DEVICES>";
constexpr std::string_view kCommandsMarker = "<!#COMMANDS>";
// The groups of the pattern that checked the answer, as ShowText has each,
// separated by ", " (page::ShowMatch); nothing when none matched.
constexpr std::string_view kMatchMarker = "<!#MATCH>";
constexpr std::string_view kSentClass = "sent";
constexpr std::string_view kFailedClass = "failed";

// The template's bytes as page text: lines broken at CR, LF or CR LF, each
// ended with CR LF (the last one too); a zero byte ends the text.
std::string TemplateText(std::string_view bytes);

// Every occurrence of `marker` replaced by `with`. The scan goes on behind
// each replaced occurrence, and never starts a match on the second byte of a
// double-byte character; a lead byte whose next byte cannot close a
// double-byte character is a character of its own.
std::string ReplaceMarker(std::string_view page, std::string_view marker, std::string_view with);

struct Replacement {
  std::string_view marker;
  std::string_view with;
};
// The same for several markers in one scan: no inserted text is searched,
// so none can make or hide a marker, whatever bytes it holds. Where two
// markers would start at the same place, the first listed wins.
std::string ReplaceMarkers(std::string_view page, std::initializer_list<Replacement> replacements);

// The page from the template's bytes in one pass: the same as
// ReplaceMarkers(TemplateText(bytes), replacements), without the copy.
std::string ComposePage(std::string_view bytes, std::initializer_list<Replacement> replacements);

// Any text a page shows (the device's answer, the reason, the port), as
// text for an HTML page: platform::HtmlEncodeShowingControls, which makes
// no markup, shows every control byte but tab, LF and CR, and each byte of
// a UTF-8 bidirectional control, as \x and two upper-case hex digits, and
// leaves Shift-JIS text whole but where its bytes spell such a control.
std::string ShowText(std::string_view text);

// A form field's text given back in the page, inside an attribute's
// quotes (either kind) or an element: & < > " ' as character references,
// every other byte as it is, so that sending the form again sends the same
// bytes. None of the five is a byte of a double-byte character.
std::string FieldText(std::string_view text);

// <option value="NAME">LABEL</option>, with " selected" when `selected`;
// the name as FieldText has it, the label as ShowText has it.
std::string DeviceOption(std::string_view name, std::string_view label, bool selected);
// <button type="submit" name="command" value="NAME">LABEL</button>, the
// same way.
std::string CommandButton(std::string_view name, std::string_view label);
// The most bytes CommandButton gives for a name and a label of these sizes,
// and a line break after it: room for a page's hundreds of buttons taken
// at once, since a text grown a step at a time goes to fresh memory again
// and again (room never written to costs nothing).
std::size_t CommandButtonRoom(std::size_t name, std::size_t label);

// A match's groups as the page shows them: each as ShowText has it, then
// ", " between them; empty for none.
std::string ShowMatch(const std::optional<std::vector<std::string>>& match);

// Bytes a page shows (the answer, what was sent) as two upper-case hex
// digits each, separated by single spaces ("4F 4B 0D 0A"): a list the head
// and foot fields take back.
std::string ShowHex(std::string_view bytes);

}  // namespace page
