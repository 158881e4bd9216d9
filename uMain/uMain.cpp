// The gateway's web module: settings file, template page, payload, sending
// and the device's answer.
#include "uMain/uMain.h"

#include <algorithm>
#include <chrono>
#include <variant>
#include <vector>

#include "cgi/cors.h"
#include "cgi/json.h"
#include "cgi/negotiation.h"
#include "cgi/sendby.h"
#include "platform/profile/inifile.h"
#include "platform/profile/profile_text.h"
#include "platform/runtime/exceptions.h"
#include "platform/runtime/text.h"
#include "platform/runtime/timing.h"
#include "platform/serial/comm.h"
#include "rs232c/linecodes.h"
#include "uBINHEX/uBINHEX.h"
#include "uMain/audit.h"
#include "uMain/page.h"
#include "uMain/settings.h"
#include "uMain/verdict.h"

namespace {

// The send buffer holds 1024 payload bytes and a closing zero byte; a longer
// payload gets a buffer of its own size, so it goes out whole.
constexpr std::size_t kSendBufferSize = 1025;

}  // namespace

TwmMain::TwmMain(TComponent* AOwner, platform::Host& host) : TWebModule(AOwner), host_(host) {
  rs232c1 = new Trs232c(this, host.comm, host.clock);
  rs232c1->OnOpen = [this](TObject* sender) { rs232c1Open(sender); };
  rs232c1->OnClose = [this](TObject* sender) { rs232c1Close(sender); };
  // Every setting starts at its default: the first run writes these, so the
  // file it creates says what a file without the keys would mean.
  for (const settings::Row& row : settings::Rows()) {
    if (const auto* number = std::get_if<settings::Number>(&row.value)) {
      number->member(*this) = number->fallback;
    } else if (const auto& text = std::get<settings::Text>(row.value); text.fallback) {
      text.member(*this) = text.fallback;
    }
  }

  actSendComm = &AddAction("actSendComm");
  actSendComm->SetDefault(true);
  actSendComm->OnAction = [this](TObject* sender, TCGIRequest* request, TCGIResponse* response, bool& handled) {
    wmMainactSendCommAction(sender, request, response, handled);
  };

  OnCreate = [this](TObject* sender) { WebModuleCreate(sender); };
  OnDestroy = [this](TObject* sender) { WebModuleDestroy(sender); };
}

// The serial component calls back into this module when it closes an open
// port, so it goes while the module is still whole.
TwmMain::~TwmMain() { DestroyComponents(); }

std::string TwmMain::SettingsPath() const { return platform::ChangeFileExt(host_.executable_path(), ".txt"); }

void TwmMain::WebModuleCreate(TObject*) {
  const std::string exe = host_.executable_path();
  const std::string settings = platform::ChangeFileExt(exe, ".txt");
  TemplatePath = platform::ChangeFileExt(exe, ".html");
  // Only where nothing is: a folder or a FIFO at the path is refused by the
  // read below as a file it cannot read, saying why.
  if (!host_.files.FileExists(settings) &&
      host_.files.ReadFile(settings).state == platform::FileContent::State::Absent) {
    // Found absent: a file that another request creates meanwhile keeps
    // its keys.
    settings_found_.emplace();
    ReadWriteSettings(SettingsMode::W, settings);
  }
  ReadWriteSettings(SettingsMode::R, settings);
}

void TwmMain::WebModuleDestroy(TObject*) {
  try {
    // One try for the folder's lock: its holder is as a rule another
    // request writing the same keys, and the answer, which a server may
    // hold until the log is let go, must not wait for it. A file left
    // incomplete is filled in by the next request.
    ReadWriteSettings(SettingsMode::W, SettingsPath(), platform::timing::Milliseconds(0));
  } catch (const EIniFileWriteError& error) {
    // The answer is out; the next request tries again. The log says why
    // this one did not, in words an operator can act on, and names the
    // file itself where the settings path is a link to it.
    host_.log.MessageBeep(platform::MB_ICONERROR, "cannot write " + error.Path() + ": " + error.Reason());
  }
}

