// The port component: open in a fixed order, send with a bounded wait,
// receive by end rules, the modem lines, close, and the dispatch of line
// events.
#include "rs232c/rs232c.h"

#include <algorithm>

#include "comthd/comthd.h"
#include "rs232c/linecodes.h"

using namespace platform;

namespace {

// The line events, once for both of their uses: each assigned handler adds
// its event to the mask set at open, and one wait's events are dispatched in
// this order. OnPACKET needs received characters, like OnRXCHAR; its row is
// the receive step, where the input count is read and OnPACKET fires only
// when a packet is due. OnRXCHAR follows whether it fired or not.
struct LineEvent {
  std::uint32_t event;
  TNotifyEvent Trs232c::*handler;
};
constexpr LineEvent kLineEvents[] = {
    {EV_BREAK, &Trs232c::OnBREAK},   {EV_CTS, &Trs232c::OnCTS},       {EV_DSR, &Trs232c::OnDSR},
    {EV_ERR, &Trs232c::OnERR},       {EV_RING, &Trs232c::OnRING},     {EV_RLSD, &Trs232c::OnRLSD},
    {EV_RXCHAR, &Trs232c::OnPACKET}, {EV_RXCHAR, &Trs232c::OnRXCHAR}, {EV_RXFLAG, &Trs232c::OnRXFLAG},
    {EV_TXEMPTY, &Trs232c::OnTXEMPTY},
};

// The longest wait for a busy device: a request must not hang on it.
constexpr std::int32_t kMostLockWaitMs = 60000;
constexpr std::int32_t kMostGapMs = 60000;

template <typename T>
void SetIfNonZero(T& field, std::int32_t value) {
  if (value != 0) field = static_cast<T>(value);
}

}  // namespace

Trs232c::Trs232c(TComponent* AOwner, CommApi* api, timing::Clock* clock)
    : TComponent(AOwner), api_(api ? *api : RealComm()), clock_(clock ? *clock : timing::MonotonicClock()) {
  if (OnCreate) OnCreate(this);
}

Trs232c::~Trs232c() {
  try {
    close();
  } catch (...) {
    // An OnClose handler's error cannot leave a destructor; the port is
    // closed all the same.
  }
}

std::string Trs232c::device() const { return CommDevicePath(portname); }

void Trs232c::applysettings() {
  devstate.BaudRate = static_cast<std::uint32_t>(bps);
  if (const auto stop = rs232c::StopBitsFromName(stopbit)) devstate.StopBits = *stop;
  if (const auto parity = rs232c::ParityFromName(paritymode)) devstate.Parity = *parity;
  devstate.ByteSize = static_cast<std::uint8_t>(charbit & 0xFF);
  devstate.Flags = static_cast<std::uint32_t>(flowflag);
  SetIfNonZero(devstate.XonLim, XonLim & 0xFFFF);
  SetIfNonZero(devstate.XoffLim, XoffLim & 0xFFFF);
  SetIfNonZero(devstate.XonChar, XonChar);
  SetIfNonZero(devstate.XoffChar, XoffChar);
  SetIfNonZero(devstate.ErrorChar, ErrorChar);
  SetIfNonZero(devstate.EofChar, EofChar);
  SetIfNonZero(devstate.EvtChar, EvtChar);
}

std::uint32_t Trs232c::eventmask() const {
  std::uint32_t mask = 0;
  for (const LineEvent& row : kLineEvents) {
    if (this->*row.handler) mask |= row.event;
  }
  return mask;
}

// The device stays this process's no longer than the failed open: a later
// open could not have it otherwise.
bool Trs232c::failopen() {
  lasterror_ = api_.LastError();
  api_.PurgeComm(hcomm, PURGE_TXABORT | PURGE_RXABORT);
  api_.CloseHandle(hcomm);
  hcomm = INVALID_HANDLE_VALUE;
  return false;
}

