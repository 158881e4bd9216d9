// The settings file beside the program: created on the first run, read into
// the line settings and the template path, written back at the end.
#include <algorithm>
#include <climits>
#include <set>
#include <type_traits>
#include <utility>

#include "cgi/errorpages.h"
#include "platform/profile/inifile.h"
#include "platform/profile/profile_text.h"
#include "tests/uMain/gateway.h"
#include "uMain/settings.h"

namespace {

using namespace testsupport;

const std::string kNone = "\x96\xB3\x82\xB5";  // "無し"

class Settings : public Gateway {
 protected:
  std::string Key(const std::string& section, const std::string& key) {
    return TIniFile(dir_ / "corvane.txt", files_).ReadString(section, key, "<absent>");
  }
};

// No port is guessed on the first run: the file it creates names none, says
// above the key what to write there, and is refused until someone does.
TEST_F(Settings, FirstRunWritesAllEightKeysWithTheDefaultsAndNoPort) {
  dir_.Remove("corvane.txt");
  Post("zentakcommtext=ABC");
  const std::string refused = "Status: 500 " + (dir_ / "corvane.txt") + " has no portname in [RS232C]\r\n";
  EXPECT_EQ(io_.Output().rfind(refused, 0), 0u) << io_.Output();
  EXPECT_TRUE(comm_->Calls().empty());
  EXPECT_EQ(dir_.Read("corvane.txt"),
            "[RS232C]\nbps=9600\ncharbit=8\nflowflag=1\nparitymode=" + kNone +
                "\n; portname: the serial device, e.g. portname=/dev/ttyUSB0 or a link from ls -l /dev/serial/by-id/;"
                " every request is refused until it names one\nportname=\nstopbit=1\nreadinterval=0\n[Display]\nHTML_DIR=" +
                (dir_ / "corvane.html") + "\n");
  const std::string first = dir_.Read("corvane.txt");
  End();
  EXPECT_EQ(dir_.Read("corvane.txt"), first);

  // Named, it sends, and the comment stays where the site left it.
  dir_.Write("corvane.txt", platform::SetProfileValue(first, "RS232C", "portname", "COM7"));
  Fresh();
  EXPECT_NE(Post("zentakcommtext=ABC").find("Send Com Success"), std::string::npos);
  End();
  EXPECT_EQ(dir_.Read("corvane.txt"), platform::SetProfileValue(first, "RS232C", "portname", "COM7"));
}

TEST_F(Settings, IntegerSpellingsAndWhatIsWrittenBack) {
  struct Case {
    std::string text;
    std::int32_t value;
    std::string written;
  };
  const Case cases[] = {
      {"0x2580", 9600, "9600"},       {"$2580", 9600, "9600"},     {"x2580", 9600, "9600"},
      {"-0x10", -16, "-16"},          {"9600 baud", 9600, "9600"}, {"FFFF", 9600, "9600"},
      {"2147483648", 9600, "9600"},   {"0x", 9600, "9600"},        {"", 9600, "9600"},
      {" 19200", 19200, "19200"},     {"+115200", 115200, "115200"},
  };
  for (const auto& c : cases) {
    Fresh();
    dir_.Write("corvane.txt", "[RS232C]\nbps=" + c.text + "\ncharbit=007\nportname=COM7\n");
    Post("zentakcommtext=A");
    EXPECT_EQ(Module().rs232c1->bps, c.value) << c.text;
    EXPECT_EQ(Module().rs232c1->charbit, 7);
    ASSERT_FALSE(comm_->StatesWritten().empty());
    EXPECT_EQ(comm_->StatesWritten()[0].BaudRate, static_cast<std::uint32_t>(c.value));
    End();
    EXPECT_EQ(Key("RS232C", "bps"), c.written) << c.text;
    EXPECT_EQ(Key("RS232C", "charbit"), "7");
  }
}

// A site asks for waiting in its own file; the program never adds the key
// (the first run above writes its eight keys and no more).
TEST_F(Settings, LockwaitIsReadButNeverWrittenBack) {
  dir_.Write("corvane.txt", "[RS232C]\nportname=COM7\nlockwait=0x10\n");
  Post("zentakcommtext=A");
  EXPECT_EQ(comm_->Calls().at(0), "CreateFile(COM7, wait 16)");
  End();
  EXPECT_EQ(Key("RS232C", "lockwait"), "0x10") << "kept as the site wrote it";
}

// The pacing keys are the site's too: a complete file with them is read,
// paces the default device's command on the host's clock, and is left as
// it is, with nothing to write back.
TEST_F(Settings, PacingKeysAreReadButNeverWrittenBack) {
  const std::string file = "[RS232C]\nbps=9600\ncharbit=8\nflowflag=1\nparitymode=" + kNone +
                           "\nportname=COM7\nstopbit=1\nreadinterval=0\nchardelay=0x0A\ngap=250\n[Display]\nHTML_DIR=" +
                           (dir_ / "corvane.html") + "\n";
  dir_.Write("corvane.txt", file);
  host_.clock = &comm_->PauseClock();
  Post("zentakcommtext=ABC");
  EXPECT_EQ(Module().rs232c1->chardelay, 10);
  EXPECT_EQ(Module().rs232c1->gap, 250);
  std::vector<std::string> paced;
  for (const std::string& call : comm_->Calls()) {
    if (call.starts_with("WriteFile") || call.starts_with("Pause")) paced.push_back(call);
  }
  EXPECT_EQ(paced, (std::vector<std::string>{"WriteFile(1)", "Pause(10)", "WriteFile(1)", "Pause(10)", "WriteFile(1)"}));
  EXPECT_FALSE(io_.log_kept) << "nothing to write back";
  End();
  EXPECT_EQ(dir_.Read("corvane.txt"), file);
}

TEST_F(Settings, TextValuesAreTakenAsTheyStand) {
  const std::string other = dir_.Write("elsewhere.html", "<b><!#SENDMSG></b>");
  const std::string long_value(3000, 's');
  dir_.Write("corvane.txt", "; written by hand\n[RS232C]\nportname= my port \nstopbit=" + long_value +
                                "\nparitymode=odd\nvendor=acme\n\n[Display]\nHTML_DIR=" + other + "\n[Extra]\nkeep=me\n");
  EXPECT_EQ(Post("zentakcommtext=A"), "<b>Send Com Success</b>\r\n");
  EXPECT_EQ(comm_->Calls().at(0), "CreateFile(my port)");
  EXPECT_EQ(Module().rs232c1->portname, "my port");
  EXPECT_EQ(Module().rs232c1->stopbit, long_value.substr(0, 2047));
  EXPECT_EQ(Module().rs232c1->paritymode, "odd");
  EXPECT_EQ(Module().TemplatePath, other);
  End();
  const std::string after = dir_.Read("corvane.txt");
  EXPECT_NE(after.find("\nportname= my port \n"), std::string::npos);
  EXPECT_NE(after.find("\nstopbit=" + long_value + "\n"), std::string::npos) << "a value read cut is kept whole";
  EXPECT_EQ(Key("Display", "HTML_DIR"), other);
  EXPECT_EQ(Key("RS232C", "bps"), "9600");  // a missing key is filled in
  for (const char* kept : {"; written by hand\n", "vendor=acme\n", "[Extra]\nkeep=me\n"}) {
    EXPECT_NE(after.find(kept), std::string::npos) << kept;
  }
}

// A file that names no port would send to COM1, often the console: it may
// be half-written by an editor, emptied by mistake, or the first run's.
TEST_F(Settings, AFileWithoutPortnameSendsNothingAndStaysAsItIs) {
  const std::string files[] = {
      "",
      "\n",
      "[RS232C]\nbps=9600\n",
      "[RS232C]\n;portname=COM7\n",
      "[Display]\nportname=COM7\n[RS232C]\nbps=9600\n",
      "portname=COM7\n[RS232C]\n",
      "[RS232C]\nportname=\n",
      "[RS232C]\nportname= \t\n",
      "[RS232C]\nportname=\"\"\nbps=9600\n",
  };
  for (const auto& text : files) {
    Fresh();
    dir_.Write("corvane.txt", text);
    Post("zentakcommtext=A");
    const std::string expected = "Status: 500 " + (dir_ / "corvane.txt") + " has no portname in [RS232C]\r\n";
    EXPECT_EQ(io_.Output().rfind(expected, 0), 0u) << io_.Output();
    EXPECT_NE(io_.Output().find("EIniFileException"), std::string::npos);
    EXPECT_TRUE(comm_->Calls().empty()) << text;
    End();
    EXPECT_EQ(dir_.Read("corvane.txt"), text) << "not written";
  }
}

TEST_F(Settings, ReplyKeysAreReadButNeverWritten) {
  const std::string reply = "[Reply]\nwait=0x3E8\nuntil=0d, 0a\nmax=016\n";
  dir_.Write("corvane.txt", "[RS232C]\nportname=COM7\n" + reply + "[Extra]\nkeep=me\n");
  Post("zentakcommtext=A");
  EXPECT_EQ(Module().ReplyWait, 1000);
  EXPECT_EQ(Module().ReplyUntil, "0d, 0a");
  EXPECT_EQ(Module().ReplyMax, 16);
  End();
  const std::string after = dir_.Read("corvane.txt");
  EXPECT_NE(after.find(reply), std::string::npos) << after;
  EXPECT_EQ(Key("RS232C", "bps"), "9600") << "the eight keys are written as ever";
}

// The settings file cannot be written, as the memory file system scripts it.
class ReadOnlySettings : public Settings {};

// "に書き込めません" (cannot write to), in Shift-JIS, after the path.
const std::string kCannotWrite = " \x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1";

TEST_F(ReadOnlySettings, CreationFailureGivesTheServerErrorReply) {
  struct Case {
    const char* what;
    std::set<std::string>& failing;
    std::string entry;
    std::string shown;  // after the path and the words "cannot write to"
  };
  const Case cases[] = {
      {"a read-only folder", files_.read_only_folders, dir_.path(), ""},
      {"a folder another process keeps locked", files_.busy_folders, dir_.path(),
       " (the folder's lock could not be had within 2 s)"},
      {"a file someone else keeps writing", files_.changing, dir_ / "corvane.txt",
       " (the file kept changing and was left as it is)"},
  };
  for (const Case& c : cases) {
    Fresh();
    dir_.Remove("corvane.txt");
    c.failing.insert(c.entry);
    Post("zentakcommtext=A");
    const auto reply = cgi::MakeServerErrorReply("EIniFileException", (dir_ / "corvane.txt") + kCannotWrite + c.shown);
    EXPECT_EQ(io_.Output(), reply.header + reply.body) << c.what;
    EXPECT_TRUE(comm_->Calls().empty()) << c.what;
    End();
    EXPECT_FALSE(dir_.Exists("corvane.txt")) << c.what;
    EXPECT_TRUE(log_.beeps.empty()) << c.what;  // the page says it all
    c.failing.clear();
  }
}

// The error log is let go with the answer when the end has nothing to write
// (a server that waits for it, as Apache's mod_cgi does, then finishes the
// answer at once), and kept when it has.
TEST_F(Settings, TheLogIsKeptPastTheAnswerOnlyForAWriteBack) {
  const std::string rest = "\ncharbit=8\nflowflag=1\nparitymode=" + kNone +
                           "\nportname=COM7\nstopbit=1\nreadinterval=0\n[Display]\nHTML_DIR=" + (dir_ / "corvane.html") + "\n";
  const struct {
    const char* what;
    std::string text;
    bool kept;
  } cases[] = {
      {"every key, as written back", "[RS232C]\nbps=9600" + rest, false},
      {"a key missing", "[RS232C]\nportname=COM7\n", true},
      {"an integer in another spelling", "[RS232C]\nbps=0x2580" + rest, true},
      {"refused: no port", "[RS232C]\nbps=9600\n", false},
  };
  for (const auto& c : cases) {
    Fresh();
    dir_.Write("corvane.txt", c.text);
    Post("zentakcommtext=A");
    EXPECT_TRUE(io_.exchange_ended) << c.what;
    EXPECT_EQ(io_.log_kept, c.kept) << c.what;
    End();
  }
}

TEST_F(ReadOnlySettings, AFailedWriteBackLeavesOneLogLineAfterTheResponse) {
  struct Case {
    const char* what;
    std::set<std::string>& failing;
    std::string entry;
    bool after_request;  // fails only once the request has read the file
    std::string reason;
  };
  const Case cases[] = {
      {"read-only folder", files_.read_only_folders, dir_.path(), false, "Permission denied"},
      {"read-only file", files_.read_only, dir_ / "corvane.txt", false, "Permission denied"},
      {"unreadable file", files_.unreadable, dir_ / "corvane.txt", true, "Permission denied"},
      {"a folder another process keeps locked", files_.busy_folders, dir_.path(), false,
       "another process holds the folder's lock"},
      {"a file edited at every try", files_.changing, dir_ / "corvane.txt", false,
       "the file kept changing and was left as it is"},
  };
  for (const Case& c : cases) {
    Fresh();
    dir_.Write("corvane.txt", "[RS232C]\nportname=COM7\n");  // keys missing: the end must write
    const std::string before = dir_.Read("corvane.txt");
    if (!c.after_request) c.failing.insert(c.entry);
    Post("zentakcommtext=A");
    c.failing.insert(c.entry);
    End();
    EXPECT_EQ(io_.Output().rfind("Status: 200 OK\r\n", 0), 0u) << c.what;
    EXPECT_EQ(io_.writes.size(), 2u) << c.what;
    EXPECT_TRUE(io_.log_kept) << c.what << ": the end has something to say";
    EXPECT_EQ(files_.lock_waits.back().count(), 0) << c.what << ": the answer must not wait for the lock";
    EXPECT_EQ(dir_.Read("corvane.txt"), before) << c.what;
    std::vector<std::string> logged;
    for (const auto& beep : log_.beeps) {
      if (beep.type == platform::MB_ICONERROR) logged.push_back(beep.what);
    }
    EXPECT_EQ(logged, std::vector<std::string>{"cannot write " + (dir_ / "corvane.txt") + ": " + c.reason})
        << c.what;
    c.failing.clear();
  }
}

// A settings file that is there but cannot be read would give the defaults,
// and with them COM1: the request ends with the server error reply instead,
// sends nothing and writes nothing back.
TEST_F(Settings, AFileThatCannotBeReadEndsTheRequestBeforeAnythingIsSent) {
  // "を読み込めません" (cannot read), in Shift-JIS, after the path.
  const std::string kCannotRead = " \x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1";
  const std::string kUtf16 = " (UTF-16 text; save it as UTF-8 or Shift-JIS)";
  const std::string kSettings = "[RS232C]\r\nportname=COM7\r\n";
  std::string le = "\xFF\xFE", be = "\xFE\xFF", bare;
  for (const char c : kSettings) {
    le += {c, '\0'};
    be += {'\0', c};
    bare += {c, '\0'};
  }
  struct Case {
    const char* what;
    std::string bytes;
    std::set<std::string>* failing;
    std::string reason;
  };
  const Case cases[] = {
      {"no right to read it", kSettings, &files_.unreadable, " (Permission denied)"},
      {"held by another process", kSettings, &files_.locked, " (The file is locked by another process.)"},
      {"UTF-16, little-endian", le, nullptr, kUtf16},
      {"UTF-16, big-endian", be, nullptr, kUtf16},
      {"UTF-16 without a byte-order mark", bare, nullptr, kUtf16},
  };
  for (const Case& c : cases) {
    Fresh();
    const std::string path = dir_.Write("corvane.txt", c.bytes);
    if (c.failing) c.failing->insert(path);
    Post("zentakcommtext=A");
    const auto reply = cgi::MakeServerErrorReply("EIniFileException", path + kCannotRead + c.reason);
    EXPECT_EQ(io_.Output(), reply.header + reply.body) << c.what;
    EXPECT_TRUE(comm_->Calls().empty()) << c.what;
    EXPECT_TRUE(log_.beeps.empty()) << c.what;
    End();
    EXPECT_EQ(dir_.Read("corvane.txt"), c.bytes) << c.what;
    if (c.failing) c.failing->clear();
  }
}

TEST_F(Settings, AByteOrderMarkAndCrLineEndsReadAsAnEditorShowsThem) {
  const std::string kBom = "\xEF\xBB\xBF";
  dir_.Write("corvane.txt", kBom + "[RS232C]\rbps=4800\rportname=COM7\r");
  Post("zentakcommtext=A");
  EXPECT_EQ(comm_->Calls().at(0), "CreateFile(COM7)");
  EXPECT_EQ(Module().rs232c1->bps, 4800);
  End();
  // The missing keys are filled in, in the file's own line ends, behind its mark.
  EXPECT_EQ(dir_.Read("corvane.txt"), kBom + "[RS232C]\rbps=4800\rportname=COM7\rcharbit=8\rflowflag=1\rparitymode=" +
                                          kNone + "\rstopbit=1\rreadinterval=0\r[Display]\rHTML_DIR=" +
                                          (dir_ / "corvane.html") + "\r");
}

// An operator edits the file while a request is in progress: the request's
// write-back fills in what is missing, and undoes no edit.
TEST_F(Settings, EditsMadeDuringTheRequestSurviveItsEnd) {
  const std::string kFound = "[RS232C]\nbps=0x2580\nportname=COM7\nstopbit=2\n[Local]\nnote=1\n";
  struct Case {
    const char* what;
    std::string edited;  // the file when the request ends
    std::string after;
  };
  const std::string filled = "charbit=8\nflowflag=1\nparitymode=" + kNone + "\n";
  const std::string display = "[Display]\nHTML_DIR=" + (dir_ / "corvane.html") + "\n";
  const Case cases[] = {
      {"no edit", kFound,
       "[RS232C]\nbps=9600\nportname=COM7\nstopbit=2\n" + filled + "readinterval=0\n[Local]\nnote=1\n" + display},
      {"values changed", "[RS232C]\nbps=115200\nportname=ttyUSB0\nstopbit=2\n[Local]\nnote=2\n",
       "[RS232C]\nbps=115200\nportname=ttyUSB0\nstopbit=2\n" + filled + "readinterval=0\n[Local]\nnote=2\n" + display},
      {"keys added and removed", "[RS232C]\nbps=0x2580\nportname=COM7\nreadinterval=5\n[Display]\nHTML_DIR=/x.html\n",
       "[RS232C]\nbps=9600\nportname=COM7\nreadinterval=5\n" + filled + "[Display]\nHTML_DIR=/x.html\n"},
      {"the file rewritten in CR LF", "[RS232C]\r\nbps=0x2580\r\nportname=COM8\r\n",
       "[RS232C]\r\nbps=9600\r\nportname=COM8\r\ncharbit=8\r\nflowflag=1\r\nparitymode=" + kNone +
           "\r\nreadinterval=0\r\n[Display]\r\nHTML_DIR=" + (dir_ / "corvane.html") + "\r\n"},
  };
  for (const Case& c : cases) {
    Fresh();
    dir_.Write("corvane.txt", kFound);
    Post("zentakcommtext=A");
    EXPECT_EQ(comm_->Calls().at(0), "CreateFile(COM7)") << c.what;
    dir_.Write("corvane.txt", c.edited);
    End();
    EXPECT_EQ(dir_.Read("corvane.txt"), c.after) << c.what;
  }
}

TEST_F(Settings, AFileThatHoldsEveryKeyAsWrittenIsNotReadAgainAtTheEnd) {
  const std::string path = dir_ / "corvane.txt";
  const std::string complete = "[RS232C]\nbps=9600\ncharbit=8\nflowflag=1\nparitymode=" + kNone +
                               "\nportname=COM7\nstopbit=1\nreadinterval=0\n[Display]\nHTML_DIR=" +
                               (dir_ / "corvane.html") + "\n";
  for (const std::string& found : {complete, std::string("; by hand\r\n[rs232c]\r\n BPS = 9600 \r\n PortName = COM7\r\n")}) {
    Fresh();
    files_.reads.clear();
    dir_.Write("corvane.txt", found);
    Post("zentakcommtext=A");
    EXPECT_EQ(files_.reads[path], 1);
    End();
    const bool holds_all = found == complete;
    EXPECT_EQ(files_.reads[path] == 1, holds_all) << found;  // the end read it only when keys were missing
    EXPECT_EQ(dir_.Read("corvane.txt") == found, holds_all) << found;
  }
}

// Every key as docs/settings.md gives it, written out here rather than read
// from the settings table, so that a row with a wrong default, bound or
// member fails: the member it sets, named here; a value of its own, within
// every bound; what a file without it gives; and, for a number, the bounds
// a request holds it to.
struct Bounds {
  std::int32_t least, most;
};
constexpr Bounds kAnyNumber{INT32_MIN, INT32_MAX};
const std::string kRequired = "<refused without it>";
const std::string kBesideTheProgram = "<the program's path with .html>";

template <auto Member>
std::string OfPort(TwmMain& module) {
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(module.rs232c1->*Member)>, std::string>) {
    return module.rs232c1->*Member;
  } else {
    return std::to_string(module.rs232c1->*Member);
  }
}
template <std::string cgi::AccessTexts::*Member>
std::string OfAccess(TwmMain& module) {
  return module.AccessText.*Member;
}

