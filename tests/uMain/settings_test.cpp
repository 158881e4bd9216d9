// The settings file beside the program: created on the first run, read into
// the line settings and the template path, written back at the end.
#include <sys/stat.h>
#include <unistd.h>

#include "platform/profile/inifile.h"
#include "tests/uMain/gateway.h"

namespace {

using namespace gateway;

const std::string kNone = "\x96\xB3\x82\xB5";  // "無し"

class Settings : public Gateway {
 protected:
  std::string Key(const std::string& section, const std::string& key) {
    return TIniFile(dir_ / "corvane.txt").ReadString(section, key, "<absent>");
  }
};

TEST_F(Settings, FirstRunWritesAllEightKeysWithTheDefaults) {
  std::filesystem::remove(dir_ / "corvane.txt");
  std::filesystem::remove(dir_ / "corvane.html");  // keeps the default port (COM1) out of it
  Post("zentakcommtext=ABC");
  EXPECT_EQ(dir_.Read("corvane.txt"),
            "[RS232C]\nbps=9600\ncharbit=8\nflowflag=1\nparitymode=" + kNone +
                "\nportname=COM1\nstopbit=1\nreadinterval=0\n[Display]\nHTML_DIR=" + (dir_ / "corvane.html") + "\n");
  const std::string first = dir_.Read("corvane.txt");
  End();
  EXPECT_EQ(dir_.Read("corvane.txt"), first);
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

TEST_F(Settings, TextValuesAreTakenAsTheyStand) {
  const std::string other = dir_.Write("elsewhere.html", "<b><!#SENDMSG></b>");
  const std::string long_value(3000, 's');
  dir_.Write("corvane.txt", "; written by hand\n[RS232C]\nportname=\nstopbit=" + long_value +
                                "\nparitymode=odd\nvendor=acme\n\n[Display]\nHTML_DIR=" + other + "\n[Extra]\nkeep=me\n");
  EXPECT_EQ(Post("zentakcommtext=A"), "<b>Send Com Success</b>\r\n");
  EXPECT_EQ(comm_->Calls().at(0), "CreateFile");  // the empty name, not the default
  EXPECT_EQ(Module().rs232c1->portname, "");
  EXPECT_EQ(Module().rs232c1->stopbit, long_value.substr(0, 2047));
  EXPECT_EQ(Module().rs232c1->paritymode, "odd");
  EXPECT_EQ(Module().TemplatePath, other);
  End();
  const std::string after = dir_.Read("corvane.txt");
  EXPECT_EQ(Key("RS232C", "portname"), "");
  EXPECT_EQ(Key("RS232C", "stopbit"), long_value.substr(0, 2047));
  EXPECT_EQ(Key("Display", "HTML_DIR"), other);
  EXPECT_EQ(Key("RS232C", "bps"), "9600");  // a missing key is filled in
  for (const char* kept : {"; written by hand\n", "vendor=acme\n", "[Extra]\nkeep=me\n"}) {
    EXPECT_NE(after.find(kept), std::string::npos) << kept;
  }
}

// The file or folder cannot be written: a user other than root is needed
// for permissions to count, so each case runs in a child that drops to one.
class ReadOnlySettings : public Settings {
 protected:
  void SetUp() override {
    Settings::SetUp();
    chmod(dir_.path().c_str(), 0755);
  }
  static void BecomeNobody() {
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
  }
};

TEST_F(ReadOnlySettings, CreationFailureGivesTheServerErrorReply) {
  std::filesystem::remove(dir_ / "corvane.txt");
  EXPECT_EXIT(
      {
        BecomeNobody();
        Post("zentakcommtext=A");
        const std::string expected = "Status: 500 " + (dir_ / "corvane.txt") +
                                     " \x82\xC9\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1\r\n";
        const bool ok = io_.Output().rfind(expected, 0) == 0 && comm_->Calls().empty() &&
                        io_.Output().find("EIniFileException") != std::string::npos;
        End();
        _exit(ok && !std::filesystem::exists(dir_ / "corvane.txt") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ReadOnlySettings, WriteBackFailureIsDroppedAfterTheResponse) {
  dir_.Write("corvane.txt", "[RS232C]\nportname=COM7\n");  // keys missing: the end must write
  const std::string before = dir_.Read("corvane.txt");
  EXPECT_EXIT(
      {
        BecomeNobody();
        Post("zentakcommtext=A");
        End();
        _exit(io_.Output().rfind("Status: 200 OK\r\n", 0) == 0 && io_.writes.size() == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(dir_.Read("corvane.txt"), before);
}

}  // namespace
