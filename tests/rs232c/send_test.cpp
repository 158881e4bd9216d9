// Writing through the component, against scripted writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/comm_recording.h"
#include "rs232c/rs232c.h"

namespace {

using namespace platform;
using testsupport::RecordingComm;
using testsupport::WriteStart;
using testsupport::WriteWait;
using Calls = std::vector<std::string>;
using Script = RecordingComm::WriteScript;

// The 0xEE filler makes stray bytes visible: a send that ran past its count would put them in
// Writes(). The text has to fit in the 1025 bytes.
std::vector<unsigned char> Payload(const std::string& text) {
  // The gateway's 1025-byte buffer with the payload at its start.
  std::vector<unsigned char> buffer(1025, 0xEE);
  std::copy(text.begin(), text.end(), buffer.begin());
  return buffer;
}

// Gives each test an open port over its own recording. The layer logs what the port asks of it,
// and a scripted write decides how the next WriteFile ends; without a script it completes at once.
class Sending : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running against a port that never opened.
    ASSERT_TRUE(port_.open());
    opened_ = comm_.Calls().size();
  }
  // Drops the calls that opening made, so a test compares just what came after SetUp.
  Calls SendCalls() const {
    const Calls all = comm_.Calls();
    return Calls(all.begin() + static_cast<long>(opened_), all.end());
  }

  // Declared before port_, which keeps a pointer to it: members are built in this order and
  // destroyed in reverse, so the layer outlives the port.
  RecordingComm comm_;
  Trs232c port_{nullptr, &comm_};
  std::size_t opened_ = 0;
};

// Each case is one write, however the device takes it: one call, given the
// whole time-out. A write that does not finish has what the line still holds
// of it discarded, and counts only what left before.
TEST_F(Sending, TrueOnlyWhenEveryByteWasWritten) {
  const std::string ended = "write to /dev/ttyS0 ended after 2 of 3 bytes";
  const std::string timed_out = "write to /dev/ttyS0 timed out after 30000 ms: ";
  const Calls whole{"WriteFile(3)"};
  // The held count has to be asked for before the purge, because the purge empties the output
  // queue and the count would read 0.
  const Calls discarded{"WriteFile(3)", "ClearCommError", "PurgeComm(0x5)"};
  // A script reads: how the write starts, bytes taken by then, how the wait ends, whether the
  // result can be had, bytes in that result, bytes still held. With 2 taken and 1 held at the
  // time-out, 2 - 1 = 1 byte went out. A short write the device ended itself has nothing
  // outstanding, so it expects no discard.
  const struct {
    const char* name;
    Script script;
    bool result;
    std::string error;
    Calls calls;
    std::uint32_t went_out;
  } cases[] = {
      {"at once", {}, true, "", whole, 3},
      {"pending, then complete", {WriteStart::kPending, 0, WriteWait::kSignalled, true, RecordingComm::kAll}, true,
       "", whole, 3},
      {"time-out",
       {WriteStart::kPending, 0, WriteWait::kTimeout, true, RecordingComm::kAll},
       false,
       timed_out + "0 of 3 bytes went out",
       discarded,
       0},
      {"time-out after some bytes",
       {WriteStart::kPending, 2, WriteWait::kTimeout, true, RecordingComm::kAll},
       false,
       timed_out + "2 of 3 bytes went out",
       discarded,
       2},
      {"time-out with some bytes still held",
       {WriteStart::kPending, 2, WriteWait::kTimeout, true, RecordingComm::kAll, 1},
       false,
       timed_out + "1 of 3 bytes went out",
       discarded,
       1},
      {"more held than taken, as a driver that counts others' bytes may say",
       {WriteStart::kPending, 2, WriteWait::kTimeout, true, RecordingComm::kAll, 9},
       false,
       timed_out + "0 of 3 bytes went out",
       discarded,
       0},
      {"short write ended by the device", {WriteStart::kPending, 0, WriteWait::kSignalled, true, 2}, false, ended,
       whole, 2},
      {"short write at once", {WriteStart::kDone, 2, WriteWait::kSignalled, true, RecordingComm::kAll}, false, ended,
       whole, 2},
      {"refused", {.start = WriteStart::kFailed}, false, "the write was refused: 0 of 3 bytes went out", discarded,
       0},
      {"wait failed after some bytes, some held",
       {WriteStart::kPending, 2, WriteWait::kFailed, true, RecordingComm::kAll, 1},
       false,
       "the wait for the write failed: 1 of 3 bytes went out",
       discarded,
       1},
      {"outcome unknown",
       {WriteStart::kPending, 0, WriteWait::kSignalled, false, RecordingComm::kAll},
       false,
       "the write failed: 0 of 3 bytes went out",
       discarded,
       0},
  };
  for (const auto& c : cases) {
    // A fresh layer and port for each case, so no script, error or outstanding write carries over
    // into the next one.
    RecordingComm comm;
    Trs232c port(nullptr, &comm);
    ASSERT_TRUE(port.open());
    const std::size_t opened = comm.Calls().size();
    comm.ScriptWrite(c.script);
    EXPECT_EQ(port.send(Payload("abc"), 3, port.txtimeout), c.result) << c.name;
    const Calls all = comm.Calls();
    EXPECT_EQ(Calls(all.begin() + static_cast<long>(opened), all.end()), c.calls) << c.name;
    // Has to be read before the second send below, which would add a time-out of its own to the
    // list. The same holds for the error text, which a later send clears.
    EXPECT_EQ(comm.WriteTimeouts(), std::vector<std::uint32_t>{30000}) << c.name;
    EXPECT_EQ(port.lasterror(), c.error) << c.name;
    EXPECT_EQ(port.lastwritten(), c.went_out) << c.name;
    EXPECT_TRUE(port.setrts(true)) << c.name << ": a failed write leaves the port open";
    // The recording refuses a write while an unfinished one is outstanding, so this succeeds only
    // if the discard took place. The case's single script is used up by now, and this write
    // completes at once.
    EXPECT_TRUE(port.send(Payload("x"), 1, port.txtimeout)) << c.name << ": nothing of it is outstanding";
  }
}

