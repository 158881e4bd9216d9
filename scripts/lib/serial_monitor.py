#!/usr/bin/python3
"""A virtual serial line that shows what is written to it.

Makes a pseudo-terminal pair. The slave side is the "serial port" a program
opens; every byte written there arrives on the master side, and is printed
as a hex dump with the printable characters beside it:

    -- 12:00:01 --
    00000000  02 41 42 43 03                                    |.ABC.|

A burst that follows a quiet spell starts a new block at offset 0, so each
request's bytes stand on their own. The line's path is written to the file
named by --ready once the line is usable. Runs until interrupted.

With --answer the line also plays a simple device: once a command has come
and the line has been quiet for a moment, it answers "OK", the command's
byte count and CR LF (b"OK 8\r\n" for 8 bytes), shown below the dump:

    00000000  02 48 45 4c 4c 4f 0d 0a                          |.HELLO..|
      answer  4f 4b 20 38 0d 0a                                |OK 8..|
"""
import argparse
import errno
import os
import select
import sys
import termios
import time
import tty

WIDTH = 16
QUIET_SECONDS = 0.5  # a gap this long ends a burst
ANSWER_SECONDS = 0.02  # a command counts as whole after this long without a byte


def dump_line(offset, chunk):
    """One hex dump line: offset, up to WIDTH bytes in hex, then as text."""
    return f"{offset:08x}  {hex_and_text(chunk)}"


def hex_and_text(chunk):
    hexes = " ".join(f"{b:02x}" for b in chunk)
    text = "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in chunk)
    return f"{hexes:<{WIDTH * 3 - 1}}  |{text}|"


class Dumper:
    """Turns arriving chunks into whole dump lines; a line is printed when
    it is full or when the burst it belongs to is over."""

    def __init__(self, out):
        self.out = out
        self.offset = 0
        self.pending = b""

    def feed(self, data):
        if self.offset == 0 and not self.pending:
            print(time.strftime("-- %H:%M:%S --"), file=self.out)
        self.pending += data
        while len(self.pending) >= WIDTH:
            self._emit(self.pending[:WIDTH])
            self.pending = self.pending[WIDTH:]
        self.out.flush()

    def end_burst(self):
        if self.pending:
            self._emit(self.pending)
            self.pending = b""
        self.offset = 0
        self.out.flush()

    def _emit(self, chunk):
        print(dump_line(self.offset, chunk), file=self.out)
        self.offset += len(chunk)


class Answerer:
    """Answers each command as a simple device would: "OK", the number of
    bytes the command had, CR LF."""

    def __init__(self, master, slave, out):
        self.master = master
        self.slave = slave
        self.out = out
        self.heard = 0

    def hear(self, data):
        self.heard += len(data)

    def answer(self):
        reply = b"OK %d\r\n" % self.heard
        self.heard = 0
        # Answers that no program read (one that does not wait for them)
        # must not pile up until writing to the line blocks.
        termios.tcflush(self.slave, termios.TCIFLUSH)
        os.write(self.master, reply)
        for start in range(0, len(reply), WIDTH):
            print(f"{'answer':>8}  {hex_and_text(reply[start:start + WIDTH])}", file=self.out)
        self.out.flush()


def open_line():
    """A pseudo-terminal pair whose slave any local user may open."""
    master, slave = os.openpty()
    # Raw on the shared line settings: bytes pass unchanged (no CR/LF
    # translation, no ^C or ^S handling) until the program sets its own.
    tty.setraw(master)
    path = os.ttyname(slave)
    # The web server runs the program as www-data; a new slave is root's 0600.
    os.chmod(path, 0o666)
    return master, slave, path


def announce(ready_file, path):
    # Written whole, then renamed: whoever waits for the file never reads
    # half a path.
    tmp = ready_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(path + "\n")
    os.rename(tmp, ready_file)


def watch(master, dumper, answerer=None):
    answer_due = None  # when the command heard so far gets its answer
    while True:
        timeout = QUIET_SECONDS
        if answer_due is not None:
            timeout = max(0.0, answer_due - time.monotonic())
        readable, _, _ = select.select([master], [], [], timeout)
        if not readable:
            if answer_due is not None and time.monotonic() >= answer_due:
                # The command's dump comes first, then the answer.
                dumper.end_burst()
                answerer.answer()
                answer_due = None
            elif answer_due is None:
                dumper.end_burst()
            continue
        try:
            data = os.read(master, 4096)
        except OSError as e:
            if e.errno != errno.EIO:
                raise
            # EIO means no slave is open right now: between two writers,
            # not the end. Our own slave descriptor normally prevents it;
            # should it happen anyway, wait for the next writer.
            dumper.end_burst()
            time.sleep(0.2)
            continue
        if data:
            dumper.feed(data)
            if answerer is not None:
                answerer.hear(data)
                answer_due = time.monotonic() + ANSWER_SECONDS


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ready", help="file that receives the line's path")
    parser.add_argument("--answer", action="store_true",
                        help='answer every command with "OK", its byte count and CR LF')
    args = parser.parse_args()

    # The slave descriptor is never closed: with no slave open the master
    # reports EIO and hang-ups, and bytes a writer left just before closing
    # could be lost. Held open, the line stays live for every request.
    master, slave, path = open_line()
    if args.ready:
        announce(args.ready, path)
    else:
        print(f"virtual serial line: {path}", flush=True)
    answerer = Answerer(master, slave, sys.stdout) if args.answer else None
    try:
        watch(master, Dumper(sys.stdout), answerer)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