void TwmMain::wmMainactSendCommAction(TObject*, TCGIRequest*, TCGIResponse* Response, bool&) {
  Result = {};
  Result.port = PortInfo();
  Result.named = Devices.declared();
  Result.checked = Devices.checks || !ReplyExpect.empty() || !ReplyError.empty();
  began_ = Clock().Now();
  began_unix_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  audit_status_.reset();
  listed_ = false;
  const bool preflight = Request()->Preflight();
  cgi::Answer answer = preflight ? AnswerPreflight() : AnswerSend();
  // A preflight, the list and a request that sends nothing (the landing
  // page's own GET) leave no record.
  if (!audit_to_.empty() && !preflight && !listed_ && Result.kind != cgi::OutcomeKind::kNothingToSend) {
    audit_status_ = answer.status;
  }
  cgi::Put(std::move(answer), *Response);
}

platform::timing::Clock& TwmMain::Clock() const {
  return host_.clock ? *host_.clock : platform::timing::MonotonicClock();
}

void TwmMain::Answered() {
  if (!audit_status_) return;
  const TCGIRequest& request = *Request();
  audit::Record record;
  record.unix_ms = began_unix_ms_;
  const std::string addr = request.HeaderVariable("REMOTE_ADDR"), user = request.HeaderVariable("REMOTE_USER"),
                    host = request.HeaderVariable("HTTP_HOST");
  record.addr = addr;
  record.user = user;
  record.host = host;
  // A send that named nothing went to the default device.
  const bool tried = Result.kind == cgi::OutcomeKind::kSent || Result.kind == cgi::OutcomeKind::kHeld ||
                     Result.kind == cgi::OutcomeKind::kLineFailed || Result.kind == cgi::OutcomeKind::kBadAnswer;
  record.device = !Result.device.empty() ? std::string_view(Result.device) : tried ? catalog::kDefaultDevice : "";
  record.command = Result.command;
  record.sent = Result.sent;
  record.bytes = !platform::EqualsIgnoringAsciiCase(platform::TrimBlanks(AuditBytes), "off");
  record.answer = Result.answer.size();
  record.outcome = audit::OutcomeText(Result);
  record.status = *audit_status_;
  record.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock().Now() - began_).count();
  platform::AuditLog& log = host_.audit ? *host_.audit : platform::ProcessAuditLog();
  if (const std::optional<std::string> why = log.Append(audit_to_, audit::Line(record))) {
    host_.log.MessageBeep(platform::MB_ICONERROR, "the record of this request was not written: " + *why);
  }
}

cgi::Answer TwmMain::AnswerPreflight() {
  const TCGIRequest& request = *Request();
  cgi::PreflightAnswer answer =
      cgi::AnswerPreflight(request.HeaderVariable("HTTP_ORIGIN"),
                           request.HeaderVariable("HTTP_ACCESS_CONTROL_REQUEST_PRIVATE_NETWORK"), Access.trusted);
  if (!answer.refusal.empty()) {
    // No body was read: only Accept can ask for JSON.
    const bool json = cgi::PrefersJson(request.HeaderVariable("HTTP_ACCEPT"));
    return Decline(cgi::OutcomeKind::kRefused, answer.refusal, json ? cgi::Format::kJson : cgi::Format::kPage,
                   page::kForbidden);
  }
  return cgi::MakeAnswer(cgi::Stage::kPreflight, cgi::Format::kPage, Result, {}, false, answer.headers);
}

cgi::Answer TwmMain::AnswerSend() {
  const std::optional<std::string> refusal = cgi::CrossSiteRefusal(*Request(), Access);
  // Decided after the refusal rule, which reads nothing but headers: the
  // format field is part of the form.
  const cgi::Format format = cgi::AsksForJson(*Request()) ? cgi::Format::kJson : cgi::Format::kPage;
  // Refused before the template or the command is read, and the port
  // stays shut.
  if (refusal) return Decline(cgi::OutcomeKind::kRefused, *refusal, format, page::kForbidden);
  // A JSON body that stands for no form: what it meant to send is unknown.
  if (const std::optional<std::string> fault = Request()->BodyFault()) {
    return Decline(cgi::OutcomeKind::kBadRequest, *fault, format, page::kBadBody);
  }
  if (const std::optional<std::string> method = SendByRefusal()) {
    return Decline(cgi::OutcomeKind::kRefused, *method, format, page::kPostOnly);
  }
  // The list sends nothing and opens no port: JSON, whatever was asked.
  if (FieldView("list") == "1") {
    listed_ = true;
    Result.kind = cgi::OutcomeKind::kSent;
    cgi::Answer answer = ActionAnswer(cgi::Format::kJson, {});
    answer.body = ListJson();
    return answer;
  }
  const bool send = ChooseTarget();
  if (format == cgi::Format::kJson) {
    if (send) SendRequest(true);
    return ActionAnswer(format, {});
  }
  return ActionAnswer(format, SendForPage(send));
}