struct DocumentedKey {
  const char* section;
  const char* key;
  std::string (*held)(TwmMain&);
  std::string sample;
  std::string fallback;
  std::optional<Bounds> number = std::nullopt;  // none: a text
};
const DocumentedKey kKeys[] = {
    {"RS232C", "bps", OfPort<&Trs232c::bps>, "101", "9600", kAnyNumber},
    {"RS232C", "charbit", OfPort<&Trs232c::charbit>, "102", "8", kAnyNumber},
    {"RS232C", "flowflag", OfPort<&Trs232c::flowflag>, "103", "1", kAnyNumber},
    {"RS232C", "paritymode", OfPort<&Trs232c::paritymode>, "t4", kNone},
    {"RS232C", "portname", OfPort<&Trs232c::portname>, "t5", kRequired},
    {"RS232C", "stopbit", OfPort<&Trs232c::stopbit>, "t6", "1"},
    {"RS232C", "readinterval", OfPort<&Trs232c::readinterval>, "107", "0", kAnyNumber},
    // The port holds the wait within a minute itself; the module keeps the
    // site's value.
    {"RS232C", "lockwait", OfPort<&Trs232c::lockwait>, "108", "0", kAnyNumber},
    {"RS232C", "chardelay", OfPort<&Trs232c::chardelay>, "119", "0", Bounds{0, 1000}},
    {"RS232C", "gap", OfPort<&Trs232c::gap>, "120", "0", Bounds{0, 60000}},
    {"Display", "HTML_DIR", [](TwmMain& m) { return m.TemplatePath; }, "t9", kBesideTheProgram},
    {"Access", "CrossSite", OfAccess<&cgi::AccessTexts::CrossSite>, "t10", ""},
    {"Access", "TrustedOrigins", OfAccess<&cgi::AccessTexts::TrustedOrigins>, "t11", ""},
    {"Access", "Framing", OfAccess<&cgi::AccessTexts::Framing>, "t12", ""},
    {"Access", "Hosts", OfAccess<&cgi::AccessTexts::Hosts>, "t13", ""},
    {"Access", "SendBy", OfAccess<&cgi::AccessTexts::SendBy>, "post", ""},
    {"Access", "FreeText", [](TwmMain& m) { return m.FreeText; }, "deny", ""},
    {"Reply", "wait", [](TwmMain& m) { return std::to_string(m.ReplyWait); }, "115", "0", Bounds{0, 60000}},
    {"Reply", "until", [](TwmMain& m) { return m.ReplyUntil; }, "t16", ""},
    {"Reply", "max", [](TwmMain& m) { return std::to_string(m.ReplyMax); }, "117", "4096", Bounds{1, 65536}},
    {"Reply", "maxwait", [](TwmMain& m) { return std::to_string(m.ReplyMaxWait); }, "118", "10000", Bounds{0, 60000}},
    {"Reply", "expect", [](TwmMain& m) { return m.ReplyExpect; }, "t19", ""},
    {"Reply", "error", [](TwmMain& m) { return m.ReplyError; }, "t20", ""},
    {"Log", "Audit", [](TwmMain& m) { return m.Audit; }, "/t21", ""},
    {"Log", "AuditBytes", [](TwmMain& m) { return m.AuditBytes; }, "off", ""},
};

