// The serial line facility: the operations the port component and its
// line-event watcher make on a device, in the shape of the communications
// functions of the system the component was first written for. Keeping that
// shape lets the component's logic read the same everywhere, and lets tests
// put a recording double (tests/support/comm_recording.h) where the real layer
// (termios and Linux ioctls) would be.
//
// No call throws. Each reports by its result (false, INVALID_HANDLE_VALUE,
// or the failure among the values of its result's enum), and then
// LastError() says why in one line and LastFault() what kind of failure it
// was. Both belong to the calling thread, so the line-event watcher's
// failures never overwrite those of the request. Trs232c passes them on the
// same way (lasterror, lastheld). Why this boundary reports so, and how the
// others do, is at the top of platform/runtime/exceptions.h.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A port opened by CreateFile. The real layer uses the file descriptor.
using CommHandle = int;
inline constexpr CommHandle INVALID_HANDLE_VALUE = -1;

// Line events: the event mask, and what WaitCommEvent reports.
inline constexpr std::uint32_t EV_RXCHAR = 0x0001;   // a character was received
inline constexpr std::uint32_t EV_RXFLAG = 0x0002;   // the event character was received
inline constexpr std::uint32_t EV_TXEMPTY = 0x0004;  // the last byte of output was sent
inline constexpr std::uint32_t EV_CTS = 0x0008;      // CTS changed
inline constexpr std::uint32_t EV_DSR = 0x0010;      // DSR changed
inline constexpr std::uint32_t EV_RLSD = 0x0020;     // the carrier line changed
inline constexpr std::uint32_t EV_BREAK = 0x0040;    // a break was received
inline constexpr std::uint32_t EV_ERR = 0x0080;      // a framing, overrun or parity error
inline constexpr std::uint32_t EV_RING = 0x0100;     // a ring was detected

// PurgeComm: the abort flags end a transfer still outstanding, the clear
// flags discard what is queued.
inline constexpr std::uint32_t PURGE_TXABORT = 0x0001;
inline constexpr std::uint32_t PURGE_RXABORT = 0x0002;
inline constexpr std::uint32_t PURGE_TXCLEAR = 0x0004;
inline constexpr std::uint32_t PURGE_RXCLEAR = 0x0008;

// EscapeCommFunction.
inline constexpr std::uint32_t SETRTS = 3;
inline constexpr std::uint32_t CLRRTS = 4;
inline constexpr std::uint32_t SETDTR = 5;
inline constexpr std::uint32_t CLRDTR = 6;

// DCB StopBits.
inline constexpr std::uint8_t ONESTOPBIT = 0;
inline constexpr std::uint8_t ONE5STOPBITS = 1;
inline constexpr std::uint8_t TWOSTOPBITS = 2;

// DCB Parity.
inline constexpr std::uint8_t NOPARITY = 0;
inline constexpr std::uint8_t ODDPARITY = 1;
inline constexpr std::uint8_t EVENPARITY = 2;
inline constexpr std::uint8_t MARKPARITY = 3;
inline constexpr std::uint8_t SPACEPARITY = 4;

// The two-bit fDtrControl and fRtsControl fields of the DCB flag word.
inline constexpr std::uint32_t DTR_CONTROL_DISABLE = 0;
inline constexpr std::uint32_t DTR_CONTROL_ENABLE = 1;
inline constexpr std::uint32_t DTR_CONTROL_HANDSHAKE = 2;
inline constexpr std::uint32_t RTS_CONTROL_DISABLE = 0;
inline constexpr std::uint32_t RTS_CONTROL_ENABLE = 1;
inline constexpr std::uint32_t RTS_CONTROL_HANDSHAKE = 2;
inline constexpr std::uint32_t RTS_CONTROL_TOGGLE = 3;

// ClearCommError error bits.
inline constexpr std::uint32_t CE_RXOVER = 0x0001;
inline constexpr std::uint32_t CE_OVERRUN = 0x0002;
inline constexpr std::uint32_t CE_RXPARITY = 0x0004;
inline constexpr std::uint32_t CE_FRAME = 0x0008;
inline constexpr std::uint32_t CE_BREAK = 0x0010;

// Bits of the DCB flag word (DCB::Flags). Bits 15 to 31 are reserved.
namespace dcbflag {
inline constexpr std::uint32_t fBinary = 1u << 0;
inline constexpr std::uint32_t fParity = 1u << 1;
inline constexpr std::uint32_t fOutxCtsFlow = 1u << 2;
inline constexpr std::uint32_t fOutxDsrFlow = 1u << 3;
inline constexpr unsigned fDtrControlShift = 4;  // two bits
inline constexpr std::uint32_t fDsrSensitivity = 1u << 6;
inline constexpr std::uint32_t fTXContinueOnXoff = 1u << 7;
inline constexpr std::uint32_t fOutX = 1u << 8;
inline constexpr std::uint32_t fInX = 1u << 9;
inline constexpr std::uint32_t fErrorChar = 1u << 10;
inline constexpr std::uint32_t fNull = 1u << 11;
inline constexpr unsigned fRtsControlShift = 12;  // two bits
inline constexpr std::uint32_t fAbortOnError = 1u << 14;
}  // namespace dcbflag