cgi::Answer TwmMain::Decline(cgi::OutcomeKind kind, const std::string& why, cgi::Format format,
                             std::string_view page) {
  Result.kind = kind;
  Complain(why);
  return ActionAnswer(format, std::string(page));
}

cgi::Answer TwmMain::ActionAnswer(cgi::Format format, std::string page) const {
  // A trusted page reads every answer, a refusal's too.
  return cgi::MakeAnswer(cgi::Stage::kAction, format, Result, std::move(page), Access.frames, CorsHeaders(*Request()));
}

std::string TwmMain::SendForPage(bool send) {
  if (!host_.files.FileExists(TemplatePath)) return std::string(page::kNotFound) + '"' + TemplatePath + '"';
  std::string bytes;
  LoadTemplate(bytes);
  // The bytes sent are kept for a page that shows them and for the record.
  if (send) SendRequest(bytes.find(page::kSentHexMarker) != std::string::npos || !audit_to_.empty());
  // One scan for the line ends, the status and the other markers: none of
  // the texts put in can make or hide a marker, so this is the page the
  // status marker alone and then the others would give, without a copy of
  // the page for each step.
  // The fields given back are copies of the command: made only for a
  // template that shows them.
  const auto field = [&](std::string_view marker, const std::string& name) {
    return bytes.find(marker) == std::string::npos ? std::string() : page::FieldText(FieldView(name));
  };
  const std::string text = field(page::kSendTextMarker, "zentakcommtext"),
                    head = field(page::kHexHeadMarker, "hex_head"), foot = field(page::kHexFootMarker, "hex_foot");
  // The choices the file declares, one line each.
  std::string devices, commands;
  if (Devices.declared() && bytes.find(page::kDevicesMarker) != std::string::npos) {
    const std::string used = Result.device.empty() ? std::string(catalog::kDefaultDevice) : Result.device;
    if (Devices.has_default) {
      devices += page::DeviceOption(catalog::kDefaultDevice, catalog::kDefaultDevice, used == catalog::kDefaultDevice);
    }
    Devices.ForEachDevice([&](std::string_view name, std::string_view label) {
      devices += (devices.empty() ? "" : "\r\n") + page::DeviceOption(name, label, used == name);
    });
  }
  if (Devices.declared() && bytes.find(page::kCommandsMarker) != std::string::npos) {
    std::size_t room = 0;
    Devices.ForEachCommand([&](std::string_view name, std::string_view label, std::string_view) {
      room += page::CommandButtonRoom(name.size(), label.size());
    });
    commands.reserve(room);
    Devices.ForEachCommand([&](std::string_view name, std::string_view label, std::string_view) {
      if (!commands.empty()) commands += "\r\n";
      commands += page::CommandButton(name, label);
    });
  }
  const std::string match = bytes.find(page::kMatchMarker) == std::string::npos ? std::string()
                                                                                  : page::ShowMatch(Result.match);
  return page::ComposePage(bytes, {{page::kStatusMarker, Result.status()},
                                   {page::kAnswerTextMarker, page::ShowText(Result.answer)},
                                   {page::kAnswerHexMarker, page::ShowHex(Result.answer)},
                                   {page::kReasonMarker, page::ShowText(Result.reason)},
                                   {page::kSentHexMarker, page::ShowHex(Result.sent)},
                                   {page::kPortMarker, page::ShowText(PortLine())},
                                   {page::kSendTextMarker, text},
                                   {page::kHexHeadMarker, head},
                                   {page::kHexFootMarker, foot},
                                   {page::kFramedMarker, FieldView("hf_on") == "1" ? page::kFramedWord : ""},
                                   {page::kOutcomeMarker, Result.ok() ? page::kSentClass : page::kFailedClass},
                                   {page::kDevicesMarker, devices},
                                   {page::kCommandsMarker, commands},
                                   {page::kMatchMarker, match}});
}