TEST_F(Sending, WritesExactlyCountBytesFromTheStartOfTheBuffer) {
  // The explicit length 4 keeps the zero byte and what follows it; without it the string would end
  // after the 'a'.
  std::vector<unsigned char> buffer = Payload(std::string("a\0\r\n", 4));
  EXPECT_TRUE(port_.send(buffer, 4, port_.txtimeout));
  EXPECT_EQ(comm_.Writes(), (std::vector<std::vector<unsigned char>>{{'a', 0, '\r', '\n'}}));
  // Zero bytes from an empty buffer count as success, not as a refused request.
  EXPECT_TRUE(port_.send({}, 0, port_.txtimeout));
}

TEST_F(Sending, RefusesMoreBytesThanTheBufferHolds) {
  EXPECT_FALSE(port_.send({1, 2, 3}, 4, port_.txtimeout));
  // The count is checked against the buffer's size before the layer is reached, so not even a
  // failed WriteFile is recorded.
  EXPECT_TRUE(SendCalls().empty());
  EXPECT_EQ(port_.lasterror(), "write to /dev/ttyS0 asked for 4 of 3 bytes");
}

TEST_F(Sending, EachSendWaitsAsLongAsItIsTold) {
  const Script pending{WriteStart::kPending, 0, WriteWait::kSignalled, true, RecordingComm::kAll};
  comm_.ScriptWrite(pending);
  comm_.ScriptWrite(pending);
  EXPECT_TRUE(port_.send(Payload("x"), 1, 500));
  EXPECT_TRUE(port_.send(Payload("x"), 1, -1));  // not an endless wait
  EXPECT_EQ(SendCalls(), (Calls{"WriteFile(1)", "WriteFile(1)"}));
  // The -1 arrives as 0. Converted straight to the unsigned type it would have been 4294967295 ms.
  EXPECT_EQ(comm_.WriteTimeouts(), (std::vector<std::uint32_t>{500, 0}));
}