constexpr std::uint32_t DtrControl(std::uint32_t flags) { return (flags >> dcbflag::fDtrControlShift) & 3u; }
constexpr std::uint32_t RtsControl(std::uint32_t flags) { return (flags >> dcbflag::fRtsControlShift) & 3u; }

// The device state record. The flag word is kept whole, because the
// component writes it as one 32-bit value.
struct DCB {
  std::uint32_t BaudRate = 0;
  std::uint32_t Flags = 0;
  std::uint16_t XonLim = 0;
  std::uint16_t XoffLim = 0;
  std::uint8_t ByteSize = 0;
  std::uint8_t Parity = 0;
  std::uint8_t StopBits = 0;
  std::uint8_t XonChar = 0;
  std::uint8_t XoffChar = 0;
  std::uint8_t ErrorChar = 0;
  std::uint8_t EofChar = 0;
  std::uint8_t EvtChar = 0;
  bool operator==(const DCB&) const = default;
};

// The time-out record, in milliseconds. Kept, reported, and used by nothing
// (see SetCommTimeouts).
struct COMMTIMEOUTS {
  std::uint32_t ReadIntervalTimeout = 0;
  std::uint32_t ReadTotalTimeoutMultiplier = 0;
  std::uint32_t ReadTotalTimeoutConstant = 0;
  std::uint32_t WriteTotalTimeoutMultiplier = 0;
  std::uint32_t WriteTotalTimeoutConstant = 0;
  bool operator==(const COMMTIMEOUTS&) const = default;
};

// The queue counts that ClearCommError reports.
struct COMSTAT {
  std::uint32_t cbInQue = 0;
  std::uint32_t cbOutQue = 0;
};

// How a read ends besides its byte count: at the end bytes, after a quiet
// spell on the line, or at the latest at its deadline. A read never waits
// longer than TotalTimeout; with 0 it takes only what is already waiting.
struct ReadEnd {
  std::string EndBytes;               // they end the read and are part of it; empty: none
  std::uint32_t IntervalTimeout = 0;  // ms without a new byte, once one came; 0: none
  std::uint32_t TotalTimeout = 0;     // ms after the read began
  bool operator==(const ReadEnd&) const = default;
};

// What kind of failure the last failed call was. kHeld: another process
// holds the device (by its lock or its exclusive flag), so a later try may
// have it; only CreateFile fails so. kOther: every other failure.
enum class CommFault { kOther, kHeld };

// How a write ended: every byte out, the time-out first, or a failure.
enum class WriteEnd { kDone, kTimedOut, kFailed };

class CommApi {
 public:
  virtual ~CommApi() = default;

