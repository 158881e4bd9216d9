"""Requests through a real Apache httpd to the installed program, with a
pseudo-terminal as the serial line: what reaches the line, and what the
browser gets back."""
import fcntl
import os
import time
import unittest

from harness import FAILURE, SUCCESS, GatewayCase, wait_for

FRAMED = {"hf_on": "1", "hex_head": "02", "zentakcommtext": "ABC", "hex_foot": "03"}

# (what, method, form fields or an encoded form, bytes on the line)
SENT = [
    ("framed form, POST", "POST", FRAMED, b"\x02ABC\x03"),
    ("framed form, GET with the fields in the query string", "GET", FRAMED, b"\x02ABC\x03"),
    ("byte lists with commas and spaces", "POST",
     {"hf_on": "1", "hex_head": "02, 1b 41", "zentakcommtext": "x y", "hex_foot": "0d 0a"},
     b"\x02\x1bAx y\r\n"),
    ("framed, empty text: head and foot alone", "POST",
     {"hf_on": "1", "hex_head": "02", "zentakcommtext": "", "hex_foot": "03"}, b"\x02\x03"),
    ("not framed: head and foot are ignored", "POST",
     {"hex_head": "02", "zentakcommtext": "ABC", "hex_foot": "03"}, b"ABC"),
    ("hf_on other than 1 means not framed", "GET",
     {"hf_on": "on", "hex_head": "02", "zentakcommtext": "ABC", "hex_foot": "03"}, b"ABC"),
    ("escaped bytes, zero and high bytes included, pass unchanged", "POST",
     {"zentakcommtext": b"\x00\x82\xa0\xff&=+ %"}, b"\x00\x82\xa0\xff&=+ %"),
    ("1024 bytes go out whole", "POST",
     {"zentakcommtext": "0123456789abcdef" * 64}, b"0123456789abcdef" * 64),
]

# (what, method, query string, body): requests with nothing to send
NOTHING_SENT = [
    ("empty text, not framed", "POST", "", "zentakcommtext="),
    ("no fields at all", "GET", "", None),
    ("POST takes its fields from the body, not the query string", "POST", "zentakcommtext=ABC", ""),
]


class SendingTest(GatewayCase):
    def send(self, method, fields):
        return self.get(fields) if method == "GET" else self.post(fields)

    def test_form_bytes_reach_the_line_and_the_page_says_success(self):
        for what, method, fields, on_line in SENT:
            with self.subTest(what):
                self.assertPage(self.send(method, fields), self.site.expected_page(SUCCESS, sent=on_line, fields=fields))
                self.assertEqual(self.line.drain(), on_line)

    def test_nothing_to_send_answers_port_error(self):
        # Each request as Apache passes it (its query string, its body): the
        # sample page with the reason, and the program's line in the
        # server's error log.
        for what, method, query, body in NOTHING_SENT:
            with self.subTest(what):
                log_start = self.site.error_log_size()
                answer = self.apache.request(method, f"/cgi-bin/corvane?{query}", body)
                sent = query if method == "GET" else body
                self.assertPage(answer, self.site.expected_page(FAILURE, reason="nothing to send", fields=sent))
                self.assertEqual(self.line.drain(), b"")
                self.assertIn("corvane: nothing to send", self.site.error_log_since(log_start))

    def test_missing_device_answers_port_error_and_says_why_in_the_log(self):
        missing = "/dev/corvane-no-such-line"
        self.site.write_settings(missing)
        log_start = self.site.error_log_size()
        # The page says why in the log's own words, and names the device.
        reason = f"cannot open {missing}: No such file or directory"
        self.assertPage(self.post(FRAMED), self.site.expected_page(FAILURE, reason=reason, fields=FRAMED))
        self.assertEqual(self.line.drain(), b"")
        self.assertIn(b"corvane: " + reason.encode(), self.site.error_log.read_bytes()[log_start:])

    def test_request_writes_back_every_setting_in_force(self):
        # A settings file written by hand: keys missing, a number in hex.
        self.site.write_settings_bytes(
            b"[RS232C]\nbps=0x2580\nportname=" + self.line.path.encode() + b"\n")
        self.assertPage(self.post(FRAMED), self.site.expected_page(SUCCESS, sent=b"\x02ABC\x03", fields=FRAMED))
        self.assertEqual(self.line.drain(), b"\x02ABC\x03")
        expected = {
            (b"RS232C", b"bps"): b"9600", (b"RS232C", b"charbit"): b"8",
            (b"RS232C", b"flowflag"): b"1", (b"RS232C", b"paritymode"): b"\x96\xb3\x82\xb5",
            (b"RS232C", b"portname"): self.line.path.encode(), (b"RS232C", b"stopbit"): b"1",
            (b"RS232C", b"readinterval"): b"0",
            (b"Display", b"HTML_DIR"): str(self.site.template).encode(),
        }
        # The program rewrites the file after its answer has gone out.
        try:
            wait_for("the settings to be written back", lambda: self.site.read_settings() == expected)
        except AssertionError:
            self.assertEqual(self.site.read_settings(), expected)

    def test_the_line_works_for_every_request_not_only_the_first(self):
        log_start = self.site.error_log_size()
        for n in range(5):
            text = f"request {n}"
            answer = self.post({"zentakcommtext": text})
            # Why a request failed is only in the server's error log.
            self.assertPage(answer, self.site.expected_page(SUCCESS, sent=text.encode(), fields={"zentakcommtext": text}),
                            f"request {n}; error log since the first:\n{self.site.error_log_since(log_start)}")
            self.assertEqual(self.line.drain(), text.encode())