// The time-out properties go into the device's time-out record, which the
// serial layer only keeps to be read back: a send is bounded by the time-out
// it is given and a receive by its own end rules, so what is recorded here
// bounds nothing. This is all that becomes of rxtimeout.
bool Trs232c::recordunusedtimeouts() {
  api_.GetCommTimeouts(hcomm, devtimeouts);
  devtimeouts.ReadIntervalTimeout = static_cast<std::uint32_t>(readinterval);
  devtimeouts.ReadTotalTimeoutMultiplier = 0;
  devtimeouts.ReadTotalTimeoutConstant = static_cast<std::uint32_t>(rxtimeout);
  devtimeouts.WriteTotalTimeoutMultiplier = 0;
  devtimeouts.WriteTotalTimeoutConstant = static_cast<std::uint32_t>(txtimeout);
  return api_.SetCommTimeouts(hcomm, devtimeouts);
}

bool Trs232c::open() {
  if (opened) {
    lasterror_ = device() + " is open already";
    lastheld_ = false;
    return false;
  }
  lasterror_.clear();
  lastheld_ = false;
  // Requests that wait queue for the device in the order they came; the
  // gap is kept whether or not the request waits.
  hcomm = api_.CreateFile(portname, static_cast<std::uint32_t>(std::clamp(lockwait, 0, kMostLockWaitMs)),
                          static_cast<std::uint32_t>(std::clamp(gap, 0, kMostGapMs)));
  if (hcomm == INVALID_HANDLE_VALUE) {
    lasterror_ = api_.LastError();
    lastheld_ = api_.LastFault() == platform::CommFault::kHeld;
    return false;
  }
  if (!api_.SetupComm(hcomm, static_cast<std::uint32_t>(rxbuffsize), static_cast<std::uint32_t>(txbuffsize))) {
    return failopen();
  }
  api_.GetCommState(hcomm, devstate);
  applysettings();
  if (!api_.SetCommState(hcomm, devstate)) return failopen();

  if (!recordunusedtimeouts()) return failopen();

  evtmask = eventmask();
  api_.SetCommMask(hcomm, evtmask);
  api_.PurgeComm(hcomm, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);

  watching = evtmask != 0;
  if (watching) {
    watcher = std::make_unique<tcommthread>(
        api_, hcomm, [this](tcommthread& sender, std::uint32_t occurred) { fireevents(sender, occurred); });
    watcher->Resume();
  }
  opened = true;
  if (OnOpen) OnOpen(this);
  return true;
}

// Ending the wait by clearing the mask only works because the waiting
// thread runs the watcher's pending dispatches: a watcher blocked in a
// hand-over would otherwise never see its terminate flag.
void Trs232c::stopwatcher() {
  if (!watching) return;
  watcher->Terminate();
  api_.SetCommMask(hcomm, 0);
  watcher->WaitFor();
  watcher.reset();
  watching = false;
}

// Handlers are read at dispatch time, not at open, and each is copied
// before it runs: a handler may assign a new one while it runs.
void Trs232c::fireevents(tcommthread& sender, std::uint32_t occurred) {
  for (const LineEvent& row : kLineEvents) {
    if (!(occurred & row.event)) continue;
    if (row.handler == &Trs232c::OnPACKET && !packetdue(sender)) continue;
    const TNotifyEvent handler = this->*row.handler;
    if (handler) handler(&sender);
  }
}

// The packet rule: due whenever at least `packetsize` bytes wait (a signed
// comparison, so a negative size is due every time). The count starts over
// at 0 for the handler.
bool Trs232c::packetdue(tcommthread& sender) {
  sender.countinput();
  if (!OnPACKET || packetsize == 0 || packetsize > sender.inquecount) return false;
  sender.inquecount = 0;
  return true;
}

bool Trs232c::finishclose() {
  opened = false;
  const bool closed = api_.CloseHandle(hcomm);
  hcomm = INVALID_HANDLE_VALUE;
  return closed;
}

bool Trs232c::close() {
  if (!opened) return false;
  api_.PurgeComm(hcomm, PURGE_TXABORT | PURGE_RXABORT);
  stopwatcher();
  try {
    if (OnClose) OnClose(this);
  } catch (...) {
    finishclose();
    throw;
  }
  return finishclose();
}

