// The web module of the gateway: one action that sends the submitted command
// to the serial line, reads the device's answer when the settings ask for
// one, and answers with the template page or, for a program that asks, a
// JSON object; and the settings file that holds the line settings, the
// template's path and the answer's rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/answer.h"
#include "cgi/crosssite.h"
#include "cgi/outcome.h"
#include "cgi/webmodule.h"
#include "platform/host/host.h"
#include "platform/profile/inifile.h"
#include "platform/profile/profile_text.h"
#include "rs232c/rs232c.h"
#include "uMain/catalog.h"

class TwmMain : public TWebModule {
 public:
  // The two passes over the settings file, both by the settings table
  // (uMain/settings.h): 'R' loads every key into its member, 'W' stores the
  // members of the keys written back (the line settings and TemplatePath).
  // 'R' raises EIniFileException for a file that is there but cannot be
  // read, or that has no portname in [RS232C], before anything is taken
  // from it; 'W' leaves alone every key edited since this request found the
  // file.
  enum class SettingsMode : char { R = 'R', W = 'W' };

  TwmMain(TComponent* AOwner, platform::Host& host);
  ~TwmMain() override;

  Trs232c* rs232c1;
  std::string TemplatePath;
  // Whose requests are taken, and whether the pages may be framed: the
  // [Access] settings as the file words them, read with the others and
  // never written back, and the policy made from them.
  cgi::AccessTexts AccessText;
  cgi::CrossSitePolicy Access;
  TWebActionItem* actSendComm;
  // The [Reply] settings, read with the others and never written back: how
  // long to wait for the device's answer (ms; 0 reads none), the hex list
  // of the bytes that end it, and the most bytes it holds. Their defaults
  // and bounds are the settings table's; the module is made holding the
  // defaults.
  std::int32_t ReplyWait;
  std::string ReplyUntil;
  std::int32_t ReplyMax;
  // The longest wait a request may ask for, and the patterns the answer
  // is checked against ([Reply] maxwait, expect, error), read the same way.
  std::int32_t ReplyMaxWait;
  std::string ReplyExpect, ReplyError;
  // [Log] Audit and AuditBytes as the file words them: where the record of
  // each send goes, and whether it shows the bytes. Read the same way.
  std::string Audit, AuditBytes;
  // [Access] FreeText as the file words it: "deny" sends only the commands
  // the file names. Read with the others, never written back.
  std::string FreeText;
  // The devices and named commands the file declares ([Device NAME],
  // [Command NAME]): read with the other keys, never written back.
  catalog::Catalog Devices;
  // What became of this request's command: the kind, the reason (the
  // error log's text), the device line, the bytes that went out (kept only
  // for an answer that shows them) and the device's answer.
  cgi::Outcome Result;

  void WebModuleCreate(TObject* Sender);
  void WebModuleDestroy(TObject* Sender);
  void wmMainactSendCommAction(TObject* Sender, TCGIRequest* Request, TCGIResponse* Response, bool& Handled);
  void rs232c1Open(TObject* Sender);
  void rs232c1Close(TObject* Sender);

  // Reads the template at TemplatePath into `bytes`, as the file holds them;
  // the page is made from them in one pass (page::ComposePage). Raises
  // EFOpenError when it exists but cannot be opened.
  void LoadTemplate(std::string& bytes);
  // A form field of the request in progress: from the query string for
  // "GET", from the body otherwise; empty when absent.
  std::string GetFieldValue(const std::string& name);
  // The same, without a copy: valid while the request is.
  std::string_view FieldView(const std::string& name);
  // The command text (read with its escapes when "escapes" is "1"), framed
  // by the head and foot bytes when "hf_on" is "1", with the device's eol
  // after the text when there is no foot.
  std::vector<unsigned char> BuildPayload();
  bool OpenPort();
  // Opens the port, has the exchange on it (Exchange), and closes it. True
  // only when every byte went out. An empty payload is refused without
  // opening. The payload's buffer goes to the line as it is; Result.sent
  // holds a copy of what went out when `keep_sent` asks for it.
  bool SendText(std::vector<unsigned char> payload, bool keep_sent = false);
  // On the open port: writes the payload and, when it all went out, reads
  // the device's answer (ReceiveReply). Whether every byte went out.
  bool Exchange(std::vector<unsigned char> payload, std::size_t count);
  // After an exchange that sent every byte: the answer checked by the
  // rules in force, its groups in Result.match; why it says the command
  // failed, or nothing.
  std::optional<std::string> CheckAnswer();
  // Reads the device's answer into Result by the answer rules of the
  // device and command in use (the [Reply] settings for the default
  // device), on the port that has just sent the command; reads nothing
  // when their wait is 0 or less. A line that fails meanwhile is no
  // failure of the send: what came is kept and the reason goes to the
  // error log.
  void ReceiveReply();
  // Why the request in progress may not send by its method ([Access]
  // SendBy); nothing when it may, or when it would send nothing. Reads the
  // command only when the method is refused, so a site without the key
  // reads it where it always did.
  std::optional<std::string> SendByRefusal();
  // Access-Control-Allow-Origin and the rest for an Origin in
  // TrustedOrigins; none for any other.
  THeaderList CorsHeaders(const TCGIRequest& request) const override;
  // 'W' waits at most `lock_wait` for the folder's lock (0: one try).
  void ReadWriteSettings(SettingsMode mode, const std::string& path,
                         platform::timing::Milliseconds lock_wait = platform::kFolderLockWait);
  // Whether the end of the request writes anything back, and so may have a
  // line for the error log: false when the file as found holds every key
  // the write-back writes, with the values read.
  bool EndNeedsLog() override;
  // The device the port name opens and its line settings: "/dev/ttyUSB0
  // 9600 8N1".
  std::string PortInfo() const;
  // Which device and command the request names, with the port and the
  // answer rules set up for them. False, with Result saying why, when it
  // may not send: a name the file does not declare, a command with bytes
  // of its own, bytes of its own where the file allows only its commands,
  // a device that cannot be used.
  bool ChooseTarget();
  // The list of devices and commands as JSON (list=1): no port is opened.
  std::string ListJson() const;
  // Writes the record of the request just answered, where [Log] Audit
  // says, when it sent, tried to send or was refused; a record that
  // cannot be written leaves one line in the error log.
  void Answered() override;

