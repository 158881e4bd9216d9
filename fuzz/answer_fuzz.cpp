// Every answer a program can get: the whole request cycle in memory, asked
// for JSON, with the line failing in each way it can. Whatever the form,
// the settings file and the device's answer hold, the answer is one valid
// UTF-8 JSON object with the seven members in their order, then those a
// settings file with devices, commands or patterns adds, in theirs, and
// its status agrees with what it says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/application.h"
#include "tests/support/comm_recording.h"
#include "tests/support/fuzz_pieces.h"
#include "tests/support/host_doubles.h"
#include "tests/support/json_check.h"
#include "uMain/uMain.h"

namespace {

// How the line behaves, from the first byte of the input.
void Script(testsupport::RecordingComm& comm, unsigned char how, const std::string& answer) {
  switch (how % 6) {
    case 1: comm.HoldElsewhere(); break;
    case 2: comm.FailOn("CreateFile", "cannot open " + answer); break;
    case 3: comm.FailOn("SetCommState", answer); break;
    case 4: comm.ScriptWrite({testsupport::WriteStart::kPending, 0, testsupport::WriteWait::kTimeout, false, 0}); break;
    case 5: comm.FailOn("ReadFile", answer); break;
    default: break;
  }
  comm.PushReceived(answer);
}

using Kind = testsupport::JsonValue::Kind;

bool Strings(const testsupport::JsonValue& value) {
  for (const auto& item : value.items) {
    if (item.kind != Kind::kString) return false;
  }
  return value.kind == Kind::kArray;
}

// The members after the seven: each in its place, of its kind.
bool TailWellFormed(const testsupport::JsonMembers& members) {
  const char* const names[] = {"device", "command", "steps", "match"};
  std::size_t next = 0;
  for (std::size_t k = 7; k < members.size(); ++k) {
    const auto& [name, value] = members[k];
    while (next < 4 && name != names[next]) ++next;
    if (next == 4) return false;
    const bool fits = next < 2   ? value.kind == Kind::kString || value.kind == Kind::kNull
                      : next == 2 ? value.kind == Kind::kArray && !value.items.empty()
                                  : value.kind == Kind::kNull || Strings(value);
    if (!fits) return false;
    ++next;
  }
  return true;
}

std::string Header(const std::string& head, const std::string& name) {
  const std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned char how = data[0];
  const auto p = testsupport::FuzzPieces(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), 5);
  // p: method, form (the query of a GET, the body otherwise), the device's
  // answer, the path, the settings file.
  const std::string& form = p[1];
  const bool get = p[0] == "GET";
  // Asked for by the Accept header, which a form that cannot be read
  // leaves standing, and at times by the field as well.
  const std::string asked = how & 0x40 ? form + "&format=json" : form;
  testsupport::MemoryEnvironment env{{"REQUEST_METHOD", p[0]},
                                     {"QUERY_STRING", get ? asked : ""},
                                     {"CONTENT_LENGTH", std::to_string(get ? 0 : asked.size())},
                                     {"PATH_INFO", p[3]},
                                     {"HTTP_ACCEPT", "application/json"},
                                     {"SERVER_PROTOCOL", "HTTP/1.1"}};
  testsupport::MemoryIo io(get ? "" : asked);
  testsupport::MemoryFileSystem files;
  const std::string exe = "/srv/cgi-bin/corvane";
  // No template: the JSON answer never needs it.
  if (!p[4].empty()) files.files[exe + ".txt"] = p[4];
  testsupport::RecordingLog log;
  testsupport::RecordingComm comm;
  Script(comm, how, p[2]);
  platform::Host host{env, io, files, log, [&] { return exe; }, &comm};
  {
    TCGIApplication app(host);
    app.CreateForm<TwmMain>();
    app.Run();
  }
  const std::string out = io.Output();
  const std::size_t end = out.find("\r\n\r\n");
  if (out.rfind("Status: ", 0) != 0 || end == std::string::npos) std::abort();
  const std::string head = out.substr(0, end + 2), body = out.substr(end + 4);
  if (Header(head, "Content-Type") != "application/json; charset=utf-8") std::abort();
  if (Header(head, "Content-Length") != std::to_string(body.size())) std::abort();
  const auto members = testsupport::ParseJsonObject(body);
  if (!members || members->size() < 7 || !TailWellFormed(*members)) std::abort();
  const char* const names[] = {"ok", "status", "reason", "port", "sent", "answer", "answer_text"};
  for (std::size_t k = 0; k < 7; ++k) {
    const Kind kind = (*members)[k].second.kind;
    if ((*members)[k].first != names[k] || kind != (k == 0 ? Kind::kBoolean : Kind::kString)) std::abort();
  }
  const bool ok = (*members)[0].second.text == "true";
  const std::string status = out.substr(8, 3);
  if (ok != (status == "200")) std::abort();
  if ((*members)[1].second.text != (ok ? "Send Com Success" : "COM Port Error")) std::abort();
  if ((Header(head, "Retry-After") == "1") != (status == "503")) std::abort();
  // Only a command that went out, whole or in part (a failure of the line
  // or an answer that says it failed: 502), has sent bytes, and only then
  // can there be an answer.
  if (!ok && status != "502" && (!(*members)[4].second.text.empty() || !(*members)[5].second.text.empty())) {
    std::abort();
  }
  if (ok && (*members)[4].second.text.empty()) std::abort();
  return 0;
}
