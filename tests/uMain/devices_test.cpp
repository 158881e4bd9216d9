// Devices and named commands in the gateway, with the serial layer's
// recording double: what each section puts on the line, which device a
// request reaches, the names that reach none, sequences, the list, and a
// file with devices that is never written back.
#include <string>
#include <vector>

#include "platform/serial/comm.h"
#include "tests/uMain/gateway.h"

namespace {

using namespace testsupport;

// A clock whose pauses only count: a sequence's pauses, without the wait.
class CountingClock : public platform::timing::Clock {
 public:
  // Time stands still except in Pause, so a test's outcome does not hang on how fast the machine
  // runs.
  platform::timing::TimePoint Now() override { return now_; }
  void Pause(platform::timing::Milliseconds wait) override {
    pauses.push_back(wait.count());
    // The pause also moves the clock on, so code that compares Now before and after it sees the
    // time as spent.
    now_ += wait;
  }
  // In milliseconds and in order. Fresh does not empty it, so a test that sends several requests
  // clears it before the one it looks at.
  std::vector<std::int64_t> pauses;

 private:
  platform::timing::TimePoint now_{};
};

// There is no [RS232C] here, so a request that names no device has none; tests that need a default
// device put that section in front. The amp sets no line keys and shows the defaults, 9600 8N1.
// hdmi1 spells its device Projector to have the name matched letter case aside. The movie names no
// device and takes the projector from its steps.
const std::string kRoom =
    "[Device projector]\n"
    "portname=/dev/ttyUSB0\n"
    "bps=19200\n"
    "paritymode=even\n"
    "stopbit=2\n"
    "flowflag=rtscts\n"
    "wait=500\n"
    "until=0d\n"
    "[Device amp]\n"
    "label=Amplifier\n"
    "portname=/dev/ttyUSB1\n"
    "[Command power-on]\n"
    "device=projector\n"
    "label=Power on\n"
    "text=\\x02PON\\x03\n"
    "[Command hdmi1]\n"
    "device=Projector\n"
    "hex=02 49 49 53 3A 48 44 31 03\n"
    "until=03\n"
    "[Command vol-up]\n"
    "device=amp\n"
    "text=VOL+\\r\n"
    "[Command movie]\n"
    "label=Movie night\n"
    "steps=power-on; pause 2000; hdmi1\n";

// Writes a settings file, posts a form and looks at both the answer and the calls the port double
// recorded. Requests ask for JSON unless a test clears headers_, because the reason is then easy
// to pick out. The settings stay in place from one Ask to the next until a test writes others.
class Devices : public Gateway {
 protected:
  void SetUp() override {
    Gateway::SetUp();
    host_.clock = &clock_;
    headers_ = {{"HTTP_ACCEPT", "application/json"}};
  }
  void Settings(const std::string& text) { dir_.Write("corvane.txt", text); }
  // The whole answer: the status line's code, and the body.
  std::pair<int, std::string> Ask(const std::string& body) {
    Fresh();
    Post(body);
    const std::string out = io_.Output();
    End();
    // The code is the three digits after "Status: ", which is 8 characters long, and the body
    // starts 4 characters on from the end of the last header, past the \r\n\r\n.
    return {std::stoi(out.substr(out.find("Status: ") + 8, 3)), out.substr(out.find("\r\n\r\n") + 4)};
  }
  // The bytes of the `n`th write.
  std::string Written(std::size_t n) {
    const std::vector<Bytes> writes = comm_->Writes();
    // A write that never happened gives a text no test expects, so the comparison fails with a
    // readable message instead of reading past the end of the list.
    return n < writes.size() ? std::string(writes[n].begin(), writes[n].end()) : "<no such write>";
  }
  // The double records a call as text, such as CreateFile(COM7), and the search at position 0
  // keeps those that begin with that name. An empty list means the request opened no port.
  std::vector<std::string> Opens() {
    std::vector<std::string> opens;
    for (const std::string& call : comm_->Calls()) {
      if (call.rfind("CreateFile", 0) == 0) opens.push_back(call);
    }
    return opens;
  }
  // The JSON answer's reason, its escapes read back.
  static std::string Reason(const std::string& json) {
    std::string reason;
    // The 10 skips "reason":" up to the first character of the value, and the loop ends at the
    // first quote that has no backslash before it.
    for (std::size_t at = json.find("\"reason\":\"") + 10; at < json.size() && json[at] != '"'; ++at) {
      // The character after a backslash is taken as it stands, which is right for \" and \\, the
      // escapes these reasons need. The settings text A\q is A\\q in the JSON and comes back as
      // A\q.
      if (json[at] == '\\') ++at;
      reason += json[at];
    }
    return reason;
  }
  CountingClock clock_;
};

// What a command section puts on the line, and each section a file may
// not have, named in the reason with the file and the section.
TEST_F(Devices, EachCommandSectionPutsItsBytesOnTheLineOrIsASettingsError) {
  // Command c names no device, so it goes to the [RS232C] one. That section keeps a missing
  // default device from being the reason a case fails.
  const std::string head = "[RS232C]\nportname=COM7\n[Command c]\n";
  // A case has either bytes or an error. Expected bytes with a \0 inside are built with a length,
  // 8 in the second case, because a plain literal would end at the zero. "\x02" stands apart from
  // the a that follows, which would otherwise be read as a third hex digit. The byte in an
  // escape's error is counted from 1: in A\q the backslash is byte 2. The pauses 30000 and 30001
  // make 60001, one over the limit.
  const struct {
    std::string lines;
    std::string bytes;   // on the line, or
    std::string error;   // the reason after the file's path
  } cases[] = {
      {"text=PWR ON\\r\\n", "PWR ON\r\n", ""},
      {"text=\\x02a\\t\\\\\\0\\xfF\\x7e\\n", std::string("\x02" "a\t\\\0\xFF~\n", 8), ""},
      {"text=\"\\x00\"", std::string(1, '\0'), ""},
      {"hex=02 49,0d 0A", "\x02I\r\n", ""},
      {"hex=2,a", "\x02\n", ""},
      {"text=A\\q", "", " has text=A\\q, whose escape at byte 2 is not one of \\r \\n \\t \\\\ \\0 \\xHH in [Command c]"},
      {"text=A\\x4", "", " has text=A\\x4, whose escape at byte 2 is not one of \\r \\n \\t \\\\ \\0 \\xHH in [Command c]"},
      {"text=A\\", "", " has text=A\\, whose escape at byte 2 is not one of \\r \\n \\t \\\\ \\0 \\xHH in [Command c]"},
      {"hex=02 0x03", "", " has hex=02 0x03, whose item \"0x03\" is not one or two hex digits in [Command c]"},
      {"hex=02 zz", "", " has hex=02 zz, whose item \"zz\" is not one or two hex digits in [Command c]"},
      {"hex=02 \"03\"", "", " has hex=02 \"03\", whose item \"\"03\"\" is not one or two hex digits in [Command c]"},
      {"label=Nothing", "", " has none of text, hex and steps in [Command c]"},
      {"text=A\nhex=41", "", " has more than one of text, hex and steps in [Command c]"},
      {"text=", "", " has an empty text in [Command c]"},
      {"hex=,", "", " has an empty hex list in [Command c]"},
      {"text=A\ndevice=nowhere", "", " has device=nowhere, but no [Device nowhere] in [Command c]"},
      {"steps=c", "", " has steps=c, naming the sequence \"c\" in [Command c]"},
      {"steps=other", "", " has steps=other, naming no command \"other\" in [Command c]"},
      {"steps=pause 10", "", " has steps=pause 10, without a command in [Command c]"},
      {"steps=;", "", " has steps=;, with an empty step in [Command c]"},
      {"steps=pause 30000; pause 30001", "",
       " has steps=pause 30000; pause 30001, whose pauses add up to more than 60000 ms in [Command c]"},
      {"steps=pause ten", "", " has steps=pause ten, whose \"pause ten\" is not pause and a number of milliseconds in [Command c]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    Settings(head + c.lines + "\n");
    const auto [status, json] = Ask("command=c");
    if (c.error.empty()) {
      EXPECT_EQ(status, 200) << json;
      ASSERT_EQ(comm_->Writes().size(), 1u);
      EXPECT_EQ(Written(0), c.bytes);
    } else {
      EXPECT_EQ(status, 500);
      // The reason starts with the path of the settings file, and the case holds what follows it,
      // down to the section's name.
      EXPECT_EQ(Reason(json), dir_ / "corvane.txt" + c.error) << json;
      // The settings are judged before the port is touched, and the refusal costs one line of the
      // log.
      EXPECT_TRUE(Opens().empty());
      ASSERT_EQ(log_.beeps.size(), 1u);
    }
  }
}

// Device and command names that a file may not have, and the line keys a
// device section takes in plain ASCII.
TEST_F(Devices, DeviceSectionsAreCheckedAndSetTheLine) {
  // The limits are tried from just outside: a name of 33 letters against 32, stopbit=3 after 2.
  // [device  A] clashes with [Device a] since neither the letter case nor the second space makes a
  // name differ, and the error quotes the header as the file spells it.
  const struct {
    std::string section;
    std::string error;
  } bad[] = {
      {"[Device]\nportname=/dev/x\n", " has a name that is not 1 to 32 of a-z 0-9 - _ in [Device]"},
      {"[Device pro jector]\nportname=/dev/x\n", " has a name that is not 1 to 32 of a-z 0-9 - _ in [Device pro jector]"},
      {"[Device ../tty]\nportname=/dev/x\n", " has a name that is not 1 to 32 of a-z 0-9 - _ in [Device ../tty]"},
      {"[Device " + std::string(33, 'a') + "]\nportname=/dev/x\n",
       " has a name that is not 1 to 32 of a-z 0-9 - _ in [Device " + std::string(33, 'a') + "]"},
      {"[Device a]\nportname=/dev/x\n[device  A]\nportname=/dev/y\n", " has a name that another section has too in [device  A]"},
      {"[Device a]\nportname=/dev/x\nbps=fast\n", " has bps=fast, which is no number in [Device a]"},
      {"[Device Default]\nportname=/dev/x\n", " has the name of the default device in [Device Default]"},
      {"[Device a]\nportname=/dev/x\nparitymode=nothing\n",
       " has paritymode=nothing, which is not none, odd, even, mark or space in [Device a]"},
      {"[Device a]\nportname=/dev/x\nstopbit=3\n", " has stopbit=3, which is not 1, 1.5 or 2 in [Device a]"},
      {"[Device a]\nportname=/dev/x\nflowflag=cts\n",
       " has flowflag=cts, which is not a number, none, rtscts or xonxoff in [Device a]"},
      {"[Device a]\nportname=/dev/x\nuntil=0d x\n", " has until=0d x, whose item \"x\" is not one or two hex digits in [Device a]"},
      {"[Device a]\nportname=/dev/x\nchardelay=slow\n", " has chardelay=slow, which is no number in [Device a]"},
      {"[Device a]\nportname=/dev/x\ngap=1s\n", " has gap=1s, which is no number in [Device a]"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.section);
    Settings("[RS232C]\nportname=COM7\n" + c.section);
    // The request is for the default device, whose section is sound. A bad key in some other
    // device's section still fails it, so a mistake in the file shows at the first request.
    const auto [status, json] = Ask("zentakcommtext=A");
    EXPECT_EQ(status, 500);
    EXPECT_EQ(Reason(json), dir_ / "corvane.txt" + c.error);
    EXPECT_TRUE(Opens().empty());
  }

  // Without [RS232C], so the port, the line and the reading rules checked below can come from the
  // projector's section alone.
  Settings(kRoom);
  const auto [status, json] = Ask("device=PROJECTOR&zentakcommtext=X");
  EXPECT_EQ(status, 200) << json;
  // A device section's port is opened with a wait of 5000, while the [RS232C] port in the other
  // tests is opened as CreateFile(COM7), with none.
  EXPECT_EQ(Opens(), std::vector<std::string>{"CreateFile(/dev/ttyUSB0, wait 5000)"});
  ASSERT_EQ(comm_->StatesWritten().size(), 1u);
  const platform::DCB state = comm_->StatesWritten()[0];
  EXPECT_EQ(state.BaudRate, 19200u);
  EXPECT_EQ(state.Parity, platform::EVENPARITY);
  EXPECT_EQ(state.StopBits, platform::TWOSTOPBITS);
  EXPECT_TRUE(state.Flags & platform::dcbflag::fOutxCtsFlow);
  // until=0d arrives as the byte \r and wait=500 as the last number.
  EXPECT_EQ(comm_->ReadEnds(), (std::vector<platform::ReadEnd>{{"\r", 0, 500}}));
  EXPECT_NE(json.find(",\"port\":\"/dev/ttyUSB0 19200 8E2\",\"sent\":\"58\",\"answer\":\"\",\"answer_text\":\"\","
                      "\"device\":\"projector\",\"command\":null}"),
            std::string::npos)
      << json;
}

// A device section's pace, held to the bounds [RS232C] has, reaches the
// port for that device alone: its commands go a byte at a time with the
// pause between on the host's clock; [RS232C]'s own stay with the default
// device.
TEST_F(Devices, ADeviceSectionsPacingKeysAreClampedAndPaceItsCommands) {
  // [RS232C] gets pacing values of its own, 7 and 70, so that the first case, with no keys in the
  // device section, shows 0 and 0 and proves that nothing is inherited.
  const std::string head = "[RS232C]\nportname=COM7\nchardelay=7\ngap=70\n[Device slow]\nportname=/dev/ttyUSB2\n";
  // chardelay is held to 0 to 1000 and gap to 0 to 60000. Values outside are moved to the nearer
  // bound and are no error: 1001 becomes 1000 and -5 becomes 0. An empty value counts as 0.
  const struct {
    std::string keys;
    std::int32_t chardelay, gap;
  } cases[] = {
      {"", 0, 0},
      {"chardelay=\ngap=\n", 0, 0},
      {"chardelay=20\ngap=300\n", 20, 300},
      {"chardelay=-5\ngap=-1\n", 0, 0},
      {"chardelay=1000\ngap=60000\n", 1000, 60000},
      {"chardelay=1001\ngap=60001\n", 1000, 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Settings(head + c.keys);
    // Ask is not used here because the values the port was given are read from Module() between
    // Post and End.
    Fresh();
    clock_.pauses.clear();
    Post("device=slow&zentakcommtext=ABC");
    EXPECT_EQ(Module().rs232c1->chardelay, c.chardelay);
    EXPECT_EQ(Module().rs232c1->gap, c.gap);
    End();
    // With a delay, ABC goes out as three writes of one byte; with 0 it is a single write.
    EXPECT_EQ(comm_->Writes().size(), c.chardelay > 0 ? 3u : 1u);
    // The round brackets matter: they make two pauses of the same length, such as 20 and 20, where
    // braces would make a list of the numbers 2 and 20.
    const std::vector<std::int64_t> paused(c.chardelay > 0 ? 2 : 0, c.chardelay);
    EXPECT_EQ(clock_.pauses, paused) << "two pauses between three bytes";
  }
  // The last case's settings are still in place. The same file now serves the default device,
  // which keeps its 7 and 70 although the slow one was clamped.
  Fresh();
  clock_.pauses.clear();
  Post("zentakcommtext=ABC");
  EXPECT_EQ(Module().rs232c1->gap, 70);
  End();
  EXPECT_EQ(clock_.pauses, (std::vector<std::int64_t>{7, 7}));
}

// A name is only ever looked up: a path, an empty name or a long one
// reaches no port.
TEST_F(Devices, UnknownAndPathLikeNamesAreNotFoundAndOpenNothing) {
  Settings("[RS232C]\nportname=COM7\n" + kRoom);
  const std::string tall(300, 'a');
  // device= with nothing after it is a name that matches no device, and is not taken for the
  // default one. A long name is cut to its first 40 characters and three dots in the reason, so a
  // request cannot swell the answer with its own text.
  const struct {
    std::string body;
    std::string reason;
  } cases[] = {
      {"device=../../dev/ttyS0&zentakcommtext=A", "no device named \"../../dev/ttyS0\""},
      {"device=/dev/ttyS0&zentakcommtext=A", "no device named \"/dev/ttyS0\""},
      {"device=&zentakcommtext=A", "no device named \"\""},
      {"device=" + tall + "&zentakcommtext=A", "no device named \"" + tall.substr(0, 40) + "...\""},
      {"command=../../dev/ttyS0", "no command named \"../../dev/ttyS0\""},
      {"command=", "no command named \"\""},
      {"command=" + tall, "no command named \"" + tall.substr(0, 40) + "...\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    const auto [status, json] = Ask(c.body);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(Reason(json), c.reason);
    EXPECT_TRUE(Opens().empty());
  }
}

// Which requests may send, and to which device.
TEST_F(Devices, RequestsReachTheirDeviceOrAreRefused) {
  // A device without a port is treated more mildly than one with a bad key: spare fails when it is
  // asked for, and amp beside it still works. An unnamed device is a 400 when there is no
  // [RS232C], but the name default is then a 404. An empty request has nothing to send, which is
  // told before the lack of a device. Under FreeText=deny a hex_foot alone counts as free text
  // too.
  const struct {
    std::string settings;
    std::string body;
    int status;
    std::vector<std::string> opens;
    std::string reason;
  } cases[] = {
      // The default device, by no name or by its own.
      {"[RS232C]\nportname=COM7\n" + kRoom, "zentakcommtext=A", 200, {"CreateFile(COM7)"}, ""},
      {"[RS232C]\nportname=COM7\n" + kRoom, "device=Default&zentakcommtext=A", 200, {"CreateFile(COM7)"}, ""},
      {"[RS232C]\nportname=COM7\n" + kRoom, "command=vol-up", 200, {"CreateFile(/dev/ttyUSB1, wait 5000)"}, ""},
      {"[RS232C]\nportname=COM7\n" + kRoom, "command=vol-up&device=amp", 200, {"CreateFile(/dev/ttyUSB1, wait 5000)"},
       ""},
      // A command comes as the file gives it, on its own device.
      {"[RS232C]\nportname=COM7\n" + kRoom, "command=vol-up&zentakcommtext=A", 400, {},
       "a named command is sent as the settings give it: leave out zentakcommtext, hex_head and hex_foot"},
      {"[RS232C]\nportname=COM7\n" + kRoom, "command=vol-up&device=projector", 400, {},
       "command \"vol-up\" is for device \"amp\", not \"projector\""},
      // Only named commands.
      {"[RS232C]\nportname=COM7\n[Access]\nFreeText=deny\n" + kRoom, "zentakcommtext=A", 403, {},
       "this gateway sends only the commands its settings name ([Access] FreeText=deny)"},
      {"[RS232C]\nportname=COM7\n[Access]\nFreeText=deny\n" + kRoom, "device=amp&hf_on=1&hex_foot=0d", 403, {},
       "this gateway sends only the commands its settings name ([Access] FreeText=deny)"},
      {"[RS232C]\nportname=COM7\n[Access]\nFreeText=Deny\n" + kRoom, "command=vol-up", 200,
       {"CreateFile(/dev/ttyUSB1, wait 5000)"}, ""},
      {"[RS232C]\nportname=COM7\n[Access]\nFreeText=never\n", "zentakcommtext=A", 500, {},
       "/srv/cgi-bin/corvane.txt has FreeText=never in [Access], not one of: allow, deny"},
      // Devices without a default one.
      {kRoom, "zentakcommtext=A", 400, {}, "name a device: the settings have no [RS232C] for a request that names none"},
      {kRoom, "device=default&zentakcommtext=A", 404, {}, "no device named \"default\""},
      {kRoom, "device=amp&zentakcommtext=A", 200, {"CreateFile(/dev/ttyUSB1, wait 5000)"}, ""},
      {kRoom, "", 400, {}, "nothing to send"},
      // A device that names no port fails alone, naming its section.
      {kRoom + "[Device spare]\nbps=9600\n", "device=spare&zentakcommtext=A", 500, {},
       "/srv/cgi-bin/corvane.txt has no portname in [Device spare]"},
      {kRoom + "[Device spare]\nportname=\n", "device=amp&zentakcommtext=A", 200, {"CreateFile(/dev/ttyUSB1, wait 5000)"},
       ""},
      {"[RS232C]\nportname=\n" + kRoom, "zentakcommtext=A", 500, {},
       "/srv/cgi-bin/corvane.txt has no portname in [RS232C]"},
      {"[RS232C]\nportname=\n" + kRoom, "command=vol-up", 200, {"CreateFile(/dev/ttyUSB1, wait 5000)"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " with " + c.settings.substr(0, 50));
    Settings(c.settings);
    const auto [status, json] = Ask(c.body);
    EXPECT_EQ(status, c.status) << json;
    EXPECT_EQ(Opens(), c.opens);
    // Compared for successes as well, where the reason must be empty.
    EXPECT_EQ(Reason(json), c.reason);
  }
}

// A file with devices or commands is the site's own: no request writes it,
// not even one it refuses; the seed's file still gets its keys.
TEST_F(Devices, AFileWithDevicesOrCommandsIsNeverWritten) {
  // The third file has a command that cannot be read, so its requests end in a settings error, and
  // even then the file must stay byte for byte the same.
  for (const std::string& file : {kRoom, std::string("[RS232C]\nportname=COM7\n[Command a]\ntext=A\n"),
                                  std::string("[RS232C]\nportname=COM7\n[Command a]\nhex=zz\n")}) {
    Settings(file);
    for (const char* body : {"command=vol-up", "command=a", "zentakcommtext=A", ""}) {
      Ask(body);
      EXPECT_EQ(dir_.Read("corvane.txt"), file) << body;
    }
  }
  // [Devices] is neither a [Device name] nor a [Command name] section, so this file is still
  // completed with default keys such as bps=9600.
  Settings("[RS232C]\nportname=COM7\n[Devices]\nnote=not ours\n");
  Ask("zentakcommtext=A");
  EXPECT_NE(dir_.Read("corvane.txt").find("bps=9600"), std::string::npos) << "no device section: written back";
}

// The port is opened once for the whole sequence; each step is read by its
// own rules, the pause comes between, and a failed step ends it.
TEST_F(Devices, ASequenceHoldsThePortAndStopsAtAFailedStep) {
  Settings(kRoom);
  Fresh();
  // One answer is queued for two steps. The first step's rule ends at \r and takes it whole, and
  // the page shows it as 50 4F 4E 0D.
  comm_->PushReceived("PON\r");
  // Without the Accept header the answer is the page, made from the small template below, whose
  // marks show the status, the port and the received bytes.
  headers_.clear();
  dir_.Write("corvane.html", "<p><!#SENDMSG></p><p><!#PORTINFO></p><p><!#RECVHEX></p>");
  EXPECT_EQ(Post("command=movie"),
            "<p>Send Com Success</p><p>projector on /dev/ttyUSB0 19200 8E2, command movie</p><p>50 4F 4E 0D</p>\r\n");
  End();
  EXPECT_EQ(Opens().size(), 1u);
  const std::vector<std::string> calls = comm_->Calls();
  // One open and one close around both steps: the port is held through the pause, and no other
  // program's open or close comes from this request in between.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "CloseHandle"), 1);
  ASSERT_EQ(comm_->Writes().size(), 2u);
  EXPECT_EQ(Written(0), "\x02PON\x03");
  EXPECT_EQ(Written(1), "\x02IIS:HD1\x03");
  // The first step reads by the device's until=0d. hdmi1 has until=03 of its own, which replaces
  // that, and it still takes wait=500 from the device.
  EXPECT_EQ(comm_->ReadEnds(), (std::vector<platform::ReadEnd>{{"\r", 0, 500}, {"\x03", 0, 500}}));
  EXPECT_EQ(clock_.pauses, std::vector<std::int64_t>{2000});
  // The numbers are the bytes written: power-on is 5 long, \x02PON\x03, and hdmi1 is 9.
  EXPECT_LT(CallIndex("WriteFile(5)"), CallIndex("WriteFile(9)"));

  headers_ = {{"HTTP_ACCEPT", "application/json"}};
  Fresh();
  // The writes are scripted in order: the first goes through and the second fails, so the sequence
  // breaks at hdmi1.
  comm_->ScriptWrite({});
  comm_->ScriptWrite({testsupport::WriteStart::kFailed, 0});
  const std::string json = Post("command=movie");
  End();
  EXPECT_EQ(comm_->Writes().size(), 2u) << "the failed step reached the device, nothing after it";
  EXPECT_EQ(json.rfind("{\"ok\":false,\"status\":\"COM Port Error\",", 0), 0u) << json;
  EXPECT_NE(json.find("\"reason\":\"step 2 (hdmi1): "), std::string::npos) << json;
  // The first step keeps its own success and bytes although the whole answer is not ok, so a
  // caller can tell how far the sequence came.
  EXPECT_NE(json.find(",\"device\":\"projector\",\"command\":\"movie\",\"steps\":[{\"command\":\"power-on\",\"ok\":true,"
                      "\"reason\":\"\",\"sent\":\"02 50 4F 4E 03\",\"answer\":\"\",\"answer_text\":\"\"},"
                      "{\"command\":\"hdmi1\",\"ok\":false,\"reason\":\""),
            std::string::npos)
      << json;
  EXPECT_TRUE(json.ends_with(",\"sent\":\"\",\"answer\":\"\",\"answer_text\":\"\"}]}")) << json;
}

// The list opens no port, shows no path, and says what a page may offer.
TEST_F(Devices, TheListOpensNoPortAndShowsNoPath) {
  // A file at this path is what makes the projector present. The other ports have none and are
  // listed as absent, which is no error.
  files_.files["/dev/ttyUSB0"] = "";
  Settings("[RS232C]\nportname=COM7\n[Access]\nFreeText=deny\n" + kRoom);
  auto [status, json] = Ask("list=1");
  EXPECT_EQ(status, 200);
  // The whole text is compared, so a port's path slipping in would fail. A missing label falls
  // back to the name, entries keep the file's order, and movie is listed under the device of its
  // steps.
  EXPECT_EQ(json,
            "{\"ok\":true,\"devices\":["
            "{\"name\":\"default\",\"label\":\"default\",\"line\":\"9600 8N1\",\"present\":false},"
            "{\"name\":\"projector\",\"label\":\"projector\",\"line\":\"19200 8E2\",\"present\":true},"
            "{\"name\":\"amp\",\"label\":\"Amplifier\",\"line\":\"9600 8N1\",\"present\":false}],"
            "\"commands\":["
            "{\"name\":\"power-on\",\"label\":\"Power on\",\"device\":\"projector\"},"
            "{\"name\":\"hdmi1\",\"label\":\"hdmi1\",\"device\":\"projector\"},"
            "{\"name\":\"vol-up\",\"label\":\"vol-up\",\"device\":\"amp\"},"
            "{\"name\":\"movie\",\"label\":\"Movie night\",\"device\":\"projector\"}],"
            "\"free_text\":false}");
  EXPECT_TRUE(comm_->Calls().empty());

  Settings("[RS232C]\nportname=COM7\n");
  // The list is JSON even for a client that did not ask for it, and a file without device sections
  // still lists its [RS232C] as default.
  headers_.clear();
  std::tie(status, json) = Ask("list=1");
  EXPECT_EQ(json,
            "{\"ok\":true,\"devices\":[{\"name\":\"default\",\"label\":\"default\",\"line\":\"9600 8N1\",\"present\":"
            "false}],\"commands\":[],\"free_text\":true}");
  EXPECT_TRUE(comm_->Calls().empty());
}

// A page after a plain post offers the same choices: the devices, the one
// used selected, and a button per command, each label as text.
TEST_F(Devices, ThePageOffersTheDevicesAndCommands) {
  headers_.clear();
  dir_.Write("corvane.html", "<select name=\"device\"><!#DEVICES></select><form><!#COMMANDS></form>");
  // The label has each of <, >, & and a quote in it, so one that reached the page unescaped would
  // break the option it stands in.
  Settings("[RS232C]\nportname=COM7\n[Device amp]\nlabel=<Amp> & \"more\"\nportname=/dev/x\n"
           "[Command vol-up]\ndevice=amp\nlabel=Vol <+>\ntext=V+\n[Command off]\nhex=00\n");
  Fresh();
  Post("device=amp&zentakcommtext=A");
  End();
  EXPECT_EQ(io_.Output().substr(io_.Output().find("\r\n\r\n") + 4),
            "<select name=\"device\"><option value=\"default\">default</option>\r\n"
            "<option value=\"amp\" selected>&lt;Amp&gt; &amp; &quot;more&quot;</option></select><form>"
            "<button type=\"submit\" name=\"command\" value=\"vol-up\">Vol &lt;+&gt;</button>\r\n"
            "<button type=\"submit\" name=\"command\" value=\"off\">off</button></form>\r\n");

  // With a default device alone there is nothing to choose, so both marks turn into nothing,
  // unlike the list, which still names default.
  Settings("[RS232C]\nportname=COM7\n");
  Fresh();
  Post("zentakcommtext=A");
  End();
  EXPECT_EQ(io_.Output().substr(io_.Output().find("\r\n\r\n") + 4), "<select name=\"device\"></select><form></form>\r\n");
}

// Names the file spells with capitals are listed in lower case, reached
// letter case aside, and a sequence finds its commands by them.
TEST_F(Devices, NamesWithCapitalsAreListedInLowerCaseAndFound) {
  files_.files["/dev/ttyUSB0"] = "";
  // The same names are spelled differently in the section, the device key, the steps and the
  // request, so a lookup that skipped the folding to lower case would fail in one of them.
  Settings(
      "[Device Projector]\nportname=/dev/ttyUSB0\n"
      "[Command Power-OFF]\ndevice=PROJECTOR\ntext=POF\\r\n"
      "[Command Twice]\nsteps=power-off; pause 5; POWER-off\n");
  auto [status, json] = Ask("list=1");
  EXPECT_EQ(json,
            "{\"ok\":true,\"devices\":["
            "{\"name\":\"projector\",\"label\":\"projector\",\"line\":\"9600 8N1\",\"present\":true}],"
            "\"commands\":["
            "{\"name\":\"power-off\",\"label\":\"power-off\",\"device\":\"projector\"},"
            "{\"name\":\"twice\",\"label\":\"twice\",\"device\":\"projector\"}],"
            "\"free_text\":true}");
  std::tie(status, json) = Ask("command=TWICE");
  EXPECT_EQ(status, 200) << json;
  // The same command may stand twice in a sequence and is sent both times, with the 5 ms pause
  // between.
  ASSERT_EQ(comm_->Writes().size(), 2u);
  EXPECT_EQ(Written(0), "POF\r");
  EXPECT_EQ(Written(1), "POF\r");
  EXPECT_EQ(clock_.pauses, std::vector<std::int64_t>{5});
}

}  // namespace
