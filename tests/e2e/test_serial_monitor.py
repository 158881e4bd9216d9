"""The demo's virtual serial line (scripts/lib/serial_monitor.py): every
writer's bytes show up as hex dump lines, also after an earlier writer has
closed the line, as each request of the program does; with --answer the line
answers each command like a simple device."""
import os
import select
import signal
import subprocess
import tempfile
import termios
import time
import unittest
from pathlib import Path

from harness import BOUND, REPO, wait_for

MONITOR = REPO / "scripts" / "lib" / "serial_monitor.py"


class SerialMonitorTest(unittest.TestCase):
    OPTIONS = []

    def setUp(self):
        folder = Path(tempfile.mkdtemp(prefix="corvane-monitor."))
        self.addCleanup(os.rmdir, folder)
        ready = folder / "line"
        self.addCleanup(lambda: ready.unlink(missing_ok=True))
        self.monitor = subprocess.Popen(["/usr/bin/python3", str(MONITOR), "--ready", str(ready), *self.OPTIONS],
                                        stdout=subprocess.PIPE)
        self.addCleanup(self.stop_monitor)
        wait_for("the line's path", lambda: ready.exists())
        self.path = ready.read_text().strip()
        self.output = b""

    def stop_monitor(self):
        self.monitor.send_signal(signal.SIGINT)
        self.monitor.communicate(timeout=BOUND)

    def wait_for_output(self, expected):
        """Reads the monitor's output until `expected` has appeared."""
        deadline = time.monotonic() + BOUND
        while expected not in self.output:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, f"{expected!r} never appeared in {self.output!r}")
            if select.select([self.monitor.stdout], [], [], left)[0]:
                chunk = os.read(self.monitor.stdout.fileno(), 4096)
                self.assertTrue(chunk, f"monitor ended; output so far {self.output!r}")
                self.output += chunk

    def write_as_a_program_does(self, data):
        fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY)
        try:
            os.write(fd, data)
        finally:
            os.close(fd)

    def test_line_is_open_to_every_user(self):
        self.assertEqual(os.stat(self.path).st_mode & 0o777, 0o666)

    def test_each_writer_shows_as_hex_and_text(self):
        # (bytes written, dump line expected for them)
        writers = [
            (b"\x02ABC\x03", b"00000000  02 41 42 43 03" + b" " * 35 + b"|.ABC.|"),
            (b"second writer\r\n", b"00000000  73 65 63 6f 6e 64 20 77 72 69 74 65 72 0d 0a"
                                   b"     |second writer..|"),
            (b"0123456789abcdef!",
             b"00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
             b"00000010  21" + b" " * 47 + b"|!|"),
        ]
        for data, dump in writers:
            with self.subTest(data=data):
                self.write_as_a_program_does(data)
                self.wait_for_output(dump + b"\n")


class AnsweringMonitorTest(SerialMonitorTest):
    OPTIONS = ["--answer"]

    def exchange(self, command):
        """Writes `command` as the program does, emptying the line's input
        first, and reads the answer up to its CR LF."""
        fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY)
        try:
            termios.tcflush(fd, termios.TCIFLUSH)
            os.write(fd, command)
            answer = b""
            deadline = time.monotonic() + BOUND
            while not answer.endswith(b"\r\n"):
                left = deadline - time.monotonic()
                self.assertGreater(left, 0, f"no whole answer; got {answer!r}")
                if select.select([fd], [], [], left)[0]:
                    answer += os.read(fd, 64)
            return answer
        finally:
            os.close(fd)

    def test_answers_each_command_with_ok_and_its_byte_count(self):
        self.assertEqual(self.exchange(b"\x02HELLO\r\n"), b"OK 8\r\n")
        self.wait_for_output(b"00000000  02 48 45 4c 4c 4f 0d 0a" + b" " * 26 + b"|.HELLO..|\n"
                             b"  answer  4f 4b 20 38 0d 0a" + b" " * 32 + b"|OK 8..|\n")
        self.assertEqual(self.exchange(b"PWR?\r"), b"OK 5\r\n")
        self.wait_for_output(b"  answer  4f 4b 20 35 0d 0a")


if __name__ == "__main__":
    unittest.main()
