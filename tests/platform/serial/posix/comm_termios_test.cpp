// The mapping of line settings to termios, without a device.
#include "platform/serial/posix/comm_termios.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform;
using namespace platform::termios_map;

// A line as a terminal leaves it: cooked, echoing, translating newlines,
// with software flow control and modem control on.
termios CookedLine() {
  // Zeroed first, so VMIN and the start and stop characters begin as 0 and the values found later
  // must come from the plan. CLOCAL and CREAD are left out for the same reason.
  termios tio{};
  tio.c_iflag = ICRNL | IXON | IXANY | BRKINT | ISTRIP;
  tio.c_oflag = OPOST | ONLCR;
  tio.c_cflag = CS7 | PARENB | CSTOPB | HUPCL;
  tio.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  // No test asks for 38400, so finding it in a plan means that the line's old rate was left in
  // place.
  cfsetspeed(&tio, B38400);
  return tio;
}

// Flags hold fBinary alone: no flow control, no parity checking, and DTR and RTS control at 0.
// Tests can therefore OR further bits in without clearing any first.
DCB Line(std::uint8_t size, std::uint8_t parity, std::uint8_t stop) {
  DCB dcb;
  dcb.BaudRate = 9600;
  dcb.Flags = dcbflag::fBinary;
  dcb.ByteSize = size;
  dcb.Parity = parity;
  dcb.StopBits = stop;
  dcb.XonChar = 17;
  dcb.XoffChar = 19;
  return dcb;
}

// Covers the whole character format, so a comparison also catches bits left over from the cooked
// line, not just missing ones.
constexpr tcflag_t kFormatBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

// The cooked line has CS7, PARENB and CSTOPB set, so the 8 data bits, no parity, one stop bit case
// passes only if the plan clears the old format. CMSPAR makes parity constant: with PARODD it is
// mark, without it space. CSTOPB stands for 1.5 stop bits at 5 data bits and for 2 at the other
// sizes.
TEST(PlanTermios, MapsDataBitsParityAndStopBits) {
  const struct {
    std::uint8_t size, parity, stop;
    tcflag_t cflag;
  } cases[] = {
      {8, NOPARITY, ONESTOPBIT, CS8},
      {7, EVENPARITY, ONESTOPBIT, CS7 | PARENB},
      {8, ODDPARITY, ONESTOPBIT, CS8 | PARENB | PARODD},
      {8, MARKPARITY, ONESTOPBIT, CS8 | PARENB | PARODD | CMSPAR},
      {8, SPACEPARITY, ONESTOPBIT, CS8 | PARENB | CMSPAR},
      {6, NOPARITY, TWOSTOPBITS, CS6 | CSTOPB},
      {5, NOPARITY, ONE5STOPBITS, CS5 | CSTOPB},
  };
  for (const auto& c : cases) {
    const TermiosPlan plan = PlanTermios(Line(c.size, c.parity, c.stop), CookedLine());
    EXPECT_EQ(plan.refusal, std::nullopt) << int(c.size) << "/" << int(c.parity) << "/" << int(c.stop);
    EXPECT_EQ(plan.tio.c_cflag & kFormatBits, c.cflag) << int(c.size) << "/" << int(c.parity) << "/" << int(c.stop);
  }
}

