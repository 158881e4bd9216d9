// The device state record mapped to termios and back, as pure functions.
#include "platform/serial/posix/comm_termios.h"

#include <cstdlib>

namespace platform::termios_map {
namespace {

// ---------------------------------------------------------------------------
// The table. Every field of the state record that reaches the line is here.
// ---------------------------------------------------------------------------

struct RateRow {
  std::uint32_t rate;
  speed_t speed;
};
// Rates with a B-constant go through cfsetspeed; every other rate goes
// through termios2 with BOTHER.
constexpr RateRow kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

struct ByteSizeRow {
  std::uint8_t size;
  tcflag_t csize;
};
constexpr ByteSizeRow kByteSizes[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};

struct ParityRow {
  std::uint8_t parity;
  tcflag_t cflag;
  const char* name;
};
constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;
// Mark and space are "sticky" parity: CMSPAR with PARODD for mark.
constexpr ParityRow kParities[] = {
    {NOPARITY, 0, "no"},
    {ODDPARITY, PARENB | PARODD, "odd"},
    {EVENPARITY, PARENB, "even"},
    {MARKPARITY, PARENB | PARODD | CMSPAR, "mark"},
    {SPACEPARITY, PARENB | CMSPAR, "space"},
};

// One and a half stop bits exist only where the UART has them: with 5 data
// bits, where a 16550 sends 1.5 stop bits for CSTOPB.
struct StopBitsRow {
  std::uint8_t stop_bits;
  tcflag_t cflag;
  std::uint8_t only_with_byte_size;  // 0: any byte size
};
constexpr StopBitsRow kStopBits[] = {
    {ONESTOPBIT, 0, 0},
    {ONE5STOPBITS, CSTOPB, 5},
    {TWOSTOPBITS, CSTOPB, 0},
};

// Flags of the flag word. A row without a termios flag is accepted and has no
// effect on Linux.
enum class Field { kNone, kIflag, kCflag };
struct FlagRow {
  std::uint32_t bit;
  Field field;
  tcflag_t flag;
};
constexpr FlagRow kFlags[] = {
    {dcbflag::fBinary, Field::kNone, 0},             // raw mode is always binary
    {dcbflag::fParity, Field::kIflag, INPCK},        // input parity checking
    {dcbflag::fOutxCtsFlow, Field::kCflag, CRTSCTS}, // Linux's CRTSCTS covers both directions
    {dcbflag::fOutxDsrFlow, Field::kNone, 0},        // no DSR flow control
    {dcbflag::fDsrSensitivity, Field::kNone, 0},
    {dcbflag::fTXContinueOnXoff, Field::kNone, 0},
    {dcbflag::fOutX, Field::kIflag, IXON},           // XoffChar stops output, XonChar resumes it
    {dcbflag::fInX, Field::kIflag, IXOFF},           // the line sends XoffChar/XonChar itself
    {dcbflag::fErrorChar, Field::kNone, 0},
    {dcbflag::fNull, Field::kNone, 0},
    {dcbflag::fAbortOnError, Field::kNone, 0},
};

// The two-bit line control fields. DISABLE lowers the line (Linux raises both
// lines when a port is opened); the handshake modes become CRTSCTS where
// Linux has hardware flow control (RTS), and leave the line raised where it
// has none (DTR handshake, RTS toggle).
struct ControlRow {
  std::uint32_t value;
  LineLevel level;
  tcflag_t cflag;
};
constexpr ControlRow kDtrControls[] = {
    {DTR_CONTROL_DISABLE, LineLevel::kLower, 0},
    {DTR_CONTROL_ENABLE, LineLevel::kRaise, 0},
    {DTR_CONTROL_HANDSHAKE, LineLevel::kRaise, 0},
};
constexpr ControlRow kRtsControls[] = {
    {RTS_CONTROL_DISABLE, LineLevel::kLower, 0},
    {RTS_CONTROL_ENABLE, LineLevel::kRaise, 0},
    {RTS_CONTROL_HANDSHAKE, LineLevel::kRaise, CRTSCTS},
    {RTS_CONTROL_TOGGLE, LineLevel::kRaise, 0},
};

// Every termios bit the table decides, cleared before a plan is built.
constexpr tcflag_t kPlannedCflags = CSIZE | kParityBits | CSTOPB | CRTSCTS;
constexpr tcflag_t kPlannedIflags = INPCK | IXON | IXOFF | IXANY;

// ---------------------------------------------------------------------------

template <typename Row, std::size_t N, typename Key, typename Member>
const Row* Find(const Row (&rows)[N], Key key, Member member) {
  for (const Row& row : rows) {
    if (row.*member == key) return &row;
  }
  return nullptr;
}

tcflag_t& FieldOf(termios& tio, Field field) { return field == Field::kIflag ? tio.c_iflag : tio.c_cflag; }
tcflag_t FieldOf(const termios& tio, Field field) { return field == Field::kIflag ? tio.c_iflag : tio.c_cflag; }

std::optional<std::string> ApplyFormat(const DCB& state, TermiosPlan& plan) {
  const ByteSizeRow* size = Find(kByteSizes, state.ByteSize, &ByteSizeRow::size);
  if (!size) return std::to_string(state.ByteSize) + " data bits are not possible";
  const ParityRow* parity = Find(kParities, state.Parity, &ParityRow::parity);
  if (!parity) return "parity " + std::to_string(state.Parity) + " is not known";
  const StopBitsRow* stop = Find(kStopBits, state.StopBits, &StopBitsRow::stop_bits);
  if (!stop) return "stop bits " + std::to_string(state.StopBits) + " are not known";
  if (stop->only_with_byte_size && stop->only_with_byte_size != state.ByteSize) {
    return "1.5 stop bits need 5 data bits";
  }
  plan.tio.c_cflag |= size->csize | parity->cflag | stop->cflag;
  return std::nullopt;
}

std::optional<std::string> ApplyFlags(const DCB& state, TermiosPlan& plan) {
  for (const FlagRow& row : kFlags) {
    if (row.field != Field::kNone && (state.Flags & row.bit)) FieldOf(plan.tio, row.field) |= row.flag;
  }
  const ControlRow* dtr = Find(kDtrControls, DtrControl(state.Flags), &ControlRow::value);
  if (!dtr) return "DTR control " + std::to_string(DtrControl(state.Flags)) + " is not known";
  const ControlRow* rts = Find(kRtsControls, RtsControl(state.Flags), &ControlRow::value);
  plan.tio.c_cflag |= dtr->cflag | rts->cflag;
  plan.dtr = dtr->level;
  plan.rts = rts->level;
  if ((state.Flags & (dcbflag::fOutX | dcbflag::fInX)) && state.XonChar == state.XoffChar) {
    return "the start and stop characters are both " + std::to_string(state.XonChar);
  }
  plan.tio.c_cc[VSTART] = static_cast<cc_t>(state.XonChar);
  plan.tio.c_cc[VSTOP] = static_cast<cc_t>(state.XoffChar);
  return std::nullopt;
}

std::optional<std::string> ApplyRate(const DCB& state, TermiosPlan& plan) {
  plan.rate = state.BaudRate;
  if (state.BaudRate == 0) return "bit rate 0 is not possible";
  if (const auto speed = StandardSpeed(state.BaudRate)) {
    cfsetspeed(&plan.tio, *speed);
    plan.standard_rate = true;
  }
  return std::nullopt;
}

std::uint8_t ByteSizeOf(const termios& tio) {
  const ByteSizeRow* row = Find(kByteSizes, tio.c_cflag & CSIZE, &ByteSizeRow::csize);
  return row ? row->size : 8;
}

const ParityRow* ParityOf(const termios& tio) {
  // Without PARENB the other parity bits mean nothing.
  const tcflag_t bits = (tio.c_cflag & PARENB) ? tio.c_cflag & kParityBits : 0;
  return Find(kParities, bits, &ParityRow::cflag);
}

}  // namespace

std::optional<speed_t> StandardSpeed(std::uint32_t rate) {
  if (const RateRow* row = Find(kRates, rate, &RateRow::rate)) return row->speed;
  return std::nullopt;
}

std::optional<std::uint32_t> RateOfSpeed(speed_t speed) {
  if (const RateRow* row = Find(kRates, speed, &RateRow::speed)) return row->rate;
  return std::nullopt;
}

TermiosPlan PlanTermios(const DCB& state, const termios& current) {
  TermiosPlan plan;
  plan.tio = current;
  // Raw: no line editing, no newline or character translation, no signals.
  cfmakeraw(&plan.tio);
  plan.tio.c_cflag &= ~kPlannedCflags;
  plan.tio.c_iflag &= ~kPlannedIflags;
  // The line belongs to this program, not to a modem: ignore the carrier and
  // receive.
  plan.tio.c_cflag |= CLOCAL | CREAD;
  for (auto step : {&ApplyRate, &ApplyFormat, &ApplyFlags}) {
    plan.refusal = step(state, plan);
    if (plan.refusal) break;
  }
  return plan;
}

DCB DcbFromTermios(const termios& tio, std::uint32_t rate, DCB base) {
  DCB state = base;
  state.BaudRate = rate;
  state.ByteSize = ByteSizeOf(tio);
  const ParityRow* parity = ParityOf(tio);
  state.Parity = parity ? parity->parity : NOPARITY;
  const bool stop = tio.c_cflag & CSTOPB;
  state.StopBits = !stop ? ONESTOPBIT : state.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;

  std::uint32_t flags = dcbflag::fBinary;
  for (const FlagRow& row : kFlags) {
    if (row.field != Field::kNone && (FieldOf(tio, row.field) & row.flag)) flags |= row.bit;
  }
  // Linux raises DTR and RTS when a port is opened; with CRTSCTS the kernel
  // drives RTS.
  const std::uint32_t rts = (tio.c_cflag & CRTSCTS) ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  flags |= DTR_CONTROL_ENABLE << dcbflag::fDtrControlShift;
  flags |= rts << dcbflag::fRtsControlShift;
  state.Flags = flags;
  state.XonChar = tio.c_cc[VSTART];
  state.XoffChar = tio.c_cc[VSTOP];
  return state;
}

std::string DescribeLine(const termios& tio, std::uint32_t rate) {
  const ParityRow* parity = ParityOf(tio);
  const bool stop = tio.c_cflag & CSTOPB;
  const std::uint8_t size = ByteSizeOf(tio);
  return std::to_string(rate) + " bit/s, " + std::to_string(size) + " data bits, " +
         (parity ? parity->name : "unknown") + " parity, " +
         (!stop ? "1 stop bit" : size == 5 ? "1.5 stop bits" : "2 stop bits");
}

std::optional<std::string> AppliedMismatch(const termios& wanted, std::uint32_t wanted_rate, const termios& got,
                            std::uint32_t got_rate) {
  const auto differ = [](tcflag_t a, tcflag_t b, tcflag_t bits) { return (a & bits) != (b & bits); };
  const long long gap = std::llabs(static_cast<long long>(got_rate) - static_cast<long long>(wanted_rate));
  if (gap * 50 > static_cast<long long>(wanted_rate)) {
    return "bit rate " + std::to_string(wanted_rate) + " was not applied";
  }
  if (differ(wanted.c_cflag, got.c_cflag, CSIZE)) {
    return std::to_string(ByteSizeOf(wanted)) + " data bits were not applied";
  }
  if (differ(wanted.c_cflag, got.c_cflag, kParityBits)) {
    const ParityRow* parity = ParityOf(wanted);
    return std::string(parity ? parity->name : "the") + " parity was not applied";
  }
  if (differ(wanted.c_cflag, got.c_cflag, CSTOPB)) return "the stop bits were not applied";
  if (differ(wanted.c_cflag, got.c_cflag, CRTSCTS)) return "hardware flow control was not applied";
  if (differ(wanted.c_iflag, got.c_iflag, IXON | IXOFF)) return "software flow control was not applied";
  if (differ(wanted.c_iflag, got.c_iflag, INPCK)) return "parity checking was not applied";
  if (wanted.c_cc[VSTART] != got.c_cc[VSTART] || wanted.c_cc[VSTOP] != got.c_cc[VSTOP]) {
    return "the start and stop characters were not applied";
  }
  return std::nullopt;
}

}  // namespace platform::termios_map