TEST(SettingsTable, HoldsTheDocumentedKeys) {
  std::set<std::pair<std::string, std::string>> rows, documented;
  for (const settings::Row& row : settings::Rows()) rows.emplace(row.section, row.key);
  for (const DocumentedKey& key : kKeys) documented.emplace(key.section, key.key);
  EXPECT_EQ(rows, documented);
}

// Each key of a file that has them all, with different values, reaches its
// own member, and the file stays as the site wrote it; each key a file
// lacks gives its default.
TEST_F(Settings, EachKeyReachesItsOwnMemberOrGivesItsDefault) {
  std::string file, section;
  for (const DocumentedKey& key : kKeys) {
    if (key.section != section) file += "[" + (section = key.section) + "]\n";
    file += std::string(key.key) + "=" + key.sample + "\n";
  }
  dir_.Write("corvane.txt", file);
  Post("zentakcommtext=A");
  for (const DocumentedKey& key : kKeys) EXPECT_EQ(key.held(Module()), key.sample) << key.key;
  End();
  EXPECT_EQ(dir_.Read("corvane.txt"), file);

  Fresh();
  dir_.Write("corvane.txt", "[RS232C]\nportname=COM7\n");
  Post("zentakcommtext=A");
  for (const DocumentedKey& key : kKeys) {
    if (key.fallback == kRequired) continue;
    EXPECT_EQ(key.held(Module()), key.fallback == kBesideTheProgram ? dir_ / "corvane.html" : key.fallback)
        << key.key;
  }
}

// A bounded key holds the nearest bound, and only in the module: the file
// keeps the site's value, whether the key is written back or not, and so
// does every key without bounds.
TEST_F(Settings, OnlyBoundedKeysAreHeldToBoundsAndNoFileIsRewrittenForIt) {
  for (const DocumentedKey& key : kKeys) {
    if (!key.number) continue;
    for (const std::int32_t value : {INT32_MIN, -1, 0, 1, 1000, 1001, 60000, 60001, 65536, 65537, INT32_MAX}) {
      Fresh();
      const std::string file = "[RS232C]\nportname=COM7\n[" + std::string(key.section) + "]\n" + key.key + "=" +
                               std::to_string(value) + "\n";
      dir_.Write("corvane.txt", file);
      Post("zentakcommtext=A");
      EXPECT_EQ(key.held(Module()), std::to_string(std::clamp(value, key.number->least, key.number->most)))
          << key.key << "=" << value;
      End();
      EXPECT_EQ(Key(key.section, key.key), std::to_string(value)) << key.key;
    }
  }
}

}  // namespace
