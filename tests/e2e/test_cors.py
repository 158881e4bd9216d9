"""Dashboards and links on other origins, in a real headless Chromium.

A dashboard page of the site's own, served on another origin (another port,
under another host name or the same) and listed in [Access] TrustedOrigins, sends with
fetch, credentials and all, and reads the program's JSON answer: with a
simple request and with one that the browser preflights, and behind
Apache's password with the guide's lines, which let the preflight past
the password and nothing else. The same page on an origin that is not listed can neither
send nor read. And over plain HTTP to a host name that is not loopback,
where Chromium sends neither Origin nor Sec-Fetch-Site with a GET, a page
on another site sends through an <img> and a meta refresh; with
[Access] SendBy=post nothing reaches the line, and the landing page still
sends."""
import http.client
import shutil
import tempfile
import unittest
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import BOUND, free_port, password_config, wait_for
from test_browser import BrowserCase

USER, PASSWORD = "alice", "s3cret"

DASHBOARD = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>dashboard</title></head><body></body></html>
"""

# The dashboard's call asking for JSON, with the visitor's credentials:
# a form body, or the same fields as a JSON body, whose Content-Type
# (application/json) makes the browser ask first.
FETCH = """
const [target, fields, preflight, done] = arguments;
fetch(target, {method: "POST", credentials: "include",
               headers: {"Accept": "application/json",
                         "Content-Type": preflight ? "application/json" : "application/x-www-form-urlencoded"},
               body: preflight ? JSON.stringify(fields) : new URLSearchParams(fields).toString()})
  .then(r => r.json().then(j => done({status: r.status, ok: j.ok, sent: j.sent})))
  .catch(e => done({error: String(e)}));
"""

# A page on another site that makes the browser GET the program's address
# twice without script: an image, and a refresh that navigates.
LINK_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>elsewhere</title>
<meta http-equiv="refresh" content="1; url=TARGET?zentakcommtext=REFRESH"></head><body>
<img src="TARGET?zentakcommtext=IMAGE" alt="">
</body></html>
"""