std::optional<std::string> TwmMain::SendByRefusal() {
  std::optional<std::string> why = cgi::SendByRefusal(Request()->Method(), Access.post_only);
  // The landing page's bare GET, and any request that sends nothing,
  // answers as it always did; a named command sends.
  if (why && BuildPayload().empty() && !Request()->FormFields().Find("command")) return std::nullopt;
  return why;
}

namespace {

// A name from a request, for a reason: quoted, and cut short, since it may
// be anything at all.
std::string Quoted(std::string_view name) {
  constexpr std::size_t kShown = 40;
  return '"' + std::string(name.substr(0, kShown)) + (name.size() > kShown ? "...\"" : "\"");
}

}  // namespace

bool TwmMain::Refuse(cgi::OutcomeKind kind, const std::string& why) {
  Result.kind = kind;
  Complain(why);
  return false;
}

bool TwmMain::ChooseTarget() {
  const cgi::FieldList& fields = Request()->FormFields();
  const std::optional<std::string_view> device = fields.Find("device"), command = fields.Find("command");
  Result.named = Result.named || device || command;
  const bool own = !FieldView("zentakcommtext").empty() || !FieldView("hex_head").empty() ||
                   !FieldView("hex_foot").empty();
  // The answer window asked for, checked before anything else is: a form's
  // empty field asks for none. Cut to the device's cap once it is known.
  const std::string_view wait = FieldView("wait");
  if (!wait.empty() && !verdict::RequestedWait(wait, catalog::kMostWait)) {
    return Refuse(cgi::OutcomeKind::kBadRequest,
                  "wait=" + Quoted(wait) + " is not a number of milliseconds; nothing was sent");
  }
  std::string name;  // the device's, in lower case; empty: the default one
  if (command) {
    if (own) {
      return Refuse(cgi::OutcomeKind::kBadRequest,
                    "a named command is sent as the settings give it: leave out zentakcommtext, hex_head and hex_foot");
    }
    command_ = Devices.FindCommand(*command);
    if (!command_) return Refuse(cgi::OutcomeKind::kNotFound, "no command named " + Quoted(*command));
    name = command_->device;
    const std::string asked = device ? platform::LowerAscii(*device) : std::string();
    if (device && asked != (name.empty() ? std::string(catalog::kDefaultDevice) : name)) {
      return Refuse(cgi::OutcomeKind::kBadRequest, "command " + Quoted(command_->name) + " is for device " +
                                                       Quoted(name.empty() ? catalog::kDefaultDevice : name) +
                                                       ", not " + Quoted(*device));
    }
    Result.command = command_->name;
  } else {
    if (own && platform::EqualsIgnoringAsciiCase(platform::TrimBlanks(FreeText), "deny")) {
      return Refuse(cgi::OutcomeKind::kRefused,
                    "this gateway sends only the commands its settings name ([Access] FreeText=deny)");
    }
    if (FieldView("escapes") == "1") {
      if (const auto broken = platform::BrokenEscape(FieldView("zentakcommtext"))) {
        return Refuse(cgi::OutcomeKind::kBadRequest,
                      "zentakcommtext has an escape at byte " + std::to_string(*broken + 1) +
                          " that is not one of \\r \\n \\t \\\\ \\0 \\xHH; nothing was sent");
      }
    }
    // Nothing to send needs no device: the send says so.
    if (!own) return true;
    if (device) {
      if (device->empty()) return Refuse(cgi::OutcomeKind::kNotFound, "no device named \"\"");
      name = platform::LowerAscii(*device);
      if (name == catalog::kDefaultDevice) name.clear();
    } else if (!Devices.has_default) {
      return Refuse(cgi::OutcomeKind::kBadRequest,
                    "name a device: the settings have no [RS232C] for a request that names none");
    }
  }
  if (name.empty()) {
    if (!Devices.has_default) {
      return Refuse(cgi::OutcomeKind::kNotFound, "no device named " + Quoted(catalog::kDefaultDevice));
    }
    if (!default_fault_.empty()) return Refuse(cgi::OutcomeKind::kServerError, default_fault_);
  } else {
    const std::optional<catalog::Device> found = Devices.FindDevice(name);
    if (!found) return Refuse(cgi::OutcomeKind::kNotFound, "no device named " + Quoted(device ? *device : name));
    if (!found->fault.empty()) return Refuse(cgi::OutcomeKind::kServerError, found->fault);
    UseDevice(*found);
  }
  if (Result.named) Result.device = name.empty() ? std::string(catalog::kDefaultDevice) : name;
  Result.port = PortInfo();
  if (!wait.empty()) asked_wait_ = verdict::RequestedWait(wait, device_rules_.maxwait);
  rules_ = RulesOf(command_ ? &*command_ : nullptr);
  return true;
}