TEST_F(Sending, NothingReachesAClosedPort) {
  ASSERT_TRUE(port_.close());
  // Taken after the close, so that the close's own calls are not counted against the send.
  const std::size_t closed = comm_.Calls().size();
  EXPECT_FALSE(port_.send(Payload("abc"), 3, port_.txtimeout));
  EXPECT_EQ(port_.lasterror(), "/dev/ttyS0 is not open");
  // The recording logs a call on a closed handle too, so an unchanged count shows that send
  // stopped before the layer. Writes() alone could not show it, since it leaves out writes to a
  // closed port.
  EXPECT_EQ(comm_.Calls().size(), closed);
  EXPECT_TRUE(comm_.Writes().empty());
}

TEST_F(Sending, TheReasonOfAFailureLastsUntilTheNextSend) {
  // Just one script is queued, so the second send below finds none and succeeds.
  comm_.ScriptWrite({.start = WriteStart::kFailed});
  EXPECT_FALSE(port_.send(Payload("x"), 1, port_.txtimeout));
  EXPECT_EQ(port_.lasterror(), "the write was refused: 0 of 1 bytes went out");
  EXPECT_TRUE(port_.send(Payload("x"), 1, port_.txtimeout));
  EXPECT_EQ(port_.lasterror(), "");
}

// With chardelay the bytes go one write each, the pauses on the layer's
// clock between them. Without it, or with one byte, nothing changes: one
// write, no pause.
struct PacedLine {
  // Uses EXPECT_TRUE because gtest's fatal assertions return from the function and cannot be used
  // in a constructor.
  explicit PacedLine(std::int32_t chardelay) {
    port.chardelay = chardelay;
    EXPECT_TRUE(port.open());
    opened = comm.Calls().size();
  }
  Calls SendCalls() const {
    const Calls all = comm.Calls();
    return Calls(all.begin() + static_cast<long>(opened), all.end());
  }

  RecordingComm comm;
  // The third argument is the recording's own clock. A pause on it adds a call to the log and
  // moves the time forward without sleeping, which makes the remaining time-outs exact numbers.
  Trs232c port{nullptr, &comm, &comm.PauseClock()};
  std::size_t opened = 0;
};

TEST(PacedSending, WithoutADelayOrWithOneByteTheCommandIsOneWrite) {
  const struct {
    std::int32_t chardelay;
    // A negative delay such as -10 behaves like 0: the four bytes go as WriteFile(4).
    std::string text;
  } cases[] = {{0, "abcd"}, {-10, "abcd"}, {10, "a"}};
  for (const auto& c : cases) {
    PacedLine line(c.chardelay);
    const auto count = static_cast<std::uint32_t>(c.text.size());
    EXPECT_TRUE(line.port.send(Payload(c.text), count, line.port.txtimeout));
    EXPECT_EQ(line.SendCalls(), Calls{"WriteFile(" + std::to_string(count) + ")"}) << c.chardelay;
    EXPECT_EQ(line.port.lastwritten(), count);
  }
}

// Each byte is its own write, given what is left of the one time-out, and
// the pause comes between two bytes, never after the last.
TEST(PacedSending, EachByteIsWrittenAloneWithThePauseBetween) {
  PacedLine line(10);
  EXPECT_TRUE(line.port.send(Payload("abcd"), 4, 500));
  EXPECT_EQ(line.SendCalls(), (Calls{"WriteFile(1)", "Pause(10)", "WriteFile(1)", "Pause(10)", "WriteFile(1)",
                                     "Pause(10)", "WriteFile(1)"}));
  EXPECT_EQ(line.comm.Writes(), (std::vector<std::vector<unsigned char>>{{'a'}, {'b'}, {'c'}, {'d'}}));
  // Only pauses move the recording's clock, so each write gets 10 ms less than the one before:
  // 500, 490, 480, 470.
  EXPECT_EQ(line.comm.WriteTimeouts(), (std::vector<std::uint32_t>{500, 490, 480, 470}));
  EXPECT_EQ(line.port.lastwritten(), 4u);
  EXPECT_EQ(line.port.lasterror(), "");
}