bool Trs232c::send(std::vector<unsigned char> buffer, std::uint32_t count, std::int32_t timeout) {
  lasterror_.clear();
  lastwritten_ = 0;
  if (!opened) {
    lasterror_ = device() + " is not open";
    return false;
  }
  if (count > buffer.size()) {
    lasterror_ = "write to " + device() + " asked for " + std::to_string(count) + " of " +
                 std::to_string(buffer.size()) + " bytes";
    return false;
  }
  // A negative time-out would read as an endless wait.
  const std::uint32_t wait = static_cast<std::uint32_t>(std::max(timeout, 0));
  std::uint32_t written = 0;
  // A single byte has nothing to pause between: it goes as any write does.
  const WriteEnd end = chardelay > 0 && count > 1 ? writepaced(buffer.data(), count, wait, written)
                                                  : api_.WriteFile(hcomm, buffer.data(), count, wait, written);
  lastwritten_ = written;
  if (end == WriteEnd::kDone) {
    if (written == count) return true;
    lasterror_ = "write to " + device() + " ended after " + std::to_string(written) + " of " +
                 std::to_string(count) + " bytes";
    return false;
  }
  const std::string why = end == WriteEnd::kTimedOut
                              ? "write to " + device() + " timed out after " + std::to_string(wait) + " ms"
                              : api_.LastError();
  lastwritten_ = discardunsent(written);
  lasterror_ = why + ": " + std::to_string(lastwritten_) + " of " + std::to_string(count) + " bytes went out";
  return false;
}

// A write per byte, each drained before the pause after it: a byte handed
// to the driver may still be on its way out, and a pause counted from the
// hand-over would be that much shorter on the line. A pause the time left
// cannot hold ends the write at its deadline rather than send the next
// byte too soon. A byte that does not go whole ends it too, `written`
// counting the bytes before it and what the line took of that one.
WriteEnd Trs232c::writepaced(const unsigned char* bytes, std::uint32_t count, std::uint32_t wait,
                             std::uint32_t& written) {
  timing::Countdown left(clock_, timing::Milliseconds(wait));
  const timing::Milliseconds pause(chardelay);
  written = 0;
  for (std::uint32_t n = 0; n < count; ++n) {
    if (n > 0 && !(left.Pause(pause) && left.Left() > 0)) return WriteEnd::kTimedOut;
    std::uint32_t taken = 0;
    const WriteEnd end = api_.WriteFile(hcomm, bytes + n, 1, static_cast<std::uint32_t>(left.Left()), taken);
    written += taken;
    if (end != WriteEnd::kDone || taken != 1) return end;
  }
  return WriteEnd::kDone;
}

// The rest of a write that failed or ran out of time would go out on its
// own after the answer, ahead of whatever is sent next: what the line still
// holds is discarded, and only what left before that counts as sent. The
// queue is read first, so bytes that leave in between count as held: the
// count errs on the side of fewer.
std::uint32_t Trs232c::discardunsent(std::uint32_t written) {
  std::uint32_t errors = 0;
  COMSTAT status;
  const std::uint32_t held = api_.ClearCommError(hcomm, errors, status) ? status.cbOutQue : 0;
  api_.PurgeComm(hcomm, PURGE_TXABORT | PURGE_TXCLEAR);
  return written - std::min(held, written);
}

bool Trs232c::receive(std::vector<unsigned char>& buffer, std::uint32_t count, std::uint32_t timeout,
                      const std::vector<unsigned char>& until) {
  lasterror_.clear();
  buffer.clear();
  if (!opened) {
    lasterror_ = device() + " is not open";
    return false;
  }
  // A negative interval would read as an endless one; it means none.
  const ReadEnd end{std::string(until.begin(), until.end()), static_cast<std::uint32_t>(std::max(readinterval, 0)),
                    timeout};
  buffer.resize(count);
  std::uint32_t read = 0;
  const bool ok = api_.ReadFile(hcomm, buffer.data(), count, read, end);
  buffer.resize(std::min(read, count));
  if (!ok) lasterror_ = api_.LastError();
  return ok;
}

bool Trs232c::setrts(bool on) { return opened && api_.EscapeCommFunction(hcomm, on ? SETRTS : CLRRTS); }

bool Trs232c::setdtr(bool on) { return opened && api_.EscapeCommFunction(hcomm, on ? SETDTR : CLRDTR); }