class PagesTest(GatewayCase):
    def test_missing_template_gives_the_not_found_page_and_sends_nothing(self):
        # The page's status and headers as Apache passes them; which paths
        # count as missing (a folder too) is the process tests' to say.
        missing = self.site.root / "no-such-template.html"
        self.site.write_settings(self.line.path, html_dir=str(missing))
        self.assertPage(self.post(FRAMED), b'File Not Found<BR>"' + bytes(missing) + b'"')
        self.assertEqual(self.line.drain(), b"")

    def test_edited_template_named_in_the_settings_is_served(self):
        edited = self.site.root / "edited.html"
        edited.write_bytes(b"<p>one <!#SENDMSG>\n<p>two <!#SENDMSG>\n")
        self.site.write_settings(self.line.path, html_dir=str(edited))
        self.assertPage(self.post(FRAMED),
                        b"<p>one Send Com Success\r\n<p>two Send Com Success\r\n")
        self.assertEqual(self.line.drain(), b"\x02ABC\x03")

    def test_settings_file_and_template_are_not_served_as_files(self):
        # Everything in the CGI folder is run, never sent: the settings
        # (which name the device) stay private.
        for name in ("corvane.txt", "corvane.html"):
            with self.subTest(name):
                status, _, body = self.apache.request("GET", f"/cgi-bin/{name}")
                self.assertNotEqual(status, 200)
                self.assertNotIn(self.line.path.encode(), body)
                self.assertNotIn(b"<form", body)

    def test_malformed_escape_gives_the_application_error_page(self):
        # The status line as Apache makes it of the program's, and the extra
        # path as Apache passes it on; the page's words are the process
        # tests' (request_cycle_test), byte for byte.
        # (what, method, encoded request, extra path)
        cases = [
            ("escape cut short at the end of the body", "POST", "hf_on=1&zentakcommtext=AB%4", ""),
            ("escape with digits that are not hexadecimal", "GET", "zentakcommtext=%zz", ""),
            ("extra path is shown, escaped", "POST", "zentakcommtext=%g0", "/a<b>"),
        ]
        for what, method, request, extra_path in cases:
            with self.subTest(what):
                path = "/cgi-bin/corvane" + extra_path
                answer = self.get(request, path) if method == "GET" else self.post(request, path)
                status, headers, body = answer
                self.assertEqual(status, 500, body[:300])
                self.assertEqual(headers.get("Content-Type"), "text/html")
                shown_path = extra_path.replace("<", "&lt;").replace(">", "&gt;").encode()
                self.assertTrue(body.endswith(b'\r\n<p><hr width="100%"><i>' + shown_path
                                              + b"</i></body></html>"), body)
                self.assertEqual(self.line.drain(), b"")


class WriteBackTest(GatewayCase):
    """mod_cgi finishes an answer only once the program has let go of its
    standard error too: the write-back after the answer must not hold it,
    whoever holds the folder's lock."""

    def test_a_folder_lock_held_elsewhere_does_not_hold_the_answer(self):
        port = self.line.path.encode()
        cases = [
            ("every key there: nothing to write back", self.site.settings.read_bytes(), None),
            ("a key missing: the write-back tries the lock once and leaves the file",
             b"[RS232C]\nportname=" + port + b"\n", b"another process holds the folder's lock"),
        ]
        for what, text, logged in cases:
            with self.subTest(what):
                self.site.write_settings_bytes(text)
                log_start = self.site.error_log_size()
                holder = os.open(self.site.cgi_bin, os.O_RDONLY | os.O_DIRECTORY)
                fcntl.flock(holder, fcntl.LOCK_EX)
                try:
                    # The best of three, so that a machine busy with other
                    # work for a moment does not count as a wait.
                    took = []
                    for _ in range(3):
                        started = time.monotonic()
                        answer = self.post(FRAMED)
                        took.append(time.monotonic() - started)
                        self.assertPage(answer, self.site.expected_page(SUCCESS, sent=b"\x02ABC\x03", fields=FRAMED))
                finally:
                    os.close(holder)
                self.assertLess(min(took), 0.1, f"the whole answer took {min(took):.3f} s at best")
                self.assertEqual(self.line.drain(), b"\x02ABC\x03" * 3)
                self.assertEqual(self.site.settings.read_bytes(), text)
                log = self.site.error_log_since(log_start)
                if logged is None:
                    self.assertNotIn("corvane:", log)
                else:
                    self.assertEqual(log.count("corvane: cannot write " + str(self.site.settings) + ": " +
                                               logged.decode()), 3, log)


class SettingsFileTest(GatewayCase):
    """The program creates its settings file when it is missing; when the
    server's user cannot, the request ends with the server error reply.
    What Apache adds is checked here; the reply's bytes, and a folder where
    the file belongs, are the process tests' (request_cycle_test).

    No settings file naming the line exists in these tests, so the program
    would use its default port name, COM1. It must not get that far; and
    were it to, it runs as www-data, which cannot open the console port."""

    def setUp(self):
        super().setUp()
        self.site.settings.unlink()

    def test_settings_file_that_cannot_be_created_gives_the_server_error_page(self):
        # Root is not stopped by file modes, but the CGI runs as www-data,
        # which is.
        self.site.give_cgi_folder_to("root")
        os.chmod(self.site.cgi_bin, 0o755)
        try:
            status, headers, body = self.post(FRAMED)
            self.assertEqual(status, 500, body[:300])
            self.assertEqual(headers.get("Content-Type"), "text/html")
            self.assertIn(bytes(self.site.settings), body)
            self.assertFalse(self.site.settings.is_file())
            self.assertEqual(self.line.drain(), b"")
        finally:
            self.site.give_cgi_folder_to("www-data")


if __name__ == "__main__":
    unittest.main()