catalog::ReplyRules TwmMain::RulesOf(const catalog::Command* command) const {
  catalog::ReplyRules rules = command ? catalog::Catalog::RulesFor(*command, device_rules_) : device_rules_;
  if (asked_wait_) rules.wait = *asked_wait_;
  return rules;
}

std::string TwmMain::ListJson() const {
  // A device's path is never shown: whether its node is there is.
  const auto device = [&](std::string_view name, std::string_view label, const std::string& line,
                          const std::string& portname) {
    const std::string path = platform::CommDevicePath(portname);
    const bool present = !platform::TrimBlanks(portname).empty() && host_.files.FileExists(path);
    return "{\"name\":" + cgi::JsonText(name) + ",\"label\":" + cgi::JsonSystemText(label) +
           ",\"line\":" + cgi::JsonText(line) + (present ? ",\"present\":true}" : ",\"present\":false}");
  };
  std::string body = "{\"ok\":true,\"devices\":[";
  bool first = true;
  if (Devices.has_default) {
    body += device(catalog::kDefaultDevice, catalog::kDefaultDevice,
                   rs232c::LineSummary(rs232c1->bps, rs232c1->charbit, rs232c1->paritymode, rs232c1->stopbit),
                   rs232c1->portname);
    first = false;
  }
  for (std::size_t n = 0; n < Devices.DeviceCount(); ++n) {
    const catalog::Device d = Devices.DeviceAt(n);
    if (!first) body += ',';
    first = false;
    const catalog::Line& l = d.line;
    body += device(d.name, d.label, rs232c::LineSummary(l.bps, l.charbit, l.paritymode, l.stopbit), l.portname);
  }
  body += "],\"commands\":[";
  first = true;
  Devices.ForEachCommand([&](std::string_view name, std::string_view label, std::string_view on) {
    if (!first) body += ',';
    first = false;
    body += "{\"name\":" + cgi::JsonText(name) + ",\"label\":" + cgi::JsonSystemText(label) +
            ",\"device\":" + cgi::JsonText(on.empty() ? catalog::kDefaultDevice : on) + "}";
  });
  const bool free = !platform::EqualsIgnoringAsciiCase(platform::TrimBlanks(FreeText), "deny");
  return body + (free ? "],\"free_text\":true}" : "],\"free_text\":false}");
}

void TwmMain::UseDevice(const catalog::Device& device) {
  const catalog::Line& line = device.line;
  rs232c1->portname = line.portname;
  rs232c1->bps = line.bps;
  rs232c1->charbit = line.charbit;
  rs232c1->flowflag = line.flowflag;
  rs232c1->paritymode = line.paritymode;
  rs232c1->stopbit = line.stopbit;
  rs232c1->readinterval = line.readinterval;
  rs232c1->lockwait = line.lockwait;
  rs232c1->chardelay = line.chardelay;
  rs232c1->gap = line.gap;
  eol_ = line.eol;
  device_rules_ = line.reply;
}

std::string TwmMain::PortLine() const {
  if (!Result.named || Result.device.empty()) return Result.port;
  std::string line = Result.device + " on " + Result.port;
  if (!Result.command.empty()) line += ", command " + Result.command;
  return line;
}

bool TwmMain::SendRequest(bool keep_sent) {
  if (!command_) return SendText(BuildPayload(), keep_sent);
  if (command_->sequence()) return SendSequence(*command_, keep_sent);
  const std::string bytes = command_->Bytes();
  return SendText(std::vector<unsigned char>(bytes.begin(), bytes.end()), keep_sent);
}