  // Opens the device named `portname` (see CommDevicePath) for exclusive
  // use. INVALID_HANDLE_VALUE when it cannot be had.
  CommHandle CreateFile(const std::string& portname) { return CreateFile(portname, 0, 0); }
  CommHandle CreateFile(const std::string& portname, std::uint32_t busy_wait_ms) {
    return CreateFile(portname, busy_wait_ms, 0);
  }
  // The same, but a device another process holds (by its lock or its
  // exclusive flag) is waited for, holding nothing of it in between, until
  // `busy_wait_ms` milliseconds have passed; 0 tries once. Requests of this program that wait for one device
  // are served in the order they came, each woken the moment the one before
  // it closes the device. And the device is opened no sooner than `gap_ms`
  // after its last exchange, in this process or another, ended (CloseHandle
  // ends it), within the same wait.
  virtual CommHandle CreateFile(const std::string& portname, std::uint32_t busy_wait_ms, std::uint32_t gap_ms) = 0;
  // Recommended sizes of the input and output queues, in bytes.
  virtual bool SetupComm(CommHandle port, std::uint32_t in_queue, std::uint32_t out_queue) = 0;
  virtual bool GetCommState(CommHandle port, DCB& state) = 0;
  // Applies the whole record, or fails when the line cannot take it or the
  // driver did not apply one of the settings.
  virtual bool SetCommState(CommHandle port, const DCB& state) = 0;
  // The time-out record is only kept to be read back: every write and every
  // read takes its own time-out, and nothing looks at the record.
  virtual bool GetCommTimeouts(CommHandle port, COMMTIMEOUTS& timeouts) = 0;
  virtual bool SetCommTimeouts(CommHandle port, const COMMTIMEOUTS& timeouts) = 0;
  // Sets the line events that WaitCommEvent reports. Changing the mask ends
  // a wait in progress with an empty result.
  virtual bool SetCommMask(CommHandle port, std::uint32_t mask) = 0;
  virtual bool PurgeComm(CommHandle port, std::uint32_t flags) = 0;
  // Blocks until an event of the mask occurs (true, `occurred` holds the
  // events) or the mask is changed (true, `occurred` is 0). False when the
  // wait cannot be made; the mask 0 is such a case.
  virtual bool WaitCommEvent(CommHandle port, std::uint32_t& occurred) = 0;
  // Reads and clears the error bits (CE_*) and reads the queue counts.
  virtual bool ClearCommError(CommHandle port, std::uint32_t& errors, COMSTAT& status) = 0;
  // Writes the first `count` bytes of `bytes` and waits for the device's
  // output queue to drain, in all for at most `timeout_ms` milliseconds. The
  // bytes are read during the call only, never copied. `written` holds how
  // many the device took. kDone: every byte was handed to the device and its
  // output queue has drained. kTimedOut: the time ran out first ("write to
  // /dev/ttyUSB0 timed out after 30000 ms"); the write stays outstanding,
  // its bytes perhaps still queued, until PurgeComm aborts it or the port
  // closes, and another write is refused until then. kFailed: the write was
  // refused or the line failed; what the line took of it may be queued
  // still, and the write stays outstanding as a timed-out one does.
  // ClearCommError's cbOutQue tells how much is queued where the driver
  // can say.
  virtual WriteEnd WriteFile(CommHandle port, const unsigned char* bytes, std::uint32_t count,
                             std::uint32_t timeout_ms, std::uint32_t& written) = 0;
  // Reads at most `count` bytes into `bytes`, the bytes already waiting
  // first, until `end` or the count ends the read; `read` holds how many
  // came. Bytes behind the end bytes stay waiting for the next read. True
  // whatever the read brought, none at all included; false when the line
  // failed, with what came before the failure in `bytes` and `read`.
  virtual bool ReadFile(CommHandle port, unsigned char* bytes, std::uint32_t count, std::uint32_t& read,
                        const ReadEnd& end) = 0;
  // SETRTS, CLRRTS, SETDTR or CLRDTR.
  virtual bool EscapeCommFunction(CommHandle port, std::uint32_t function) = 0;
  // Closes the port. Never waits for queued output: an aborted write's bytes
  // are discarded first.
  virtual bool CloseHandle(CommHandle port) = 0;

  // Why the last failed call of the calling thread failed, as one line that
  // names the device and the reason, e.g.
  // "cannot open /dev/ttyUSB0: No such file or directory".
  virtual std::string LastError() const = 0;
  // The kind of that same failure.
  virtual CommFault LastFault() const = 0;
};

// Every call of CommApi declared as an override, for the body of a class
// that is a whole serial layer (the real one, the tests' recording double),
// so that a call added to the interface is added to them in one place.
#define PLATFORM_COMM_API_OVERRIDES                                                                            \
  using CommApi::CreateFile;                                                                                   \
  CommHandle CreateFile(const std::string& portname, std::uint32_t busy_wait_ms, std::uint32_t gap_ms) override; \
  bool SetupComm(CommHandle port, std::uint32_t in_queue, std::uint32_t out_queue) override;                   \
  bool GetCommState(CommHandle port, DCB& state) override;                                                     \
  bool SetCommState(CommHandle port, const DCB& state) override;                                               \
  bool GetCommTimeouts(CommHandle port, COMMTIMEOUTS& timeouts) override;                                      \
  bool SetCommTimeouts(CommHandle port, const COMMTIMEOUTS& timeouts) override;                                \
  bool SetCommMask(CommHandle port, std::uint32_t mask) override;                                              \
  bool PurgeComm(CommHandle port, std::uint32_t flags) override;                                               \
  bool WaitCommEvent(CommHandle port, std::uint32_t& occurred) override;                                       \
  bool ClearCommError(CommHandle port, std::uint32_t& errors, COMSTAT& status) override;                       \
  WriteEnd WriteFile(CommHandle port, const unsigned char* bytes, std::uint32_t count, std::uint32_t timeout_ms, \
                     std::uint32_t& written) override;                                                         \
  bool ReadFile(CommHandle port, unsigned char* bytes, std::uint32_t count, std::uint32_t& read,               \
                const ReadEnd& end) override;                                                                  \
  bool EscapeCommFunction(CommHandle port, std::uint32_t function) override;                                   \
  bool CloseHandle(CommHandle port) override;                                                                  \
  std::string LastError() const override;                                                                      \
  CommFault LastFault() const override

// The device path of a port name: "COMn" (n from 1, any letter case) is
// /dev/ttyS(n-1), a name without "/" is /dev/NAME, a name with "/" is used as
// it stands.
std::string CommDevicePath(const std::string& portname);

// The serial layer of this machine: termios and Linux ioctls.
CommApi& RealComm();

}  // namespace platform
