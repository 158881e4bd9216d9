// Trs232c: a serial (RS-232C) port as a component. It keeps the line
// settings as plain public members, opens and configures the port in one
// step, writes with a bounded wait, reads an answer by its end rules, drives
// DTR and RTS, and, while open and
// when line-event handlers are assigned, runs a watcher thread (comthd/) that
// hands line events back to it on the main thread, where it fires those
// handlers. Every operation reports by its result and raises no error of its
// own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial/comm.h"
#include "platform/runtime/component.h"
#include "platform/runtime/timing.h"
#include "rs232c/rsflowset.h"

class tcommthread;

class Trs232c : public TComponent {
 public:
  // `api` is the serial layer to use, and `clock` what the pauses between
  // a paced send's bytes wait on; nullptr means the real one of each.
  explicit Trs232c(TComponent* AOwner, platform::CommApi* api = nullptr, platform::timing::Clock* clock = nullptr);
  // Closes an open port first.
  ~Trs232c() override;

  // Opens the port named by `portname` with the current settings. False when
  // it is open already or the device cannot be had or configured.
  bool open();
  // Closes an open port; whether the device closed cleanly. False, and
  // nothing happens, when the port is not open.
  bool close();
  // Writes the first `count` bytes of `buffer`, which is taken by value: a
  // caller that moves its buffer in has it sent without a copy. True only
  // when every byte was handed to the device and its output queue has
  // drained, within `timeout` milliseconds (0 or less: what the line takes
  // at once); otherwise false after at most about `timeout`, with what the
  // line still held of the bytes discarded, so that nothing of them goes out
  // later (lastwritten says how many left). A `count` beyond the buffer is
  // refused. With `chardelay` above 0 the bytes go one at a time, each
  // drained from the line before the pause that follows it, and the
  // time-out bounds the whole of it, pauses included.
  bool send(std::vector<unsigned char> buffer, std::uint32_t count, std::int32_t timeout);
  // Reads the device's answer into `buffer`, which it replaces: at most
  // `count` bytes, the bytes already waiting first. The answer ends at the
  // first of: `count` bytes, the bytes of `until` (when given; they are part
  // of it), `readinterval` milliseconds without a new byte once one came
  // (when above 0), and `timeout` milliseconds after the call. True however
  // it ended, with nothing at all too; false when the port is not open or
  // the line failed (what came before stays in `buffer`).
  bool receive(std::vector<unsigned char>& buffer, std::uint32_t count, std::uint32_t timeout,
               const std::vector<unsigned char>& until = {});
  // Raise (true) or drop (false) RTS or DTR. False when not open or when
  // the line has no such modem line.
  bool setrts(bool on);
  bool setdtr(bool on);

  // One line saying why the last `open`, `send` or `receive` failed, naming
  // the device, e.g. "cannot open /dev/ttyUSB0: No such file or directory".
  // Empty when the last of them succeeded.
  std::string lasterror() const { return lasterror_; }
  // Whether the last failure was an open refused because another process
  // holds the device: a later try may have it.
  bool lastheld() const { return lastheld_; }
  // How many bytes of the last send left the port: all of them when it
  // succeeded; after a send that failed or ran out of time, those the line
  // took less those it still held when they were discarded. A driver that
  // cannot tell what it holds counts what it took.
  std::uint32_t lastwritten() const { return lastwritten_; }

  // The flag word `flowflag` seen as a set (bits 0 to 14); writing it
  // replaces the whole flag word.
  rsflowset flow() const { return rsflowset::FromFlagWord(flowflag); }
  void setflow(rsflowset value) { flowflag = value.FlagWord(); }

  // ---- published properties, in their stored order ----
  std::int32_t charbit = 8;
  std::string stopbit = "1";
  std::int32_t bps = 9600;
  std::string portname = "COM1";
  std::int32_t rxbuffsize = 1024;
  std::int32_t txbuffsize = 1024;
  std::int32_t readinterval = 0;
  // The time-out, in milliseconds, that the port's owner gives each send.
  std::int32_t txtimeout = 30000;
  // Recorded with the device's time-outs at open and used by nothing: a
  // receive is given its own time-out.
  std::int32_t rxtimeout = 30000;
  std::string paritymode = "\x96\xB3\x82\xB5";  // 無し (none)
  std::int32_t flowflag = 1;                     // fBinary alone
  std::int32_t packetsize = 0;
  std::int32_t XonLim = 0;
  std::int32_t XoffLim = 0;
  // The characters devices use: DC1 resumes output, DC3 stops it.
  unsigned char XonChar = 17;
  unsigned char XoffChar = 19;
  unsigned char ErrorChar = 0;
  unsigned char EofChar = 0;
  unsigned char EvtChar = 0;
  // Milliseconds `open` waits for a device that another process holds (by
  // its lock or its exclusive flag), holding nothing of it while it waits:
  // requests of this program that wait for one device have it in the order
  // they came. 0 or less: no wait, the open fails at once; more than 60000
  // counts as 60000.
  std::int32_t lockwait = 0;
  // Milliseconds between the bytes of a send, for a device that loses
  // characters sent at the line's full pace: each byte is drained from the
  // output queue before the pause, and no pause follows the last. 0 or
  // less: the bytes go in one write.
  std::int32_t chardelay = 0;
  // Milliseconds of quiet a device is owed between the end of one exchange
  // and the start of the next, across requests: `open` waits for it. 0 or
  // less for none; more than 60000 counts as 60000.
  std::int32_t gap = 0;
  // Line-event handlers: they receive the watcher as sender.
  TNotifyEvent OnBREAK;
  TNotifyEvent OnCTS;
  TNotifyEvent OnDSR;
  TNotifyEvent OnERR;
  TNotifyEvent OnRING;
  TNotifyEvent OnRLSD;
  TNotifyEvent OnRXCHAR;
  TNotifyEvent OnRXFLAG;
  TNotifyEvent OnTXEMPTY;
  // Lifecycle handlers: they receive the component as sender.
  TNotifyEvent OnCreate;
  TNotifyEvent OnOpen;
  TNotifyEvent OnClose;
  TNotifyEvent OnPACKET;

 private:
  // The port's state keeps the names the component has always used (hcomm,
  // devstate, ...); what this port adds to it ends in an underscore. Helper
  // operations are lower case, like the public ones.
  void applysettings();
  bool recordunusedtimeouts();
  std::uint32_t eventmask() const;
  bool failopen();
  platform::WriteEnd writepaced(const unsigned char* bytes, std::uint32_t count, std::uint32_t wait,
                                std::uint32_t& written);
  std::uint32_t discardunsent(std::uint32_t written);
  void stopwatcher();
  void fireevents(tcommthread& sender, std::uint32_t occurred);
  bool packetdue(tcommthread& sender);
  bool finishclose();
  std::string device() const;

  platform::CommApi& api_;
  platform::timing::Clock& clock_;
  platform::CommHandle hcomm = platform::INVALID_HANDLE_VALUE;
  platform::DCB devstate{};
  platform::COMMTIMEOUTS devtimeouts{};
  std::uint32_t evtmask = 0;
  std::unique_ptr<tcommthread> watcher;
  bool opened = false;
  bool watching = false;
  std::string lasterror_;
  bool lastheld_ = false;
  std::uint32_t lastwritten_ = 0;
};