bool TwmMain::SendSequence(const catalog::Command& sequence, bool keep_sent) {
  if (!OpenPort()) return false;
  platform::timing::Clock& clock = Clock();
  std::string sent, answer, failure, unread;
  std::size_t count = 0, number = 0;
  bool bad_answer = false;  // the step that failed was sent, and its answer says so
  for (const catalog::Step& step : sequence.steps) {
    if (!step.command) {
      // The port stays open and held: no other request's bytes come
      // between the steps.
      clock.Pause(platform::timing::Milliseconds(step.pause));
      continue;
    }
    ++number;
    const catalog::Command command = Devices.CommandAt(*step.command);
    rules_ = RulesOf(&command);
    Result.reason.clear();
    Result.match.reset();
    const std::string bytes = command.Bytes();
    const bool went = Exchange(std::vector<unsigned char>(bytes.begin(), bytes.end()), bytes.size());
    const std::optional<std::string> refused = went ? CheckAnswer() : std::nullopt;
    const bool ok = went && !refused;
    cgi::StepOutcome& out = Result.steps.emplace_back();
    out.command = command.name;
    out.ok = ok;
    out.sent = bytes.substr(0, std::min<std::size_t>(bytes.size(), rs232c1->lastwritten()));
    out.answer = went ? Result.answer : std::string();
    out.reason = refused ? *refused : went ? Result.reason : rs232c1->lasterror();
    out.match = Result.match;
    if (refused) bad_answer = true;
    sent += out.sent;
    answer += out.answer;
    count += out.sent.size();
    const std::string where = "step " + std::to_string(number) + " (" + std::string(command.name) + "): ";
    if (!ok) {
      failure = where + out.reason;
      break;
    }
    if (unread.empty() && !out.reason.empty()) unread = where + out.reason;
  }
  rs232c1->close();
  Result.sent = keep_sent ? std::move(sent) : std::string();
  Result.answer = std::move(answer);
  Result.reason = unread;
  if (!failure.empty()) {
    Result.kind = bad_answer ? cgi::OutcomeKind::kBadAnswer : cgi::OutcomeKind::kLineFailed;
    Complain(failure);
    return false;
  }
  Result.kind = cgi::OutcomeKind::kSent;
  host_.log.MessageBeep(platform::MB_ICONINFORMATION, "sent " + std::to_string(count) + " bytes in " +
                                                          std::to_string(number) + " steps");
  return true;
}

THeaderList TwmMain::CorsHeaders(const TCGIRequest& request) const {
  return cgi::CorsHeaders(request.HeaderVariable("HTTP_ORIGIN"), Access.trusted);
}

void TwmMain::LoadTemplate(std::string& bytes) { bytes = host_.files.ReadDenyingWriters(TemplatePath); }

std::string TwmMain::GetFieldValue(const std::string& name) { return std::string(FieldView(name)); }

std::string_view TwmMain::FieldView(const std::string& name) { return Request()->FormFields().Value(name); }

std::vector<unsigned char> TwmMain::BuildPayload() {
  std::string head, foot;
  if (FieldView("hf_on") == "1") {
    TStrHexCtrls hex;
    head = hex.HexListToText(FieldView("hex_head"));
    foot = hex.HexListToText(FieldView("hex_foot"));
  }
  // The text straight from the request's fields into the one buffer that
  // goes to the line, with room for the send buffer's closing zero bytes:
  // a long command is copied once, not three times. Its escapes, once
  // ChooseTarget has found them whole, make a copy of their own.
  std::string_view text = FieldView("zentakcommtext");
  std::string unescaped;
  if (FieldView("escapes") == "1") {
    unescaped = platform::Unescape(text).bytes;
    text = unescaped;
  }
  if (foot.empty() && !text.empty()) foot = eol_;
  std::vector<unsigned char> payload;
  payload.reserve(std::max(kSendBufferSize, head.size() + text.size() + foot.size() + 1));
  payload.insert(payload.end(), head.begin(), head.end());
  payload.insert(payload.end(), text.begin(), text.end());
  payload.insert(payload.end(), foot.begin(), foot.end());
  return payload;
}

bool TwmMain::OpenPort() {
  if (rs232c1->open()) return true;
  Result.kind = rs232c1->lastheld() ? cgi::OutcomeKind::kHeld : cgi::OutcomeKind::kLineFailed;
  Complain(rs232c1->lasterror());
  return false;
}