 private:
  std::string SettingsPath() const;
  // The write-back's writes, queued on `ini` with the edits since the file
  // was found kept.
  void QueueWriteBack(TIniFile& ini);
  // Says `why` in the error log, and keeps it for the answer.
  void Complain(const std::string& why);
  // Sends the command when `send` and makes the template page from the
  // outcome (or the missing template's line); the JSON answer never reads
  // the template.
  std::string SendForPage(bool send);
  // Sends what the request asks for: the named command or sequence, or the
  // request's own bytes.
  bool SendRequest(bool keep_sent);
  // A sequence on the port it opens once and holds: each step by its own
  // answer rules, the pauses between, and no step after one that failed.
  bool SendSequence(const catalog::Command& sequence, bool keep_sent);
  // The answer rules of `command` (none: the request's own bytes) on the
  // device in use, with the request's wait.
  catalog::ReplyRules RulesOf(const catalog::Command* command) const;
  // A [Reply] pattern, or none for an empty one; raises EIniFileException
  // naming the key for one the matcher cannot take.
  static std::optional<platform::Pattern> ReplyPattern(const std::string& path, const char* key,
                                                       const std::string& text);
  // Sets the port component and the answer rules from a device section.
  void UseDevice(const catalog::Device& device);
  // Result's kind and reason for a request that may not send; false.
  bool Refuse(cgi::OutcomeKind kind, const std::string& why);
  // The device line as a page shows it: with the device's and the
  // command's names where the request used them ("projector on
  // /dev/ttyUSB0 9600 8N1, command power-on").
  std::string PortLine() const;
  // A preflight: 204 with what a trusted page may send, or the refusal.
  cgi::Answer AnswerPreflight();
  // Any other request: the refusal rules, then the send and its answer.
  cgi::Answer AnswerSend();
  // The log line `why`, and a request refused (kRefused) or unreadable
  // (kBadRequest) answered as JSON or as `page`; nothing is sent.
  cgi::Answer Decline(cgi::OutcomeKind kind, const std::string& why, cgi::Format format, std::string_view page);
  // The action's answer for Result (cgi/answer.h), under the site's
  // settings: `page` for a person, the JSON object for a program.
  cgi::Answer ActionAnswer(cgi::Format format, std::string page) const;

  platform::Host& host_;
  // The settings file as this request found it (empty: there was none),
  // from the first run's write or the read, split into lines once; the
  // write-back compares with it.
  std::optional<platform::ParsedProfile> settings_found_;
  // The file has device or command sections: it is never written back.
  bool sections_declared_ = false;
  // Why the default device cannot be used, in a file with device sections
  // whose [RS232C] names no port; empty when it can.
  std::string default_fault_;
  // The named command the request sends, or nothing for its own bytes.
  std::optional<catalog::Command> command_;
  // The answer rules of the device in use; those of the command in use
  // are made from them, with the request's own wait.
  catalog::ReplyRules device_rules_;
  catalog::ReplyRules rules_;
  // The wait the request asks for, cut to the device's maxwait; nothing
  // when it asks for none.
  std::optional<std::int32_t> asked_wait_;
  // What the device in use adds after a request's own text (eol=).
  std::string eol_;
  // Where the record goes (platform::kSyslog or a path); empty: nowhere.
  std::string audit_to_;
  // When the action began, and the status of an answer to be recorded
  // (nothing: this request leaves no record).
  std::int64_t began_unix_ms_ = 0;
  platform::timing::TimePoint began_{};
  std::optional<int> audit_status_;
  bool listed_ = false;  // the request asked for the list: no record
  // The settings' Audit as a destination; raises EIniFileException for a
  // value that is neither syslog nor an absolute path.
  static std::string AuditTo(const std::string& path, const std::string& audit);
  // The host's clock, or the machine's monotonic one.
  platform::timing::Clock& Clock() const;
};