class CorsTest(BrowserCase):
    # Two names that are not loopback names, for the plain-HTTP case.
    chromium_flags = ("--host-resolver-rules=MAP gateway.test 127.0.0.1, MAP attacker.test 127.0.0.1",)

    @classmethod
    def apache_config(cls):
        # Another port with a document folder of its own: the dashboard's
        # and the other site's origin. The program also answers, behind a
        # password with the Apache guide's lines, at /locked-bin/corvane.
        cls.pages = Path(tempfile.mkdtemp(prefix="corvane-pages.", dir="/tmp"))
        cls.addClassCleanup(shutil.rmtree, cls.pages, ignore_errors=True)
        cls.pages.chmod(0o755)
        (cls.pages / "dashboard.html").write_text(DASHBOARD)
        cls.other_port = free_port()
        return (f'\nListen 127.0.0.1:{cls.other_port}\n'
                f'<VirtualHost 127.0.0.1:{cls.other_port}>\n'
                f'    DocumentRoot "{cls.pages}"\n'
                f'</VirtualHost>\n'
                f'<Directory "{cls.pages}">\n'
                f'    Require all granted\n'
                f'</Directory>\n'
                f'ScriptAlias /locked-bin/ "{cls.site.cgi_bin}/"\n'
                + password_config(cls.pages, "/locked-bin/corvane", USER, PASSWORD, preflights_pass=True))

    def write_access(self, lines):
        self.site.write_settings(self.line.path)
        self.site.write_settings_bytes(self.site.settings.read_bytes() + b"[Access]\n" + lines)

    def access_log(self):
        return (self.site.root / "logs" / "access.log").read_text()

    def statuses(self, since, request):
        """The statuses of the access log's lines for `request` (its request
        line, quoted as the log quotes it) after byte `since`."""
        return [line.split(request, 1)[1].split()[0]
                for line in self.access_log()[since:].splitlines() if request in line]

    def dashboard_fetch(self, dashboard, target, command, preflight):
        self.browser.get(f"{dashboard}/dashboard.html")
        return self.browser.execute_async_script(FETCH, target, {"zentakcommtext": command, "format": "json"},
                                                 preflight)

    def test_a_trusted_dashboard_sends_and_reads_the_answer(self):
        dashboard = f"http://localhost:{self.other_port}"
        self.write_access(f"TrustedOrigins={dashboard}\n".encode())
        target = f"{self.apache.url}/cgi-bin/corvane"
        for preflight in (False, True):
            with self.subTest(preflight=preflight):
                since = len(self.access_log())
                result = self.dashboard_fetch(dashboard, target, "DASH", preflight)
                self.assertEqual(result, {"status": 200, "ok": True, "sent": "44 41 53 48"})
                self.assertEqual(self.line.drain(), b"DASH")
                self.assertEqual(self.statuses(since, '"OPTIONS /cgi-bin/corvane HTTP/1.1"'), ["204"] if preflight else [])

    def test_a_trusted_dashboard_reads_the_answer_behind_the_password(self):
        # Chromium keeps a password for the top-level site it was given in:
        # the dashboard stands on the gateway's own site (127.0.0.1), on
        # another port, so another origin all the same.
        dashboard = f"http://127.0.0.1:{self.other_port}"
        self.write_access(f"TrustedOrigins={dashboard}\n".encode())
        target = f"{self.apache.url}/locked-bin/corvane"
        # The visitor logs in once (a bare GET sends nothing); the browser
        # keeps the password for the gateway's origin.
        self.browser.get(f"http://{USER}:{PASSWORD}@127.0.0.1:{self.apache.port}/locked-bin/corvane")
        WebDriverWait(self.browser, BOUND).until(lambda b: b.find_elements(By.ID, "status"))
        since = len(self.access_log())
        result = self.dashboard_fetch(dashboard, target, "LOCKED", True)
        self.assertEqual(result, {"status": 200, "ok": True, "sent": "4C 4F 43 4B 45 44"})
        self.assertEqual(self.line.drain(), b"LOCKED")
        # The preflight came without a password and passed; the send did not
        # come without one.
        # Apache logs a request once it is over, which may come after the
        # answer reached the page.
        wait_for("Apache to log the send", lambda: self.statuses(since, '"POST /locked-bin/corvane HTTP/1.1"'))
        self.assertEqual(self.statuses(since, '"OPTIONS /locked-bin/corvane HTTP/1.1"'), ["204"])
        self.assertEqual(self.statuses(since, '"POST /locked-bin/corvane HTTP/1.1"'), ["200"])
        # Without a password nothing sends: not a POST, and not an OPTIONS
        # that is no preflight, which the program would take as a send.
        self.assertEqual(self.unauthenticated("POST", "/locked-bin/corvane"), 401)
        self.assertEqual(self.unauthenticated("OPTIONS", "/locked-bin/corvane"), 403)
        self.assertEqual(self.line.drain(), b"")

    def unauthenticated(self, method, path):
        conn = http.client.HTTPConnection("127.0.0.1", self.apache.port, timeout=BOUND)
        try:
            conn.request(method, path, body="zentakcommtext=NOPASS",
                         headers={"Content-Type": "application/x-www-form-urlencoded"})
            return conn.getresponse().status
        finally:
            conn.close()

    def test_an_untrusted_origin_can_neither_send_nor_read(self):
        # Listed under another port: 127.0.0.1 on the pages' port is not it.
        self.write_access(f"TrustedOrigins=http://localhost:{self.other_port + 1}\n".encode())
        dashboard = f"http://localhost:{self.other_port}"
        target = f"{self.apache.url}/cgi-bin/corvane"
        for preflight in (False, True):
            with self.subTest(preflight=preflight):
                since, error_start = len(self.access_log()), self.site.error_log_size()
                result = self.dashboard_fetch(dashboard, target, "UNTRUSTED", preflight)
                self.assertIn("Failed to fetch", result.get("error", ""), result)
                self.assertEqual(self.line.drain(), b"")
                # The browser reports the failure as soon as it has the
                # headers; Apache logs the request once it is done.
                refused = '"OPTIONS /cgi-bin/corvane HTTP/1.1"' if preflight else '"POST /cgi-bin/corvane HTTP/1.1"'
                wait_for("Apache to log the refusal", lambda: self.statuses(since, refused))
                if preflight:
                    self.assertEqual(self.statuses(since, '"OPTIONS /cgi-bin/corvane HTTP/1.1"'), ["403"])
                    self.assertEqual(self.statuses(since, '"POST /cgi-bin/corvane HTTP/1.1"'), [])
                    self.assertIn(f'corvane: refused a preflight: Origin "{dashboard}" is not in [Access] '
                                  f'TrustedOrigins', self.site.error_log_since(error_start))
                else:
                    self.assertEqual(self.statuses(since, '"POST /cgi-bin/corvane HTTP/1.1"'), ["403"])

    def test_over_plain_http_a_link_elsewhere_sends_nothing_with_send_by_post(self):
        gateway = f"http://gateway.test:{self.apache.port}"
        (self.pages / "link.html").write_text(LINK_PAGE.replace("TARGET", f"{gateway}/cgi-bin/corvane"))
        attempts = ('"GET /cgi-bin/corvane?zentakcommtext=IMAGE HTTP/1.1"',
                    '"GET /cgi-bin/corvane?zentakcommtext=REFRESH HTTP/1.1"')
        # Without the key the hole is there: the browser says nothing of
        # where these GETs come from, and both send.
        for access, statuses, sent in ((b"", {"200"}, {b"IMAGE", b"REFRESH"}), (b"SendBy=post\n", {"403"}, set())):
            with self.subTest(access=access):
                self.write_access(access)
                since, error_start = len(self.access_log()), self.site.error_log_size()
                self.browser.get(f"http://attacker.test:{self.other_port}/link.html")
                wait_for("the image's and the refresh's GET",
                         lambda: all(self.statuses(since, request) for request in attempts))
                self.assertEqual({status for request in attempts for status in self.statuses(since, request)},
                                 statuses)
                got = self.line.drain()
                self.assertEqual({word for word in (b"IMAGE", b"REFRESH") if word in got}, sent, got)
                self.assertEqual(len(got), sum(map(len, sent)), got)
                if not sent:
                    self.assertEqual(self.site.error_log_since(error_start).count(
                        "corvane: refused a send by GET: [Access] SendBy is post"), 2)
        # The landing page, on the same name, posts and sends.
        self.browser.get(f"{gateway}/")
        self.browser.find_element(By.ID, "zentakcommtext").send_keys("FORM")
        self.browser.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        WebDriverWait(self.browser, BOUND).until(lambda b: self.text_of("status"))
        self.assertEqual(self.text_of("status"), "Send Com Success")
        self.assertEqual(self.line.drain(), b"FORM")


if __name__ == "__main__":
    unittest.main()