void TwmMain::Complain(const std::string& why) {
  host_.log.MessageBeep(platform::MB_ICONERROR, why);
  Result.reason = why;
}

std::string TwmMain::PortInfo() const {
  return platform::CommDevicePath(rs232c1->portname) + ' ' +
         rs232c::LineSummary(rs232c1->bps, rs232c1->charbit, rs232c1->paritymode, rs232c1->stopbit);
}

bool TwmMain::SendText(std::vector<unsigned char> payload, bool keep_sent) {
  // Nothing to send touches no device: opening a port raises DTR, which
  // resets many boards, and a crawler's bare GET must not do that.
  if (payload.empty()) {
    Result.kind = cgi::OutcomeKind::kNothingToSend;
    Complain("nothing to send");
    return false;
  }
  if (!OpenPort()) return false;
  const std::size_t count = payload.size();
  std::string copy = keep_sent ? std::string(payload.begin(), payload.end()) : std::string();
  const bool sent = Exchange(std::move(payload), count);
  const std::string failure = sent ? std::string() : rs232c1->lasterror();
  rs232c1->close();
  const std::optional<std::string> refused = sent ? CheckAnswer() : std::nullopt;
  // What left the port, all of it or the part that went before the line
  // failed: a half-sent command shows as half sent.
  copy.resize(std::min<std::size_t>(copy.size(), rs232c1->lastwritten()));
  Result.sent = std::move(copy);
  if (refused) {
    // Every byte went out; the answer says the command failed.
    Result.kind = cgi::OutcomeKind::kBadAnswer;
    Complain(*refused);
    return false;
  }
  if (sent) {
    Result.kind = cgi::OutcomeKind::kSent;
    host_.log.MessageBeep(platform::MB_ICONINFORMATION, "sent " + std::to_string(count) + " bytes");
  } else {
    Result.kind = cgi::OutcomeKind::kLineFailed;
    Complain(failure);
  }
  return sent;
}

bool TwmMain::Exchange(std::vector<unsigned char> payload, std::size_t count) {
  // The payload becomes the send buffer in place (BuildPayload left room).
  payload.resize(std::max(kSendBufferSize, count + 1), 0);
  if (!rs232c1->send(std::move(payload), static_cast<std::uint32_t>(count), rs232c1->txtimeout)) return false;
  ReceiveReply();
  return true;
}

void TwmMain::ReceiveReply() {
  Result.answer.clear();
  // Within their bounds since the read (the settings table, the catalog).
  if (rules_.wait <= 0) return;
  const std::string& until = rules_.until;
  std::vector<unsigned char> answer;
  const bool read = rs232c1->receive(answer, static_cast<std::uint32_t>(rules_.max),
                                     static_cast<std::uint32_t>(rules_.wait), {until.begin(), until.end()});
  Result.answer.assign(answer.begin(), answer.end());
  if (!read) Complain(rs232c1->lasterror());
}

std::optional<std::string> TwmMain::CheckAnswer() {
  verdict::Verdict verdict = verdict::Check(rules_, Result.answer);
  Result.match = std::move(verdict.match);
  if (verdict.failure.empty()) return std::nullopt;
  return std::move(verdict.failure);
}

void TwmMain::rs232c1Open(TObject*) {
  rs232c1->setdtr(true);
  rs232c1->setrts(true);
}

void TwmMain::rs232c1Close(TObject*) {
  rs232c1->setdtr(false);
  rs232c1->setrts(false);
}

