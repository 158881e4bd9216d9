"""Simultaneous requests on one serial line, through a real Apache httpd.

Each request is a process of its own that opens the line for exclusive use:
one that finds it taken answers "COM Port Error" and writes nothing. So
every answer is one of the two pages, the line carries the whole payloads
of the successful requests one after another, and the settings file that
all of them rewrite ends up whole. With the Debian package's settings
(lockwait=5000) they queue instead, and every one of them is sent."""
import json
import subprocess
import threading
import unittest

from harness import FAILURE, GOLDEN_SETTINGS, REPO, SUCCESS, GatewayCase, wait_for

REQUESTS = 16
ROUNDS = 3


def payload(n):
    # Distinct and long enough that two writes in flight at once would mix.
    return b"\x02" + f"<request {n:02d}>".encode() + bytes([0x41 + n]) * 400 + b"\x03"


def form_of(n):
    """The framed form that sends payload(n)."""
    return {"hf_on": "1", "hex_head": "02", "zentakcommtext": payload(n)[1:-1], "hex_foot": "03"}


class SimultaneousRequestsTest(GatewayCase):
    def send_together(self):
        """Sends REQUESTS framed forms at once; their answers by number."""
        start = threading.Barrier(REQUESTS)
        answers = {}

        def one(n):
            start.wait()
            try:
                answers[n] = self.post(form_of(n))
            except Exception as e:  # reported below, with the others
                answers[n] = e

        threads = [threading.Thread(target=one, args=(n,)) for n in range(REQUESTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return answers

    def split_into_payloads(self, received):
        """The numbers of the payloads the line carried, in order; fails if
        the bytes are not whole payloads one after another."""
        order = []
        rest = received
        while rest:
            n = next((n for n in range(REQUESTS) if rest.startswith(payload(n))), None)
            self.assertIsNotNone(n, f"bytes that begin no whole payload: {rest[:80]!r}")
            order.append(n)
            rest = rest[len(payload(n)):]
        return order

    def test_each_answers_success_or_port_error_and_payloads_never_interleave(self):
        # A request that finds the line taken says so; one that got it
        # shows the bytes it sent.
        held = f"{self.line.path} is held by another process"
        settings_before = self.site.read_settings()
        for round_ in range(ROUNDS):
            with self.subTest(round=round_):
                answers = self.send_together()
                succeeded = set()
                for n, answer in sorted(answers.items()):
                    self.assertNotIsInstance(answer, Exception, f"request {n}")
                    status, headers, body = answer
                    self.assertEqual(status, 200, f"request {n}: {body[:200]!r}")
                    self.assertEqual(headers.get("Pragma"), "no-cache")
                    self.assertEqual(headers.get("Cache-Control"), "no-cache")
                    success = self.site.expected_page(SUCCESS, sent=payload(n), fields=form_of(n))
                    failure = self.site.expected_page(FAILURE, reason=held, fields=form_of(n))
                    self.assertIn(body, (success, failure), f"request {n}")
                    if body == success:
                        succeeded.add(n)
                self.assertTrue(succeeded, "no request got the line")
                order = self.split_into_payloads(self.line.drain())
                self.assertEqual(sorted(order), sorted(succeeded),
                                 "the line carried exactly the successful requests' payloads, once each")
                self.assertEqual(self.site.read_settings(), settings_before)


class QueuedRequestsTest(GatewayCase):
    """The same requests with the settings the Debian package ships: each
    waits its turn, and all of them are sent, whole, one after another."""

    QUEUED = 20

    def setUp(self):
        shipped = subprocess.run(["sed", "-f", str(REPO / "debian" / "corvane.txt.sed"), str(GOLDEN_SETTINGS)],
                                 check=True, capture_output=True, env={"LC_ALL": "C"}).stdout
        self.assertIn(b"\nlockwait=5000\n", shipped)
        # The records of these sends go to a file of the site's, not to this
        # machine's system log.
        self.assertIn(b"\nAudit=syslog\n", shipped)
        audit = f"\nAudit={self.site.cgi_bin / 'audit.log'}\n".encode()
        self.site.write_settings_bytes(shipped.replace(b"/dev/ttyUSB0", self.line.path.encode())
                                       .replace(b"/etc/corvane/corvane.html", str(self.site.template).encode())
                                       .replace(b"\nAudit=syslog\n", audit))
        self.line.drain()

    def test_twenty_at_once_are_all_sent_whole(self):
        answers = {}
        start = threading.Barrier(self.QUEUED)

        def one(n):
            start.wait()
            try:
                answers[n] = self.post(dict(form_of(n), format="json"))
            except Exception as e:  # reported below, with the others
                answers[n] = e

        threads = [threading.Thread(target=one, args=(n,)) for n in range(self.QUEUED)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for n, answer in sorted(answers.items()):
            self.assertNotIsInstance(answer, Exception, f"request {n}")
            status, _, body = answer
            self.assertEqual(status, 200, f"request {n}: {body[:300]!r}")
            self.assertTrue(json.loads(body)["ok"], f"request {n}: {body[:300]!r}")
        order, rest = [], self.line.drain()
        while rest:
            n = next((n for n in range(self.QUEUED) if rest.startswith(payload(n))), None)
            self.assertIsNotNone(n, f"bytes that begin no whole payload: {rest[:80]!r}")
            order.append(n)
            rest = rest[len(payload(n)):]
        self.assertEqual(sorted(order), list(range(self.QUEUED)), "every payload once")
        # And each left its record, a whole line, whatever its wait: once its
        # answer has gone, so perhaps a moment after the answer came.
        audit = self.site.cgi_bin / "audit.log"
        wait_for("twenty records", lambda: audit.exists() and audit.read_text().count("\n") >= self.QUEUED)
        records = audit.read_text().splitlines()
        self.assertEqual([" outcome=sent " in r for r in records], [True] * self.QUEUED, records)

if __name__ == "__main__":
    unittest.main()
