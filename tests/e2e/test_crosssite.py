"""Pages from elsewhere, in a real headless Chromium: a page served from a
second origin (another port of the same Apache, and the same port under
another host name) makes the browser send a form POST, a text/plain form,
an image GET and a fetch to the program. Each is refused with status 403
and a line in the error log, and nothing reaches the serial line. So are
a speculation-rules prefetch of the program's address from such a page
(Chromium makes it, with Sec-Fetch-Site: none and Sec-Purpose: prefetch),
even with CrossSite=allow, and the landing page's form sent inside such a
page's frame (it arrives as the gateway's own, with Sec-Fetch-Dest:
iframe). A Host not in [Access] Hosts, as a rebound DNS name brings it, is
refused too. The landing page, from the program's own origin, still sends,
and it and the program's pages say that they may not be framed."""
import http.client
import shutil
import tempfile
import unittest
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import BOUND, free_port, wait_for
from test_browser import BrowserCase

# The page another site would serve; TARGET is the program's address.
ATTACK_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>elsewhere</title></head><body>
<iframe name="sink1"></iframe><iframe name="sink2"></iframe>
<form id="urlencoded" method="post" action="TARGET" target="sink1">
<input name="zentakcommtext" value="FORM"></form>
<form id="plain" method="post" action="TARGET" enctype="text/plain" target="sink2">
<input name="zentakcommtext" value="PLAIN"></form>
<img src="TARGET?zentakcommtext=IMAGE" alt="">
<script>
document.getElementById("urlencoded").submit();
document.getElementById("plain").submit();
fetch("TARGET", {method: "POST", mode: "no-cors", body: "zentakcommtext=FETCH"});
</script>
</body></html>
"""

# Another site's page that asks the browser to prefetch the program's
# address with a command in it.
PREFETCH_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>elsewhere</title>
<script type="speculationrules">
{"prefetch": [{"source": "list", "urls": ["TARGET?zentakcommtext=RESET"]}]}
</script></head><body></body></html>
"""