// A paced write that fails or runs out of time, in a pause or in a byte's
// own write, counts the bytes that left before and what left of the byte
// in hand, and nothing of it stays outstanding.
TEST(PacedSending, AWriteEndedMidwayCountsExactlyTheBytesThatWentOut) {
  // Joins pieces of a call list, so that the cases can share their common beginnings and endings.
  const auto calls = [](std::initializer_list<Calls> pieces) {
    Calls all;
    for (const Calls& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
  };
  // Two bytes gone and both pauses over: 20 ms have passed and the third byte is next.
  const Calls two{"WriteFile(1)", "Pause(10)", "WriteFile(1)", "Pause(10)"};
  const Calls discard{"ClearCommError", "PurgeComm(0x5)"};
  const Script pass{};
  // With 25 ms, bytes go at 0, 10 and 20 ms, and 5 ms are left for the next pause. With 20 ms,
  // nothing is left once the second pause ends, so the third byte is not tried. The error names
  // the whole time-out given to send, 500, though the third write itself got 480. A byte not taken
  // ends the send without a discard, as its write is already over.
  const struct {
    const char* name;
    std::int32_t timeout;
    std::vector<Script> scripts;  // the bytes' writes, in order
    std::string error;
    Calls calls;
    std::uint32_t went_out;
  } cases[] = {
      {"time runs out in a pause, which is cut to it and sends nothing after", 25, {},
       "write to /dev/ttyS0 timed out after 25 ms: 3 of 4 bytes went out",
       calls({two, {"WriteFile(1)", "Pause(5)"}, discard}), 3},
      {"time runs out as a pause ends", 20, {}, "write to /dev/ttyS0 timed out after 20 ms: 2 of 4 bytes went out",
       calls({two, discard}), 2},
      {"no time at all: the first byte, as far as the line takes it at once", 0, {},
       "write to /dev/ttyS0 timed out after 0 ms: 1 of 4 bytes went out", calls({{"WriteFile(1)"}, discard}), 1},
      {"the third byte's write times out with the byte held", 500,
       {pass, pass, {WriteStart::kPending, 1, WriteWait::kTimeout, true, RecordingComm::kAll, 1}},
       "write to /dev/ttyS0 timed out after 500 ms: 2 of 4 bytes went out",
       calls({two, {"WriteFile(1)"}, discard}), 2},
      {"the third byte's write times out once the byte left", 500,
       {pass, pass, {WriteStart::kPending, 1, WriteWait::kTimeout, true, RecordingComm::kAll, 0}},
       "write to /dev/ttyS0 timed out after 500 ms: 3 of 4 bytes went out",
       calls({two, {"WriteFile(1)"}, discard}), 3},
      {"the third byte refused", 500, {pass, pass, {.start = WriteStart::kFailed}},
       "the write was refused: 2 of 4 bytes went out", calls({two, {"WriteFile(1)"}, discard}), 2},
      {"the third byte not taken", 500, {pass, pass, {WriteStart::kDone, 0}},
       "write to /dev/ttyS0 ended after 2 of 4 bytes", calls({two, {"WriteFile(1)"}}), 2},
  };
  for (const auto& c : cases) {
    PacedLine line(10);
    // Each WriteFile takes one script from the front, so two passes ahead of a failure place it on
    // the third byte.
    for (const Script& script : c.scripts) line.comm.ScriptWrite(script);
    EXPECT_FALSE(line.port.send(Payload("abcd"), 4, c.timeout)) << c.name;
    EXPECT_EQ(line.SendCalls(), c.calls) << c.name;
    EXPECT_EQ(line.port.lasterror(), c.error) << c.name;
    EXPECT_EQ(line.port.lastwritten(), c.went_out) << c.name;
    EXPECT_TRUE(line.port.send(Payload("x"), 1, line.port.txtimeout)) << c.name << ": nothing of it is outstanding";
  }
}

}  // namespace