void TwmMain::ReadWriteSettings(SettingsMode mode, const std::string& path, platform::timing::Milliseconds lock_wait) {
  TIniFile ini(path, host_.files);
  if (mode == SettingsMode::R) {
    // A file that cannot be read would give the defaults, and with them
    // COM1; FileProfile raises instead, so the request ends before anything
    // is sent and nothing is written back over the file. Its lines, split
    // once, serve every read and the write-back's comparison.
    settings_found_ = ini.FileProfile();
    // The devices and commands first: a file that has any is the site's
    // own, never written back, whether it reads or not.
    catalog::ReadResult read = catalog::Read(*settings_found_, path);
    sections_declared_ = read.declared;
    if (!read.error.empty()) {
      // A device or command section is new to many sites: the error log
      // says what is wrong with it, as the answer does.
      host_.log.MessageBeep(platform::MB_ICONERROR, read.error);
      throw EIniFileException(read.error);
    }
    Devices = std::move(read.catalog);
    // A file without a port would send to COM1, the first serial port and
    // often the console: an operator's file cut in the middle of a rewrite
    // or emptied by mistake says nothing about the port, and the first run's
    // file names none, so the request ends before anything is sent, and the
    // file is not written back.
    for (const settings::Row& row : settings::Rows()) {
      const std::optional<std::string_view> value = row.required ? settings_found_->Find(row.section, row.key)
                                                                 : std::nullopt;
      if (row.required && (!value || value->empty())) {
        const std::string why = path + " has no " + row.key + " in [" + row.section + "]";
        // With device sections, only a request for the default device
        // fails for it; without [RS232C] there is no default device.
        if (!Devices.declared()) throw EIniFileException(why);
        default_fault_ = why;
      }
    }
    for (const settings::Row& row : settings::Rows()) {
      if (const auto* number = std::get_if<settings::Number>(&row.value)) {
        std::int32_t value = ini.ReadInteger(row.section, row.key, number->fallback);
        if (number->bounds) value = std::clamp(value, number->bounds->least, number->bounds->most);
        number->member(*this) = value;
      } else {
        const auto& text = std::get<settings::Text>(row.value);
        std::string& member = text.member(*this);
        member = ini.ReadString(row.section, row.key, text.fallback ? std::string(text.fallback) : member);
        // A value the program does not know (SendBy=psot) would leave in
        // force what the site meant to change: the request ends before
        // anything is sent, and the file is not written back.
        if (!settings::Chosen(text, member)) {
          throw EIniFileException(path + " has " + row.key + "=" + member + " in [" + row.section +
                                  "], not one of: " + settings::Choices(text));
        }
      }
    }
    Access = cgi::CrossSitePolicyFromSettings(AccessText);
    device_rules_ = {ReplyWait, TStrHexCtrls().HexListToText(ReplyUntil), ReplyMax, ReplyMaxWait,
                     ReplyPattern(path, "expect", ReplyExpect), ReplyPattern(path, "error", ReplyError)};
    rules_ = device_rules_;
    audit_to_ = AuditTo(path, Audit);
  } else {
    QueueWriteBack(ini);
  }
  ini.UpdateFile(lock_wait);
}

std::optional<platform::Pattern> TwmMain::ReplyPattern(const std::string& path, const char* key,
                                                      const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto compiled = platform::Pattern::Compile(text);
  if (auto* why = std::get_if<std::string>(&compiled)) {
    // As a device section's pattern: the request ends before anything is
    // sent, saying which key the matcher cannot take.
    throw EIniFileException(path + " has " + key + "=" + text + ", which is no pattern the matcher takes (" + *why +
                            ") in [Reply]");
  }
  return std::get<platform::Pattern>(std::move(compiled));
}

std::string TwmMain::AuditTo(const std::string& path, const std::string& audit) {
  const std::string_view to = platform::TrimBlanks(audit);
  if (to.empty()) return std::string();
  if (platform::EqualsIgnoringAsciiCase(to, platform::kSyslog)) return std::string(platform::kSyslog);
  // A relative path would depend on the folder the server starts the
  // program in.
  if (to.front() != '/') {
    throw EIniFileException(path + " has Audit=" + audit + " in [Log], not syslog or an absolute path");
  }
  return std::string(to);
}

void TwmMain::QueueWriteBack(TIniFile& ini) {
  // The write-back completes the first run's file; a site that writes
  // devices or commands writes its own.
  if (sections_declared_) return;
  if (settings_found_) ini.KeepEditsSince(*settings_found_);
  for (const settings::Row& row : settings::Rows()) {
    if (!row.written) continue;
    if (const auto* number = std::get_if<settings::Number>(&row.value)) {
      ini.WriteInteger(row.section, row.key, number->member(*this));
    } else {
      ini.WriteString(row.section, row.key, std::get<settings::Text>(row.value).member(*this), row.note);
    }
  }
}

bool TwmMain::EndNeedsLog() {
  try {
    TIniFile ini(SettingsPath(), host_.files);
    QueueWriteBack(ini);
    return ini.CommitNeeded();
  } catch (const EIniFileWriteError&) {
    return true;  // the write-back fails and says so
  }
}
