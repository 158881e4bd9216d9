"""Load through a real Apache httpd: 500 requests, 20 at a time, on one
serial line. Every answer is one of the two pages, no program process
outlives its request, the line carries only whole payloads, and the
settings file that every request rewrites stays whole."""
import concurrent.futures
import os
import re
import select
import subprocess
import sys
import threading
import unittest

from harness import BOUND, FAILURE, SUCCESS, GatewayCase, wait_for

REQUESTS = 500
CONCURRENCY = 20
PAYLOAD = re.compile(rb"\x02<(\d{3})>\x03")


def fields(n):
    return {"hf_on": "1", "hex_head": "02", "zentakcommtext": f"<{n:03d}>", "hex_foot": "03"}


class LoadTest(GatewayCase):
    def collect_line(self, stop, sink):
        """Reads the far end of the line while the load runs, so that it
        never fills up and stalls a writer."""
        while not stop.is_set():
            readable, _, _ = select.select([self.line.master], [], [], 0.2)
            if readable:
                sink.append(os.read(self.line.master, 65536))

    def program_processes(self):
        program = str(self.site.program)
        found = subprocess.run(["pgrep", "-f", program], capture_output=True, text=True).stdout
        return [int(pid) for pid in found.split()]

    def test_many_requests_on_one_line(self):
        # A request that finds the line taken says so; one that got it
        # shows the bytes it sent.
        held = f"{self.line.path} is held by another process"
        settings_before = self.site.read_settings()
        stop, chunks = threading.Event(), []
        reader = threading.Thread(target=self.collect_line, args=(stop, chunks))
        reader.start()
        try:
            with concurrent.futures.ThreadPoolExecutor(CONCURRENCY) as pool:
                answers = list(pool.map(lambda n: self.post(fields(n)), range(REQUESTS)))
        finally:
            stop.set()
            reader.join()
        received = b"".join(chunks) + self.line.drain()

        succeeded = []
        for n, (status, headers, body) in enumerate(answers):
            self.assertEqual(status, 200, f"request {n}: {body[:200]!r}")
            self.assertEqual(headers.get("Pragma"), "no-cache")
            success = self.site.expected_page(SUCCESS, sent=f"\x02<{n:03d}>\x03".encode(), fields=fields(n))
            failure = self.site.expected_page(FAILURE, reason=held, fields=fields(n))
            self.assertIn(body, (success, failure), f"request {n}")
            if body == success:
                succeeded.append(n)
        self.assertTrue(succeeded, "no request got the line")
        print(f"{len(succeeded)} of {REQUESTS} requests got the line", file=sys.stderr)

        # Whole payloads one after another, exactly those of the successes.
        carried = [int(m.group(1)) for m in PAYLOAD.finditer(received)]
        self.assertEqual(PAYLOAD.sub(b"", received), b"", "bytes that are no whole payload")
        self.assertEqual(sorted(carried), succeeded)

        wait_for("every program process to end", lambda: not self.program_processes(), BOUND)
        self.assertEqual(self.site.read_settings(), settings_before)


if __name__ == "__main__":
    unittest.main()
