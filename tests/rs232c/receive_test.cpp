// Reading the device's answer through the component, against the recording
// layer: what the read is asked for, what it hands back, and its failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rs232c/rs232c.h"
#include "tests/support/comm_recording.h"

namespace {

using namespace platform;
using testsupport::RecordingComm;
using Bytes = std::vector<unsigned char>;

// Copies by iterator, so a zero byte inside the string survives, which the case "zero bytes end
// it" depends on.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Receiving, AsksTheLayerForTheAnswerByItsRulesAndHandsItBack) {
  const struct {
    const char* name;
    std::string line;
    std::int32_t readinterval;
    std::uint32_t count, timeout;
    std::string until;
    // End bytes, quiet spell and timeout, as they must reach the layer. The component passes them
    // on as given, except that a readinterval of -5 arrives as 0.
    ReadEnd asked;
    std::string answer;
  } cases[] = {
      {"end bytes", "PWR=01\rPWR=00\r", 0, 4096, 1000, "\r", {"\r", 0, 1000}, "PWR=01\r"},
      {"count", "ABCDEFGH", 0, 4, 1000, "", {"", 0, 1000}, "ABCD"},
      {"quiet spell", "AB", 50, 4096, 2000, "", {"", 50, 2000}, "AB"},
      {"a negative interval is none", "AB", -5, 4096, 2000, "", {"", 0, 2000}, "AB"},
      {"nothing came", "", 0, 4096, 300, "\r\n", {"\r\n", 0, 300}, ""},
      {"zero bytes end it", std::string("a\0b", 3), 0, 4096, 300, std::string("\0", 1), {std::string("\0", 1), 0, 300},
       std::string("a\0", 2)},
  };
  for (const auto& c : cases) {
    RecordingComm comm;
    Trs232c port(nullptr, &comm);
    port.readinterval = c.readinterval;
    ASSERT_TRUE(port.open());
    comm.PushReceived(c.line);
    // The old content shows that receive replaces what the vector holds: were it to append,
    // "PWR=01\r" would follow these words, and in the case "nothing came" they would remain.
    Bytes answer = B("left over from before");
    EXPECT_TRUE(port.receive(answer, c.count, c.timeout, B(c.until))) << c.name;
    EXPECT_EQ(answer, B(c.answer)) << c.name;
    EXPECT_EQ(port.lasterror(), "") << c.name;
    EXPECT_EQ(comm.ReadEnds(), std::vector<ReadEnd>{c.asked}) << c.name;
    EXPECT_EQ(comm.Calls().back(), "ReadFile(" + std::to_string(c.count) + ")") << c.name;
  }
}

// Both answers are waiting before the first read. That read stops right after the first \r, and
// "two\r" has to stay with the layer for the second call.
TEST(Receiving, WhatFollowsTheEndBytesIsTheNextAnswer) {
  RecordingComm comm;
  Trs232c port(nullptr, &comm);
  ASSERT_TRUE(port.open());
  comm.PushReceived("one\rtwo\r");
  Bytes answer;
  EXPECT_TRUE(port.receive(answer, 4096, 100, B("\r")));
  EXPECT_EQ(answer, B("one\r"));
  EXPECT_TRUE(port.receive(answer, 4096, 100, B("\r")));
  EXPECT_EQ(answer, B("two\r"));
}

TEST(Receiving, AFailedLineKeepsWhatCameAndSaysWhy) {
  RecordingComm comm;
  Trs232c port(nullptr, &comm);
  ASSERT_TRUE(port.open());
  comm.PushReceived("PW");
  // The failure comes on top of two bytes already pushed, so the read has both a partial answer
  // and an error to report, and neither may hide the other.
  comm.FailOn("ReadFile", "cannot read /dev/ttyS0: Input/output error");
  Bytes answer;
  EXPECT_FALSE(port.receive(answer, 4096, 1000, B("\r")));
  EXPECT_EQ(answer, B("PW"));
  EXPECT_EQ(port.lasterror(), "cannot read /dev/ttyS0: Input/output error");
  EXPECT_TRUE(port.setrts(true)) << "the port stays open";
}

TEST(Receiving, NothingIsReadFromAClosedPort) {
  RecordingComm comm;
  Trs232c port(nullptr, &comm);
  // An answer is waiting, so an empty result can only come from the port being closed. The old
  // content of the vector must go even though the call fails.
  comm.PushReceived("OK\r");
  Bytes answer = B("old");
  EXPECT_FALSE(port.receive(answer, 4096, 1000));
  EXPECT_TRUE(answer.empty());
  EXPECT_EQ(port.lasterror(), "/dev/ttyS0 is not open");
  EXPECT_TRUE(comm.Calls().empty());
}

}  // namespace