# Another site's page that holds the landing page in a frame.
FRAMING_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>elsewhere</title></head><body>
<iframe id="gateway" src="TARGET" width="800" height="600"></iframe>
</body></html>
"""

# How each of the four shows in the access log.
ATTEMPTS = [
    ("form POST and fetch", '"POST /cgi-bin/corvane HTTP/1.1"', 3),
    ("image GET", '"GET /cgi-bin/corvane?zentakcommtext=IMAGE HTTP/1.1"', 1),
]


class CrossSiteTest(BrowserCase):
    @classmethod
    def apache_config(cls):
        # The second origin: another port of the same server, with a
        # document folder of its own that holds the page from elsewhere.
        cls.elsewhere = Path(tempfile.mkdtemp(prefix="corvane-elsewhere.", dir="/tmp"))
        cls.addClassCleanup(shutil.rmtree, cls.elsewhere, ignore_errors=True)
        cls.elsewhere.chmod(0o755)
        cls.other_port = free_port()
        # The landing page as it stands, on the program's own origin but
        # without the headers that keep it out of frames: the program must
        # refuse a form sent from a frame by itself.
        cls.framable = Path(tempfile.mkdtemp(prefix="corvane-framable.", dir="/tmp"))
        cls.addClassCleanup(shutil.rmtree, cls.framable, ignore_errors=True)
        cls.framable.chmod(0o755)
        shutil.copy(cls.site.landing_page, cls.framable / "index.html")
        (cls.framable / "index.html").chmod(0o644)
        return (f'\nListen 127.0.0.1:{cls.other_port}\n'
                f'<VirtualHost 127.0.0.1:{cls.other_port}>\n'
                f'    DocumentRoot "{cls.elsewhere}"\n'
                f'</VirtualHost>\n'
                f'<Directory "{cls.elsewhere}">\n'
                f'    Require all granted\n'
                f'</Directory>\n'
                f'Alias /framable/ "{cls.framable}/"\n'
                f'<Directory "{cls.framable}">\n'
                f'    Require all granted\n'
                f'</Directory>\n')

    def access_log_since(self, offset):
        return (self.site.root / "logs" / "access.log").read_bytes()[offset:].decode()

    def access_log_size(self):
        return len((self.site.root / "logs" / "access.log").read_bytes())

    def statuses_since(self, offset, request):
        """The statuses of the access log's lines for `request` (its
        request line in quotes) from byte `offset` on."""
        return [line.split(request, 1)[1].split()[0]
                for line in self.access_log_since(offset).splitlines() if request in line]

    def write_access(self, lines):
        """The test's settings with an [Access] section of `lines`."""
        self.site.write_settings(self.line.path)
        self.site.write_settings_bytes(self.site.settings.read_bytes() + b"[Access]\n" + lines)

    def test_pages_from_elsewhere_are_refused_and_nothing_reaches_the_line(self):
        page = ATTACK_PAGE.replace("TARGET", self.apache.url + "/cgi-bin/corvane")
        (self.elsewhere / "attack.html").write_text(page)
        # 127.0.0.1 on another port is the same site (Sec-Fetch-Site:
        # same-site); localhost is another site altogether (cross-site).
        for host, kind in (("127.0.0.1", "same-site"), ("localhost", "cross-site")):
            with self.subTest(host):
                log_start = len((self.site.root / "logs" / "access.log").read_bytes())
                error_start = len(self.site.error_log.read_bytes())
                self.browser.get(f"http://{host}:{self.other_port}/attack.html")

                def all_answered():
                    log = self.access_log_since(log_start)
                    return all(sum(r in line for line in log.splitlines()) >= n for _, r, n in ATTEMPTS)

                wait_for("the four requests from elsewhere", all_answered)
                for what, request, _ in ATTEMPTS:
                    statuses = [line.split(request, 1)[1].split()[0]
                                for line in self.access_log_since(log_start).splitlines() if request in line]
                    self.assertEqual(set(statuses), {"403"}, what)
                self.assertEqual(self.line.drain(), b"")
                refusals = [line for line in self.site.error_log.read_bytes()[error_start:].splitlines()
                            if b"corvane: refused a cross-site request: Sec-Fetch-Site is " + kind.encode() in line]
                self.assertGreaterEqual(len(refusals), 4, refusals)

    def test_a_prefetch_from_elsewhere_is_refused_even_with_cross_site_allowed(self):
        request = '"GET /cgi-bin/corvane?zentakcommtext=RESET HTTP/1.1"'
        (self.elsewhere / "prefetch.html").write_text(
            PREFETCH_PAGE.replace("TARGET", self.apache.url + "/cgi-bin/corvane"))
        for host, access in (("127.0.0.1", b""), ("localhost", b"CrossSite=allow\n")):
            with self.subTest(host=host, access=access):
                self.write_access(access)
                log_start, error_start = self.access_log_size(), self.site.error_log_size()
                self.browser.get(f"http://{host}:{self.other_port}/prefetch.html")
                # The browser makes the prefetch on its own; the log shows it came.
                wait_for("the prefetch", lambda: self.statuses_since(log_start, request))
                self.assertEqual(set(self.statuses_since(log_start, request)), {"403"})
                self.assertEqual(self.line.drain(), b"")
                self.assertIn("corvane: refused a prefetch: Sec-Purpose is prefetch",
                              self.site.error_log_since(error_start))

    def test_the_landing_pages_form_sent_inside_a_frame_elsewhere_is_refused(self):
        b = self.browser
        request = '"POST /cgi-bin/corvane HTTP/1.1"'
        (self.elsewhere / "frame.html").write_text(
            FRAMING_PAGE.replace("TARGET", self.apache.url + "/framable/index.html"))
        log_start, error_start = self.access_log_size(), self.site.error_log_size()
        b.get(f"http://localhost:{self.other_port}/frame.html")
        b.switch_to.frame(b.find_element(By.ID, "gateway"))
        # The landing page itself, in the frame: a visitor lured to click sees it.
        field = WebDriverWait(b, BOUND).until(lambda b: b.find_element(By.ID, "zentakcommtext"))
        field.send_keys("FRAMED")
        b.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        wait_for("the framed form's POST", lambda: self.statuses_since(log_start, request))
        self.assertEqual(self.statuses_since(log_start, request), ["403"])
        self.assertEqual(self.line.drain(), b"")
        self.assertIn("corvane: refused a framed request: Sec-Fetch-Dest is iframe",
                      self.site.error_log_since(error_start))

    def test_the_landing_page_and_the_programs_pages_may_not_be_framed(self):
        for what, answer in (("landing page", self.apache.request("GET", "/")),
                             ("program's page", self.post({"zentakcommtext": "PAGE"})),
                             ("refusal", self.request_with({"Sec-Fetch-Site": "cross-site"}))):
            status, headers, _ = answer
            self.assertIn(status, (200, 403), what)
            self.assertEqual(headers.get("X-Frame-Options"), "DENY", what)
            self.assertEqual(headers.get("Content-Security-Policy"), "frame-ancestors 'none'", what)
        self.assertEqual(self.line.drain(), b"PAGE")

    def test_a_host_not_in_hosts_is_refused_as_a_rebound_name_brings_it(self):
        self.write_access(b"Hosts=127.0.0.1 localhost\n")
        port = self.apache.port
        for host, sent in ((f"rebind.evil:{port}", b""), (f"127.0.0.1:{port}", b"HOSTS"),
                           (f"LOCALHOST:{port}", b"HOSTS")):
            with self.subTest(host):
                error_start = self.site.error_log_size()
                status, _, _ = self.request_with({"Host": host, "Origin": f"http://{host}"}, "HOSTS")
                self.assertEqual((status, self.line.drain()), (403 if not sent else 200, sent))
                if not sent:
                    self.assertIn(f'corvane: refused a request for another host: Host "{host}" is not in [Access] Hosts',
                                  self.site.error_log_since(error_start))

    def request_with(self, headers, command="CROSS"):
        """(status, headers, body) of a POST of `command` with `headers`
        added, as a browser would send it."""
        conn = http.client.HTTPConnection("127.0.0.1", self.apache.port, timeout=BOUND)
        try:
            conn.request("POST", "/cgi-bin/corvane", body=f"zentakcommtext={command}",
                         headers={"Content-Type": "application/x-www-form-urlencoded", **headers})
            response = conn.getresponse()
            return response.status, response.headers, response.read()
        finally:
            conn.close()

    def test_the_landing_page_still_sends(self):
        b = self.browser
        b.get(self.apache.url + "/")
        b.find_element(By.ID, "zentakcommtext").send_keys("SAME ORIGIN")
        b.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        # The page shows the answer in place.
        status = WebDriverWait(b, BOUND).until(lambda b: self.text_of("status"))
        self.assertEqual(status, "Send Com Success")
        self.assertEqual(self.line.drain(), b"SAME ORIGIN")


if __name__ == "__main__":
    unittest.main()