TEST(PlanTermios, RefusesWhatNoLineCanDo) {
  const struct {
    DCB dcb;
    const char* refusal;
  } cases[] = {
      {Line(4, NOPARITY, ONESTOPBIT), "4 data bits are not possible"},
      {Line(9, NOPARITY, ONESTOPBIT), "9 data bits are not possible"},
      {Line(8, 5, ONESTOPBIT), "parity 5 is not known"},
      {Line(8, NOPARITY, 3), "stop bits 3 are not known"},
      {Line(8, NOPARITY, ONE5STOPBITS), "1.5 stop bits need 5 data bits"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlanTermios(c.dcb, CookedLine()).refusal, c.refusal);

  // In termios a rate of zero (B0) asks for a hang-up, so it cannot serve as a bit rate.
  DCB no_rate = Line(8, NOPARITY, ONESTOPBIT);
  no_rate.BaudRate = 0;
  EXPECT_EQ(PlanTermios(no_rate, CookedLine()).refusal, "bit rate 0 is not possible");

  // The DTR field is two bits wide and its defined values are 0 to 2, which leaves 3 as the one
  // unknown value. RTS has a meaning for all four, so it has no such case.
  DCB bad_dtr = Line(8, NOPARITY, ONESTOPBIT);
  bad_dtr.Flags |= 3u << dcbflag::fDtrControlShift;
  EXPECT_EQ(PlanTermios(bad_dtr, CookedLine()).refusal, "DTR control 3 is not known");
}

TEST(PlanTermios, MakesTheLineRawAndLocal) {
  const TermiosPlan plan = PlanTermios(Line(8, NOPARITY, ONESTOPBIT), CookedLine());
  ASSERT_EQ(plan.refusal, std::nullopt);
  EXPECT_EQ(plan.tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(plan.tio.c_oflag & OPOST, 0u);  // no LF to CR LF
  EXPECT_EQ(plan.tio.c_iflag & (ICRNL | IXON | IXANY | ISTRIP | BRKINT), 0u);
  // CLOCAL makes the line ignore carrier, and CREAD turns the receiver on; the cooked line had
  // neither.
  EXPECT_EQ(plan.tio.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
  // With VMIN at 0 and no timer, a read on a silent line would return 0, which DriveRead treats as
  // the end of the data and a failure.
  EXPECT_EQ(plan.tio.c_cc[VMIN], 1);
}

// CRTSCTS is one bit for both directions, so either CTS output flow or RTS handshake sets it. IXON
// obeys the stop characters that come in, IXOFF sends them. A DTR handshake and an RTS toggle have
// no termios bit here, and the plan just raises the line.
TEST(PlanTermios, MapsTheFlagWord) {
  using namespace dcbflag;
  const auto dtr = [](std::uint32_t v) { return v << fDtrControlShift; };
  const auto rts = [](std::uint32_t v) { return v << fRtsControlShift; };
  const struct {
    std::uint32_t flags;
    tcflag_t iflag, cflag;
    LineLevel dtr, rts;
  } cases[] = {
      {fBinary, 0, 0, LineLevel::kLower, LineLevel::kLower},
      {fBinary | fParity, INPCK, 0, LineLevel::kLower, LineLevel::kLower},
      {fBinary | fOutxCtsFlow, 0, CRTSCTS, LineLevel::kLower, LineLevel::kLower},
      {fBinary | rts(RTS_CONTROL_HANDSHAKE), 0, CRTSCTS, LineLevel::kLower, LineLevel::kRaise},
      {fBinary | fOutX, IXON, 0, LineLevel::kLower, LineLevel::kLower},
      {fBinary | fInX, IXOFF, 0, LineLevel::kLower, LineLevel::kLower},
      {fBinary | dtr(DTR_CONTROL_ENABLE) | rts(RTS_CONTROL_ENABLE), 0, 0, LineLevel::kRaise, LineLevel::kRaise},
      {fBinary | dtr(DTR_CONTROL_HANDSHAKE) | rts(RTS_CONTROL_TOGGLE), 0, 0, LineLevel::kRaise, LineLevel::kRaise},
      // Flags without a Linux counterpart, and the reserved bits, change
      // nothing.
      {fOutxDsrFlow | fDsrSensitivity | fTXContinueOnXoff | fErrorChar | fNull | fAbortOnError | 0xFFFF8000u, 0,
       0, LineLevel::kLower, LineLevel::kLower},
  };
  for (const auto& c : cases) {
    DCB dcb = Line(8, NOPARITY, ONESTOPBIT);
    // Replaces the flags that Line set, fBinary included, so the last case also shows that a
    // record without fBinary is not refused.
    dcb.Flags = c.flags;
    const TermiosPlan plan = PlanTermios(dcb, CookedLine());
    EXPECT_EQ(plan.refusal, std::nullopt) << std::hex << c.flags;
    // The cooked line starts with IXON on, so the rows without fOutX also check that it is
    // switched off.
    EXPECT_EQ(plan.tio.c_iflag & (INPCK | IXON | IXOFF), c.iflag) << std::hex << c.flags;
    EXPECT_EQ(plan.tio.c_cflag & CRTSCTS, c.cflag) << std::hex << c.flags;
    EXPECT_EQ(plan.dtr, c.dtr) << std::hex << c.flags;
    EXPECT_EQ(plan.rts, c.rts) << std::hex << c.flags;
  }
}

TEST(PlanTermios, SoftwareFlowControlUsesTheRecordsCharacters) {
  DCB dcb = Line(8, NOPARITY, ONESTOPBIT);
  dcb.Flags |= dcbflag::fOutX | dcbflag::fInX;
  TermiosPlan plan = PlanTermios(dcb, CookedLine());
  ASSERT_EQ(plan.refusal, std::nullopt);
  EXPECT_EQ(plan.tio.c_cc[VSTART], 17);  // DC1 resumes
  EXPECT_EQ(plan.tio.c_cc[VSTOP], 19);   // DC3 stops

  // With one character for both, a received 17 could not be told apart as stop or resume.
  dcb.XoffChar = 17;
  EXPECT_EQ(PlanTermios(dcb, CookedLine()).refusal, "the start and stop characters are both 17");
  dcb.Flags = dcbflag::fBinary;  // without flow control the characters do not matter
  EXPECT_EQ(PlanTermios(dcb, CookedLine()).refusal, std::nullopt);
}

TEST(PlanTermios, StandardRatesGoIntoTermiosOthersAreLeftForBother) {
  DCB dcb = Line(8, NOPARITY, ONESTOPBIT);
  dcb.BaudRate = 115200;
  TermiosPlan plan = PlanTermios(dcb, CookedLine());
  EXPECT_TRUE(plan.standard_rate);
  EXPECT_EQ(cfgetospeed(&plan.tio), B115200);
  EXPECT_EQ(cfgetispeed(&plan.tio), B115200);

  // These rates have no B constant. The plan is still accepted: it carries the number in `rate`
  // and clears `standard_rate`, so the caller can tell that the rate must be set separately.
  for (std::uint32_t odd : {12345u, 250000u, 31250u}) {
    dcb.BaudRate = odd;
    plan = PlanTermios(dcb, CookedLine());
    EXPECT_EQ(plan.refusal, std::nullopt);
    EXPECT_FALSE(plan.standard_rate) << odd;
    EXPECT_EQ(plan.rate, odd);
    EXPECT_EQ(cfgetospeed(&plan.tio), B38400) << "the line's rate stays until BOTHER sets it";
  }
}

// A round trip: settings go through a plan into termios and come back as a record. The rate is
// passed as a number because termios cannot express every rate.
TEST(DcbFromTermios, ReadsBackWhatAPlanApplied) {
  DCB dcb = Line(7, MARKPARITY, TWOSTOPBITS);
  dcb.BaudRate = 19200;
  dcb.Flags = dcbflag::fBinary | dcbflag::fParity | dcbflag::fOutX | (RTS_CONTROL_HANDSHAKE << dcbflag::fRtsControlShift);
  const TermiosPlan plan = PlanTermios(dcb, CookedLine());
  ASSERT_EQ(plan.refusal, std::nullopt);
  // Supplies the fields that termios cannot hold; XonLim and EvtChar must come back from here
  // unchanged.
  DCB base;
  base.XonLim = 2048;
  base.EvtChar = '\n';
  const DCB back = DcbFromTermios(plan.tio, 19200, base);
  EXPECT_EQ(back.BaudRate, 19200u);
  EXPECT_EQ(back.ByteSize, 7);
  EXPECT_EQ(back.Parity, MARKPARITY);
  EXPECT_EQ(back.StopBits, TWOSTOPBITS);
  EXPECT_EQ(back.Flags & (dcbflag::fParity | dcbflag::fOutX | dcbflag::fInX | dcbflag::fBinary),
            dcbflag::fBinary | dcbflag::fParity | dcbflag::fOutX);
  EXPECT_EQ(RtsControl(back.Flags), RTS_CONTROL_HANDSHAKE);
  EXPECT_EQ(DtrControl(back.Flags), DTR_CONTROL_ENABLE);  // Linux raised it at open
  EXPECT_EQ(back.XonChar, 17);
  EXPECT_EQ(back.XoffChar, 19);
  EXPECT_EQ(back.XonLim, 2048);  // termios has no place for it
  EXPECT_EQ(back.EvtChar, '\n');

  // The same CSTOPB that read back as two stop bits at 7 data bits must read as 1.5 at 5.
  termios five{};
  five.c_cflag = CS5 | CSTOPB;
  EXPECT_EQ(DcbFromTermios(five, 50, DCB{}).StopBits, ONE5STOPBITS);
}

// Each altered copy differs from the wanted settings in one place, so the message must name
// exactly that setting. The rate is compared through the two numbers passed in, which is why
// 250000 works although the record says 9600.
TEST(AppliedMismatch, NamesTheFirstSettingTheDriverDidNotKeep) {
  DCB dcb = Line(8, MARKPARITY, TWOSTOPBITS);
  dcb.Flags |= dcbflag::fOutX | dcbflag::fParity | dcbflag::fOutxCtsFlow;
  const termios wanted = PlanTermios(dcb, CookedLine()).tio;
  // Copies the wanted settings and clears the given bits in the flag word chosen by the member
  // pointer.
  const auto without = [&](tcflag_t termios::*field, tcflag_t bits) {
    termios got = wanted;
    got.*field &= ~bits;
    return got;
  };
  termios other_size = wanted;
  // CSIZE is a field of several bits, so the old size is masked out before the new one goes in.
  other_size.c_cflag = (other_size.c_cflag & ~CSIZE) | CS7;
  termios other_start = wanted;
  other_start.c_cc[VSTART] = 0;
  // Against 250000, a rate of 252500 is 1 % off and accepted, while 230400 is nearly 8 % off and
  // refused. Losing CMSPAR alone would turn mark parity into odd parity, so it is reported as mark
  // parity not applied.
  const struct {
    termios got;
    std::uint32_t got_rate;
    std::optional<std::string> mismatch;
  } cases[] = {
      {wanted, 250000, std::nullopt},
      {wanted, 250000 + 2500, std::nullopt},  // 1 %: the divisor's rate
      {wanted, 230400, "bit rate 250000 was not applied"},
      {other_size, 250000, "8 data bits were not applied"},
      {without(&termios::c_cflag, PARENB), 250000, "mark parity was not applied"},
      {without(&termios::c_cflag, CMSPAR), 250000, "mark parity was not applied"},
      {without(&termios::c_cflag, CSTOPB), 250000, "the stop bits were not applied"},
      {without(&termios::c_cflag, CRTSCTS), 250000, "hardware flow control was not applied"},
      {without(&termios::c_iflag, IXON), 250000, "software flow control was not applied"},
      {without(&termios::c_iflag, INPCK), 250000, "parity checking was not applied"},
      {other_start, 250000, "the start and stop characters were not applied"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppliedMismatch(wanted, 250000, c.got, c.got_rate), c.mismatch);
}

// The rate in the text comes from the second argument. The second record has CSTOPB with 5 data
// bits, which must be worded as 1.5 stop bits and not 2.
TEST(DescribeLine, SaysRateAndFormat) {
  DCB dcb = Line(7, EVENPARITY, ONESTOPBIT);
  EXPECT_EQ(DescribeLine(PlanTermios(dcb, CookedLine()).tio, 9600), "9600 bit/s, 7 data bits, even parity, 1 stop bit");
  dcb = Line(5, NOPARITY, ONE5STOPBITS);
  EXPECT_EQ(DescribeLine(PlanTermios(dcb, CookedLine()).tio, 50), "50 bit/s, 5 data bits, no parity, 1.5 stop bits");
}

}  // namespace
