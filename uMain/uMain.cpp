// The gateway's web module: settings file, template page, payload and
// sending.
#include "uMain/uMain.h"

#include <algorithm>
#include <vector>

#include "cgi/fields.h"
#include "platform/profile/inifile.h"
#include "uBINHEX/uBINHEX.h"
#include "uMain/page.h"

namespace {

// The send buffer holds 1024 payload bytes and a closing zero byte; a longer
// payload gets a buffer of its own size, so it goes out whole.
constexpr std::size_t kSendBufferSize = 1025;

}  // namespace

TwmMain::TwmMain(TComponent* AOwner, platform::Host& host) : TWebModule(AOwner), host_(host) {
  rs232c1 = new Trs232c(this, host.comm);
  rs232c1->OnOpen = [this](TObject* sender) { rs232c1Open(sender); };
  rs232c1->OnClose = [this](TObject* sender) { rs232c1Close(sender); };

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
  if (!host_.files.FileExists(settings)) ReadWriteSettings(SettingsMode::W, settings);
  ReadWriteSettings(SettingsMode::R, settings);
}

void TwmMain::WebModuleDestroy(TObject*) { ReadWriteSettings(SettingsMode::W, SettingsPath()); }

void TwmMain::wmMainactSendCommAction(TObject*, TCGIRequest*, TCGIResponse* Response, bool&) {
  std::string text;
  if (!host_.files.FileExists(TemplatePath)) {
    text = std::string(page::kNotFound) + '"' + TemplatePath + '"';
  } else {
    LoadTemplate(text);
    const bool sent = SendText(BuildPayload());
    text = page::ReplaceMarker(text, page::kMarker, sent ? page::kSuccess : page::kFailure);
  }
  Response->SetCustomHeader("Pragma", "no-cache");
  Response->SetCustomHeader("Cache-Control", "no-cache");
  Response->SetContent(std::move(text));
}

void TwmMain::LoadTemplate(std::string& text) {
  text = page::TemplateText(host_.files.ReadDenyingWriters(TemplatePath));
}

std::string TwmMain::GetFieldValue(const std::string& name) {
  TCGIRequest& request = *Request();
  const auto& fields = request.Method() == "GET" ? request.QueryFields() : request.ContentFields();
  return cgi::FieldValue(fields, name);
}

std::string TwmMain::BuildPayload() {
  if (GetFieldValue("hf_on") != "1") return GetFieldValue("zentakcommtext");
  TStrHexCtrls hex;
  std::string payload = hex.HexListToText(GetFieldValue("hex_head"));
  payload += GetFieldValue("zentakcommtext");
  payload += hex.HexListToText(GetFieldValue("hex_foot"));
  return payload;
}

bool TwmMain::OpenPort() {
  if (rs232c1->open()) return true;
  host_.sounds.MessageBeep(platform::MB_ICONERROR, rs232c1->lasterror());
  return false;
}

bool TwmMain::SendText(const std::string& payload) {
  if (!OpenPort()) return false;
  // Nothing to send: the port stays open until the module goes.
  if (payload.empty()) return false;
  std::vector<unsigned char> buffer(std::max(kSendBufferSize, payload.size() + 1), 0);
  std::copy(payload.begin(), payload.end(), buffer.begin());
  const bool sent = rs232c1->send(std::move(buffer), static_cast<std::uint32_t>(payload.size()));
  const std::string failure = sent ? std::string() : rs232c1->lasterror();
  rs232c1->close();
  if (sent) {
    host_.sounds.MessageBeep(platform::MB_ICONINFORMATION, "sent " + std::to_string(payload.size()) + " bytes");
  } else {
    host_.sounds.MessageBeep(platform::MB_ICONERROR, failure);
  }
  return sent;
}

void TwmMain::rs232c1Open(TObject*) {
  rs232c1->setdtr(true);
  rs232c1->setrts(true);
}

void TwmMain::rs232c1Close(TObject*) {
  rs232c1->setdtr(false);
  rs232c1->setrts(false);
}

void TwmMain::ReadWriteSettings(SettingsMode mode, const std::string& path) {
  TIniFile ini(path);
  if (mode == SettingsMode::R) {
    rs232c1->bps = ini.ReadInteger("RS232C", "bps", 9600);
    rs232c1->charbit = ini.ReadInteger("RS232C", "charbit", 8);
    rs232c1->flowflag = ini.ReadInteger("RS232C", "flowflag", 1);
    rs232c1->paritymode = ini.ReadString("RS232C", "paritymode", "\x96\xB3\x82\xB5");  // "無し"
    rs232c1->portname = ini.ReadString("RS232C", "portname", "COM1");
    rs232c1->stopbit = ini.ReadString("RS232C", "stopbit", "1");
    rs232c1->readinterval = ini.ReadInteger("RS232C", "readinterval", 0);
    // Read, never written: a site that wants requests to wait for a busy
    // port writes the key itself, and a file without it does not get it.
    rs232c1->lockwait = ini.ReadInteger("RS232C", "lockwait", 0);
    TemplatePath = ini.ReadString("Display", "HTML_DIR", TemplatePath);
  } else {
    ini.WriteInteger("RS232C", "bps", rs232c1->bps);
    ini.WriteInteger("RS232C", "charbit", rs232c1->charbit);
    ini.WriteInteger("RS232C", "flowflag", rs232c1->flowflag);
    ini.WriteString("RS232C", "paritymode", rs232c1->paritymode);
    ini.WriteString("RS232C", "portname", rs232c1->portname);
    ini.WriteString("RS232C", "stopbit", rs232c1->stopbit);
    ini.WriteInteger("RS232C", "readinterval", rs232c1->readinterval);
    ini.WriteString("Display", "HTML_DIR", TemplatePath);
  }
  ini.UpdateFile();
}
