"""Pages from elsewhere, in a real headless Chromium: a page served from a
second origin (another port of the same Apache, and the same port under
another host name) makes the browser send a form POST, a text/plain form,
an image GET and a fetch to the program. Each is refused with status 403
and a line in the error log, and nothing reaches the serial line. The
landing page, from the program's own origin, still sends."""
import shutil
import tempfile
import unittest
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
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
        return (f'\nListen 127.0.0.1:{cls.other_port}\n'
                f'<VirtualHost 127.0.0.1:{cls.other_port}>\n'
                f'    DocumentRoot "{cls.elsewhere}"\n'
                f'</VirtualHost>\n'
                f'<Directory "{cls.elsewhere}">\n'
                f'    Require all granted\n'
                f'</Directory>\n')

    def access_log_since(self, offset):
        return (self.site.root / "logs" / "access.log").read_bytes()[offset:].decode()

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

    def test_the_landing_page_still_sends(self):
        b = self.browser
        b.get(self.apache.url + "/")
        page = b.find_element(By.TAG_NAME, "html")
        b.find_element(By.ID, "zentakcommtext").send_keys("SAME ORIGIN")
        b.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        WebDriverWait(b, BOUND).until(expected_conditions.staleness_of(page))
        status = WebDriverWait(b, BOUND).until(lambda b: b.find_element(By.CSS_SELECTOR, "[role=status]")).text
        self.assertEqual(status, "Send Com Success")
        self.assertEqual(self.line.drain(), b"SAME ORIGIN")


if __name__ == "__main__":
    unittest.main()
